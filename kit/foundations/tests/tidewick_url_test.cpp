/*
 * Checks that TidewickURL turns tidewick: URLs into commands and back. A table covers parsing, a
 * few cases cover the written form, and 200 random send commands are compared with Python's urllib
 * in both directions. The fixture points HOME at /home/ada so that tilde expansion gives known
 * paths. The comparison needs python3 on the PATH and passes its script and JSON input through a
 * temporary directory.
 */
#include "kit/foundations/tidewick_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kit/common/json.h"
#include "kit/common/random.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scoped_environment.h"

namespace tidewick {
namespace {
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so HOME is set before each one runs.
class TidewickURLTest : public ::testing::Test {
protected:
    void SetUp() override { environment_.set("HOME", "/home/ada"); }

private:
    testing::ScopedEnvironment environment_;
};

using Paths = std::vector<fs::path>;

}  // namespace

// GoogleTest finds PrintTo through argument-dependent lookup, so it must stand in TidewickURL's
// own namespace. That is why the unnamed namespace is closed before it and reopened after. Failure
// messages then show the URL.
void PrintTo(const TidewickURL& command, std::ostream* out) {
    *out << command.url();
}

namespace {

TEST_F(TidewickURLTest, ParsesCommands) {
    // Wraps the command in an optional so that these rows have the same type as none.
    const auto send = [](std::optional<std::string> device, Paths paths,
                         std::optional<std::string> text) {
        return std::optional(
            TidewickURL::send(std::move(device), std::move(paths), std::move(text)));
    };
    const std::optional<TidewickURL> none;
    // Some rows take a second look. %2520 is decoded twice, to %20 as a query value and then to a
    // space as part of the file URL. A path containing %00 is dropped whole rather than cut at the
    // NUL, so only the text is left. ~bob/a.txt is not expanded, stays relative and is therefore
    // dropped.
    const struct {
        const char* url;
        std::optional<TidewickURL> expected;
    } table[] = {
        // Scheme and command forms.
        {"tidewick://history", TidewickURL::history()},
        {"TIDEWICK://History", TidewickURL::history()},
        {"tidewick:history", TidewickURL::history()},
        {"tidewick:/history/", TidewickURL::history()},
        {"tidewick://open", TidewickURL::open()},
        {"tidewick:", TidewickURL::open()},
        {"tidewick://", TidewickURL::open()},
        {"tidewick://settings", none},
        {"other://history", none},
        {"history", none},
        {"", none},
        {"tidewick://history%zz", none},
        {"tidewick:SEND?text=hi", send({}, {}, "hi")},
        {"tidewick:///send?text=hi", send({}, {}, "hi")},
        // Send needs a text or a usable path.
        {"tidewick://send", none},
        {"tidewick://send?device=Phone", none},
        {"tidewick://send?path=relative/file.txt", none},
        {"tidewick://send?text=", none},
        {"tidewick://send?text", none},
        {"tidewick://send?text=hi%zz", none},
        // Recipient: "device" before "to"; empty values count as absent; names in any case.
        {"tidewick://send?to=Tab&device=Phone&text=x", send("Phone", {}, "x")},
        {"tidewick://send?device=&to=Tab&text=x", send("Tab", {}, "x")},
        {"tidewick://send?DEVICE=Phone&Text=x&text=y", send("Phone", {}, "x")},
        // Values are percent-decoded, "+" stays a plus, "=" inside a value is kept.
        {"tidewick://send?text=a%20b+c%3D%26=d%F0%9F%98%80",
         send({}, {}, "a b+c=&=d\xF0\x9F\x98\x80")},
        {"tidewick://send?text=%FF", none},
        // Paths: "path" values before "file" values; "~" expanded; standardised; relative dropped.
        {"tidewick://send?file=file:///home/ada/My%2520Doc.txt&path=/a//./b/../c&path=~/x.txt"
         "&path=rel&path=~",
         send({}, Paths{"/a/c", "/home/ada/x.txt", "/home/ada", "/home/ada/My Doc.txt"}, {})},
        {"tidewick://send?path=/../..//etc/./hosts", send({}, Paths{"/etc/hosts"}, {})},
        {"tidewick://send?path=file://localhost/srv/a.txt", send({}, Paths{"/srv/a.txt"}, {})},
        {"tidewick://send?path=FILE:///srv/a.txt", none},
        {"tidewick://send?path=~bob/a.txt", none},
        {"tidewick://send?path=/tmp/a%00/../../etc/passwd&text=t", send({}, {}, "t")},
        // File URLs get the same standardisation as paths and name this machine only.
        {"tidewick://send?file=file:///home/ada/../../etc/./hosts", send({}, Paths{"/etc/hosts"}, {})},
        {"tidewick://send?path=file://LocalHost/a/%2E%2E/b", send({}, Paths{"/b"}, {})},
        {"tidewick://send?file=file://evil.example/etc/hosts", none},
        {"tidewick://send?file=file://evil.example/etc/hosts&path=/a", send({}, Paths{"/a"}, {})},
        {"tidewick://send?file=file://user@host/a", none},
        {"tidewick://send?file=file://[::1]/a", none},
        {"tidewick://send?file=file:relative", none},
        // Control characters leave the recipient's name; nothing left means no recipient.
        {"tidewick://send?device=Ph%1B%5B2Jone%0A&text=x", send("Ph[2Jone", {}, "x")},
        {"tidewick://send?to=%1B%07&text=x", send({}, {}, "x")},
        // Fragments are not part of any value.
        {"tidewick://send?text=hi#frag", send({}, {}, "hi")},
    };
    for (const auto& row : table)
        EXPECT_EQ(TidewickURL::fromURL(row.url), row.expected) << row.url;
}

TEST_F(TidewickURLTest, FormsURLs) {
    EXPECT_EQ(TidewickURL::history().url(), "tidewick://history");
    EXPECT_EQ(TidewickURL::open().url(), "tidewick://open");
    EXPECT_EQ(TidewickURL::fromURL(TidewickURL::history().url()), TidewickURL::history());

    // Paths keep the order they were given in, and their slashes stay unescaped. The plus is
    // written as %2B because form decoders read a bare + as a space.
    auto command = TidewickURL::send("", Paths{"/b b", "/a"}, "1+1=2 & #3 %");
    EXPECT_EQ(command.url(),
              "tidewick://send?device=&path=/b%20b&path=/a&text=1%2B1%3D2%20%26%20%233%20%25");
    // The empty device is written but reads back as absent.
    EXPECT_EQ(TidewickURL::fromURL(command.url()),
              TidewickURL::send({}, Paths{"/b b", "/a"}, "1+1=2 & #3 %"));
}

// Random texts built from the characters that break naive URL code.
std::string randomText(RandomGenerator& random) {
    // "%2" and "%41" are literal text here: their percent sign must be written as %25, or reading
    // back would turn %41 into A. No piece holds a slash, so a random text cannot split a path
    // component.
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "7",
                                         "&",
                                         "=",
                                         "+",
                                         "%",
                                         "#",
                                         " ",
                                         "?",
                                         ";",
                                         ":",
                                         "@",
                                         "~",
                                         "-",
                                         "_",
                                         ".",
                                         "\xC3\xA9",
                                         "\xE6\x97\xA5",
                                         "\xF0\x9F\x98\x80",
                                         "%2",
                                         "%41"};
    std::string text;
    // At least one piece is drawn, since an empty device or text would read back as absent and
    // break the round trip.
    auto length = randomInt(1, 12, random);
    for (int i = 0; i < length; ++i)
        text += pieces[randomInt(0, std::size(pieces) - 1, random)];
    return text;
}

std::string runPython(const std::string& script, const std::string& input) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    auto dir = fs::temp_directory_path() / ("tidewick-url-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(dir / "check.py") << script;
    std::ofstream(dir / "input.json") << input;
    std::string command =
        "python3 " + (dir / "check.py").string() + " < " + (dir / "input.json").string();
    auto result = testing::runCommand(command);
    // An ASSERT cannot be used in a function that returns a value. With EXPECT the directory is
    // also removed after a failed run.
    EXPECT_EQ(result.status, 0);
    fs::remove_all(dir);
    return result.output;
}

TEST_F(TidewickURLTest, AgreesWithPythonUrllib) {
    // The fixed seed makes a run repeatable, so a failing command can be produced again.
    SeededRandom random(2024);
    std::vector<TidewickURL> commands;
    for (int i = 0; i < 200; ++i) {
        std::optional<std::string> device;
        if (randomInt(0, 2, random) > 0)
            device = randomText(random);
        Paths paths;
        for (auto n = randomInt(0, 3, random); n > 0; --n) {
            std::string path;
            for (auto depth = randomInt(1, 3, random); depth > 0; --depth) {
                auto component = randomText(random);
                // The piece "." drawn once or twice gives exactly these names. Standardisation
                // would resolve them on reading, and the path would not come back as it was sent.
                if (component == "." || component == "..")
                    component = "x";
                // The leading slash makes the path absolute, as relative ones are dropped on
                // reading.
                path += "/" + component;
            }
            paths.emplace_back(path);
        }
        std::optional<std::string> text;
        // Without a path the text is mandatory, because a send with neither parses to nothing.
        if (paths.empty() || randomInt(0, 1, random) == 1)
            text = randomText(random);
        commands.push_back(TidewickURL::send(device, paths, text));
    }

    Json input = Json::array();
    for (const auto& command : commands) {
        Json items = Json::array();
        // Device, paths, text is the order url() writes, and both comparisons below depend on that
        // order.
        if (command.device)
            items.push_back(Json::array({"device", *command.device}));
        for (const auto& path : command.paths)
            items.push_back(Json::array({"path", path.string()}));
        if (command.text)
            items.push_back(Json::array({"text", *command.text}));
        input.push_back(Json{{"url", command.url()}, {"items", items}});
    }
    // For each case: what Python reads from our URL, and the URL Python forms from the items.
    const std::string script = R"(
import json, sys
from urllib.parse import urlsplit, parse_qsl, urlencode, quote
out = []
for case in json.load(sys.stdin):
    parts = urlsplit(case["url"])
    read = parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
    formed = "tidewick://send?" + urlencode([tuple(i) for i in case["items"]], quote_via=quote, safe='/')
    out.append({"scheme": parts.scheme, "host": parts.netloc, "read": read, "formed": formed})
json.dump(out, sys.stdout)
)";
    auto output = parseJson(runPython(script, writeJson(input, JsonStyle::ordered)));
    // Stops here on a mismatch, so the loop does not index past the end of the output.
    ASSERT_EQ(output.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& result = output[i];
        const auto& url = input[i]["url"].get<std::string>();
        EXPECT_EQ(result["scheme"], "tidewick") << url;
        EXPECT_EQ(result["host"], "send") << url;
        // parse_qsl yields name and value tuples, which JSON writes as two-element arrays, the
        // same shape as the items.
        EXPECT_EQ(result["read"], input[i]["items"]) << url;
        // Python's quoting and ours agree byte for byte, and each side reads the other's URL.
        auto formed = result["formed"].get<std::string>();
        // This equality rests on quote with safe='/' in the script. By default urlencode would
        // write a space as + and a slash as %2F.
        EXPECT_EQ(formed, url);
        EXPECT_EQ(TidewickURL::fromURL(formed), commands[i]) << formed;
    }
}

}  // namespace
}  // namespace tidewick
