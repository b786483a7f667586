/*
 * Cleans paths as text by splitting at slashes into a stack of components and joining them again,
 * and expands a leading tilde.
 */
#include "kit/foundations/standard_path.h"

#include <vector>

#include "platform/xdg.h"

namespace tidewick {

std::string standardizedPath(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> components;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        // "/a/b/../c/" pushes a and b, pops b, pushes c and gives "/a/c". A ".." already on the
        // stack is not popped, so "../../x" stays whole.
        if (component == "..") {
            if (!components.empty() && components.back() != "..")
                components.pop_back();
            else if (!absolute)
                components.push_back(component);
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    std::string result;
    for (const auto component : components) {
        if (absolute || !result.empty())
            result.push_back('/');
        result.append(component);
    }
    if (result.empty())
        return absolute ? "/" : ".";
    return result;
}

std::string expandingTilde(std::string_view path) {
    // Keeping the slash in substr(1) joins the parts; "~bob/x" is left unchanged.
    if (path == "~" || path.starts_with("~/"))
        return platform::homeDirectory().string() + std::string(path.substr(1));
    return std::string(path);
}

}  // namespace tidewick
