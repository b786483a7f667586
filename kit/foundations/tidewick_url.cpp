/*
 * Turns a URL of the application's scheme into a command and a command back into a URL. Reading
 * first cuts the raw text at its delimiters and percent-decodes the pieces afterwards, so an
 * escaped "&" or "/" stays data and cannot split anything. The host, or without one the path,
 * names the command; only a send goes on to the query, whose file values are each reduced to a
 * standardised absolute path. The views in the split parts point into the caller's text and must
 * not outlive it.
 */
#include "kit/foundations/tidewick_url.h"

#include <algorithm>
#include <cctype>

#include "kit/common/encoding.h"
#include "kit/common/ascii.h"
#include "kit/common/text.h"
#include "kit/foundations/peer.h"
#include "kit/foundations/standard_path.h"

namespace tidewick {
namespace {

// Every "%" must start a two-digit escape.
bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // The bound is tested first so that both digits exist: "%4" has size 2, and 0 + 2 >= 2
        // rejects it before text[2] would be read.
        if (i + 2 >= text.size() || ascii::hexDigitValue(text[i + 1]) < 0 ||
            ascii::hexDigitValue(text[i + 2]) < 0)
            return false;
        i += 2;
    }
    return true;
}

// scheme ":" ["//" authority] path ["?" query] ["#" fragment]
struct Components {
    std::string scheme;
    std::optional<std::string_view> host;   // raw, only when there is an authority
    std::string_view path;                  // raw
    std::optional<std::string_view> query;  // raw
};

bool validScheme(std::string_view scheme) {
    // The cast matters because isalpha and isalnum are undefined for negative char values, which
    // bytes above 127 can be.
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::optional<Components> splitURL(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || !validScheme(url.substr(0, colon)))
        return std::nullopt;
    Components parts;
    parts.scheme = ascii::lowercased(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    // The fragment goes before the query is looked for, since a "?" after "#" belongs to the
    // fragment. Its content is dropped, yet a broken escape in it still rejects the URL.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!hasValidEscapes(rest.substr(hash + 1)))
            return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // "//send/x" gives the authority "send" and the path "/x". Without a slash, the npos
        // length takes all the rest as authority and the path is empty.
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // User information ends at the last "@", so "a@b@send" leaves "send".
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        // Colons inside brackets are part of an IPv6 address, so a port is cut only from a host
        // without brackets: "send:80" becomes "send".
        if (!authority.starts_with('['))
            if (auto portColon = authority.find(':'); portColon != std::string_view::npos)
                authority = authority.substr(0, portColon);
        parts.host = authority;
    }
    parts.path = rest;
    for (auto piece : {parts.host.value_or(""), parts.path, parts.query.value_or("")})
        if (!hasValidEscapes(piece))
            return std::nullopt;
    return parts;
}

struct QueryItem {
    std::string name;  // lower-cased
    std::string value;
};

// Items with a non-empty value, in URL order. Items without "=", with an empty value or with
// a value that is not UTF-8 are left out.
std::vector<QueryItem> queryItems(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty())
        return items;
    for (;;) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        // Only the first "=" separates, so "text=a=b" has the value "a=b".
        auto equals = piece.find('=');
        if (equals != std::string_view::npos) {
            auto name = percentDecoded(piece.substr(0, equals));
            auto value = percentDecoded(piece.substr(equals + 1));
            if (name && value && !value->empty())
                items.push_back({lowercased(*name), std::move(*value)});
        }
        // The end is tested after the piece is handled, so the last item, which has no "&" behind
        // it, is still read.
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return items;
}

std::vector<std::string> valuesNamed(const std::vector<QueryItem>& items, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& item : items)
        if (item.name == name)
            values.push_back(item.value);
    return values;
}

std::optional<std::string> firstNamed(const std::vector<QueryItem>& items, std::string_view name) {
    for (const auto& item : items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

// The path of a "file://" URL, percent-decoded; nullopt when it does not parse or names
// another machine (only an empty host or "localhost" is this one).
std::optional<std::string> fileURLPath(std::string_view value) {
    auto parts = splitURL(value);
    if (!parts || parts->scheme != "file" || !parts->host)
        return std::nullopt;
    if (!parts->host->empty() && !ascii::equalsIgnoringCase(*parts->host, "localhost"))
        return std::nullopt;
    // The query and fragment are already cut off here, so a "?" or "#" in a file name has to
    // arrive escaped.
    return percentDecoded(parts->path);
}

std::optional<std::filesystem::path> localPath(const std::string& value) {
    // A NUL cannot be part of a file name: the text would name one file here and another
    // wherever it is cut short.
    if (value.find('\0') != std::string::npos)
        return std::nullopt;
    // Both forms end as one absolute path that is standardised the same way, so that the
    // confirmation shows the file that will be read.
    std::string path;
    if (value.starts_with("file://")) {
        auto fromFileURL = fileURLPath(value);
        if (!fromFileURL)
            return std::nullopt;
        path = std::move(*fromFileURL);
    } else {
        path = expandingTilde(value);
    }
    // Checked again because a file URL is decoded a second time: "%2500" in the query becomes
    // "%00" after the first decoding and a NUL after this one. Relative paths are refused, as a
    // URL gives no folder to resolve them against.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(standardizedPath(path));
}

}  // namespace

TidewickURL TidewickURL::send(std::optional<std::string> device,
                              std::vector<std::filesystem::path> paths,
                              std::optional<std::string> text) {
    return TidewickURL{Kind::send, std::move(device), std::move(paths), std::move(text)};
}

std::optional<TidewickURL> TidewickURL::fromURL(std::string_view url) {
    auto parts = splitURL(url);
    // splitURL has lower-cased the scheme, so "TIDEWICK:open" matches too.
    if (!parts || parts->scheme != scheme)
        return std::nullopt;
    std::optional<std::string> command;
    if (parts->host && !parts->host->empty())
        command = percentDecoded(*parts->host);
    else
        command = percentDecoded(parts->path);
    if (!command)
        return std::nullopt;
    // A view into command, which must stay alive and unchanged until the name has been copied.
    std::string_view trimmed = *command;
    while (trimmed.starts_with('/'))
        trimmed.remove_prefix(1);
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    auto name = lowercased(trimmed);

    if (name == "send") {
        auto items = queryItems(parts->query.value_or(""));
        auto device = firstNamed(items, "device");
        // "to" is only a fallback: a "device" item wins wherever it stands in the query.
        if (!device)
            device = firstNamed(items, "to");
        // The name is shown to the user: terminal and layout controls go.
        if (device) {
            device = removingControlCharacters(*device);
            // A name made only of control characters is empty by now and counts as no recipient.
            if (device->empty())
                device.reset();
        }
        std::vector<std::filesystem::path> paths;
        // All "path" items come before all "file" items, whatever their order in the URL:
        // "file=/a&path=/b" gives /b, then /a.
        auto raw = valuesNamed(items, "path");
        auto files = valuesNamed(items, "file");
        raw.insert(raw.end(), files.begin(), files.end());
        // An unusable path is skipped without failing the command; the send is refused below only
        // if no path remains and there is no text.
        for (const auto& value : raw)
            if (auto path = localPath(value))
                paths.push_back(std::move(*path));
        auto text = firstNamed(items, "text");
        if (!text && paths.empty())
            return std::nullopt;
        return send(std::move(device), std::move(paths), std::move(text));
    }
    if (name == "history")
        return history();
    // An empty name comes from a bare "tidewick:" or from one with slashes alone.
    if (name == "open" || name.empty())
        return open();
    return std::nullopt;
}

std::string TidewickURL::url() const {
    std::string result(scheme);
    result.append("://");
    switch (kind) {
        case Kind::history:
            result.append("history");
            return result;
        case Kind::open:
            result.append("open");
            return result;
        case Kind::send:
            result.append("send");
            break;
    }
    // Only "device" and "path" are written, never their aliases "to" and "file"; each path gets an
    // item of its own, in order, which is how fromURL collects them again.
    std::vector<std::pair<std::string_view, std::string>> items;
    if (device)
        items.emplace_back("device", *device);
    for (const auto& path : paths)
        items.emplace_back("path", path.string());
    if (text)
        items.emplace_back("text", *text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        result.push_back(i == 0 ? '?' : '&');
        result.append(items[i].first);
        result.push_back('=');
        result.append(percentEncoded(items[i].second, "/"));
    }
    return result;
}

}  // namespace tidewick
