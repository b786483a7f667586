/*
 * Copies user attributes between files and a Base64 map. On the sending side read collects them
 * under names without the local prefix and encode turns them into text; on the receiving side
 * decode restores the bytes and write puts the prefix back. Each step works entry by entry: an
 * unusable attribute is skipped and the rest go on, so no error is reported to the caller.
 */
#include "kit/foundations/extended_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "kit/common/encoding.h"

namespace tidewick {

const std::set<std::string, std::less<>>& ExtendedAttributes::excluded() {
    static const std::set<std::string, std::less<>> names = {
        "com.apple.quarantine", "com.apple.lastuseddate#PS", "com.apple.provenance",
        "com.apple.macl",       "com.apple.rootless",        "com.apple.ResourceFork",
    };
    return names;
}

namespace {

// The whole name list of the file itself; retried when the list grows between the calls.
std::vector<char> listNames(const char* path) {
    // The first call asks only for the size, the second fills the buffer. ERANGE means that the
    // list outgrew the buffer in between, so the size is asked again, at most four times in all;
    // other errors give an empty list.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::llistxattr(path, nullptr, 0);
        if (size < 1)
            return {};
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path, list.data(), list.size());
        if (got >= 1) {
            list.resize(static_cast<std::size_t>(got));
            return list;
        }
        if (got < 0 && errno != ERANGE)
            return {};
    }
    return {};
}

}  // namespace

ExtendedAttributes::Map ExtendedAttributes::read(const std::filesystem::path& file) {
    Map result;
    const auto path = file.c_str();
    const auto list = listNames(path);
    std::size_t total = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        // The list holds names back to back, each ended by a NUL, so the next one starts just past
        // it.
        std::size_t end = start;
        while (end < list.size() && list[end] != '\0')
            ++end;
        const std::string localName(list.data() + start, end - start);
        start = end + 1;
        if (!localName.starts_with(localPrefix))
            continue;  // other namespaces are not ours
        std::string name = localName.substr(localPrefix.size());
        if (name.empty() || excluded().contains(name))
            continue;

        // Asking for the length first means an oversized value is turned down before any memory is
        // reserved for it.
        const ssize_t size = ::lgetxattr(path, localName.c_str(), nullptr, 0);
        if (size < 0 || static_cast<std::size_t>(size) > maxValueBytes)
            continue;
        const auto length = static_cast<std::size_t>(size);
        // Only value bytes count, not names. After 60,000 and 60,000, a value of 20,000 would make
        // 140,000 and is passed over, while a following 5,000 still fits.
        if (total + length > maxTotalBytes)
            continue;  // a later, smaller one may still fit
        Bytes value(length);
        // An empty value is kept without a second call, since a size of zero would merely ask for
        // the length again.
        if (length > 0) {
            const ssize_t got = ::lgetxattr(path, localName.c_str(), value.data(), length);
            // The value changed its length between the two calls; it is dropped rather than stored
            // cut or padded, and the total stays as it was.
            if (got != size)
                continue;
        }
        result.insert_or_assign(std::move(name), std::move(value));
        total += length;
    }
    return result;
}

void ExtendedAttributes::write(const Map& attributes, const std::filesystem::path& file) {
    const auto path = file.c_str();
    for (const auto& [name, value] : attributes) {
        // c_str() would end the name at an embedded NUL, and a different attribute would be set.
        if (name.empty() || name.find('\0') != std::string::npos)
            continue;
        if (excluded().contains(name) || value.size() > maxValueBytes)
            continue;
        const std::string localName = std::string(localPrefix) + name;
        // The result is ignored: a refused name or a file system without attributes leaves
        // this one unset and the others are still written.
        (void)::lsetxattr(path, localName.c_str(), value.data(), value.size(), 0);
    }
}

std::optional<ExtendedAttributes::WireMap> ExtendedAttributes::encode(const Map& attributes) {
    if (attributes.empty())
        return std::nullopt;
    WireMap wire;
    for (const auto& [name, value] : attributes)
        wire.emplace(name, base64Encode(value));
    return wire;
}

ExtendedAttributes::Map ExtendedAttributes::decode(const std::optional<WireMap>& wire) {
    Map result;
    if (!wire)
        return result;
    for (const auto& [name, text] : *wire) {
        // Checks only the form of an entry; excluded names and the value limit are applied by
        // write.
        if (name.empty() || name.size() > maxNameBytes || name.find('\0') != std::string::npos)
            continue;
        auto value = base64Decode(text);
        if (!value)
            continue;
        result.emplace(name, std::move(*value));
    }
    return result;
}

}  // namespace tidewick
