#pragma once
// Lexical path rules shared by every place that compares or shows file paths: nothing here
// touches the disk or resolves symbolic links.

#include <string>
#include <string_view>

namespace tidewick {

// Empty and "." components dropped, a trailing "/" dropped, ".." resolved against the
// component before it. In an absolute path ".." at the root stays at the root; a relative path
// keeps the ".." it cannot resolve. An empty result of a relative path is ".".
std::string standardizedPath(std::string_view path);

// A lone "~" or a leading "~/" stands for the user's home folder; anything else is unchanged.
std::string expandingTilde(std::string_view path);

}  // namespace tidewick
