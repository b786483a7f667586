/*
 * Finds the download folder by scanning "user-dirs.dirs" in the config home line by line. Blank
 * lines, comments and other keys are passed over, and the value of a matching line goes to the
 * parser. A later entry replaces an earlier one even when it cannot be used, so the result may go
 * back to nothing.
 */
#include "platform/user_dirs.h"

#include <fstream>
#include <string>

#include "platform/xdg.h"

namespace tidewick::platform {
namespace fs = std::filesystem;

namespace {

// One value of the shell-style file: "$HOME/Downloads" or "/abs/path", in double quotes.
std::optional<fs::path> parseValue(std::string value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash makes the next character literal; one at the very end is kept.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        unescaped.push_back(value[i]);
    }
    if (unescaped.starts_with("$HOME")) {
        auto rest = unescaped.substr(5);
        // "$HOMEWORK/a" names another variable, so it is refused.
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        // Appending a path that starts with "/" would replace the home directory instead of
        // extending it.
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        // "$HOME/" alone means the desktop has no such folder.
        if (rest.empty())
            return std::nullopt;
        return homeDirectory() / rest;
    }
    fs::path path(unescaped);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

}  // namespace

std::optional<fs::path> downloadDirectory() {
    std::ifstream file(configHome() / "user-dirs.dirs");
    if (!file)
        return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(file, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        if (!line.starts_with(key))
            continue;
        auto value = line.substr(key.size());
        // getline removes only the newline, and parseValue needs the closing quote to be the last
        // character.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        found = parseValue(value);  // the last entry wins, as in the shell
    }
    return found;
}

}  // namespace tidewick::platform
