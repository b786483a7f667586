#pragma once
// What the OBEX tests share: in-memory file sources and a channel that records what it gets.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/obex/obex_packet.h"

#include "kit/obex/obex_push_session.h"

namespace tidewick::testing {

// Gives `data`; `shortBy` bytes fewer than asked once the data runs out early, or a failure.
class MemoryStream final : public OBEXPushStream {
public:
    explicit MemoryStream(Bytes data, bool failReads = false)
        : data_(std::move(data)), failReads_(failReads) {}

    Bytes read(std::int64_t upTo) override {
        if (failReads_)
            throw std::runtime_error("disk gone");
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(upTo), data_.size() - at_);
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                  data_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
        at_ += count;
        return out;
    }
    void close() override { ++closeCount; }

    int closeCount = 0;

private:
    Bytes data_;
    std::size_t at_ = 0;
    bool failReads_ = false;
};

class RecordingChannel final : public OBEXByteChannel {
public:
    void write(ByteView bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }
    void close() override { ++closeCount; }

    std::vector<Bytes> writes;
    int closeCount = 0;
};

inline const Timestamp kTestStart = timestampFromUnix(1'700'000'000);

// Seconds after the tests' fixed start.
inline Timestamp at(double seconds) {
    return kTestStart + Seconds(seconds);
}

inline Bytes answer(OBEXResponseCode code, std::vector<OBEXHeader> headers = {},
                    std::optional<OBEXConnectFields> connect = std::nullopt) {
    return OBEXResponse{code, std::move(headers), connect}.encoded();
}

// A successful CONNECT answer with the peer's maximum and, unless absent, a connection ID.
inline Bytes connectAnswer(std::uint16_t maximum, std::optional<std::uint32_t> connectionID = 7) {
    std::vector<OBEXHeader> headers;
    if (connectionID)
        headers.push_back(OBEXHeader::connectionID(*connectionID));
    return answer(OBEXResponseCode::success, headers, OBEXConnectFields{0x10, 0, maximum});
}

inline Bytes patternBytes(std::size_t size, std::uint8_t seed = 1) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    return data;
}

}  // namespace tidewick::testing
