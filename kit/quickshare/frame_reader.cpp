/*
 * Splits a byte stream into length-prefixed frames and builds such frames for sending. append()
 * adds whatever was read, and the caller then repeats nextFrame() until it gives nullopt, since
 * one read may hold several frames or part of one.
 */
#include "kit/quickshare/frame_reader.h"

namespace tidewick {

void QSFrameReader::append(ByteView bytes) {
    // Drop consumed frames once they outweigh what is left: each byte moves O(1) times overall.
    if (offset_ > 0 && offset_ >= buffer_.size() - offset_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> QSFrameReader::nextFrame() {
    const ByteView rest = buffer();
    if (rest.size() < 4)
        return std::nullopt;
    // Most significant byte first: 00 00 01 02 means 258 bytes. A length of 0 gives an empty
    // frame, not nullopt.
    const std::uint32_t length = (static_cast<std::uint32_t>(rest[0]) << 24) |
                                 (static_cast<std::uint32_t>(rest[1]) << 16) |
                                 (static_cast<std::uint32_t>(rest[2]) << 8) | rest[3];
    if (length > maxFrameLength)
        throw QSFrameReadError(length);
    if (rest.size() - 4 < length)
        return std::nullopt;
    // A copy, so the frame outlives later changes to the buffer.
    Bytes frame(rest.begin() + 4, rest.begin() + 4 + length);
    offset_ += 4 + static_cast<std::size_t>(length);
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return frame;
}

// Does not check maxFrameLength; the caller keeps frames within it.
Bytes QSFrameReader::framed(ByteView frame) {
    Bytes out;
    out.reserve(frame.size() + 4);
    const auto length = static_cast<std::uint32_t>(frame.size());
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

}  // namespace tidewick
