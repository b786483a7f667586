#pragma once
// A file system path kept as its text alone, for the paths held once per file of a transfer:
// std::filesystem::path also keeps its parsed components, a few hundred bytes more per path.
// Converts to and from std::filesystem::path; equal when the texts are.

#include <concepts>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

namespace tidewick {

class StoredPath {
public:
    StoredPath() = default;
    StoredPath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT: a path
    StoredPath(std::string text) : text_(std::move(text)) {}                 // NOLINT: a path
    StoredPath(const char* text) : text_(text) {}                            // NOLINT: a path

    operator std::filesystem::path() const { return path(); }  // NOLINT: a path
    std::filesystem::path path() const { return std::filesystem::path(text_); }
    const std::string& native() const { return text_; }
    const std::string& string() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }
    std::filesystem::path filename() const { return path().filename(); }
    bool empty() const { return text_.empty(); }

    friend bool operator==(const StoredPath&, const StoredPath&) = default;
    // Only a path itself: a text would convert either way.
    template <typename Path>
    requires std::same_as<Path, std::filesystem::path>
    friend bool operator==(const StoredPath& a, const Path& b) { return a.text_ == b.native(); }
    friend std::ostream& operator<<(std::ostream& out, const StoredPath& path) {
        return out << path.path();
    }

private:
    std::string text_;
};

}  // namespace tidewick
