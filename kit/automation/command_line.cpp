/*
 * Turns the arguments into a CLICommand or a CLIUsageError, and builds the text the tool prints.
 * `parse` picks the command by the first argument and hands "send" to `parseSend`, which reads the
 * options from left to right and checks how they combine only after the last one. Paths, the
 * device and a "-" come out as typed, so `absolutePath` is a separate step for the caller. No call
 * depends on an earlier one; the only thing kept between calls is a cached C locale.
 */
#include "kit/automation/command_line.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "kit/common/text.h"
#include "kit/foundations/standard_path.h"

namespace tidewick {

// The 120 is written out here, while CLISendOptions::timeout and defaultTimeout each hold the
// number too: change them together.
const std::string_view CLIArguments::helpText =
    "Usage:\n"
    "  tidewick send --to DEVICE FILE\u2026        Send files or folders\n"
    "  tidewick send --to DEVICE --text TEXT  Send a text message or link\n"
    "  tidewick devices [--json]              List nearby devices\n"
    "  tidewick help | --version\n"
    "\n"
    "Options for send:\n"
    "  -t, --to DEVICE      Device name (or the start of it), IP address or fingerprint\n"
    "      --text TEXT      Send TEXT instead of files (\"-\" reads standard input)\n"
    "      --timeout SEC    How long to wait for the device to accept, or to have\n"
    "                       free space again when it runs out (default 120)\n"
    "      --no-wait        Return once the transfer has started\n"
    "\n"
    "Tidewick opens in the background if it isn't running.\n"
    "\n"
    "Exit status:\n"
    "  0 sent   1 failed   2 usage   3 device not found   4 declined\n"
    "  5 not accepted in time   6 cancelled   7 Tidewick unavailable\n"
    "  8 device out of free space for longer than --timeout";

namespace {

// Limits the padding, not the alias: a longer one is printed whole and pushes the rest of its own
// row to the right.
constexpr std::size_t kAliasColumnLimit = 32;

// A whole C-locale floating-point number: no leading white space, nothing after it.
std::optional<double> parseSeconds(const std::string& text) {
    // Made once and kept for the life of the process. With it "1.5" reads the same whatever
    // decimal separator the user's locale has.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod skips leading white space, so " 5" must be refused here. Empty text would pass the
    // end test below and count as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    // "5s" stops at the "s" and "abc" at its first letter, so neither reaches the end. "inf",
    // "nan" and negative numbers do pass; `setTimeout` refuses those.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// A repeated option replaces its earlier value, while files add up in order.
CLISendOptions parseSend(const std::vector<std::string>& arguments, std::size_t first) {
    std::optional<std::string> device;
    CLISendOptions options;
    bool onlyFiles = false;
    // Moves the loop's own index, so the value is not read again as an argument. It is taken
    // whatever it looks like: `--text -5` sends "-5".
    const auto valueAfter = [&](std::size_t& index) -> std::string {
        if (index + 1 >= arguments.size())
            throw CLIUsageError(arguments[index] + " needs a value.");
        return arguments[++index];
    };
    const auto setTimeout = [&](const std::string& text) {
        const auto seconds = parseSeconds(text);
        // Written as !(x > 0) because comparisons with NaN are false: this form refuses NaN along
        // with zero and negative numbers.
        if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds))
            throw CLIUsageError("--timeout needs a number of seconds.");
        options.timeout = *seconds;
    };
    for (std::size_t index = first; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Tested before any option, so that after "--" even "-t" or a second "--" is a file.
        if (onlyFiles) {
            options.files.push_back(argument);
        } else if (argument == "--") {
            onlyFiles = true;
        } else if (argument == "-t" || argument == "--to") {
            device = valueAfter(index);
        } else if (argument.starts_with("--to=")) {
            device = argument.substr(5);
        } else if (argument == "--text") {
            options.text = valueAfter(index);
        } else if (argument.starts_with("--text=")) {
            options.text = argument.substr(7);
        } else if (argument == "--timeout") {
            setTimeout(valueAfter(index));
        } else if (argument.starts_with("--timeout=")) {
            setTimeout(argument.substr(10));
        } else if (argument == "--no-wait") {
            options.wait = false;
        } else if (argument.starts_with('-') && argument != "-") {
            // Must stay below the known options, as it catches whatever else starts with a dash. A
            // lone "-" falls through and is listed as a file.
            throw CLIUsageError("Unknown option: " + argument);
        } else {
            options.files.push_back(argument);
        }
    }
    // Trimmed for this test only; the device keeps its spaces. An empty `--to=` ends up here too.
    if (!device || trimWhitespace(*device).empty())
        throw CLIUsageError(
            "Say which device with --to, for example: tidewick send --to \"Pixel 9\" photo.jpg");
    // Whether `text` is set, not whether it has content, tells text mode from file mode, so
    // `--text ""` gets its own message below instead of "Nothing to send".
    if (options.text && !options.files.empty())
        throw CLIUsageError("Send either files or --text, not both.");
    if (options.text && options.text->empty())
        throw CLIUsageError("--text is empty.");
    if (!options.text && options.files.empty())
        throw CLIUsageError("Nothing to send: list files or use --text.");
    options.device = std::move(*device);
    return options;
}

}  // namespace

// No arguments at all means help, not a mistake. Anything that follows help or version is ignored.
CLICommand CLIArguments::parse(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return CLICommand::help();
    const std::string& command = arguments.front();
    if (command == "help" || command == "-h" || command == "--help")
        return CLICommand::help();
    if (command == "version" || command == "--version" || command == "-v")
        return CLICommand::version();
    if (command == "devices" || command == "list") {
        bool json = false;
        // Arguments count in order: `devices --help --foo` shows help, `devices --foo --help` is a
        // usage error.
        for (std::size_t index = 1; index < arguments.size(); ++index) {
            const std::string& argument = arguments[index];
            if (argument == "--json")
                json = true;
            else if (argument == "-h" || argument == "--help")
                return CLICommand::help();
            else
                throw CLIUsageError("Unknown option for devices: " + argument);
        }
        return CLICommand::devices(json);
    }
    if (command == "send") {
        // Looks for help before `parseSend` can throw, so `send --bogus -h` still shows it. The
        // search ends at "--" so that a file named "-h" can be sent after it.
        for (std::size_t index = 1; index < arguments.size() && arguments[index] != "--"; ++index) {
            if (arguments[index] == "-h" || arguments[index] == "--help")
                return CLICommand::help();
        }
        return CLICommand::send(parseSend(arguments, 1));
    }
    throw CLIUsageError("Unknown command \u201c" + command +
                        "\u201d. Try \u201ctidewick help\u201d.");
}

std::string CLIArguments::absolutePath(std::string_view path, std::string_view cwd) {
    // The tilde goes first: "~/a" does not start with a slash and would otherwise be joined to
    // `cwd`.
    std::string expanded = expandingTilde(path);
    if (!expanded.starts_with('/'))
        expanded = std::string(cwd) + "/" + expanded;
    return standardizedPath(expanded);
}

std::string CLIArguments::formatDevices(const std::vector<ControlDevice>& devices) {
    if (devices.empty())
        return "No devices nearby.";
    // A first pass finds the column width, counted in graphemes so that an accented letter is one
    // column. Aliases of 3 and 10 give a width of 10, and the shorter gets 7 spaces.
    std::size_t width = 0;
    for (const auto& device : devices)
        width = std::max(width, std::min(graphemeCount(device.alias), kAliasColumnLimit));
    std::string result;
    for (const auto& device : devices) {
        if (!result.empty())
            result.push_back('\n');
        result += device.alias;
        const auto length = graphemeCount(device.alias);
        // An alias over the limit is longer than `width`; without this test the unsigned
        // subtraction would wrap to a huge count.
        if (length < width)
            result.append(width - length, ' ');
        result += "  " + device.host;
        if (device.model && !device.model->empty())
            result += "  " + *device.model;
        if (device.trusted)
            result += "  (trusted)";
    }
    return result;
}

std::string CLIArguments::progressLine(double fraction) {
    long long percent = 0;
    // NaN and negative fractions stay at 0, which also keeps NaN out of the integer cast. Rounding
    // down shows 0.999 as 99%, so 100% waits for the whole.
    if (!std::isnan(fraction) && fraction >= 0)
        percent = static_cast<long long>(std::floor(std::min(fraction, 1.0) * 100.0));
    return "Sending\u2026 " + std::to_string(percent) + "%";
}

}  // namespace tidewick
