/*
 * Turns command-line arguments into attachments, and each attachment into a file path, a text or a
 * reason for skipping it. Parsing sorts arguments by their form alone and never touches the disk.
 * loadAttachment does the checks on encoding, links and files later, so one bad item is reported
 * without stopping the others. shareSummary then names the loaded result in one line.
 */
#include "share/share_items.h"

#include <sys/stat.h>

#include <QUrl>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "kit/common/text.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace share_items_detail {

// "scheme://…": a link. A bare "name:rest" stays a path, since such file names exist.
bool looksLikeLink(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const auto scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

ShareLoadResult skip(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

// Shown in warnings: the name as given, with bytes that are not UTF-8 replaced.
std::string printable(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

ShareLoadResult loadFile(std::string_view given, const fs::path& workingFolder) {
    // Checked first, so the later messages can quote the name as it is.
    if (!isValidUtf8(given))
        return skip("\u201c" + printable(given) + "\u201d: the name is not valid UTF-8");
    if (given.empty() || given.find('\0') != std::string_view::npos)
        return skip("an empty path");
    fs::path path(given);
    if (path.is_relative())
        path = workingFolder / path;
    // Tidied as text only: "docs/../a/" in "/home/u" becomes "/home/u/a/", and the step below
    // drops the final slash. With that slash, shareSummary would find an empty file name. A lone
    // "/" is kept.
    path = path.lexically_normal();
    auto text = path.string();
    if (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    struct stat status {};
    // stat follows links, so a link is judged by its target and a dangling one is skipped with the
    // system's message.
    if (::stat(text.c_str(), &status) != 0)
        return skip("\u201c" + text + "\u201d: " + std::strerror(errno));
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return skip("\u201c" + text + "\u201d: not a file or a folder");
    return {ShareLoaded{ShareLoaded::Kind::file, text}, {}};
}

}  // namespace share_items_detail

ShareArguments parseShareArguments(const std::vector<std::string>& arguments) {
    using share_items_detail::looksLikeLink;
    ShareArguments result;
    // Cleared by the first "--", after which even "--text" is an item.
    bool options = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && (argument == "--text" || argument == "--url")) {
            if (i + 1 == arguments.size()) {
                result.error = argument + " needs a value";
                return result;
            }
            const auto kind =
                argument == "--text" ? ShareAttachment::Kind::text : ShareAttachment::Kind::url;
            // The value is taken whatever it looks like: "--text --url" gives the text "--url".
            // Advancing the index keeps it from being read again as an item.
            result.attachments.push_back({kind, arguments[++i]});
            continue;
        }
        // Only a double dash marks an option; "-x" is taken as a path.
        if (options && argument.starts_with("--")) {
            result.error = "unknown option " + argument;
            return result;
        }
        result.attachments.push_back(
            {looksLikeLink(argument) ? ShareAttachment::Kind::url : ShareAttachment::Kind::path,
             argument});
    }
    return result;
}

ShareLoadResult loadAttachment(const ShareAttachment& attachment, const fs::path& workingFolder) {
    using namespace share_items_detail;
    switch (attachment.kind) {
        case ShareAttachment::Kind::path:
            return loadFile(attachment.value, workingFolder);
        case ShareAttachment::Kind::url: {
            if (!isValidUtf8(attachment.value))
                return skip("\u201c" + printable(attachment.value) + "\u201d: not a link");
            // Strict mode refuses malformed links instead of repairing them. The scheme is tested
            // as well, since a relative reference such as "a/b" is a valid QUrl.
            const QUrl url(QString::fromStdString(attachment.value), QUrl::StrictMode);
            if (!url.isValid() || url.scheme().isEmpty())
                return skip("\u201c" + attachment.value + "\u201d: not a link");
            if (url.isLocalFile()) {
                // The link's bytes, not its decoding by the locale: names need not be UTF-8.
                const auto path =
                    QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
                if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
                    return skip("\u201c" + attachment.value + "\u201d: a file on another computer");
                return loadFile(path.toStdString(), workingFolder);
            }
            // The encoded form is passed on, so it can differ from what was given: "é" in a path
            // becomes "%C3%A9".
            return {ShareLoaded{ShareLoaded::Kind::text, url.toEncoded().toStdString()}, {}};
        }
        case ShareAttachment::Kind::text:
            if (attachment.value.empty())
                return skip("an empty text");
            if (!isValidUtf8(attachment.value))
                return skip("a text that is not valid UTF-8");
            return {ShareLoaded{ShareLoaded::Kind::text, attachment.value}, {}};
    }
    // Each kind returns above; this covers a value outside the enumeration.
    return skip("unknown item");
}

std::string shareSummary(const std::vector<std::string>& files,
                         const std::optional<std::string>& text) {
    if (files.size() == 1 && !text)
        return fs::path(files.front()).filename().string();
    if (files.empty() && text) {
        const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            return url.host().toStdString();
        return *text;
    }
    // The text counts as one item: two files and a text give "3 items", and nothing at all gives
    // "0 items".
    const auto count = files.size() + (text ? 1 : 0);
    return count == 1 ? "1 item" : std::to_string(count) + " items";
}

}  // namespace tidewick::app
