/*
 * Checks how host texts are cleaned up, recognised as IPv4 and written into URLs, from tables of
 * exact inputs and results. A last test builds random IPv4-mapped addresses with
 * `dottedQuadString` and takes Python's answer for each as the expected result of `normalize`.
 */
#include "kit/foundations/host_address.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

TEST(HostAddress, Normalize) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t192.168.1.20\t ", "192.168.1.20"},
        {"[fe80::1%en0]", "fe80::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"::FFFF:192.168.1.20", "192.168.1.20"},
        {"[::ffff:10.0.0.1]", "10.0.0.1"},
        {"::ffff:192.168.1.256", "::ffff:192.168.1.256"},
        {"::ffff:c0a8:0114", "::ffff:c0a8:0114"},
        {"FE80::1", "FE80::1"},
        {"[]", ""},
        {"Host.Local", "Host.Local"},
        {"\n192.168.1.20", "\n192.168.1.20"},  // only spaces and tabs are trimmed
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(HostAddress::normalize(input), expected) << input;
}

// Four parts of one to three ASCII digits, none above 255. Leading zeros are allowed, so `001`
// passes, while `1234` is too long; a sign or a trailing space fails.
TEST(HostAddress, IsIPv4) {
    const std::pair<std::string_view, bool> cases[] = {
        {"1.2.3.4", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1..3.4", false},
        {"001.002.003.004", true},
        {"1234.1.1.1", false},
        {"256.1.1.1", false},
        {"1.2.3.4 ", false},
        {"+1.2.3.4", false},
        {"255.255.255.255", true},
        {"", false},
        {"1.2.3.", false},
        {"\xD9\xA1.2.3.4", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(HostAddress::isIPv4(text), expected) << text;
}

TEST(HostAddress, UrlHostAndDottedQuad) {
    EXPECT_EQ(HostAddress::urlHost("fe80::1"), "[fe80::1]");
    EXPECT_EQ(HostAddress::urlHost("192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(HostAddress::urlHost("studio.local"), "studio.local");
    EXPECT_EQ(dottedQuadString(0), "0.0.0.0");
    // The highest byte comes first: C0, A8, 01, 14 are 192, 168, 1, 20.
    EXPECT_EQ(dottedQuadString(0xC0A80114), "192.168.1.20");
    EXPECT_EQ(dottedQuadString(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(dottedQuadString(0x0A000001), "10.0.0.1");
}

// Python's ipaddress is the reference for IPv4-mapped IPv6 texts in the forms it accepts
// (it refuses leading zeros, which the dotted-quad rule here allows).
TEST(HostAddress, AgreesWithPythonOnMappedAddresses) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // A fixed seed gives the same 200 addresses on each run.
    std::mt19937 random(20240501);
    std::vector<std::string> inputs;
    for (int i = 0; i < 200; ++i) {
        std::uint32_t address = random();
        std::string prefix = (i % 3 == 0) ? "::FFFF:" : (i % 3 == 1 ? "::ffff:" : "::FfFf:");
        inputs.push_back(prefix + dottedQuadString(address));
    }
    std::ostringstream script;
    // The shell command wraps the script in double quotes, so the Python code may use only single
    // ones.
    script << "import ipaddress\nfor s in [";
    for (const auto& input : inputs)
        script << "'" << input << "',";
    script << "]:\n    print(ipaddress.ip_address(s).ipv4_mapped)\n";
    auto result = testing::runCommand("python3 -c \"" + script.str() + "\"");
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    // Python prints one line per input, in the same order.
    for (const auto& input : inputs) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(HostAddress::normalize(input), expected) << input;
        EXPECT_EQ(HostAddress::normalize("[" + input + "%en0]"), expected) << input;
    }
}

}  // namespace
}  // namespace tidewick
