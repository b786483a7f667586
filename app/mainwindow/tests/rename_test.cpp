// Renaming this computer from the footer: what the popover lets through and what the model
// stores under the alias key, read back from a fresh settings store.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBoundaryFinder>

#include "app/core/preferences.h"
#include "app/mainwindow/board_footer.h"
#include "app/mainwindow/rename_popover.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/settings/devices_settings_model.h"
#include "kit/foundations/alias_generator.h"

namespace tidewick::app {
namespace {

// The rule by itself, without a model. Spaces around a name do not matter, but control characters,
// white space or a format character alone leave nothing to store.
TEST(RenameRules, ANameMustKeepSomethingAfterCleaning) {
    const struct {
        const char* text;
        bool acceptable;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"\t\n  \n", false},
        {"\x01\x02\x7f", false},
        {"\xE2\x80\x8B", false},  // a zero-width space (a format character) alone
        {"Studio", true},
        {"  Studio  ", true},
        {"x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renameAcceptable(QString::fromUtf8(c.text)), c.acceptable) << c.text;
}

// The whole path of a rename: the popover's committed signal goes to the footer, which hands the
// name to the model, which writes it to the settings file. The presenters are declared after the
// model and so are destroyed before it.
struct RenameFixture : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model;
    BoardFooterPresenter footer;
    RenamePresenter popover;

    RenameFixture() {
        // Stored before the model is built, so the model starts out with this name and the tests
        // know what "unchanged" means.
        defaults->set(defaults_keys::alias, std::string("Calm Otter"));
        model = std::make_unique<AppModel>(environment());
        footer.setAppModel(model.get());
        QObject::connect(&popover, &RenamePresenter::committed, &footer,
                         &BoardFooterPresenter::rename);
    }
    // What a fresh store reads from the settings file.
    std::optional<std::string> storedAlias() {
        // Opens the file anew at every call, so a name that reached only the memory of the model's
        // own store would not be found. The result is empty if the key is missing.
        return UserDefaults(folder.path() / "defaults.json")
            .get<std::string>(defaults_keys::alias);
    }
    void type(const QString& text) {
        popover.setText(footer.alias());  // each opening starts from the current name
        popover.setText(text);
    }
};

TEST(Rename, CommittedNamesAreCleanedAndStored) {
    RenameFixture f;
    ASSERT_EQ(f.footer.alias(), "Calm Otter");
    // 60 characters: an emoji with a skin tone (one character of two code points) and an "e"
    // with a combining accent among them; the first 48 are kept whole.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const QString accented = QStringLiteral("e\u0301");
    QString longName = family + accented + QStringLiteral(" ");
    // The text starts at 3 characters (emoji, accented e, space), so the first letter added is at
    // index 3, "d", and the loop ends at exactly 60.
    while (graphemeCount(longName) < 60)
        longName += QStringLiteral("abcdefghij").at(graphemeCount(longName) % 10);
    ASSERT_EQ(graphemeCount(longName), 60);

    const struct {
        QString typed;
        QString stored;
    } cases[] = {
        {QStringLiteral("  Studio Desk \n"), QStringLiteral("Studio Desk")},
        {QStringLiteral("Tab\tInside"), QStringLiteral("TabInside")},
        {QString::fromUtf8("Zero\xE2\x80\x8BWidth\x07"), QStringLiteral("ZeroWidth")},
        {longName, [&] {
             // The position counts UTF-16 units, not characters. The first three characters take 4
             // + 2 + 1 = 7 units and the other 45 take one each, so the cut is at 52. Cutting at
             // 48 units would keep only 44 characters.
             QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, longName);
             for (int i = 0; i < 48; ++i)
                 finder.toNextBoundary();
             return longName.left(finder.position());
         }()},
    };
    // One fixture serves all rows, so each commit replaces the name stored by the row before it.
    for (const auto& c : cases) {
        f.type(c.typed);
        ASSERT_TRUE(f.popover.canCommit());
        EXPECT_TRUE(f.popover.commit());
        EXPECT_EQ(f.footer.alias(), c.stored);
        EXPECT_EQ(f.storedAlias(), c.stored.toStdString());
    }
    // Reads what the last row left behind, so the long name has to stay at the end of the table.
    EXPECT_EQ(graphemeCount(f.footer.alias()), 48);
    EXPECT_TRUE(f.footer.alias().startsWith(family + accented));
}

TEST(Rename, ANameThatCleansToNothingCannotBeCommitted) {
    RenameFixture f;
    // Listens on the popover itself: a rejected commit must not even send the signal, whatever the
    // footer would have done with the name.
    QSignalSpy commits(&f.popover, &RenamePresenter::committed);
    for (const char* text : {"", "    ", "\n\t", "\x1b"}) {
        f.type(QString::fromUtf8(text));
        EXPECT_FALSE(f.popover.canCommit()) << text;
        EXPECT_FALSE(f.popover.commit()) << text;
    }
    EXPECT_EQ(commits.count(), 0);
    EXPECT_EQ(f.footer.alias(), "Calm Otter");
    EXPECT_EQ(f.storedAlias(), "Calm Otter");
}

TEST(Rename, TheUnchangedNameChangesNothing) {
    RenameFixture f;
    // Created after the fixture has set everything up, so it counts only changes caused by this
    // commit.
    QSignalSpy changes(f.model.get(), &AppModel::changed);
    f.type(QStringLiteral(" Calm Otter "));
    // Cleaning turns " Calm Otter " into the current name. Commit still returns true, since that
    // answer tells the popover to close, while the model stays silent.
    EXPECT_TRUE(f.popover.commit());  // the popover closes
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.storedAlias(), "Calm Otter");
}

TEST(Rename, ARandomNameIsOnlyStoredOnCommit) {
    RenameFixture f;
    f.type(f.footer.alias());
    // Exactly two words with one space between them; the captures are then looked up in the
    // generator's own lists.
    const QRegularExpression twoWords(QStringLiteral("^(\\S+) (\\S+)$"));
    // The names are random, so several are drawn; each replaces the text in the popover only.
    for (int i = 0; i < 5; ++i) {
        f.popover.randomize();
        const auto match = twoWords.match(f.popover.text());
        ASSERT_TRUE(match.hasMatch()) << f.popover.text().toStdString();
        const auto adjective = match.captured(1).toStdString();
        const auto animal = match.captured(2).toStdString();
        EXPECT_NE(std::find(AliasGenerator::adjectives.begin(), AliasGenerator::adjectives.end(),
                            adjective),
                  AliasGenerator::adjectives.end());
        EXPECT_NE(std::find(AliasGenerator::animals.begin(), AliasGenerator::animals.end(),
                            animal),
                  AliasGenerator::animals.end());
    }
    // Five draws later the file still holds the old name, which proves that drawing stores
    // nothing.
    EXPECT_EQ(f.storedAlias(), "Calm Otter");
    const auto picked = f.popover.text();
    EXPECT_TRUE(f.popover.commit());
    EXPECT_EQ(f.storedAlias(), picked.toStdString());
}

}  // namespace
}  // namespace tidewick::app
