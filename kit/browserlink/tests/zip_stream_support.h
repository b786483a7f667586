#pragma once
// Streams a zip archive of real files the way a download does: each local header, the file's
// bytes in pieces of at most 1 MiB with their CRC-32, the data descriptor, then the trailer.
// Shared by the zip tests and the zip benchmark.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "kit/browserlink/crc32.h"
#include "kit/browserlink/zip_layout.h"
#include "kit/foundations/file_io.h"

namespace tidewick::testing {

// `sink` receives every piece in order; gives the number of bytes streamed.
inline std::uint64_t streamZip(const ZipLayout& layout, const std::vector<std::filesystem::path>& files,
                               const std::function<void(ByteView)>& sink) {
    std::uint64_t streamed = 0;
    const auto emit = [&](ByteView piece) {
        sink(piece);
        streamed += piece.size();
    };
    std::vector<std::uint32_t> crcs;
    Bytes buffer(1'048'576);
    for (std::size_t i = 0; i < files.size(); ++i) {
        emit(layout.localHeader(i));
        FileHandle file = FileHandle::openForReading(files[i]);
        CRC32 crc;
        std::uint64_t left = layout.entries[i].size;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            const ssize_t got = ::read(file.fd(), buffer.data(), want);
            if (got <= 0)
                throw std::runtime_error("a zipped file ended early");
            const ByteView piece(buffer.data(), static_cast<std::size_t>(got));
            crc.update(piece);
            emit(piece);
            left -= static_cast<std::uint64_t>(got);
        }
        crcs.push_back(crc.value);
        emit(layout.dataDescriptor(i, crc.value));
    }
    emit(layout.trailer(crcs));
    return streamed;
}

}  // namespace tidewick::testing
