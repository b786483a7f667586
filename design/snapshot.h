#pragma once
// The screenshot harness: renders a QML view offscreen into PNG files, in light and dark or in
// one of the built-in themes, steered by the switches of snapshot_switches.h. The view is a
// component with an `environment` property (a QuillionEnvironment), which the harness sets.
// The image is drawn from the window's own scene; there is no window-server capture here.

#include <QAccessible>
#include <QColor>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QQmlEngine;
class QQuickWindow;

namespace tidewick {

// A text of a window that does not stand out enough from what is drawn behind it.
struct QuillionContrastFault {
    QString text;
    QString where;  // the object names of the item and its ancestors, innermost first
    QRect area;     // in the window, in pixels
    QColor ink;     // its colour, or the colour of its strokes as drawn where that reads lower
    QColor behind;  // the median of the pixels behind its glyphs, or what is behind the stroke
    double ratio = 1;
    double required = 1;
};

// Whether an item of this accessible role is a control: something a person presses, types into
// or picks.
bool isControlRole(QAccessible::Role role);

// A control of a window drawn where a person cannot fully see or reach it: cut by the window's
// edge or a clipping ancestor, or lying over another control; a menu item out of line with its
// siblings; a scroll bar lying across the edge of a card. Also a text drawn over another text of
// its menu item or over a control, and a text or control that leaves its row (an item of a list
// or a repeated group).
struct QuillionGeometryFault {
    enum class Kind {
        cutOff,
        overlaps,
        misaligned,
        crossesEdge,
        textOverText,
        textOverControl,
        leavesRow
    };
    Kind kind = Kind::cutOff;
    QString what;   // the control's accessible name, or its text
    QString where;  // as in QuillionContrastFault
    QRect area;     // the control in the window
    QRect shown;    // what of it is seen (cutOff) or the other control (overlaps)
    QString other;  // the other control's or the card's name and place, or what is out of line
};

// A control that, given the keyboard focus, draws no focus indicator, or one whose strongest
// pixel stands out from what was drawn there unfocused by less than 3:1.
struct QuillionFocusFault {
    QString what;      // the control's accessible name, or its text
    QString where;     // as in QuillionContrastFault
    QRect area;        // the control in the window
    double ratio = 1;  // 1: focusing it changed no pixel
    QColor focused;    // the strongest changed pixel, focused
    QColor unfocused;  // and as it was unfocused
};

struct QuillionSnapshot {
    enum class ColorScheme { light, dark };

    static std::optional<std::filesystem::path> requestedDirectory();
    static std::optional<std::vector<std::string>> onlyFilter();
    static bool wants(std::string_view name);

    // True when the PNG was written. Runs the event loop for `settle` seconds, then until the
    // view's finite animations have ended, and 0.1 s more.
    static bool render(QQmlEngine& engine, const QUrl& view, QSizeF size,
                       const std::filesystem::path& destination, ColorScheme scheme,
                       const std::optional<QString>& title, double settle);
    // <name>-light.png and <name>-dark.png in the folder.
    static void renderBoth(QQmlEngine& engine, const QUrl& view, QSizeF size,
                           const std::string& name, const std::filesystem::path& folder,
                           const std::optional<QString>& title = std::nullopt);
    // <name>.png in the theme (its dark scheme for a dark-only theme); the current theme is the
    // store's again afterwards.
    static void renderThemed(QQmlEngine& engine, const QUrl& view, QSizeF size,
                             const std::string& name, const std::string& themeID,
                             const std::filesystem::path& folder,
                             const std::optional<QString>& title = std::nullopt);
    // Runs the event loop until the shown window's entrances and transitions have ended and
    // its layout has settled.
    static void settle(QQuickWindow& window);
    // Every visible, enabled text of the shown window (of its modal sheet alone while one is
    // up) whose colour, against the pixels drawn behind its glyphs, or whose strokes as drawn
    // (the cores of its glyphs in the picture), fall short of the contrast text must keep
    // (window_palette_rules.h); small text in a secondary shade is held to 0.2 more, the margin
    // a real screen's glyphs need. Also every enabled button that draws a
    // shape, and the modal sheet on top, whose edge or fill falls short of 3:1 against what
    // surrounds it (non-text contrast), reported with "the shape of …" or "the edge of the
    // sheet" as its text.
    // The window's texts are hidden for one frame to see what lies behind them.
    static std::vector<QuillionContrastFault> contrastFaults(QQuickWindow& window);
    static std::string describe(const std::vector<QuillionContrastFault>& faults);
    // Every visible control (an item whose accessible role is one a person presses, types into
    // or picks) that is not wholly inside the part of the window that shows it, every two
    // controls of one layer (the window's content, or one popup) whose areas intersect, and every
    // popover that covers the control it came from. A control in a view that scrolls is as far in
    // view as scrolling brings it, but for a popup that scrolls as a whole, whose footer must
    // show as it stands. Also every menu item whose text starts elsewhere than its siblings' or
    // whose height differs from theirs, and every scroll bar that lies across a card's edge.
    // And every text whose glyphs (as far as its clipping ancestors show them) lie over another
    // text of the same menu item or over a control it is not part of, and every text or control
    // that reaches outside its row (an item a list or a repeater made).
    static std::vector<QuillionGeometryFault> geometryFaults(QQuickWindow& window);
    static std::string describe(const std::vector<QuillionGeometryFault>& faults);
    // Every control a person reaches with Tab (of the modal layer on top while one is up) that,
    // given the focus as Tab gives it, changes no pixel in and just around itself, or whose most
    // changed pixel falls short of 3:1 against the unfocused pixel there. The focus is where it
    // was afterwards.
    static std::vector<QuillionFocusFault> focusFaults(QQuickWindow& window);
    static std::string describe(const std::vector<QuillionFocusFault>& faults);

    // Asks the application to quit.
    static void finish();

private:
    static bool renderIn(QQmlEngine& engine, const QUrl& view, QSizeF size,
                         const std::filesystem::path& destination, ColorScheme scheme,
                         const std::optional<QString>& title, double settle,
                         const std::string& themeID);
};

}  // namespace tidewick
