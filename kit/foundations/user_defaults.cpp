/*
 * Holds a domain as one JSON object in memory, guarded by a mutex. Lookups are answered from
 * memory, while each set or remove changes the object and then writes all of it to the file;
 * reload goes the other way and replaces the object with the file's content.
 */
#include "kit/foundations/user_defaults.h"

#include <fstream>
#include <sstream>

#include "kit/common/private_file.h"
#include "platform/xdg.h"

namespace tidewick {
namespace fs = std::filesystem;

fs::path UserDefaults::fileFor(std::string_view domain) {
    return platform::configHome() / "Tidewick" / (std::string(domain) + ".json");
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
    reload();
}

void UserDefaults::reload() {
    Json loaded = Json::object();
    // Reading and parsing happen before the lock is taken, so other threads wait only for the
    // swap. Valid JSON that is not an object also leaves the domain empty, since values are looked
    // up by key.
    if (std::ifstream in{file_, std::ios::binary}) {
        std::ostringstream text;
        text << in.rdbuf();
        if (auto parsed = tryParseJson(text.str()); parsed && parsed->is_object())
            loaded = std::move(*parsed);
    }
    std::lock_guard lock(mutex_);
    values_ = std::move(loaded);
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    // A stored null counts as absent.
    if (it == values_.end() || it->is_null())
        return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::set(std::string_view key, Json value) {
    // Held until save returns, so files are written in the order of the changes. save must not
    // lock again: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    return save();
}

std::optional<std::string> UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    return save();
}

std::optional<std::string> UserDefaults::save() {
    const auto text = writeJson(values_, JsonStyle::ordered);
    return writePrivateFileAtomically(
        file_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tidewick
