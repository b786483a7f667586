// The footer's rules: which row fits, what the network label and the receive warning show.
#include <gtest/gtest.h>

#include "app/mainwindow/board_footer.h"

namespace tidewick::app {
namespace {

// Widths close to what the footer measures in the callout style.
FooterPieces typicalPieces(bool warning) {
    // The prefix and the name are separate widths because the compact row drops the prefix. The
    // warning's widths are filled in even when it is not shown, so warningShown alone must decide
    // whether they count.
    FooterPieces p;
    p.prefix = 96;
    p.name = 90;
    p.separator = 4;
    p.networkFull = 80;
    p.networkIcon = 13;
    p.pillFull = 190;
    p.pillIcon = 43;
    p.warningFull = 100;
    p.warningIcon = 13;
    p.addButton = 92;
    p.moreMenu = 22;
    p.pickButton = 98;
    p.warningShown = warning;
    return p;
}

// Prefix and name form one item with no gap between them, so they are added in one bracket.
// Without a warning the sums come to 768 for wide, 554 for medium and 321 for compact.
TEST(FooterRules, RowWidthsCountTheirItemsGapsAndInsets) {
    const auto p = typicalPieces(false);
    // name, dot, network, dot, pill, gap, add, pick: 8 items, 7 gaps of 10, 32 of insets.
    EXPECT_DOUBLE_EQ(footerRowWidth(FooterLayout::wide, p),
                     32 + (96 + 90) + 4 + 80 + 4 + 190 + 12 + 92 + 98 + 7 * 10);
    EXPECT_DOUBLE_EQ(footerRowWidth(FooterLayout::medium, p),
                     32 + (96 + 90) + 4 + 13 + 4 + 43 + 12 + 92 + 98 + 7 * 10);
    // No prefix, no pill and its dot; the menu instead of the add button.
    EXPECT_DOUBLE_EQ(footerRowWidth(FooterLayout::compact, p),
                     32 + 90 + 4 + 13 + 12 + 22 + 98 + 5 * 10);
    // A shown warning costs its own width plus one more gap of 10: the wide row takes the full 100
    // and grows from 768 to 878, the compact row takes the icon's 13 and grows from 321 to 344.
    const auto warned = typicalPieces(true);
    EXPECT_DOUBLE_EQ(footerRowWidth(FooterLayout::wide, warned),
                     footerRowWidth(FooterLayout::wide, p) + 100 + 10);
    EXPECT_DOUBLE_EQ(footerRowWidth(FooterLayout::compact, warned),
                     footerRowWidth(FooterLayout::compact, p) + 13 + 10);
}

// A row is kept as long as it fits exactly. Without a warning, 768 is still wide and 767 is
// medium, 554 is still medium and 553 is compact. Compact is also the answer below its own width
// of 321, as 120 and 0 show, so there is a layout for any shortage of room.
TEST(FooterRules, NarrowingStepsFromWideToMediumToCompact) {
    for (bool warning : {false, true}) {
        const auto p = typicalPieces(warning);
        const double wide = footerRowWidth(FooterLayout::wide, p);
        const double medium = footerRowWidth(FooterLayout::medium, p);
        const struct {
            double available;
            FooterLayout expected;
        } cases[] = {
            {wide + 200, FooterLayout::wide},  {wide, FooterLayout::wide},
            {wide - 1, FooterLayout::medium},  {medium, FooterLayout::medium},
            {medium - 1, FooterLayout::compact}, {120, FooterLayout::compact},
            {0, FooterLayout::compact},
        };
        for (const auto& c : cases)
            EXPECT_EQ(chooseFooterLayout(c.available, p), c.expected)
                << c.available << " warning " << warning;
    }
}

// The kind alone picks the symbol, and the name changes just the words. Without a name the
// sentence falls back to the general form.
TEST(FooterRules, NetworkSymbolsAndTheirWords) {
    using Kind = AppModel::NetworkKind::Kind;
    const struct {
        AppModel::NetworkKind network;
        const char* symbol;
        const char* words;
    } cases[] = {
        {{Kind::wifi, "Harbour"}, "wifi", "On the Wi-Fi network Harbour"},
        {{Kind::wifi, std::nullopt}, "wifi", "On Wi-Fi"},
        {{Kind::wired, "Wired connection 1"},
         "cable.connector",
         "On the wired network Wired connection 1"},
        {{Kind::wired, std::nullopt}, "cable.connector", "On a wired network"},
        {{Kind::other, std::nullopt}, "network", "On a local network"},
        {{Kind::none, std::nullopt}, "wifi.slash", "Not on a network"},
        // A name is taken as it is, never as a placeholder.
        {{Kind::wifi, "%1 net"}, "wifi", "On the Wi-Fi network %1 net"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(networkSymbolName(c.network), c.symbol);
        EXPECT_EQ(networkSymbolWords(c.network), c.words);
    }
}

// Starting and stopped are ordinary states in which nothing is received yet, so they must not
// raise the warning. The help depends on the row: wide names what a press does, the other two name
// the problem.
TEST(FooterRules, OnlyAServerThatCouldNotListenWarns) {
    using Server = EngineStatus::Server;
    EXPECT_TRUE(receiveWarningShown(Server::portInUse(53317)));
    EXPECT_TRUE(receiveWarningShown(Server::failed("Address family not supported")));
    EXPECT_FALSE(receiveWarningShown(Server::listening(53317)));
    EXPECT_FALSE(receiveWarningShown(Server::starting()));
    EXPECT_FALSE(receiveWarningShown(Server::stopped()));
    EXPECT_EQ(receiveWarningHelp(FooterLayout::wide), "Open the troubleshooter");
    EXPECT_EQ(receiveWarningHelp(FooterLayout::medium), "Can't receive");
    EXPECT_EQ(receiveWarningHelp(FooterLayout::compact), "Can't receive");
}

// Markup in the alias must survive as well, since this text is read out and not rendered.
TEST(FooterRules, NameButtonLabelKeepsTheAliasVerbatim) {
    EXPECT_EQ(footerNameAccessibleName("Calm Otter"), "This computer is Calm Otter. Rename");
    // A name that looks like a placeholder is not substituted again.
    EXPECT_EQ(footerNameAccessibleName("%1 <b>x</b>"), "This computer is %1 <b>x</b>. Rename");
}

}  // namespace
}  // namespace tidewick::app
