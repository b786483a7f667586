#pragma once
// The rules for the link that makes the "tidewick" command callable from a shell: where the
// tool lies, which command folders are used, whether an existing link is ours, a leftover of
// another copy or something else, creating and removing it, and whether a folder is on the
// search path. Which folder to offer is the application's choice.
//
// Where the tool lies, as the product names it and where it is here (the tool is never on the
// search path itself; the link puts it there):
//
// | layout                        | the tool, relative to the root                | root            |
// |-------------------------------|-----------------------------------------------|-----------------|
// | application bundle            | Contents/Helpers/tidewick                     | the bundle      |
// | install tree                  | libexec/tidewick/tidewick                     | the prefix      |
// | build tree                    | cli/tidewick                                  | the build folder|
//
// In every layout the root is the parent of the folder that holds the application's program, so
// the application finds the tool from its own place (see helperPath).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tidewick {

struct CLIInstall {
    static constexpr std::string_view commandName = "tidewick";
    static constexpr std::string_view helperSubpath = "Contents/Helpers/tidewick";
    static constexpr std::string_view installedHelperSubpath = "libexec/tidewick/tidewick";
    static constexpr std::string_view buildHelperSubpath = "cli/tidewick";
    static constexpr std::string_view systemDirectory = "/usr/local/bin";

    // The per-user command folder: <home>/.local/bin.
    static std::string userDirectory(std::string_view home);

    // The tool of the copy whose program is `applicationProgram`: the first of the layouts above
    // that exists under the root, nullopt when none does.
    static std::optional<std::string> helperPath(const std::filesystem::path& applicationProgram);

    struct LinkState {
        // A link to the tool of another copy; the payload is that tool's path, standardised.
        struct Stale {
            std::string destination;
            friend bool operator==(const Stale&, const Stale&) = default;
        };
        struct Absent {
            friend bool operator==(const Absent&, const Absent&) = default;
        };
        struct Installed {
            friend bool operator==(const Installed&, const Installed&) = default;
        };
        // Anything else: a file, a folder, or a link to something else.
        struct Foreign {
            friend bool operator==(const Foreign&, const Foreign&) = default;
        };

        std::variant<Stale, Absent, Installed, Foreign> value;

        static LinkState stale(std::string destination) { return {Stale{std::move(destination)}}; }
        static LinkState absent() { return {Absent{}}; }
        static LinkState installed() { return {Installed{}}; }
        static LinkState foreign() { return {Foreign{}}; }

        friend bool operator==(const LinkState&, const LinkState&) = default;
    };

    // Never fails: an unreadable link path counts as absent or foreign.
    static LinkState state(std::string_view linkPath, std::string_view helperPath);
    // Creates the folder and the link, replacing a stale link. Throws
    // std::filesystem::filesystem_error; a foreign item gives std::errc::file_exists and is left
    // untouched.
    static void link(std::string_view linkPath, std::string_view helperPath);
    // Removes our link or a stale one; leaves anything else. Throws filesystem_error.
    static void unlink(std::string_view linkPath, std::string_view helperPath);

    // 'text' with every ' written as '\'' : a POSIX shell reads it back unchanged.
    static std::string shellQuote(std::string_view text);
    // Texts for a shell run with administrator rights by the application.
    static std::string privilegedInstallCommand(std::string_view linkPath, std::string_view helperPath);
    static std::string privilegedUninstallCommand(std::string_view linkPath);

    // Whether `directory` is one of the entries of a PATH value (nullopt when PATH is unset).
    static bool isOnPath(std::string_view directory, const std::optional<std::string>& path);
};

}  // namespace tidewick
