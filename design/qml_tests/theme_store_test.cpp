/*
 * Compares the theme store, the view environment, the type scale's fonts and the motion values
 * with fixed expected results. The store tests reach one JSON file through separate UserDefaults
 * objects: the store keeps one, and fresh ones read back what reached the disk. The applied theme
 * is seen through the static QuillionTheme::current(), which the fixture does not put back
 * afterwards. The other tests build their objects directly and use signal counts or returned
 * values.
 */
#include <gtest/gtest.h>

#include <QEasingCurve>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QSignalSpy>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "design/accents.h"
#include "design/environment.h"
#include "design/theme_store.h"
#include "design/type_fonts.h"
#include "design/zovuvivar_style.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {
namespace {

// Gives each test its own temporary directory, so stored values cannot leak between tests. SetUp
// only builds the path of the JSON file; its folder and the file itself appear once a UserDefaults
// stores something.
class QuillionThemeStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/tidewick-theme-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "Tidewick" / "app.tidewick.Tidewick.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file that does not exist reads as an empty string, so a before and after comparison works
    // without one.
    std::string fileText() const {
        std::ifstream in(file_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

TEST_F(QuillionThemeStoreFile, LoadsWhatWasStored) {
    // An empty optional leaves its key out of the file. themeID is the ID the store reports, while
    // resolved is the theme really used: "Nord" is kept as the ID but resolves to "system",
    // because IDs match by exact case.
    struct Row {
        std::optional<Json> theme, appearance;
        std::string themeID, resolved;
        // The stored preference and its effect are separate columns: under nord the mode stays
        // light while dark is forced, and graphite, having both appearances, follows the mode.
        QuillionAppearanceMode mode;
        std::optional<QuillionAppearance> forced;
    };
    using M = QuillionAppearanceMode;
    using A = QuillionAppearance;
    const Row rows[] = {
        {std::nullopt, std::nullopt, "system", "system", M::system, std::nullopt},
        {"nord", "light", "nord", "nord", M::light, A::dark},
        {"paper", "dark", "paper", "paper", M::dark, A::light},
        {"graphite", "Dark", "graphite", "graphite", M::system, std::nullopt},
        {"Nord", "", "Nord", "system", M::system, std::nullopt},
        {5, true, "system", "system", M::system, std::nullopt},  // wrong types read as the defaults
        {"graphite", "dark", "graphite", "graphite", M::dark, A::dark},
    };
    for (const auto& row : rows) {
        {
            UserDefaults writer(file_);
            // The rows share one file, so both keys go first; otherwise a row without a value
            // would inherit the previous row's.
            writer.remove("quillion.theme");
            writer.remove("quillion.appearance");
            if (row.theme)
                writer.set("quillion.theme", *row.theme);
            if (row.appearance)
                writer.set("quillion.appearance", *row.appearance);
        }
        // Read after the writer's scope has closed and before the store exists, so a later
        // difference must come from loading.
        const std::string before = fileText();
        UserDefaults defaults(file_);
        QuillionThemeStore store(defaults);
        EXPECT_EQ(store.themeID(), row.themeID);
        EXPECT_EQ(store.theme().id(), row.resolved);
        EXPECT_EQ(store.mode(), row.mode) << row.themeID;
        EXPECT_EQ(store.forcedAppearance(), row.forced) << row.themeID;
        // Constructing the store is enough to apply its theme; no setter has been called.
        EXPECT_EQ(QuillionTheme::current().id(), row.resolved);
        EXPECT_EQ(fileText(), before);  // loading writes nothing
    }
}

// One store goes through a chain of changes, and later steps rely on the theme and mode left by
// earlier ones, so the order matters.
TEST_F(QuillionThemeStoreFile, ChangesPersistOwnerOnlyAndApply) {
    UserDefaults defaults(file_);
    QuillionThemeStore store(defaults);
    // The spies attach after construction, so whatever the constructor does is not counted.
    QSignalSpy themeChanges(&store, &QuillionThemeStore::themeIDChanged);
    QSignalSpy schemeChanges(&store, &QuillionThemeStore::forcedSchemeChanged);

    store.setThemeIDText(QStringLiteral("midnight"));
    EXPECT_EQ(themeChanges.count(), 1);
    EXPECT_EQ(store.forcedScheme(), QStringLiteral("dark"));
    EXPECT_EQ(schemeChanges.count(), 1);
    EXPECT_TRUE(store.isFixedAppearance());
    EXPECT_EQ(store.fixedAppearanceNoteText(), QStringLiteral("Midnight is a dark-only theme."));
    EXPECT_EQ(QuillionTheme::current().id(), "midnight");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A new UserDefaults has to load the file, so this shows the value on disk and not one held in
    // memory by `defaults`.
    EXPECT_EQ(UserDefaults(file_).get<std::string>("quillion.theme"), "midnight");

    // The same ID again: no write, no apply, no notification.
    std::filesystem::remove(file_);
    // With the file gone, a write would bring it back, so its absence afterwards proves that none
    // took place.
    store.setThemeIDText(QStringLiteral("midnight"));
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_EQ(themeChanges.count(), 1);

    // A mode under a dark-only theme is kept and stored, and counts once a two-appearance
    // theme is chosen.
    store.setModeText(QStringLiteral("light"));
    EXPECT_EQ(store.forcedScheme(), QStringLiteral("dark"));
    EXPECT_EQ(UserDefaults(file_).get<std::string>("quillion.appearance"), "light");
    // Only the theme changes here; the light mode stored earlier takes effect without being set
    // again.
    store.setThemeID("graphite");
    EXPECT_EQ(store.forcedScheme(), QStringLiteral("light"));
    EXPECT_EQ(store.fixedAppearanceNoteText(), QString());
    store.setModeText(QStringLiteral("Dark"));  // not a mode: ignored
    EXPECT_EQ(store.mode(), QuillionAppearanceMode::light);
    store.setMode(QuillionAppearanceMode::system);
    // An empty string stands for no forced scheme, yet the mode is still stored, as the word
    // "system".
    EXPECT_EQ(store.forcedScheme(), QString());
    EXPECT_EQ(UserDefaults(file_).get<std::string>("quillion.appearance"), "system");
}

TEST(QuillionEnvironment, ColoursFollowThemeAndScheme) {
    QuillionEnvironment environment;
    QSignalSpy changes(&environment, &QuillionEnvironment::changed);
    EXPECT_EQ(environment.tint(), QColor(0x5636E6));  // the default accent's deep tone
    EXPECT_EQ(environment.background(), QColor(0xECECEC));
    environment.setThemeID(QStringLiteral("graphite"));
    EXPECT_EQ(environment.tint(), QColor(0x5B5B66));
    environment.setDark(true);
    EXPECT_EQ(environment.tint(), QColor(0xA8A8B3));
    EXPECT_EQ(environment.background(), QColor(0x1A1A1C));
    QColor separator(0xECECEE);
    // The comparison is exact, so the expected alpha goes through QColor's own rounding as well.
    separator.setAlphaF(0.1f);
    EXPECT_EQ(environment.separator(), separator);
    // One signal for the theme and one for the dark scheme; setting dark again below adds none.
    EXPECT_EQ(changes.count(), 2);
    environment.setDark(true);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(environment.colorOr(QStringLiteral("accent"), Qt::red), QColor(0xA8A8B3));
    environment.setThemeID(QStringLiteral("system"));
    // The fallback is used when the theme names no such colour: graphite has an accent of its own,
    // the system theme does not, although its tint is still defined.
    EXPECT_EQ(environment.colorOr(QStringLiteral("accent"), Qt::red), QColor(Qt::red));
    // Colour names match by exact case, and an unknown one gives an invalid QColor.
    EXPECT_FALSE(environment.color(QStringLiteral("Accent")).isValid());
}

TEST(QuillionFonts, FontsOfTheScale) {
    const QFont numeral = quillionFont(QuillionType::spec(QuillionType::Style::numeral));
    EXPECT_EQ(numeral.pixelSize(), 22);
    EXPECT_EQ(numeral.weight(), QFont::DemiBold);
    EXPECT_NEAR(numeral.letterSpacing(), -0.2, 1.0 / 64);  // Qt keeps it in 1/64 pixel
    const QFont mono = quillionFont(QuillionType::spec(QuillionType::Style::mono));
    EXPECT_EQ(mono.pixelSize(), 12);
    // QFontInfo describes the font the system really matched, so this needs a fixed-pitch font on
    // the machine.
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    // Digits of the standard family are one width, which is what tabular asks for.
    const QFontMetricsF metrics(numeral);
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("1")),
                     metrics.horizontalAdvance(QStringLiteral("8")));

    const auto& body = QuillionType::spec(QuillionType::Style::body);
    const double natural = naturalLineHeight(body);
    // The natural height comes as whole pixels, which equality with its own ceiling checks.
    EXPECT_EQ(natural, std::ceil(natural));
    EXPECT_GT(natural, 13);
    QuillionFonts fonts;
    // Spacing is what the font lacks to reach the style's 18 pixels, never negative. A natural
    // height of 16 would give spacing 2 and height 18; one of 20 would give 0 and 20.
    EXPECT_DOUBLE_EQ(fonts.lineSpacing(QStringLiteral("body")), std::max(0.0, 18 - natural));
    EXPECT_DOUBLE_EQ(fonts.lineHeight(QStringLiteral("body")), std::max(18.0, natural));
    // A style tighter than its font keeps the font's own height.
    const double displayNatural =
        naturalLineHeight(QuillionType::spec(QuillionType::Style::display));
    EXPECT_DOUBLE_EQ(fonts.lineHeight(QStringLiteral("display")), std::max(38.0, displayNatural));
    EXPECT_EQ(fonts.font(QStringLiteral("caption")).weight(), QFont::Medium);

    const auto attributes = textAttributes(QuillionType::spec(QuillionType::Style::largeTitle), 2);
    EXPECT_DOUBLE_EQ(attributes.kern, -0.8);
    EXPECT_DOUBLE_EQ(attributes.lineHeight, 64);
    EXPECT_EQ(attributes.font.pixelSize(), 52);
}

// What QML animations are given: Qt's own easings only (its Bézier spline overruns memory when
// an animation copies it), the spring's settle time, and the reduced curve under reduce motion.
TEST(ZovuVivarStyle, MotionDescriptions) {
    ZovuVivarStyle style;
    const auto appear = style.motion(QStringLiteral("appear"), false);
    EXPECT_EQ(appear.value(QStringLiteral("easingType")).toInt(), int(QEasingCurve::OutBack));
    EXPECT_EQ(appear.value(QStringLiteral("duration")).toInt(), 470);
    EXPECT_GT(appear.value(QStringLiteral("overshoot")).toDouble(), 0);
    const auto dismiss = style.motion(QStringLiteral("dismiss"), false);
    EXPECT_EQ(dismiss.value(QStringLiteral("easingType")).toInt(), int(QEasingCurve::OutQuad));
    EXPECT_EQ(dismiss.value(QStringLiteral("duration")).toInt(), 200);
    // Under reduce motion the role no longer matters: each of these gets the same curve and
    // duration.
    for (const char* role : {"appear", "dismiss", "selection", "hover", "press", "pop"}) {
        const auto reduced = style.motion(QString::fromLatin1(role), true);
        EXPECT_EQ(reduced.value(QStringLiteral("easingType")).toInt(),
                  int(QEasingCurve::InOutQuad));
        EXPECT_EQ(reduced.value(QStringLiteral("duration")).toInt(), 150);
    }
    const auto critical = style.spring(0.5, 1, false);
    EXPECT_EQ(critical.value(QStringLiteral("easingType")).toInt(), int(QEasingCurve::OutCubic));
    EXPECT_EQ(critical.value(QStringLiteral("duration")).toInt(), 680);
    // settleDuration() is in seconds and the map holds whole milliseconds, hence the factor and
    // the rounding.
    EXPECT_EQ(style.quillionMotion(QStringLiteral("bouncy"), false)
                  .value(QStringLiteral("duration"))
                  .toInt(),
              std::lround(QuillionMotion::bouncy.settleDuration() * 1000));
    EXPECT_EQ(style.fill(QStringLiteral("pressed"), true, true), QColor::fromRgbF(1, 1, 1, 0.22f));
    EXPECT_EQ(style.surfaceKind(true), QStringLiteral("solid"));
    EXPECT_EQ(style.surfaceKind(false), QStringLiteral("material"));
}

}  // namespace
}  // namespace tidewick
