#pragma once
// The list of files a share-mode link offers, built from the user's picks: folders walked in
// Finder order without hidden items or symbolic links, short ids, relative paths unique without
// regard to case, MIME types from extensions, at most 10,000 files; and readable device names
// for visitors from their browsers' User-Agent headers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/timestamp.h"

namespace tidewick {

struct BrowserLinkFile {
    std::string id;                 // "f1", "f2"… or "f" + 12 random characters when added later
    std::filesystem::path url;      // where the bytes are read from
    std::string relativePath;       // "Trip/9.jpg"; unique in its list without regard to case
    std::uint64_t size = 0;
    Timestamp modified{};
    std::string mimeType;

    std::string fileName() const;
    // "image", "video", "audio", "text", "pdf", "archive" or "other".
    std::string category() const;

    friend bool operator==(const BrowserLinkFile&, const BrowserLinkFile&) = default;
};

namespace BrowserLinkFileCatalog {

inline constexpr std::size_t maximumFileCount = 10'000;

// Items that do not exist, cannot be read, are not regular files, or whose names are not valid
// UTF-8 (a browser could neither show nor ask for them) are left out.
std::vector<BrowserLinkFile> files(const std::vector<std::filesystem::path>& urls);
std::vector<BrowserLinkFile> appending(const std::vector<std::filesystem::path>& urls,
                                       const std::vector<BrowserLinkFile>& existing);
std::string mimeType(std::string_view extension);

}  // namespace BrowserLinkFileCatalog

namespace BrowserLinkUserAgent {

// "iPhone · Safari", "Windows PC · Edge", "Device", "Unknown Device" for none.
std::string deviceName(const std::optional<std::string>& userAgent);

}  // namespace BrowserLinkUserAgent

}  // namespace tidewick
