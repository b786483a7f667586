/*
 * Picks a MIME type for a file from its name alone; the file's content is not read. The name is
 * cut down to its extension, which is lower-cased and looked up in one fixed table, and both a
 * missing and an unlisted extension end in the same generic type. The photo-or-video test trusts a
 * given MIME type first and then falls back on that same lookup.
 */
#include "kit/foundations/mime_type.h"

#include <string>
#include <unordered_map>

#include "kit/common/ascii.h"

namespace tidewick {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys are lower-case and carry no dot, so a new row must keep to that form or no lookup will
// reach it. The values view string literals, which live as long as the program.
const std::unordered_map<std::string, std::string_view>& extensionTable() {
    // Built once, thread-safely, on first use.
    static const std::unordered_map<std::string, std::string_view> table = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"webp", "image/webp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"avif", "image/avif"},
        {"dng", "image/x-adobe-dng"},
        {"raw", "image/x-raw"},
        {"cr2", "image/x-canon-cr2"},
        {"nef", "image/x-nikon-nef"},
        {"arw", "image/x-sony-arw"},
        {"mp4", "video/mp4"},
        {"m4v", "video/x-m4v"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"3gp", "video/3gpp"},
        {"mts", "video/mp2t"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/opus"},
        {"aiff", "audio/aiff"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/vnd.rar"},
        {"dmg", "application/x-apple-diskimage"},
        {"pkg", "application/octet-stream"},
        {"apk", "application/vnd.android.package-archive"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"pages", "application/vnd.apple.pages"},
        {"numbers", "application/vnd.apple.numbers"},
        {"key", "application/vnd.apple.keynote"},
        {"epub", "application/epub+zip"},
        {"rtf", "application/rtf"},
        {"vcf", "text/vcard"},
        {"ics", "text/calendar"},
    };
    return table;
}

bool isImageOrVideoType(std::string_view type) {
    return type.starts_with("image/") || type.starts_with("video/");
}

// The path-extension rule: the last component (trailing "/" ignored), the text after its last
// "."; a name that only starts with a "." (a hidden file) has none.
std::string_view pathExtension(std::string_view path) {
    // Trailing slashes go first, so "album/cat.png/" is read as "cat.png" and not as an empty last
    // component.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    // Dropping the folders before looking for the dot keeps "v1.2/readme" from yielding
    // "2/readme".
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    // ".profile" has its only dot at 0 and gives no extension, while "archive.tar.gz" gives "gz".
    // A name ending in a dot gives an empty view from the last return, which the caller treats the
    // same way.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return path.substr(dot + 1);
}

}  // namespace

std::string MIMEType::forFileName(std::string_view fileName) {
    const auto extension = pathExtension(fileName);
    if (extension.empty())
        return std::string(kOctetStream);
    const auto& table = extensionTable();
    // "IMG_1.JPG" is found only because "JPG" becomes "jpg" here.
    auto found = table.find(ascii::lowercased(extension));
    return std::string(found == table.end() ? kOctetStream : found->second);
}

bool MIMEType::isPhotoOrVideo(std::string_view mime, std::string_view fileName) {
    // Only a match settles the answer. An empty type, or one such as "application/octet-stream",
    // still leaves the decision to the name, so "clip.mov" counts as a video with either.
    if (isImageOrVideoType(ascii::lowercased(mime)))
        return true;
    return isImageOrVideoType(forFileName(fileName));
}

}  // namespace tidewick
