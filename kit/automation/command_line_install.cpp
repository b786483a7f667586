/*
 * Finds the command-line tool that belongs to an application program and manages a symbolic link
 * to it. `state` sorts what lies at the link's path, and `link` and `unlink` act on its answer,
 * looking afresh on each call. The two privileged functions run nothing: they return shell
 * commands that carry their own test for a link. `isOnPath` tells whether a directory is listed in
 * a PATH value.
 */
#include "kit/automation/command_line_install.h"

#include <array>
#include <system_error>

#include "kit/foundations/standard_path.h"

namespace tidewick {

namespace {

namespace fs = std::filesystem;

// How the tool of another copy ends: one row per layout of the table in the header.
constexpr std::array<std::string_view, 3> kHelperSuffixes{
    ".app/Contents/Helpers/tidewick",
    "/libexec/tidewick/tidewick",
    "/cli/tidewick",
};

std::string directoryPart(std::string_view path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

std::string CLIInstall::userDirectory(std::string_view home) {
    return (fs::path(home) / ".local/bin").string();
}

// Starts two levels above the program: "/x/bin/app" gives "/x". The installed layout is tried
// before the build one, and a path that cannot be examined counts as not there.
std::optional<std::string> CLIInstall::helperPath(const fs::path& applicationProgram) {
    const auto root = applicationProgram.parent_path().parent_path();
    for (const auto subpath : {installedHelperSubpath, buildHelperSubpath}) {
        std::error_code error;
        const auto candidate = root / subpath;
        if (fs::is_regular_file(candidate, error))
            return standardizedPath(candidate.string());
    }
    return std::nullopt;
}

// Judges the link by its text alone; the target need not exist, so a dangling link can still be
// installed or stale.
CLIInstall::LinkState CLIInstall::state(std::string_view linkPath, std::string_view helperPath) {
    std::error_code error;
    const auto destination = fs::read_symlink(fs::path(linkPath), error);
    if (error) {
        // Reading fails both when nothing is there and when something other than a link is. A
        // second look that does not follow links tells the two apart.
        std::error_code statusError;
        const bool exists = fs::exists(fs::symlink_status(fs::path(linkPath), statusError));
        return exists ? LinkState::foreign() : LinkState::absent();
    }
    std::string resolved = destination.string();
    // A relative target counts from the link's own directory, not from the working directory.
    if (!resolved.starts_with('/'))
        resolved = directoryPart(linkPath) + "/" + resolved;
    resolved = standardizedPath(resolved);
    if (resolved == standardizedPath(helperPath))
        return LinkState::installed();
    // The leading slash of a suffix makes whole folder names match: "/opt/mycli/tidewick" does not
    // end in "/cli/tidewick".
    for (const auto suffix : kHelperSuffixes) {
        if (resolved.ends_with(suffix))
            return LinkState::stale(resolved);
    }
    return LinkState::foreign();
}

// Returns with the link in place or throws; a second call changes nothing.
void CLIInstall::link(std::string_view linkPath, std::string_view helperPath) {
    const fs::path link(linkPath);
    if (link.has_parent_path())
        fs::create_directories(link.parent_path());
    const auto current = state(linkPath, helperPath);
    if (std::holds_alternative<LinkState::Installed>(current.value))
        return;
    if (std::holds_alternative<LinkState::Foreign>(current.value))
        throw fs::filesystem_error("Something else is already there", link,
                                   std::make_error_code(std::errc::file_exists));
    // create_symlink never replaces an existing entry, so the old link has to go first.
    if (std::holds_alternative<LinkState::Stale>(current.value))
        fs::remove(link);
    fs::create_symlink(fs::path(helperPath), link);
}

// Something foreign, or nothing, is left alone without an error. Removing takes the link, not its
// target.
void CLIInstall::unlink(std::string_view linkPath, std::string_view helperPath) {
    const auto current = state(linkPath, helperPath);
    if (std::holds_alternative<LinkState::Installed>(current.value) ||
        std::holds_alternative<LinkState::Stale>(current.value))
        fs::remove(fs::path(linkPath));
}

std::string CLIInstall::shellQuote(std::string_view text) {
    std::string result = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            result += "'\\''";
        else
            result.push_back(c);
    }
    result.push_back('\'');
    return result;
}

// The braces keep the two tests together, so a failed mkdir stops the whole chain. With -n, an old
// link to a directory is replaced instead of the new one landing inside that directory.
std::string CLIInstall::privilegedInstallCommand(std::string_view linkPath, std::string_view helperPath) {
    const auto link = shellQuote(linkPath);
    // Run as an administrator, "ln -f" would replace whatever is there: only a link, or
    // nothing, may be replaced, so another program at that place is never overwritten.
    return "/bin/mkdir -p " + shellQuote(directoryPart(linkPath)) + " && { [ -L " + link +
           " ] || [ ! -e " + link + " ]; } && /bin/ln -sfn " + shellQuote(helperPath) + " " + link;
}

std::string CLIInstall::privilegedUninstallCommand(std::string_view linkPath) {
    // As `unlink` does, leave anything that is not a link where it is.
    const auto link = shellQuote(linkPath);
    // Written with "||" so that the command succeeds when there is no link to remove.
    return "[ ! -L " + link + " ] || /bin/rm -f " + link;
}

bool CLIInstall::isOnPath(std::string_view directory, const std::optional<std::string>& path) {
    const auto wanted = standardizedPath(directory);
    std::string_view rest = path ? std::string_view(*path) : std::string_view();
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // Both sides are standardised, so different spellings of one directory can match. Empty
        // entries are skipped, and an unset PATH has none.
        if (!entry.empty() && standardizedPath(entry) == wanted)
            return true;
        // Needed to end the loop: npos + 1 wraps to 0, so the last entry would never be removed.
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace tidewick
