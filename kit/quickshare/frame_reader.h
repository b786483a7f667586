#pragma once
// The framing of a Quick Share connection: a 4-byte big-endian length, then that many bytes.

#include <cstdint>
#include <optional>

#include "kit/common/bytes.h"
#include "kit/common/error.h"

namespace tidewick {

class QSFrameReadError : public Error {
public:
    explicit QSFrameReadError(std::uint64_t announced)
        : Error("Quick Share frame too large: " + std::to_string(announced) + " bytes"),
          announced_(announced) {}
    // frameTooLarge's payload.
    std::uint64_t announcedLength() const { return announced_; }
    friend bool operator==(const QSFrameReadError& a, const QSFrameReadError& b) {
        return a.announced_ == b.announced_;
    }

private:
    std::uint64_t announced_;
};

// Buffers received bytes and hands out whole frames. Consumed frames are skipped by an offset
// and the buffer is compacted only once the consumed part outweighs the rest, so a read that
// holds many small frames costs one pass, not one copy of the remainder per frame.
class QSFrameReader {
public:
    using ReadError = QSFrameReadError;  // its one case: frameTooLarge
    // 16 MiB, that length included: what a peer can make us buffer for one frame.
    static constexpr std::uint32_t maxFrameLength = 16'777'216;

    void append(ByteView bytes);
    // The next whole frame without its prefix, or nullopt until one is buffered. A prefix above
    // the limit throws at once, before its bytes arrive, and leaves the buffer as it was.
    std::optional<Bytes> nextFrame();
    // The bytes received that do not yet form a whole frame.
    ByteView buffer() const { return ByteView(buffer_).subspan(offset_); }

    static Bytes framed(ByteView frame);

private:
    Bytes buffer_;
    std::size_t offset_ = 0;
};

}  // namespace tidewick
