// The maker's links, the help link list in its menu forms, the web-page guard and the about
// window's version line.
#include <gtest/gtest.h>

#include <QAction>
#include <QJsonObject>
#include <QMenu>

#include "app/onboarding/about_info.h"
#include "app/onboarding/help_links.h"
#include "app/onboarding/maker_links.h"
#include "app/onboarding/tests/onboarding_test_support.h"

namespace tidewick::app {
namespace {

// Expected addresses are built from the configured base, so these tests hold for whichever base is
// set.
QString baseText() {
    return QuillionLinks::base().toString();
}

// A slug is lower-cased and keeps letters, numbers and hyphens, while spaces, other punctuation
// and symbols are dropped: "My App 2" becomes "myapp2" and "foo_bar.baz" becomes "foobarbaz".
// Letters and numbers are not limited to ASCII, so Arabic digits and the one-half sign stay. When
// nothing is left, as with "!!!", the slug is "quillion".
TEST(MakerLinks, Slug) {
    const struct {
        QString text;
        QString slug;
    } rows[] = {
        {QStringLiteral("Tidewick"), QStringLiteral("tidewick")},
        {QStringLiteral("TIDEWICK"), QStringLiteral("tidewick")},
        {QStringLiteral("My App 2"), QStringLiteral("myapp2")},
        {QStringLiteral("foo_bar.baz"), QStringLiteral("foobarbaz")},
        {QStringLiteral("foo-bar"), QStringLiteral("foo-bar")},
        {QStringLiteral("Caf\u00E9"), QStringLiteral("caf\u00E9")},
        // A letter with a combining accent is one character and stays whole.
        {QStringLiteral("Cafe\u0301"), QStringLiteral("cafe\u0301")},
        {QStringLiteral("\u0661\u0662 \u00BD"), QStringLiteral("\u0661\u0662\u00BD")},
        {QStringLiteral("a/b?c#d \U0001F600"), QStringLiteral("abcd")},
        {QString(), QStringLiteral("quillion")},
        {QStringLiteral("!!!"), QStringLiteral("quillion")},
        {QStringLiteral("   "), QStringLiteral("quillion")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QuillionLinks::slug(row.text), row.slug) << row.text.toStdString();
}

TEST(MakerLinks, AddressesFollowTheBase) {
    // These three must hold before the rest means anything: the addresses below are formed by
    // appending to the base, which works only when it ends in a slash.
    ASSERT_FALSE(QuillionLinks::base().isEmpty());
    ASSERT_TRUE(baseText().startsWith(QLatin1String("https://")));
    ASSERT_TRUE(baseText().endsWith(QLatin1Char('/')));
    EXPECT_EQ(QuillionLinks::website(), QuillionLinks::base());
    EXPECT_EQ(QuillionLinks::support().toString(), baseText() + "support");
    EXPECT_EQ(QuillionLinks::terms().toString(), baseText() + "terms");
    EXPECT_EQ(QuillionLinks::privacy().toString(), baseText() + "privacy");
    // An empty identifier goes through the slug fallback, so the link still leads to a page.
    EXPECT_EQ(QuillionLinks::docs(QString()).toString(), baseText() + "docs/quillion");
    EXPECT_EQ(QuillionLinks::guides(QStringLiteral("Tidewick")).toString(),
              baseText() + "guides#tidewick");
    // The text alone would not show how the address is split; this checks that the slug is the
    // URL's fragment and not part of its path.
    EXPECT_EQ(QuillionLinks::guides(QStringLiteral("Tidewick")).fragment(),
              QStringLiteral("tidewick"));
    EXPECT_EQ(QuillionLinks::appPage(QStringLiteral("My App")).toString(),
              baseText() + "apps/myapp");
}

// Each refused row breaks a rule: no closing slash, http in place of https, no host, no scheme, or
// a query. The query row does end in a slash, so looking at the last character alone is not
// enough.
TEST(MakerLinks, OnlyAnAbsoluteHttpsBaseEndingInASlashIsUsed) {
    const struct {
        const char* text;
        bool usable;
    } rows[] = {
        {"https://example.org/", true},
        {"https://example.org/web/", true},
        {"https://example.org", false},
        {"http://example.org/", false},
        {"https:///", false},
        {"example.org/", false},
        {"https://example.org/?q=1/", false},
        {"", false},
    };
    for (const auto& row : rows) {
        // An unusable text parses to an empty URL, which is how callers recognise it.
        const auto base = QuillionLinks::parseBase(QString::fromLatin1(row.text));
        EXPECT_EQ(!base.isEmpty(), row.usable) << row.text;
        // A base that is not usable gives no link at all, rather than a broken one.
        EXPECT_EQ(!QuillionLinks::docs(QStringLiteral("x"), base).isEmpty(), row.usable)
            << row.text;
    }
}

TEST(HelpLinks, TheSixLinksInMenuOrder) {
    const auto links = QuillionHelpLink::links(QStringLiteral("tidewick"), QStringLiteral("Tidewick"));
    // Stops on a different count, because the loop below indexes the six expected rows with the
    // same number.
    ASSERT_EQ(links.size(), 6u);
    const struct {
        QString title;
        QString shortTitle;
        QUrl url;
        bool startsSection;
    } expected[] = {
        {"Tidewick Documentation", "Docs", QuillionLinks::docs("tidewick"), false},
        {"Tidewick Guides", "Guides", QuillionLinks::guides("tidewick"), false},
        {"Contact Support", "Support", QuillionLinks::support(), false},
        {"Quillion Website", "Website", QuillionLinks::website(), true},
        {"Terms of Use", "Terms", QuillionLinks::terms(), false},
        {"Privacy Policy", "Privacy", QuillionLinks::privacy(), false},
    };
    // Only the website starts a section, which is where the menus place their second separator or,
    // in the widget menu, their only one. A link's id is its address as text, so two links with
    // the same address would share an id.
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].title, expected[i].title) << i;
        EXPECT_EQ(links[i].shortTitle, expected[i].shortTitle) << i;
        EXPECT_EQ(links[i].url, expected[i].url) << i;
        EXPECT_EQ(links[i].startsSection, expected[i].startsSection) << i;
        EXPECT_EQ(links[i].id(), expected[i].url.toString()) << i;
    }

    // Names are joined untrimmed; an empty identifier takes the fallback slug.
    const auto unnamed = QuillionHelpLink::links(QString(), QString());
    // Guards the fixed indexes used next.
    ASSERT_EQ(unnamed.size(), 6u);
    EXPECT_EQ(unnamed[0].title, QStringLiteral(" Documentation"));
    EXPECT_EQ(unnamed[1].title, QStringLiteral(" Guides"));
    EXPECT_EQ(unnamed[0].url.toString(), baseText() + "docs/quillion");

    // The about row leaves out the website only.
    QStringList row;
    // The application name is left empty here because the short titles do not contain it.
    for (const auto& link : QuillionHelpLink::aboutLinks(QStringLiteral("tidewick"), QString()))
        row << link.shortTitle;
    EXPECT_EQ(row, (QStringList{"Docs", "Guides", "Support", "Terms", "Privacy"}));
}

// This guard is wider than the rule for the base: plain http, a numeric host and a port are all
// accepted. An https address without a host is refused, as are other schemes and empty text.
TEST(HelpLinks, OnlyWebPagesAreOpened) {
    testing::RecordedWebPages web;
    const struct {
        const char* url;
        bool opens;
    } rows[] = {
        {"https://example.org/docs", true},
        {"http://192.168.1.2:8080/x/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tidewick://send", false},
        {"https://", false},
        {"", false},
    };
    // Collects the accepted addresses in row order, so the final comparison shows that a refused
    // one was not opened as well as reported false.
    std::vector<QUrl> expected;
    for (const auto& row : rows) {
        EXPECT_EQ(openWebPage(QUrl(QString::fromLatin1(row.url))), row.opens) << row.url;
        if (row.opens)
            expected.emplace_back(QString::fromLatin1(row.url));
    }
    EXPECT_EQ(web.opened(), expected);
}

TEST(HelpLinks, WidgetSubmenu) {
    testing::RecordedWebPages web;
    // The test takes ownership of the returned menu and deletes it at the end.
    std::unique_ptr<QMenu> menu(QuillionHelpMenu::makeMenu(QStringLiteral("Help")));
    EXPECT_EQ(menu->title(), QStringLiteral("Help"));
    QStringList titles;
    // Separators are actions too, so they take up a place in the list and count in its indexes.
    for (auto* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Tidewick Documentation", "Tidewick Guides", "Contact Support",
                                   "-", "Quillion Website", "Terms of Use", "Privacy Policy"}));

    // Index 5 is "Terms of Use": three links, the separator at 3, the website at 4, then the
    // terms.
    menu->actions().at(5)->trigger();
    EXPECT_EQ(web.opened(), std::vector<QUrl>{QuillionLinks::terms()});

    // Items whose data is not an address open nothing.
    for (const QVariant& data :
         {QVariant(), QVariant(QString()), QVariant(QStringLiteral("https://example.org/")),
          QVariant(42), QVariant(QUrl())})
        QuillionHelpMenu::openItem(data);
    // The one page is still the terms page from the trigger above. Even a string holding a good
    // web address was ignored, since the data must be a URL, and a URL that is empty does not
    // count either.
    EXPECT_EQ(web.opened().size(), 1u);
}

// The line is "Version", the short version, and the build in brackets. A missing short version
// becomes 1.0, and the build is left out when it is missing or equal to the short version. The
// default applies before that comparison, so a build of "1.0" alone gives "Version 1.0". The "%1"
// row requires both values to be filled in at once: one after the other, the inserted "%1" would
// itself be replaced and give "Version %2 (%2)".
TEST(AboutInfo, VersionLine) {
    // A default QJsonValue is null and marks a key to leave out of the dictionary.
    const QJsonValue none;
    const struct {
        QJsonValue shortVersion;
        QJsonValue build;
        const char* line;
    } rows[] = {
        {"2.1", "45", "Version 2.1 (45)"},
        {"2.1", "2.1", "Version 2.1"},
        {none, none, "Version 1.0"},
        {none, "45", "Version 1.0 (45)"},
        {none, "1.0", "Version 1.0"},
        // Values stored as numbers count as absent.
        {2.1, 45, "Version 1.0"},
        {"2.1", 45, "Version 2.1"},
        {"%1", "%2", "Version %1 (%2)"},
    };
    for (const auto& row : rows) {
        QJsonObject info;
        // Null values are not inserted, so these rows test an absent key and not a key that holds
        // null.
        if (!row.shortVersion.isNull())
            info.insert(QStringLiteral("CFBundleShortVersionString"), row.shortVersion);
        if (!row.build.isNull())
            info.insert(QStringLiteral("CFBundleVersion"), row.build);
        EXPECT_EQ(versionLine(info).toStdString(), row.line);
    }
    // A number gives no text, just like a missing key, so callers need only one check.
    EXPECT_FALSE(infoPlistString(QJsonObject{{"NSHumanReadableCopyright", 3}},
                                 QStringLiteral("NSHumanReadableCopyright")));
    EXPECT_FALSE(infoPlistString(QJsonObject{}, QStringLiteral("NSHumanReadableCopyright")));

    // The application's own dictionary carries all three as texts.
    const auto own = applicationInfo();
    // Checks only that the texts are present, not what they say, so a new version number does not
    // break the test.
    EXPECT_TRUE(infoPlistString(own, QStringLiteral("CFBundleShortVersionString")));
    EXPECT_TRUE(infoPlistString(own, QStringLiteral("NSHumanReadableCopyright")));
    EXPECT_TRUE(versionLine(own).startsWith(QLatin1String("Version ")));
}

}  // namespace
}  // namespace tidewick::app
