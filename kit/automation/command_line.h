#pragma once
// The front end of the "tidewick" command: the grammar that turns the arguments into a command
// or a usage error, the help text, and the small rules for the tool's input and output. Free of
// side effects: nothing here touches the file system, the network or standard input.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/automation/control_messages.h"
#include "kit/common/error.h"

namespace tidewick {

struct CLISendOptions {
    std::string device;               // as typed after --to (not trimmed)
    std::vector<std::string> files;   // as typed, in order
    std::optional<std::string> text;  // "-" means: read standard input
    bool wait = true;
    double timeout = 120.0;           // seconds the device has to accept

    friend bool operator==(const CLISendOptions&, const CLISendOptions&) = default;
};

struct CLICommand {
    struct Devices {
        bool json = false;
        friend bool operator==(const Devices&, const Devices&) = default;
    };
    struct Help {
        friend bool operator==(const Help&, const Help&) = default;
    };
    struct Version {
        friend bool operator==(const Version&, const Version&) = default;
    };

    std::variant<Devices, CLISendOptions, Help, Version> value;

    static CLICommand devices(bool json) { return {Devices{json}}; }
    static CLICommand send(CLISendOptions options) { return {std::move(options)}; }
    static CLICommand help() { return {Help{}}; }
    static CLICommand version() { return {Version{}}; }

    friend bool operator==(const CLICommand&, const CLICommand&) = default;
};

// A mistake on the command line; the tool exits with CLIExitCode::usage.
class CLIUsageError : public Error {
public:
    explicit CLIUsageError(std::string description) : Error(std::move(description)) {}
    const std::string& description() const { return message(); }
    friend bool operator==(const CLIUsageError& a, const CLIUsageError& b) {
        return a.message() == b.message();
    }
};

struct CLIArguments {
    static constexpr double defaultTimeout = 120.0;
    static const std::string_view helpText;

    // `arguments` are those after the program name. Throws CLIUsageError.
    static CLICommand parse(const std::vector<std::string>& arguments);

    // A leading tilde expanded, joined to `cwd` when relative, then standardised.
    static std::string absolutePath(std::string_view path, std::string_view cwd);
    // One line per device (alias column at most 32 characters wide), or "No devices nearby.".
    static std::string formatDevices(const std::vector<ControlDevice>& devices);
    // "Sending… N%".
    static std::string progressLine(double fraction);
};

}  // namespace tidewick
