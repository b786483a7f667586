#pragma once
// What the share program is given, and what each given item turns into. The file manager starts
// the program with the chosen files (paths, or "file:" URIs); a script may add a text or a link.
//
//   tidewick-share [--text TEXT] [--url URL] [--] ITEM...
//
// An ITEM that parses as an absolute URL with a scheme is a link ("file:" links are files);
// anything else is a path, relative to the working folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick::app {

// One given item, as the program received it (bytes, not necessarily UTF-8).
struct ShareAttachment {
    enum class Kind { path, url, text };
    Kind kind = Kind::path;
    std::string value;

    friend bool operator==(const ShareAttachment&, const ShareAttachment&) = default;
};

struct ShareArguments {
    std::vector<ShareAttachment> attachments;
    // Set when the command line could not be read; says why.
    std::optional<std::string> error;
};

// `arguments` without the program's name.
ShareArguments parseShareArguments(const std::vector<std::string>& arguments);

// What one attachment yields: a file (absolute path) or a text, or nothing with the reason.
struct ShareLoaded {
    enum class Kind { file, text };
    Kind kind = Kind::file;
    std::string value;

    friend bool operator==(const ShareLoaded&, const ShareLoaded&) = default;
};

struct ShareLoadResult {
    std::optional<ShareLoaded> loaded;
    std::string skipped;  // why nothing came of it, for the program's warnings

    friend bool operator==(const ShareLoadResult&, const ShareLoadResult&) = default;
};

// A path gives a file when it is valid UTF-8 (a name that cannot be written into the request
// cannot be sent), exists and names a regular file or a folder (links followed); a "file:" link
// likewise; another absolute link gives its text; a non-empty text gives itself.
ShareLoadResult loadAttachment(const ShareAttachment& attachment,
                               const std::filesystem::path& workingFolder);

// The one line that names what is sent: the file's name, a link's host, the text, or "N items".
std::string shareSummary(const std::vector<std::string>& files,
                         const std::optional<std::string>& text);

}  // namespace tidewick::app
