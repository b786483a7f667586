/*
 * Pins the texts and symbol names that the rules give for file counts, transfer rates, remaining
 * time and devices. Each table runs inputs through a free function and prints the input when a row
 * fails. The device rows put the same model and type into both kinds of peer, which have to agree
 * on the symbol. The last checks go through a DiruzizRules object, which takes the device type as
 * a string instead of an enum.
 */
#include "app/mainwindow/diruziz_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/engine/transfer_snapshot.h"

namespace tidewick::app {
namespace {

TEST(DiruzizRules, CountsRatesAndTimeLeft) {
    EXPECT_EQ(fileCountText(0), "0 files");
    EXPECT_EQ(fileCountText(1), "1 file");
    EXPECT_EQ(fileCountText(3), "3 files");
    EXPECT_EQ(fileCountText(12345), "12345 files");  // whole, not grouped

    struct Rate {
        double value;
        const char* text;
    };
    // Units step by 1000: 1,500,000 gives 1.5 MB. Kilobytes are rounded to whole numbers, so
    // 1500.9 gives 2 KB, and less than one byte reads as zero.
    for (const auto& c : {Rate{1500.9, "2 KB/s"}, Rate{1'500'000, "1.5 MB/s"},
                          Rate{999, "999 bytes/s"}, Rate{0.5, "Zero KB/s"},
                          // What a caller must never pass still gives a text, not a trap.
                          Rate{std::numeric_limits<double>::quiet_NaN(), "Zero KB/s"}})
        EXPECT_EQ(transferRateText(c.value), c.text) << c.value;
    // Only some text is required for infinity; its wording is left open.
    EXPECT_FALSE(transferRateText(std::numeric_limits<double>::infinity()).isEmpty());

    struct Left {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before the unit is chosen: 59.4 stays 59 s, but 59.5 becomes 60 and so 1
    // min. Minutes round to the nearest, 89 s to 1 and 90 s to 2, and run up to 3599 s, which
    // reads 60 min. Hours carry one decimal below 36000 s, so 35999 s gives 10.0 h and 36000 s
    // gives 10 h. Anything under a second, negative or NaN reads as 1 s.
    for (const auto& c : {Left{0, "about 1 s left"}, Left{0.4, "about 1 s left"},
                          Left{-5, "about 1 s left"}, Left{42, "about 42 s left"},
                          Left{59.4, "about 59 s left"}, Left{59.5, "about 1 min left"},
                          Left{89, "about 1 min left"}, Left{90, "about 2 min left"},
                          Left{3599, "about 60 min left"}, Left{3600, "about 1.0 h left"},
                          Left{5400, "about 1.5 h left"}, Left{35999, "about 10.0 h left"},
                          Left{36000, "about 10 h left"}, Left{43200, "about 12 h left"},
                          Left{std::numeric_limits<double>::quiet_NaN(), "about 1 s left"}})
        EXPECT_EQ(timeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(DiruzizRules, LabelsAndSymbolsOfDevices) {
    using T = LSDeviceType;
    struct Case {
        std::optional<std::string> model;
        T type;
        const char* label;
        const char* symbol;
    };
    // A model the rules recognise decides the symbol ahead of the type: three desktop rows, Mac,
    // MacBook and Windows 11, get three different symbols. Pixel 8 is not recognised, so its
    // symbol follows the type.
    for (const auto& c : {
             // The label is the model whatever the type; the symbol needs the type.
             Case{"Pixel 8", T::desktop, "Pixel 8", "desktopcomputer"},
             Case{"Pixel 8", T::mobile, "Pixel 8", "smartphone"},
             Case{"", T::web, "Any browser", "globe"},  // empty counts as no model
             Case{std::nullopt, T::server, "Server", "server.rack"},
             Case{std::nullopt, T::mobile, "Phone", "smartphone"},
             Case{std::nullopt, T::desktop, "Computer", "desktopcomputer"},
             Case{std::nullopt, T::headless, "Command line", "terminal"},
             Case{"MacBook", T::desktop, "MacBook", "laptopcomputer"},
             Case{"Mac", T::desktop, "Mac", "desktopcomputer"},
             Case{"Darwin", T::desktop, "Darwin", "laptopcomputer"},
             Case{"iOS", T::mobile, "iOS", "iphone"},
             Case{"iPad Pro", T::mobile, "iPad Pro", "ipad"},
             Case{"Windows 11", T::desktop, "Windows 11", "pc"},
             Case{"Ubuntu", T::desktop, "Ubuntu", "pc"},
         }) {
        Peer peer;
        peer.deviceModel = c.model;
        peer.deviceType = c.type;
        EXPECT_EQ(platformLabel(peer), c.label) << c.model.value_or("-");
        EXPECT_EQ(peerSymbolName(peer), c.symbol) << c.model.value_or("-");
        TransferPeer transferPeer;
        transferPeer.deviceModel = c.model;
        transferPeer.deviceType = c.type;
        // Set to show that the alias has no part in choosing the symbol.
        transferPeer.alias = "ignored";
        EXPECT_EQ(transferPeerSymbolName(transferPeer), c.symbol);
    }

    struct Desktop {
        std::optional<std::string> model;
        bool desktop;
    };
    // Starting with "Mac" is not enough: MacBook and the identifier Mac14,3 do too, and both count
    // as not desktop. A missing model is not desktop either.
    for (const auto& c :
         {Desktop{"Mac", true}, Desktop{"iMac", true}, Desktop{"Mac mini", true},
          Desktop{"Mac Studio", true}, Desktop{"Mac Pro", true}, Desktop{"MacBook", false},
          Desktop{"MacBook Pro", false}, Desktop{"Mac14,3", false}, Desktop{std::nullopt, false}})
        EXPECT_EQ(isDesktopMacModel(c.model), c.desktop) << c.model.value_or("-");

    // A known platform outranks the type: browser gives the globe even for a desktop, and linux
    // gives pc even for a mobile.
    EXPECT_EQ(app::deviceSymbolName(PeerPlatform::browser, T::desktop), "globe");
    EXPECT_EQ(app::deviceSymbolName(PeerPlatform::linux, T::mobile), "pc");

    // An empty model string stands for no model here, so the label comes from the type name.
    DiruzizRules rules;
    EXPECT_EQ(rules.platformLabel("", "headless"), "Command line");
    EXPECT_EQ(rules.peerSymbolName("Mac mini", "desktop"), "desktopcomputer");
    EXPECT_EQ(rules.fileCountText(2), "2 files");
    EXPECT_EQ(rules.timeLeftText(90), "about 2 min left");
}

}  // namespace
}  // namespace tidewick::app
