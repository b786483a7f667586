/*
 * Pins down the command-line tool's argument parsing, its usage messages and the texts it prints.
 * Most tests are tables: each row goes through one CLIArguments function and is compared with a
 * complete command or the exact message, so a change of wording fails here as well as a change of
 * meaning. A bad argument list is reported by throwing CLIUsageError, so the parsing tests catch
 * it row by row and name the row, and the remaining rows still run.
 */
#include "kit/automation/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

using Args = std::vector<std::string>;

// The defaults repeat what the parser fills in when no option is given: wait for the result, with
// a timeout of 120 seconds. A row therefore names just what its arguments change.
CLICommand sendCommand(std::string device, Args files,
                       std::optional<std::string> text = std::nullopt, bool wait = true,
                       double timeout = 120.0) {
    return CLICommand::send(
        CLISendOptions{std::move(device), std::move(files), std::move(text), wait, timeout});
}

// Expected when --to is missing and also when its value is empty or blank.
const std::string kNoDevice =
    "Say which device with --to, for example: tidewick send --to \"Pixel 9\" photo.jpg";

TEST(CLIArguments, HelpTextIsFixed) {
    const auto& help = CLIArguments::helpText;
    // The size is in bytes, so each "…" counts as three in UTF-8. Together with the newline count
    // it makes an edit anywhere in the help text likely to show up here, even outside the passages
    // checked below.
    EXPECT_EQ(help.size(), 868u);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 18);
    // What the tool does when the application is not running: it starts it, hidden.
    EXPECT_NE(help.find("\n\nTidewick opens in the background if it isn't running.\n\n"),
              std::string::npos);
    // The text does not end its last line: 18 newlines separate 19 lines, and whoever prints it
    // adds the final one.
    EXPECT_FALSE(help.ends_with('\n'));
    EXPECT_TRUE(help.starts_with(
        "Usage:\n  tidewick send --to DEVICE FILE\u2026        Send files or folders\n"));
    EXPECT_NE(
        help.find(
            "\n      --text TEXT      Send TEXT instead of files (\"-\" reads standard input)\n"),
        std::string::npos);
    EXPECT_TRUE(
        help.ends_with("\n  5 not accepted in time   6 cancelled   7 Tidewick unavailable\n"
                       "  8 device out of free space for longer than --timeout"));
    EXPECT_EQ(CLIArguments::defaultTimeout, 120.0);
}

TEST(CLIArguments, ParsesCommands) {
    struct Case {
        Args arguments;
        CLICommand command;
    };
    // Arguments are read from left to right. An option takes the next argument whatever it looks
    // like, so "--to --text a" sends "a" to a device called "--text". A repeated option keeps its
    // last value, and "--" turns everything after it into files, "-h" included. Spaces stay in
    // names, which is why " -x " is a file and not an option. Help wins as soon as it is reached:
    // "devices -h --bogus" does not get as far as the unknown option.
    const Case cases[] = {
        {{}, CLICommand::help()},
        {{"help"}, CLICommand::help()},
        {{"-h"}, CLICommand::help()},
        {{"--help"}, CLICommand::help()},
        {{"help", "whatever"}, CLICommand::help()},
        {{"version"}, CLICommand::version()},
        {{"-v"}, CLICommand::version()},
        {{"--version"}, CLICommand::version()},
        {{"devices"}, CLICommand::devices(false)},
        {{"list"}, CLICommand::devices(false)},
        {{"devices", "--json", "--json"}, CLICommand::devices(true)},
        {{"list", "--json"}, CLICommand::devices(true)},
        {{"devices", "-h", "--bogus"}, CLICommand::help()},
        {{"send", "--to", "Phone", "-h"}, CLICommand::help()},
        {{"send", "--help"}, CLICommand::help()},
        {{"send", "--to", "Phone", "photo.jpg"}, sendCommand("Phone", {"photo.jpg"})},
        {{"send", "-t", "Phone", "a", "b"}, sendCommand("Phone", {"a", "b"})},
        {{"send", "--to=Phone", "a"}, sendCommand("Phone", {"a"})},
        {{"send", " Phone ", "--to", " Pixel 9 ", "a"}, sendCommand(" Pixel 9 ", {" Phone ", "a"})},
        {{"send", "--to", "Phone", "--", "-h"}, sendCommand("Phone", {"-h"})},
        {{"send", "--to", "Phone", "--", "--to", "Other"}, sendCommand("Phone", {"--to", "Other"})},
        {{"send", "--to", "--text", "a"}, sendCommand("--text", {"a"})},
        {{"send", "--to", "A", "--to", "B", "a"}, sendCommand("B", {"a"})},
        {{"send", "--to", "Phone", "-"}, sendCommand("Phone", {"-"})},
        {{"send", "--to", "Phone", " -x "}, sendCommand("Phone", {" -x "})},
        {{"send", "--to", "Phone", "--text", "-"}, sendCommand("Phone", {}, "-")},
        {{"send", "--to", "Phone", "--text=hi there"}, sendCommand("Phone", {}, "hi there")},
        {{"send", "--to", "Phone", "--text", "one", "--text", "two"},
         sendCommand("Phone", {}, "two")},
        {{"send", "--to", "Phone", "--no-wait", "a"},
         sendCommand("Phone", {"a"}, std::nullopt, false)},
        {{"send", "--to", "Phone", "--timeout", "1e2", "a"},
         sendCommand("Phone", {"a"}, std::nullopt, true, 100.0)},
        {{"send", "--to", "Phone", "--timeout=2.5", "a"},
         sendCommand("Phone", {"a"}, std::nullopt, true, 2.5)},
        {{"send", "--to", "Phone", "--timeout", "+7", "a"},
         sendCommand("Phone", {"a"}, std::nullopt, true, 7.0)},
        {{"send", "--to", "Phone", "--timeout", ".5", "a"},
         sendCommand("Phone", {"a"}, std::nullopt, true, 0.5)},
    };
    for (const auto& test : cases) {
        // Brackets around each argument make spaces and empty arguments visible in a failure
        // message.
        std::string label;
        for (const auto& argument : test.arguments)
            label += "[" + argument + "]";
        try {
            EXPECT_EQ(CLIArguments::parse(test.arguments), test.command) << label;
        } catch (const CLIUsageError& error) {
            // Without this catch, the first row refused by mistake would end the test and hide the
            // results of the rows after it.
            ADD_FAILURE() << label << ": " << error.description();
        }
    }
}

TEST(CLIArguments, ReportsUsageErrors) {
    struct Case {
        Args arguments;
        std::string message;
    };
    // The first problem met decides: "devices --bogus -h" complains about --bogus, the reverse of
    // the help row in ParsesCommands. A missing device is reported before missing content, so a
    // bare "send" asks for --to. A device name of blanks counts as none, the wide space U+3000
    // included. "--text" at the end lacks a value, while "--text=" has one that is empty, and each
    // gets its own message.
    const Case cases[] = {
        {{"Send"}, "Unknown command \u201cSend\u201d. Try \u201ctidewick help\u201d."},
        {{"devices", "--bogus", "-h"}, "Unknown option for devices: --bogus"},
        {{"devices", "json"}, "Unknown option for devices: json"},
        {{"send"}, kNoDevice},
        {{"send", "photo.jpg"}, kNoDevice},
        {{"send", "--to"}, "--to needs a value."},
        {{"send", "-t"}, "-t needs a value."},
        {{"send", "--to", "Phone", "--text"}, "--text needs a value."},
        {{"send", "--to", "Phone", "--timeout"}, "--timeout needs a value."},
        {{"send", "--to=", "photo.jpg"}, kNoDevice},
        {{"send", "--to", " \t ", "photo.jpg"}, kNoDevice},
        {{"send", "--to", "\u3000", "photo.jpg"}, kNoDevice},
        {{"send", "--to", "Phone", "--text", "hello", "photo.jpg"},
         "Send either files or --text, not both."},
        {{"send", "--to", "Phone", "--text="}, "--text is empty."},
        {{"send", "--to", "Phone"}, "Nothing to send: list files or use --text."},
        {{"send", "--to", "Phone", "--no-wait"}, "Nothing to send: list files or use --text."},
        {{"send", "--to", "Phone", "-x"}, "Unknown option: -x"},
        {{"send", "--to", "Phone", "--json", "a"}, "Unknown option: --json"},
    };
    for (const auto& test : cases) {
        std::string label;
        for (const auto& argument : test.arguments)
            label += "[" + argument + "]";
        try {
            CLIArguments::parse(test.arguments);
            // Reached only when `parse` accepted the arguments.
            ADD_FAILURE() << label << " parsed";
        } catch (const CLIUsageError& error) {
            EXPECT_EQ(error.description(), test.message) << label;
        }
    }
}

TEST(CLIArguments, TimeoutsMustBePositiveFiniteNumbers) {
    // The whole value must be a number, so blanks around it and the "s" of "2s" are refused. The
    // range matters too: 1e400 is too large for a double, 1e-400 is too small and comes out as
    // zero or next to it, and "-0" is not above zero.
    for (const std::string value :
         {"0", "-5", "abc", "inf", "nan", " 1", "1 ", "", "1e400", "1e-400", "2s", "0x", "-0"}) {
        try {
            // The device and the file are valid, which leaves the timeout as the one thing to
            // complain about.
            CLIArguments::parse({"send", "--to", "Phone", "--timeout", value, "a"});
            ADD_FAILURE() << "[" << value << "] accepted";
        } catch (const CLIUsageError& error) {
            EXPECT_EQ(error.description(), "--timeout needs a number of seconds.") << value;
        }
    }
}

TEST(CLIArguments, AbsolutePaths) {
    // The expected paths are built from the HOME of the process running the test, with "/root"
    // expected when it is unset, so the rows hold for whichever user runs them.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    struct Case {
        const char* path;
        const char* cwd;
        std::string expected;
    };
    // A relative path is joined to `cwd` and then tidied. ".." stops at the root: from /x/y,
    // "../../../a" climbs two levels, stays at "/" for the third and gives "/a". "~" stands for
    // the home folder just when alone or before a slash, so "~other/a" is an ordinary relative
    // name.
    const Case cases[] = {
        {"a/../b", "/x", "/x/b"},
        {"./a//b/", "/x/y", "/x/y/a/b"},
        {"../../../a", "/x/y", "/a"},
        {"/etc/./hosts", "/x", "/etc/hosts"},
        {"~", "/x", home},
        {"~/docs/../a.txt", "/x", home + "/a.txt"},
        {"~other/a", "/x", "/x/~other/a"},
        {"photo.jpg", "/", "/photo.jpg"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(CLIArguments::absolutePath(test.path, test.cwd), test.expected) << test.path;
}

TEST(CLIArguments, FormatsDevices) {
    EXPECT_EQ(CLIArguments::formatDevices({}), "No devices nearby.");
    const std::string longAlias(40, 'L');
    // A missing model and an empty one must print alike: neither leaves a gap in the line.
    const std::vector<ControlDevice> devices{
        {longAlias, "Pixel 9", "192.168.1.7", "ab", true},
        {"Zoë", std::nullopt, "192.168.1.8", "cd", false},
        {"Mac", "", "fe80::1", "ef", true},
    };
    // The alias column stops growing at 32 characters: "Zoë" gets 29 spaces, counted as three
    // characters although it takes four bytes. The alias of 40 is printed in full and pushes the
    // rest of its own line to the right.
    EXPECT_EQ(CLIArguments::formatDevices(devices),
              longAlias + "  192.168.1.7  Pixel 9  (trusted)\n" + "Zoë" + std::string(29, ' ') +
                  "  192.168.1.8\n" + "Mac" + std::string(29, ' ') + "  fe80::1  (trusted)");
    // Below that limit the column is as wide as the longest alias: "Phone" has five characters, so
    // "Desk" gets one space of padding before the two that separate columns.
    EXPECT_EQ(CLIArguments::formatDevices({{"Desk", std::nullopt, "10.0.0.2", "x", false},
                                           {"Phone", std::nullopt, "10.0.0.3", "y", false}}),
              "Desk   10.0.0.2\nPhone  10.0.0.3");
}

TEST(CLIArguments, ProgressLines) {
    // Percentages are cut and not rounded, so 0.999 shows 99 and 100 appears only for a fraction
    // of at least 1. Values outside 0 to 1 are held to the nearer end. NaN and infinity need care
    // before any conversion, since turning them into an integer is undefined in C++.
    const std::pair<double, const char*> cases[] = {
        {-0.5, "0"},
        {0.0, "0"},
        {0.004, "0"},
        {0.999, "99"},
        {1.0, "100"},
        {7.0, "100"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "100"},
    };
    for (const auto& [fraction, percent] : cases)
        EXPECT_EQ(CLIArguments::progressLine(fraction),
                  std::string("Sending\u2026 ") + percent + "%")
            << fraction;
}

}  // namespace
}  // namespace tidewick
