/*
 * Turns picked paths into a flat list of file records, and a User-Agent header into a short device
 * label. Both list functions rely on Builder: files() takes over its list, while appending() uses
 * another one just for its set of taken paths. Picks go from add() through addFolder() or straight
 * to addFile(), which filters, names and numbers each record. A pick that cannot be used is
 * skipped without an error being reported.
 */
#include "kit/browserlink/file_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "kit/browserlink/secrets.h"
#include "kit/browserlink/upload_writer.h"
#include "kit/common/ascii.h"
#include "kit/common/text.h"

namespace tidewick {

namespace fs = std::filesystem;

namespace file_catalog_detail {

// Keys are lower case and have no dot, because mimeType() lowercases the extension and then
// compares exactly. The count is part of the type, so a new row needs it raised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> mimeTypes = {{
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
    {"heic", "image/heic"}, {"heif", "image/heif"}, {"webp", "image/webp"}, {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"bmp", "image/bmp"}, {"svg", "image/svg+xml"}, {"dng", "image/x-adobe-dng"},
    {"mov", "video/quicktime"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"},
    {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},
    {"aac", "audio/aac"}, {"wav", "audio/wav"}, {"flac", "audio/flac"}, {"ogg", "audio/ogg"},
    {"txt", "text/plain"}, {"md", "text/plain"}, {"csv", "text/csv"}, {"html", "text/html"},
    {"htm", "text/html"}, {"json", "application/json"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
    {"gz", "application/gzip"}, {"tgz", "application/gzip"}, {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"pages", "application/vnd.apple.pages"}, {"numbers", "application/vnd.apple.numbers"},
    {"key", "application/vnd.apple.keynote"}, {"apk", "application/vnd.android.package-archive"},
    {"epub", "application/epub+zip"},
}};

struct Builder {
    std::vector<BrowserLinkFile> list;
    // Lower-cased forms of the paths handed out, so "A.jpg" and "a.jpg" collide while the returned
    // path keeps its case.
    std::set<std::string> taken;

    // The set insertion both tests and reserves a name. A second "Trip/9.jpg" becomes "Trip/9
    // (1).jpg" and a third "Trip/9 (2).jpg".
    std::string uniqueRelativePath(const std::string& path) {
        if (taken.insert(lowercased(path)).second)
            return path;
        const auto slash = path.rfind('/');
        // Only the last component is asked for an extension, so the dot in "v1.2/readme" is not
        // taken for one.
        const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::string extension = BrowserLinkNaming::pathExtension(last);
        const std::string stem = extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
        for (std::size_t n = 1;; ++n) {
            std::string candidate = stem + " (" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
            if (taken.insert(lowercased(candidate)).second)
                return candidate;
        }
    }

    void addFile(const fs::path& url, const std::string& relativePath) {
        // Once the list is full, further files are dropped silently.
        if (list.size() >= BrowserLinkFileCatalog::maximumFileCount)
            return;
        struct stat info {};
        // lstat() does not follow links, so a symbolic link fails the regular-file test, as do the
        // folders that addFolder() passes along.
        if (::lstat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isValidUtf8(relativePath))
            return;
        BrowserLinkFile file;
        file.size = static_cast<std::uint64_t>(info.st_size);
        file.modified = timestampFromUnix(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
        // The name is reserved only after the checks above, so a rejected file never uses one up.
        file.relativePath = uniqueRelativePath(relativePath);
        // Ids follow the position in the list, starting at "f1", and stay unique because records
        // are only added at the back.
        file.id = "f" + std::to_string(list.size() + 1);
        file.mimeType = BrowserLinkFileCatalog::mimeType(BrowserLinkNaming::pathExtension(url.filename().string()));
        file.url = url;
        list.push_back(std::move(file));
    }

    // Collects first, sorts, then adds, since directory iteration has no defined order. With more
    // files than the limit, the sort order therefore decides which ones are kept.
    void addFolder(const fs::path& folder, const std::string& name) {
        std::error_code error;
        fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
        if (error)
            return;
        std::vector<fs::path> found;
        for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
            if (error)
                break;
            const fs::path& item = walk->path();
            if (item.filename().string().starts_with(".")) {
                // Without this the walk would enter a hidden folder and list files whose own names
                // have no leading dot.
                walk.disable_recursion_pending();
                continue;
            }
            std::error_code resolved;
            // Only the parent is resolved. Resolving the item itself would replace a link with its
            // target, and addFile() could no longer tell that it was a link.
            const fs::path parent = fs::canonical(item.parent_path(), resolved);
            found.push_back(resolved ? item : parent / item.filename());
        }
        std::error_code resolved;
        // The root is resolved like the parents above, so the prefix test still works when the
        // folder was reached through a link.
        std::string root = fs::canonical(folder, resolved).string();
        if (resolved)
            return;
        // The closing slash ends the prefix at a whole component, so "/a/Trip/" does not match
        // "/a/Trip 2/x".
        if (!root.ends_with("/"))
            root += "/";
        std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
            return localizedStandardCompare(a.string(), b.string()) < 0;
        });
        for (const auto& url : found) {
            const std::string path = url.string();
            // With root "/a/Trip/" and name "Trip", "/a/Trip/day/9.jpg" is listed as
            // "Trip/day/9.jpg".
            if (path.starts_with(root))
                addFile(url, name + "/" + path.substr(root.size()));
        }
    }

    void add(const std::vector<fs::path>& urls) {
        for (const auto& raw : urls) {
            const fs::path url = raw.lexically_normal();
            std::error_code error;
            // status() follows links, so a picked link to a folder is walked, while one to a file
            // is later dropped by addFile().
            const auto status = fs::status(url, error);
            if (error || !fs::exists(status))
                continue;
            // A normalized "/a/Trip/" has an empty filename; its parent path "/a/Trip" supplies
            // the name "Trip".
            const fs::path trimmed = url.has_filename() ? url : url.parent_path();
            const std::string name = trimmed.filename().string();
            if (fs::is_directory(status))
                addFolder(trimmed, name);
            else
                addFile(trimmed, name);
        }
    }
};

}  // namespace file_catalog_detail

using namespace file_catalog_detail;

std::string BrowserLinkFile::fileName() const {
    const auto slash = relativePath.rfind('/');
    return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

// Only ZIP counts as an archive; application/gzip, for instance, gives "other".
std::string BrowserLinkFile::category() const {
    const std::string kind = mimeType.substr(0, mimeType.find('/'));
    if (kind == "image" || kind == "video" || kind == "audio" || kind == "text")
        return kind;
    if (mimeType == "application/pdf")
        return "pdf";
    if (mimeType == "application/zip")
        return "archive";
    return "other";
}

namespace BrowserLinkFileCatalog {

std::string mimeType(std::string_view extension) {
    const std::string lower = ascii::lowercased(extension);
    if (!lower.empty()) {
        for (const auto& [key, type] : mimeTypes)
            if (key == lower)
                return std::string(type);
    }
    return "application/octet-stream";
}

std::vector<BrowserLinkFile> files(const std::vector<fs::path>& urls) {
    Builder builder;
    builder.add(urls);
    // The move is explicit because returning a member of a local object would otherwise copy it.
    return std::move(builder.list);
}

// Keeps the existing records unchanged and in front, then adds the new ones that fit under the
// limit.
std::vector<BrowserLinkFile> appending(const std::vector<fs::path>& urls, const std::vector<BrowserLinkFile>& existing) {
    Builder taken;
    // Seeding with the existing paths makes a new "Trip/9.jpg" give way to a listed one.
    for (const auto& file : existing)
        taken.taken.insert(lowercased(file.relativePath));
    std::vector<BrowserLinkFile> result = existing;
    for (auto& candidate : files(urls)) {
        if (result.size() >= maximumFileCount)
            break;
        const bool known = std::any_of(existing.begin(), existing.end(),
                                       [&](const BrowserLinkFile& file) { return file.url == candidate.url; });
        if (known)
            continue;
        candidate.relativePath = taken.uniqueRelativePath(candidate.relativePath);
        // files() numbers from "f1" on each call, so its ids would clash with those already in the
        // list; a random token replaces them.
        candidate.id = "f" + BrowserLinkSecrets::token(9);
        result.push_back(std::move(candidate));
    }
    return result;
}

}  // namespace BrowserLinkFileCatalog

namespace BrowserLinkUserAgent {

std::string deviceName(const std::optional<std::string>& userAgent) {
    if (!userAgent || userAgent->empty())
        return "Unknown Device";
    const std::string& header = *userAgent;
    // The first match wins, so order matters: Android headers usually also contain "Linux", and
    // iPhone headers "Mac OS X".
    static constexpr std::pair<std::string_view, std::string_view> platforms[] = {
        {"iPhone", "iPhone"}, {"iPad", "iPad"}, {"Android", "Android"}, {"Windows", "Windows PC"},
        {"CrOS", "Chromebook"}, {"Macintosh", "Mac"}, {"Mac OS X", "Mac"}, {"Linux", "Linux PC"}};
    // Edge and Opera headers usually also contain "Chrome/" and "Safari/", and Chrome's contain
    // "Safari/", so the more specific marks come first.
    static constexpr std::pair<std::string_view, std::string_view> browsers[] = {
        {"EdgA/", "Edge"}, {"EdgiOS/", "Edge"}, {"Edg/", "Edge"}, {"FxiOS/", "Firefox"},
        {"Firefox/", "Firefox"}, {"SamsungBrowser/", "Samsung Internet"}, {"OPR/", "Opera"},
        {"OPiOS/", "Opera"}, {"CriOS/", "Chrome"}, {"Chrome/", "Chrome"}, {"Safari/", "Safari"}};
    std::string platform;
    for (const auto& [text, name] : platforms) {
        if (header.find(text) != std::string::npos) {
            platform = name;
            break;
        }
    }
    if (platform.empty()) {
        if (lowercased(header).find("localsend") != std::string::npos)
            return "LocalSend";
        // The browser search still runs, so a header with only "Firefox/" gives "Device" joined
        // with "Firefox".
        platform = "Device";
    }
    for (const auto& [text, name] : browsers) {
        if (header.find(text) != std::string::npos)
            return platform + " \u00B7 " + std::string(name);
    }
    return platform;
}

}  // namespace BrowserLinkUserAgent

}  // namespace tidewick
