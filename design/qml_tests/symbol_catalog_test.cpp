/*
 * Checks the symbol catalogue from three sides: that its names have artwork, that the names used
 * elsewhere are in it, and that the drawn pixels have the right colours. The usage checks read the
 * QML files of the checkout as plain text with regular expressions, and also ask the kit's
 * functions for the names they return. The drawing checks count pixels, in pictures rendered
 * straight from the catalogue and in a grabbed window. Warnings are collected in one static list,
 * which each new capture empties, so captures must not overlap. The last test writes a sheet of
 * the symbols in both colour schemes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "design/qml_tests/design_qt_test_support.h"
#include "design/snapshot.h"
#include "design/symbol_catalog.h"
#include "kit/automation/device_snapshot.h"
#include "kit/common/tests/test_paths.h"
#include "kit/quickshare/quick_share_model.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

// Calls `visit` with the path and text of every QML file of the checkout.
template <typename Visit>
void forEachQmlFile(const fs::path& root, Visit visit) {
    // The iterator is written out because skipping a folder is a call on the iterator itself,
    // which a range-based loop would hide.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string leaf = it->path().filename().string();
        // Nothing below a hidden folder or one called "build" reaches `visit`. The call has to
        // come before the loop's ++it, which is what would step into the folder. The root's own
        // name is not tested, so a checkout that itself lies in a folder named "build" is still
        // read.
        if (it->is_directory() && (leaf.starts_with('.') || leaf == "build")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->path().extension() != ".qml")
            continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        // The bytes are decoded as UTF-8, which keeps characters such as "↩" whole for the
        // searches.
        visit(it->path(), QString::fromStdString(text.str()));
    }
}

// Every symbol name a QML file of the checkout gives a symbol: the `name` of a QuillionSymbol
// and the symbol properties of the components and models ("systemImage", "symbol", …).
std::set<QString> symbolNamesInViews(const fs::path& root) {
    // Sees only a literal that directly follows the colon. A name chosen by an expression, as in
    // `symbol: on ? "a" : "b"`, is not collected.
    static const QRegularExpression property(
        QStringLiteral(R"re(\b(?:systemImage|symbol|symbolName)\s*:\s*"([^"]*)")re"));
    // Plain `name` is a common property, so this pattern is applied only inside the braces of a
    // QuillionSymbol.
    static const QRegularExpression named(QStringLiteral(R"re(\bname\s*:\s*"([^"]*)")re"));
    // Lower-case words and digits joined by single dots: "checkmark.circle.fill" fits, "↩" and the
    // empty string do not.
    static const QRegularExpression shape(QStringLiteral(R"(^[a-z0-9]+(\.[a-z0-9]+)*$)"));
    std::set<QString> names;
    forEachQmlFile(root, [&](const fs::path&, const QString& source) {
        for (const auto& match : property.globalMatch(source)) {
            // Key caps ("↩") share the "symbol" property name; only symbol names count.
            if (shape.match(match.captured(1)).hasMatch())
                names.insert(match.captured(1));
        }
        qsizetype at = 0;
        while ((at = source.indexOf(QStringLiteral("QuillionSymbol {"), at)) >= 0) {
            // The opening text is 16 characters long, so `end` starts just after its brace, at
            // depth 1. Each "{" adds one and each "}" takes one away; the loop stops one past the
            // brace that brings the depth to 0, or at the end of the file. Braces inside strings
            // are counted too.
            qsizetype end = at + 16;
            for (int depth = 1; end < source.size() && depth > 0; ++end)
                depth += source[end] == u'{' ? 1 : source[end] == u'}' ? -1 : 0;
            // No shape test here: whatever literal a QuillionSymbol is given as its name has to
            // resolve, even an odd one.
            for (const auto& match : named.globalMatch(source.mid(at, end - at)))
                names.insert(match.captured(1));
            // Going on after the block loses nothing, since symbols nested in it were part of the
            // text just searched.
            at = end;
        }
    });
    return names;
}

// A text literal made only of symbol characters ("⌄", "✓", "+", "★", or their \u escapes):
// a character standing in for a symbol the catalogue should draw.
bool standsInForASymbol(QString literal) {
    static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9A-Fa-f]{4}))"));
    for (auto match = escape.match(literal); match.hasMatch(); match = escape.match(literal))
        literal.replace(match.capturedStart(), match.capturedLength(),
                        QChar(match.captured(1).toUShort(nullptr, 16)));
    return !literal.isEmpty() && std::all_of(literal.begin(), literal.end(), [](QChar c) {
        return c.category() == QChar::Symbol_Math || c.category() == QChar::Symbol_Other;
    });
}

// "file: literal" for every text of a QML file that stands in for a symbol.
std::vector<std::string> symbolStandInsInViews(const fs::path& root) {
    // A backslash takes the next character with it, so an escaped quote does not end the literal
    // early.
    static const QRegularExpression text(QStringLiteral(R"re(\btext\s*:\s*"((?:[^"\\]|\\.)*)")re"));
    std::vector<std::string> found;
    forEachQmlFile(root, [&](const fs::path& file, const QString& source) {
        for (const auto& match : text.globalMatch(source))
            if (standsInForASymbol(match.captured(1)))
                found.push_back(fs::relative(file, root).string() + ": " +
                                match.captured(1).toStdString());
    });
    return found;
}

// Warnings that Qt's message handler sees while one is alive.
class CapturedWarnings {
public:
    // Qt takes a plain function pointer as its handler, so the lambda cannot capture the object
    // and has to reach the list through a static function. Clearing it first keeps an earlier
    // test's warnings out of the count. While installed, the handler drops messages of other types
    // instead of passing them on.
    CapturedWarnings() {
        texts().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg)
                    texts().push_back(text);
            });
    }
    ~CapturedWarnings() { qInstallMessageHandler(previous_); }
    static QStringList& texts() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_;
};

// A null image has no pixels and so counts as transparent; test isNull() first where the
// difference matters.
bool isTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

TEST(SymbolCatalog, EveryNameOfTheTableHasArtworkThatLoads) {
    const SymbolCatalog& catalog = SymbolCatalog::shared();
    ASSERT_FALSE(catalog.themeFolder().isEmpty()) << "the icon theme is not installed";
    const QStringList names = SymbolCatalog::names();
    EXPECT_GE(names.size(), 90);
    for (const QString& name : names) {
        // A name without layers would pass this loop with nothing checked; the rendered picture
        // below catches that case.
        for (const SymbolLayer& layer : SymbolCatalog::layers(name)) {
            const QString file = catalog.file(layer);
            EXPECT_TRUE(QFile::exists(file)) << name.toStdString() << ": " << file.toStdString();
            EXPECT_TRUE(QSvgRenderer(file).isValid()) << name.toStdString();
        }
        const QImage image = catalog.render(name, QSize(32, 32), Qt::black);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_FALSE(isTransparent(image)) << name.toStdString() << " draws nothing";
    }
}

TEST(SymbolCatalog, EverySymbolNameTheViewsUseResolves) {
    // The three names expected below guard against a scan that finds nothing, for which the loop
    // at the end would pass without a single check.
    const std::set<QString> used = symbolNamesInViews(testing::sourceDir());
    // The scan sees the settings tabs and the catalogue's buttons.
    EXPECT_TRUE(used.contains(QStringLiteral("gearshape")));
    EXPECT_TRUE(used.contains(QStringLiteral("dot.radiowaves.left.and.right")));
    EXPECT_TRUE(used.contains(QStringLiteral("checkmark.circle.fill")));
    for (const QString& name : used) {
        EXPECT_TRUE(SymbolCatalog::contains(name)) << "no symbol named " << name.toStdString();
        EXPECT_FALSE(SymbolCatalog::shared().render(name, QSize(16, 16), Qt::black).isNull())
            << name.toStdString();
    }
}

// Symbols are drawn from the catalogue, never spelt with a character that looks like one.
TEST(SymbolCatalog, NoTextStandsInForASymbol) {
    for (const char* literal : {"\\u2304", "\u2713", "+", "\u2212", "\u2605", "\\u2605\\u2605"})
        EXPECT_TRUE(standsInForASymbol(QString::fromUtf8(literal))) << literal;
    for (const char* literal : {"", "Done", "+3", "1 \u2212 2", "\u2026", "\\n", "\u00A9 Tidewick"})
        EXPECT_FALSE(standsInForASymbol(QString::fromUtf8(literal))) << literal;
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print each
    // file and literal.
    EXPECT_EQ(symbolStandInsInViews(testing::sourceDir()), std::vector<std::string>{});
}

// The symbol names the kit's rules hand to the views.
TEST(SymbolCatalog, EverySymbolNameTheKitGivesResolves) {
    std::set<std::string> given;
    for (const QuickShareDeviceType type : allQuickShareDeviceTypes())
        given.insert(std::string(QuickShareFormatting::symbolName(type)));
    using File = QuickShareFile::Kind;
    // These kinds are listed by hand, so a new one has to be added here to be checked; the device
    // types above come from their own list function.
    for (const File kind :
         {File::image, File::video, File::audio, File::document, File::app, File::other})
        given.insert(std::string(QuickShareFormatting::symbolName(kind)));
    using Text = QuickShareText::Kind;
    for (const Text kind : {Text::text, Text::url, Text::address, Text::phoneNumber})
        given.insert(std::string(QuickShareFormatting::symbolName(kind)));
    const std::optional<std::string> models[] = {
        std::nullopt, "iPhone 15", "iPad Pro",   "MacBook Air", "iMac",
        "Pixel 8",    "Android",   "Windows 11", "Ubuntu",      "Firefox"};
    // Each of the 10 models, including none at all, is paired with each of the 5 types, which
    // gives 50 devices.
    for (const auto& model : models) {
        for (const LSDeviceType type :
             {LSDeviceType::mobile, LSDeviceType::desktop, LSDeviceType::web,
              LSDeviceType::headless, LSDeviceType::server}) {
            DeviceSnapshot::Device device;
            device.deviceModel = model;
            device.deviceType = type;
            given.insert(device.symbolName());
        }
    }
    // Different inputs may share a name, and the set keeps one of each. The lower bound notices if
    // the rules fall back to a few names for everything.
    EXPECT_GE(given.size(), 15u);
    for (const std::string& name : given)
        EXPECT_TRUE(SymbolCatalog::contains(QString::fromStdString(name))) << name;
}

// Every pixel the symbol covers is the asked colour (its alpha the artwork's edge times the
// colour's own); around it the image is transparent.
TEST(SymbolCatalog, DrawsInTheAskedColourOnTransparency) {
    struct Case {
        const char* name;
        QColor color;
    };
    const Case cases[] = {{"iphone", QColor(255, 128, 0)},
                          {"laptopcomputer", QColor(20, 90, 200)},
                          {"checkmark.circle.fill", QColor(46, 158, 79)},
                          {"wifi", QColor(10, 10, 10, 128)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ARGB32 keeps colour apart from alpha, so a half-transparent pixel of the last case still
        // reads as about 10, 10, 10 and not 5, 5, 5.
        const QImage image = SymbolCatalog::shared()
                                 .render(QString::fromLatin1(c.name), QSize(64, 64), c.color)
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(63, 0)), 0);
        int solid = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Skips the background and the soft edges. Together with the upper bound on alpha
                // below, the pixels that remain must have exactly the asked alpha, 128 for the
                // last case.
                if (qAlpha(pixel) < c.color.alpha())
                    continue;
                ++solid;
                EXPECT_LE(std::abs(qRed(pixel) - c.color.red()), 2);
                EXPECT_LE(std::abs(qGreen(pixel) - c.color.green()), 2);
                EXPECT_LE(std::abs(qBlue(pixel) - c.color.blue()), 2);
                EXPECT_LE(qAlpha(pixel), c.color.alpha());
            }
        }
        // More than 409 of the 4096 pixels must be solid, or the colour checks above would have
        // had little or nothing to look at.
        EXPECT_GT(solid, 64 * 64 / 10);
    }
}

// One colour cuts the check out of the disc; the palette draws it white on the disc.
TEST(SymbolCatalog, PaletteDrawsTheGlyphWhereOneColourCutsItOut) {
    const QString name = QStringLiteral("checkmark.circle.fill");
    const QColor disc(31, 95, 191);
    const QImage mono = SymbolCatalog::shared()
                            .render(name, QSize(64, 64), disc)
                            .convertToFormat(QImage::Format_ARGB32);
    const QImage palette = SymbolCatalog::shared()
                               .render(name, QSize(64, 64), Qt::white, disc)
                               .convertToFormat(QImage::Format_ARGB32);
    int white = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb p = palette.pixel(x, y);
            // Only pure, opaque white counts. Where the check blends into the disc, the one-colour
            // picture may be partly covered, and the test for alpha 0 would not hold.
            if (p != qRgba(255, 255, 255, 255))
                continue;
            ++white;
            EXPECT_EQ(qAlpha(mono.pixel(x, y)), 0) << x << "," << y;
        }
    }
    EXPECT_GT(white, 100);
    // The disc's edge is the secondary colour in the palette, the primary in one colour.
    EXPECT_EQ(palette.pixel(32, 4), disc.rgba());
    EXPECT_EQ(mono.pixel(32, 4), disc.rgba());
}

TEST(SymbolCatalog, AnUnknownNameOrEmptySizeGivesNothing) {
    const SymbolCatalog& catalog = SymbolCatalog::shared();
    EXPECT_TRUE(
        catalog.render(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(catalog.render(QString(), QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(catalog.render(QStringLiteral("wifi"), QSize(0, 0), Qt::black).isNull());
    EXPECT_FALSE(SymbolCatalog::contains(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(SymbolCatalog::layers(QStringLiteral("no.such.symbol")).empty());

    // The item says once that it has no such symbol.
    CapturedWarnings warnings;
    // Two items ask for the same unknown name, yet one warning is expected in all: it is given per
    // name, not per item. The change to a known name must add none.
    SymbolImage first;
    first.setName(QStringLiteral("no.such.symbol"));
    SymbolImage second;
    second.setName(QStringLiteral("no.such.symbol"));
    second.setName(QStringLiteral("wifi"));
    EXPECT_EQ(CapturedWarnings::texts().size(), 1)
        << CapturedWarnings::texts().join('\n').toStdString();
}

// Without the theme: its symbols are empty and one warning says why; our own artwork still draws.
TEST(SymbolCatalog, AMissingThemeGivesEmptySymbolsAndOneWarning) {
    // The capture starts before the catalogue is built, so a warning from the constructor is
    // counted too. A catalogue of its own leaves the shared one, which other tests use, as it is.
    CapturedWarnings warnings;
    const SymbolCatalog catalog(
        {QStringLiteral("/nonexistent/one"), QStringLiteral("/nonexistent/two")});
    EXPECT_TRUE(catalog.themeFolder().isEmpty());
    EXPECT_TRUE(catalog.render(QStringLiteral("iphone"), QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(catalog.render(QStringLiteral("wifi"), QSize(16, 16), Qt::black).isNull());
    EXPECT_FALSE(
        catalog.render(QStringLiteral("laptopcomputer"), QSize(16, 16), Qt::black).isNull());
    // Two failed renders still make one warning. The assertion must stop the test here, as front()
    // may not be called on an empty list.
    ASSERT_EQ(CapturedWarnings::texts().size(), 1);
    EXPECT_TRUE(CapturedWarnings::texts().front().contains(QStringLiteral("/nonexistent/two")));
}

// The QML type draws the symbol centred in its box, in its colour; an unknown name draws nothing.
TEST(QuillionSymbolView, DrawsTheNamedSymbolInItsColour) {
    testing::DesignScene scene(R"(
import QtQuick
import Tidewick.Design
Item {
    QuillionSymbol { objectName: "phone"; x: 0; y: 0; width: 40; height: 40
                     name: "iphone"; size: 32; color: "#ff0000"; font.weight: Font.DemiBold }
    QuillionSymbol { objectName: "none"; x: 50; y: 0; name: "no.such.symbol"; size: 32; color: "#ff0000" }
    QuillionSymbol { objectName: "palette"; x: 100; y: 0; name: "checkmark.circle.fill"; size: 32
                     color: "#ffffff"; secondaryColor: "#0000ff" }
}
)",
                               QSize(140, 40));
    QQuickItem* phone = scene.item(QStringLiteral("phone"));
    // The implicit width follows `size`, not the 40-pixel box, and an unknown name keeps its space
    // in a layout.
    EXPECT_EQ(phone->implicitWidth(), 32);
    EXPECT_EQ(scene.item(QStringLiteral("none"))->implicitWidth(), 32);
    QImage shot;
    // The symbol may not be in the first frame, so the window is grabbed up to 50 times until the
    // phone's upper part is red. Centred in its box, the 32-pixel symbol spans 4 to 36, which puts
    // (20, 8) just inside its top. If it never turns red, the counts below fail.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QCoreApplication::processEvents();
        shot = scene.window().grabWindow().convertToFormat(QImage::Format_ARGB32);
        if (qRed(shot.pixel(20, 8)) > 200 && qGreen(shot.pixel(20, 8)) < 60)
            break;
    }
    int red = 0, blue = 0, white = 0, coloured = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 140; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Near-white, which is the empty window as well as the palette's glyph; position tells
            // them apart. Pixels mixed at an edge are left out of the red, blue and white counts,
            // but any tint in the unknown symbol's columns counts against it.
            const bool plain = c.red() > 240 && c.green() > 240 && c.blue() > 240;
            if (x < 40 && c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
            else if (x >= 50 && x < 90 && !plain)
                ++coloured;
            else if (x >= 100 && c.blue() > 200 && c.red() < 60)
                ++blue;
            else if (x >= 106 && x < 134 && y > 6 && y < 34 && plain)
                ++white;
        }
    }
    EXPECT_GT(red, 100);
    EXPECT_EQ(coloured, 0) << "an unknown name draws nothing";
    EXPECT_GT(blue, 300);
    EXPECT_GT(white, 30);
}

// A sheet of every symbol in light and dark, written to the build folder for review.
TEST(QuillionSymbolView, SheetOfEverySymbolInLightAndDark) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Set on the root context before the view is loaded, so the name is there when its bindings
    // are first evaluated.
    engine.rootContext()->setContextProperty(QStringLiteral("symbolNames"), SymbolCatalog::names());
    const QUrl view = QUrl::fromLocalFile(
        QString::fromStdString(testing::sourceDir() + "/design/qml_tests/SymbolSheet.qml"));
    const fs::path folder = fs::current_path() / "snapshots";
    // Rounds up to full rows of seven: 90 names give 96 / 7 = 13 rows, and a height of 13 * 62 +
    // 84 = 890.
    const int rows = (static_cast<int>(SymbolCatalog::names().size()) + 6) / 7;
    const QSizeF size(780, rows * 62 + 20 + 36 + 28);
    QuillionSnapshot::renderBoth(engine, view, size, "symbols", folder);
    const QImage light(QString::fromStdString((folder / "symbols-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "symbols-dark.png").string()));
    // Both pictures must have loaded before they are compared: a missing one would differ from the
    // other and pass as a difference between the schemes.
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_NE(light, dark);
}

}  // namespace
}  // namespace tidewick
