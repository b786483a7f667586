#pragma once
// The stand-in for the platform's user defaults: values under string keys that keep their
// JSON types, one JSON object per domain in "$XDG_CONFIG_HOME/Tidewick/<domain>.json", written
// whole, atomically and owner-only (settings may hold a PIN). Safe from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/bundle_identifier.h"
#include "kit/common/json.h"

namespace tidewick {

class UserDefaults {
public:
    static constexpr std::string_view standardDomain = kBundleIdentifier;

    // <config home>/Tidewick/<domain>.json
    static std::filesystem::path fileFor(std::string_view domain);

    // Reads the file now; a missing or unreadable file is an empty domain.
    explicit UserDefaults(std::filesystem::path file);
    explicit UserDefaults(std::string_view domain = standardDomain)
        : UserDefaults(fileFor(domain)) {}
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The standard domain, one instance per process: every part of the application that keeps
    // settings there writes through it, so that no writer drops another's keys.
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    std::optional<Json> value(std::string_view key) const;
    // The value when present and readable as T under the kit's JSON rules; nullopt otherwise.
    template <typename T>
    std::optional<T> get(std::string_view key) const {
        auto stored = value(key);
        if (!stored)
            return std::nullopt;
        try {
            return jsonValue<T>(*stored);
        } catch (...) {
            return std::nullopt;
        }
    }

    // Store or remove one key and write the domain. Give nullopt when the file was written,
    // else what went wrong (the value is kept in memory either way).
    std::optional<std::string> set(std::string_view key, Json value);
    std::optional<std::string> remove(std::string_view key);
    // Reads the file again (another process may have written it).
    void reload();

private:
    std::optional<std::string> save();  // with mutex_ held

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

}  // namespace tidewick
