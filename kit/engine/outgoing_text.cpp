/*
 * Turns a text into a file on disk plus the entry that describes it to the receiver, and decides
 * whether a text is a link that may be opened. In the first half, the byte length picks between
 * message and text file, and that choice sets the file's name and whether the text also travels in
 * the entry. The second half is a filter: it trims, checks the scheme, then checks the characters,
 * percent-encoding once if they fail. The two halves share no state, and neither needs a setup
 * call.
 */
#include "kit/engine/outgoing_text.h"

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/common/private_file.h"
#include "kit/common/text.h"
#include "kit/common/uuid.h"

#include <algorithm>
#include "kit/engine/paste_naming.h"
#include "platform/xdg.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace OutgoingText {

// Counts bytes, not characters, and the limit itself still goes inline: 65,536 bytes make a
// message, 65,537 a text file. 21,846 characters of three bytes each (65,538 bytes) are therefore
// already a file.
Kind kind(std::string_view text) {
    return text.size() > inlineLimit ? Kind::textFile : Kind::message;
}

std::string textFileName(Timestamp at, std::string_view timeZone) {
    return "Text " + PasteNaming::timestamp(at, timeZone) + ".txt";
}

fs::path defaultDirectory() {
    fs::path base = platform::runtimeDirectory();
    // An empty path means there is no runtime folder. Only the path is built here; plan() creates
    // the folders.
    if (base.empty())
        base = platform::cacheHome();
    return base / "Tidewick Outbox";
}

OutgoingFile plan(std::string_view text, const fs::path& directory, Timestamp now,
                  std::string_view timeZone) {
    // Checked before anything touches the disk, so an empty text leaves no folder behind.
    if (text.empty())
        throw OutgoingPlanner::PlanError::nothingToSend();
    // One id serves as the entry's id, the folder's name and, for a message, the file's name.
    const std::string id = Uuid::random().lowercased();
    LSFile dto;
    dto.id = id;
    if (kind(text) == Kind::message) {
        dto.fileName = id + ".txt";
        // Only a message carries its text in the entry; it is still written to disk below like a
        // long text.
        dto.preview = std::string(text);
    } else {
        dto.fileName = textFileName(now, timeZone.empty() ? currentTimeZone() : timeZone);
    }
    // Two long texts sent within the same second get the same file name, so the folder per id is
    // what keeps them apart.
    const fs::path folder = directory / id;
    if (auto failure = createPrivateFolders(folder))
        throw Error(*failure);
    const fs::path file = folder / dto.fileName;
    if (auto failure = writePrivateFileAtomically(file, asBytes(text)))
        throw Error(*failure);
    // The bytes are written unchanged, so the view's length is also the file's size.
    dto.size = static_cast<std::int64_t>(text.size());
    dto.fileType = "text/plain";
    return OutgoingFile{file, std::move(dto)};
}

}  // namespace OutgoingText

namespace TextLink {

// Entries must be lower case, because url() lowers the scheme before it looks it up.
const std::set<std::string, std::less<>>& blockedSchemes() {
    // The last three are this desktop's help, manual and info page viewers.
    static const std::set<std::string, std::less<>> schemes{"file",
                                                            "tidewick",
                                                            "javascript",
                                                            "vbscript",
                                                            "data",
                                                            "applescript",
                                                            "smb",
                                                            "afp",
                                                            "nfs",
                                                            "cifs",
                                                            "vnc",
                                                            "ssh",
                                                            "telnet",
                                                            "ftp",
                                                            "sftp",
                                                            "webdav",
                                                            "dav",
                                                            "davs",
                                                            "x-apple.systempreferences",
                                                            "x-apple-helpbasic",
                                                            "help",
                                                            "x-help-action",
                                                            "x-man-page",
                                                            "itms-services",
                                                            "ghelp",
                                                            "man",
                                                            "info"};
    return schemes;
}

namespace text_link_detail {

// Plain ASCII ranges, independent of the locale: the bytes of a character such as "é" are not
// letters here, so they fail the link check and lead to encoding.
bool isLinkLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLinkAlphanumeric(char c) {
    return isLinkLetter(c) || (c >= '0' && c <= '9');
}

bool isLinkSchemeCharacter(char c) {
    return isLinkAlphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Whether the text is a well-formed link as it stands: only characters a link may hold,
// every "%" starting an escape, at most one "#".
bool isWellFormedLink(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    bool fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must exist before they are read: "%4" at the end of the text fails here,
            // while "%41" passes and is stepped over whole.
            if (i + 2 >= text.size() || ascii::hexDigitValue(text[i + 1]) < 0 ||
                ascii::hexDigitValue(text[i + 2]) < 0)
                return false;
            i += 2;
        } else if (c == '#') {
            if (fragment)
                return false;
            fragment = true;
        } else if (!isLinkAlphanumeric(c) && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace text_link_detail

using namespace text_link_detail;

// Every check that fails gives nullopt, so plain prose drops out early, at its first inner space
// or for want of a colon.
std::optional<std::string> url(std::string_view text) {
    const std::string link = trimWhitespaceAndNewlines(text);
    if (link.empty() || containsWhitespace(link))
        return std::nullopt;
    const auto colon = link.find(':');
    // A scheme with nothing after it, such as "mailto:", is not a link.
    if (colon == std::string::npos || colon + 1 == link.size())
        return std::nullopt;
    const std::string_view scheme(link.data(), colon);
    // At least two characters, so a drive path like "C:\notes" is not taken for a link with the
    // scheme "C".
    if (scheme.size() < 2 || !isLinkLetter(scheme.front()) ||
        !std::all_of(scheme.begin(), scheme.end(), isLinkSchemeCharacter))
        return std::nullopt;
    if (blockedSchemes().contains(ascii::lowercased(scheme)))
        return std::nullopt;
    // A link that is already well formed goes back untouched, so its existing escapes are not
    // altered.
    if (isWellFormedLink(link))
        return link;
    // Characters allowed in a path, a query or a fragment stay, and so do "#" and "%".
    std::string encoded = percentEncoded(link, "!$&'()*+,;=:@/?#%");
    if (isWellFormedLink(encoded))
        return encoded;
    return std::nullopt;
}

bool isWeb(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = ascii::lowercased(url.substr(0, colon));
    return scheme == "http" || scheme == "https";
}

}  // namespace TextLink

}  // namespace tidewick
