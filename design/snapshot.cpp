#include "design/snapshot.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>

#include "design/environment.h"
#include "design/qt_colour.h"
#include "design/snapshot_switches.h"
#include "design/theme_store.h"
#include "design/themes.h"
#include "design/window_palette_rules.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {

namespace fs = std::filesystem;

namespace {

constexpr double kSnapshotSettle = 0.6;
constexpr int kSnapshotTail = 100;  // ms of event loop after the last layout
constexpr int kSnapshotScreenInset = 40;
// Staggered entrances end within about a second; under the sanitizers on a loaded machine
// their timers run late, so allow well beyond that before taking the picture regardless.
constexpr int kSnapshotMotionLimit = 10'000;  // ms
constexpr int kSnapshotMotionPoll = 50;       // ms

// The switches as they are on disk now: another process may have just written them.
QuillionSnapshotSwitches snapshotSwitchesNow() {
    const UserDefaults defaults(UserDefaults::fileFor(UserDefaults::standardDomain));
    return QuillionSnapshotSwitches::read(defaults);
}

void runSnapshotEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether a running animation or one-shot timer of the view will still change what it shows.
// Endless ones (shimmers, pulses) never settle and are not waited for.
bool isMoving(const QObject* object) {
    if (object->inherits("QQuickAbstractAnimation"))
        return object->property("running").toBool() && object->property("loops").toInt() != -1;
    if (object->inherits("QQmlTimer"))
        return object->property("running").toBool() && !object->property("repeat").toBool();
    return false;
}

// One pass over the tree: an object's own children (animations sit under behaviours), and an
// item's visual children that another object owns (delegates), each visited once.
bool hasMotion(const QObject* object) {
    if (isMoving(object))
        return true;
    const auto& children = object->children();
    if (std::any_of(children.begin(), children.end(), hasMotion))
        return true;
    const auto* item = qobject_cast<const QQuickItem*>(object);
    if (item == nullptr)
        return false;
    const auto visual = item->childItems();
    return std::any_of(visual.begin(), visual.end(), [object](const QQuickItem* child) {
        return child->parent() != object && hasMotion(child);
    });
}

// Runs the event loop until the view's entrances and transitions have ended.
void waitForStillness(QQuickItem* item) {
    for (int waited = 0; waited < kSnapshotMotionLimit && hasMotion(item);
         waited += kSnapshotMotionPoll)
        runSnapshotEventLoop(kSnapshotMotionPoll);
}

// A text below this opacity is on its way in or out, not meant to be read.
constexpr double kSnapshotFaintest = 0.05;
// Text in a secondary shade (the theme's secondary colour, or an ink made lighter by its opacity)
// keeps this much over body text's 4.5:1: a real screen's antialiased glyphs read up to 0.2
// lower than this offscreen scene does.
constexpr double kSnapshotSecondaryMargin = 0.2;
// A pixel the text changed: its channels differ by more than this in sum.
constexpr int kSnapshotGlyphThreshold = 24;
// Where the strokes' cores begin among a text's changed pixels, weakest first, and the fewest
// changed pixels that make a text to measure that way (a dot or a dash alone is not).
constexpr double kSnapshotStrokeCore = 0.95;
constexpr std::size_t kSnapshotFewestStrokePixels = 20;

bool isTextItem(const QQuickItem* item) {
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
           item->inherits("QQuickTextEdit");
}

QString shownText(const QQuickItem* item) {
    const char* property = item->inherits("QQuickTextInput") ? "displayText" : "text";
    return item->property(property).toString().trimmed();
}

// Text to be read: with a letter or a digit, not a separator dot or a dash alone.
bool isWords(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

double effectiveOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item != nullptr; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The part of the item the window shows: cut by every clipping ancestor and the window's edges.
QRectF shownArea(const QQuickItem* item, const QRectF& window) {
    QRectF area = item->mapRectToScene(item->boundingRect()).intersected(window);
    for (const QQuickItem* above = item->parentItem(); above != nullptr;
         above = above->parentItem())
        if (above->clip())
            area = area.intersected(above->mapRectToScene(above->boundingRect()));
    return area;
}

void collectTexts(QQuickItem* item, std::vector<QQuickItem*>& texts) {
    if (!item->isVisible())
        return;
    if (isTextItem(item) && item->isEnabled() && isWords(shownText(item)) &&
        effectiveOpacity(item) >= kSnapshotFaintest)
        texts.push_back(item);
    for (QQuickItem* child : item->childItems())
        collectTexts(child, texts);
}

// The first view environment under `item`, breadth first: the window's own.
const QuillionEnvironment* environmentIn(const QQuickItem* item) {
    std::vector<const QQuickItem*> queue{item};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (const auto* found = queue[i]->property("environment").value<QuillionEnvironment*>())
            return found;
        for (const QQuickItem* child : queue[i]->childItems())
            queue.push_back(child);
    }
    return nullptr;
}

QString whereItIs(const QQuickItem* item) {
    QStringList names{QString::fromLatin1(item->metaObject()->className())};
    for (; item != nullptr; item = item->parentItem())
        if (!item->objectName().isEmpty())
            names << item->objectName();
    return names.join(QStringLiteral(" < "));
}

// The view environment the item's colours come from: its own or its nearest ancestor's.
const QuillionEnvironment* environmentOf(const QQuickItem* item) {
    for (; item != nullptr; item = item->parentItem())
        if (const auto* found = item->property("environment").value<QuillionEnvironment*>())
            return found;
    return nullptr;
}

// Whether the text is drawn in a secondary shade: the theme's secondary colour, or translucent.
bool isSecondaryInk(const QQuickItem* item, const QColor& ink, const QQuickItem* root) {
    if (ink.alphaF() < 0.99)
        return true;
    const QuillionEnvironment* environment = environmentOf(item);
    if (environment == nullptr)
        environment = environmentIn(root);
    return environment != nullptr && environment->textSecondary().rgba() == ink.rgba();
}

double pixelSizeOf(const QFont& font, const QQuickWindow& window) {
    if (font.pixelSize() > 0)
        return font.pixelSize();
    const double dpi = window.screen() ? window.screen()->logicalDotsPerInchY() : 96.0;
    return font.pointSizeF() * dpi / 72.0;
}

bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) >
           kSnapshotGlyphThreshold;
}

Color colourOfPixel(QRgb pixel) {
    return {qRed(pixel) / 255.0, qGreen(pixel) / 255.0, qBlue(pixel) / 255.0, 1};
}

// The text against the pixels behind the ones it changed (all of its area where it changed
// none, which is text in the colour of its background); the median over them, so that
// antialiased edges and a stray icon do not decide. And the text as it is drawn, as the eye
// sees it: the cores of its strokes (the glyph pixels that stand out most from what lies behind
// them, all but the strongest twentieth) against what lies behind each. Thin, small text never
// reaches its colour there, and reads fainter than the theme's figures say; the lower of the
// two is held to the threshold.
std::optional<QuillionContrastFault> judgeText(const QQuickItem* item, const QQuickWindow& window,
                                               const QImage& drawn, const QImage& behind) {
    const double scale = drawn.devicePixelRatio();
    const QRectF logical = shownArea(item, QRectF(QPointF(0, 0), QSizeF(window.size())));
    const QRect area = QRectF(logical.topLeft() * scale, logical.size() * scale)
                           .toAlignedRect()
                           .intersected(drawn.rect());
    if (area.isEmpty())
        return std::nullopt;
    QColor ink = item->property("color").value<QColor>();
    ink.setAlphaF(ink.alphaF() * effectiveOpacity(item));
    const Color inkColour = fromQColor(ink);

    std::vector<QRgb> glyphs;
    std::vector<QRgb> whole;
    // Each pixel the text changed, its contrast as drawn against what lies behind it.
    std::vector<std::pair<double, std::pair<QRgb, QRgb>>> strokes;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb under = behind.pixel(x, y);
            const QRgb shown = drawn.pixel(x, y);
            whole.push_back(under);
            if (differs(shown, under)) {
                glyphs.push_back(under);
                strokes.push_back(
                    {contrastRatio(colourOfPixel(shown), colourOfPixel(under)), {shown, under}});
            }
        }
    auto& pixels = glyphs.empty() ? whole : glyphs;
    std::vector<std::pair<double, QRgb>> ratios;
    ratios.reserve(pixels.size());
    for (QRgb under : pixels) {
        const Color background = colourOfPixel(under);
        ratios.emplace_back(contrastRatio(composited(inkColour, background), background), under);
    }
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const QFont font = item->property("font").value<QFont>();
    double required = requiredTextContrast(pixelSizeOf(font, window), font.weight() >= QFont::Bold);
    if (required > 3 && isSecondaryInk(item, ink, window.contentItem()))
        required += kSnapshotSecondaryMargin;
    double ratio = middle->first;
    QColor shownInk = ink;
    QColor shownBehind(middle->second);
    if (strokes.size() >= kSnapshotFewestStrokePixels) {
        const auto core =
            strokes.begin() + static_cast<std::ptrdiff_t>(kSnapshotStrokeCore *
                                                          static_cast<double>(strokes.size() - 1));
        std::nth_element(strokes.begin(), core, strokes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (core->first < ratio) {
            ratio = core->first;
            shownInk = QColor(core->second.first);
            shownBehind = QColor(core->second.second);
        }
    }
    // Figures as the check rounds them: 4.49 is short of 4.5, 4.495 is not.
    if (ratio + 0.005 >= required)
        return std::nullopt;
    return QuillionContrastFault{
        shownText(item).left(60), whereItIs(item), area, shownInk, shownBehind, ratio, required};
}

struct ShownControl {
    const QQuickItem* item = nullptr;
    const QQuickItem* layer = nullptr;  // the popup it lies in, none for the window's content
    QRectF area;
    QRectF shown;
    QString name;
};

// A control's focus ring: raised over the control and reaching beyond it on every side.
bool isFocusRing(const QQuickItem* item) {
    const QQuickItem* parent = item->parentItem();
    return parent != nullptr && item->z() > 0 && item->x() < 0 && item->y() < 0 &&
           item->x() + item->width() > parent->width() &&
           item->y() + item->height() > parent->height();
}

// The focus rings drawn now: outlines that hold nothing of their own.
void collectShownRings(QQuickItem* item, std::vector<QQuickItem*>& rings) {
    if (!item->isVisible())
        return;
    if (isFocusRing(item) && item->childItems().isEmpty() && item->inherits("QQuickRectangle") &&
        item->property("color").value<QColor>().alpha() == 0 && item->opacity() > 0) {
        rings.push_back(item);
        return;
    }
    for (QQuickItem* child : item->childItems())
        collectShownRings(child, rings);
}

// A layer above the window's content: a popup, or a sheet raised over the whole content.
bool isLayer(const QQuickItem* item) {
    const QQuickItem* parent = item->parentItem();
    if (parent == nullptr)
        return false;
    if (parent->inherits("QQuickOverlay"))
        return true;
    return item->z() > 0 && item->width() >= parent->width() &&
           item->height() >= parent->height() && parent->width() > 0;
}

// Whether a person must deal with the layer before anything under it: a modal popup, or a
// sheet raised over the content.
bool isModalLayer(const QQuickItem* layer) {
    if (!layer->isVisible())
        return false;
    if (layer->parentItem()->inherits("QQuickOverlay"))
        return layer->parent() != nullptr && layer->parent()->property("modal").toBool();
    return true;
}

// The layer the item lies in, the innermost; none for the window's content.
const QQuickItem* layerOf(const QQuickItem* item) {
    for (; item != nullptr; item = item->parentItem())
        if (isLayer(item))
            return item;
    return nullptr;
}

// A control's focus ring, raised over it, is no layer.
void collectModalLayers(const QQuickItem* item, std::vector<const QQuickItem*>& layers) {
    if (!item->isVisible())
        return;
    if (isLayer(item) && isModalLayer(item) && !isFocusRing(item))
        layers.push_back(item);
    for (const QQuickItem* child : item->childItems())
        collectModalLayers(child, layers);
}

// The modal layer on top, whose texts and controls are the ones a person sees now; none when
// nothing modal is up. Popups lie above the content.
const QQuickItem* topModalLayer(const QQuickWindow& window) {
    std::vector<const QQuickItem*> layers;
    collectModalLayers(window.contentItem(), layers);
    const auto popup = std::find_if(layers.rbegin(), layers.rend(), [](const QQuickItem* layer) {
        return layer->parentItem()->inherits("QQuickOverlay");
    });
    if (popup != layers.rend())
        return *popup;
    return layers.empty() ? nullptr : layers.back();
}

bool scrolls(const QQuickItem* flickable) {
    return flickable->property("contentHeight").toReal() > flickable->height() + 1 ||
           flickable->property("contentWidth").toReal() > flickable->width() + 1;
}

// What of the control the window shows; none when scrolling has taken it out of view.
std::optional<QRectF> shownPart(const QQuickItem* item, const QRectF& window) {
    QRectF shown = item->mapRectToScene(item->boundingRect());
    for (const QQuickItem* above = item->parentItem(); above != nullptr;
         above = above->parentItem()) {
        if (!above->clip())
            continue;
        const QRectF viewport = above->mapRectToScene(above->boundingRect());
        // What scrolling brings into view counts as in view, but for a popup that scrolls as a
        // whole: its footer's buttons must show without scrolling.
        const bool wholePopup =
            above->parentItem() != nullptr && above->parentItem()->inherits("QQuickPopupItem");
        const bool scrolled = above->inherits("QQuickItemView") ||
                              above->inherits("QQuickPathView") ||
                              (above->inherits("QQuickFlickable") && scrolls(above) && !wholePopup);
        if (scrolled && !shown.intersects(viewport))
            return std::nullopt;
        if (!scrolled)
            shown = shown.intersected(viewport);
    }
    return shown.intersected(window);
}

QString controlName(const QQuickItem* item) {
    if (QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(const_cast<QQuickItem*>(item))) {
        const QString name = accessible->text(QAccessible::Name);
        if (!name.isEmpty())
            return name;
    }
    return item->property("text").toString();
}

void collectControls(const QQuickItem* item, const QRectF& window,
                     std::vector<ShownControl>& controls) {
    if (!item->isVisible() || item->opacity() < kSnapshotFaintest)
        return;
    if (item->width() > 0 && item->height() > 0) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(const_cast<QQuickItem*>(item));
        if (accessible != nullptr && isControlRole(accessible->role()) &&
            effectiveOpacity(item) >= kSnapshotFaintest)
            if (const auto shown = shownPart(item, window))
                controls.push_back({item, layerOf(item), item->mapRectToScene(item->boundingRect()),
                                    *shown, controlName(item)});
    }
    for (const QQuickItem* child : item->childItems())
        collectControls(child, window, controls);
}

bool contains(const QQuickItem* ancestor, const QQuickItem* item) {
    for (; item != nullptr; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}

// Half a pixel either way is the rounding of a layout, not a fault.
constexpr double kGeometrySlack = 1;

// The left edge, in the window, of the first text with words that the item draws; none when it
// draws none.
std::optional<double> textLeft(const QQuickItem* item) {
    if (!item->isVisible())
        return std::nullopt;
    if (isTextItem(item) && isWords(shownText(item)))
        return item->mapToScene(QPointF(0, 0)).x();
    for (const QQuickItem* child : item->childItems())
        if (const auto left = textLeft(child))
            return left;
    return std::nullopt;
}

// The visible items of the tree under `item` (itself included) that `wanted` picks, in order.
std::vector<const QQuickItem*> visibleItems(const QQuickItem* item,
                                            const std::function<bool(const QQuickItem*)>& wanted) {
    std::vector<const QQuickItem*> found;
    const std::function<void(const QQuickItem*)> visit = [&](const QQuickItem* at) {
        if (!at->isVisible() || at->opacity() < kSnapshotFaintest)
            return;
        if (wanted(at))
            found.push_back(at);
        for (const QQuickItem* child : at->childItems())
            visit(child);
    };
    visit(item);
    return found;
}

// The items of one menu (one list of items) stand in one column: each text starts where the
// first item's does, and each item is as tall as the first.
void collectMisalignedItems(const QQuickWindow& window,
                            std::vector<QuillionGeometryFault>& faults) {
    const auto items = visibleItems(window.contentItem(), [](const QQuickItem* item) {
        return item->inherits("QQuickMenuItem") && item->width() > 0 && item->height() > 0;
    });
    std::vector<const QQuickItem*> firsts;
    for (const QQuickItem* item : items) {
        const auto first = std::find_if(firsts.begin(), firsts.end(), [item](const QQuickItem* f) {
            return f->parentItem() == item->parentItem();
        });
        if (first == firsts.end()) {
            firsts.push_back(item);
            continue;
        }
        const QRectF area = item->mapRectToScene(item->boundingRect());
        const QRectF firstArea = (*first)->mapRectToScene((*first)->boundingRect());
        const auto left = textLeft(item);
        const auto firstLeft = textLeft(*first);
        const QString firstName = controlName(*first);
        QString wrong;
        if (std::abs(area.height() - firstArea.height()) > kGeometrySlack)
            wrong = QStringLiteral("%1 px high where \"%2\" is %3")
                        .arg(area.height())
                        .arg(firstName)
                        .arg(firstArea.height());
        else if (left && firstLeft && std::abs(*left - *firstLeft) > kGeometrySlack)
            wrong = QStringLiteral("its text starts at x %1 where \"%2\"'s starts at %3")
                        .arg(*left)
                        .arg(firstName)
                        .arg(*firstLeft);
        if (!wrong.isEmpty())
            faults.push_back({QuillionGeometryFault::Kind::misaligned, controlName(item),
                              whereItIs(item), area.toAlignedRect(), firstArea.toAlignedRect(),
                              wrong});
    }
}

// Where a text's glyphs lie in the window: its content's size, placed as the item aligns it
// (a longer content runs past the item's edge), cut by its clipping ancestors and the window.
QRectF drawnTextArea(const QQuickItem* text, const QRectF& window) {
    const double contentWidth = text->property("contentWidth").toReal();
    const double contentHeight = text->property("contentHeight").toReal();
    const QVariant horizontal = text->property("effectiveHorizontalAlignment");
    const int align =
        (horizontal.isValid() ? horizontal : text->property("horizontalAlignment")).toInt();
    const int vertical = text->property("verticalAlignment").toInt();
    double x = 0;
    if (align & Qt::AlignRight)
        x = text->width() - contentWidth;
    else if (align & Qt::AlignHCenter)
        x = (text->width() - contentWidth) / 2;
    double y = 0;
    if (vertical & Qt::AlignBottom)
        y = text->height() - contentHeight;
    else if (vertical & Qt::AlignVCenter)
        y = (text->height() - contentHeight) / 2;
    QRectF area =
        text->mapRectToScene(QRectF(x, y, contentWidth, contentHeight)).intersected(window);
    for (const QQuickItem* above = text->parentItem(); above != nullptr;
         above = above->parentItem())
        if (above->clip())
            area = area.intersected(above->mapRectToScene(above->boundingRect()));
    return area;
}

bool isShownWords(const QQuickItem* item) {
    return isTextItem(item) && isWords(shownText(item)) &&
           effectiveOpacity(item) >= kSnapshotFaintest;
}

// A text's line box reaches a few pixels above and below its glyphs: what shares only those
// pixels with another text or a control draws nothing over it.
constexpr double kTextSlack = 3;

bool overlapsBeyondSlack(const QRectF& a, const QRectF& b) {
    const QRectF both = a.intersected(b);
    return both.width() > kTextSlack && both.height() > kTextSlack;
}

// The texts of one menu item stand apart: a label and its shortcut never share pixels.
void collectOverlappingMenuTexts(const QQuickWindow& window,
                                 std::vector<QuillionGeometryFault>& faults) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    const auto items = visibleItems(window.contentItem(), [](const QQuickItem* item) {
        return item->inherits("QQuickMenuItem") && item->width() > 0 && item->height() > 0;
    });
    for (const QQuickItem* item : items) {
        const auto texts = visibleItems(item, isShownWords);
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const QRectF a = drawnTextArea(texts[i], bounds);
                const QRectF b = drawnTextArea(texts[j], bounds);
                if (overlapsBeyondSlack(a, b))
                    faults.push_back({QuillionGeometryFault::Kind::textOverText,
                                      shownText(texts[i]), whereItIs(texts[i]), a.toAlignedRect(),
                                      b.toAlignedRect(),
                                      QStringLiteral("\"") + shownText(texts[j]) +
                                          QStringLiteral("\" of the same menu item")});
            }
    }
}

// No text is drawn over a control it is not part of: a long name runs under a switch only when
// the layout lets it.
void collectTextsOverControls(const QQuickWindow& window, const std::vector<ShownControl>& controls,
                              std::vector<QuillionGeometryFault>& faults) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    for (const QQuickItem* text : visibleItems(window.contentItem(), isShownWords)) {
        const QRectF drawn = drawnTextArea(text, bounds);
        if (drawn.isEmpty())
            continue;
        const QQuickItem* layer = layerOf(text);
        for (const auto& control : controls) {
            if (control.layer != layer || contains(control.item, text))
                continue;
            // What of the control shows now: a card scrolled under a bar is not under its text.
            const QRectF seen = shownArea(control.item, bounds);
            if (overlapsBeyondSlack(drawn, seen))
                faults.push_back({QuillionGeometryFault::Kind::textOverControl, shownText(text),
                                  whereItIs(text), drawn.toAlignedRect(), seen.toAlignedRect(),
                                  control.name + QStringLiteral(" in ") + whereItIs(control.item)});
        }
    }
}

// The items lists and repeaters made: the rows (and tiles) their content must keep inside.
std::vector<const QQuickItem*> rowsOf(const QQuickWindow& window) {
    std::vector<const QQuickItem*> rows;
    const auto shown = [](const QQuickItem* item) {
        return item != nullptr && item->isVisible() && item->width() > 0 && item->height() > 0;
    };
    for (const QQuickItem* repeater : visibleItems(window.contentItem(), [](const QQuickItem* i) {
             return i->inherits("QQuickRepeater");
         })) {
        const int count = repeater->property("count").toInt();
        for (int index = 0; index < count; ++index) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(const_cast<QQuickItem*>(repeater), "itemAt",
                                      Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
            if (shown(row))
                rows.push_back(row);
        }
    }
    for (const QQuickItem* view : visibleItems(window.contentItem(), [](const QQuickItem* i) {
             return i->inherits("QQuickListView") || i->inherits("QQuickGridView");
         })) {
        const auto* content = view->property("contentItem").value<QQuickItem*>();
        if (content == nullptr)
            continue;
        for (const QQuickItem* row : content->childItems())
            if (shown(row) && row->opacity() >= kSnapshotFaintest &&
                !row->inherits("QQuickRepeater"))
                rows.push_back(row);
    }
    return rows;
}

// What a row holds stays inside it: a text's glyphs and a control's area.
void collectItemsLeavingRows(const QQuickWindow& window,
                             std::vector<QuillionGeometryFault>& faults) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    const auto inside = [](const QRectF& inner, const QRectF& outer) {
        return inner.left() >= outer.left() - kGeometrySlack &&
               inner.right() <= outer.right() + kGeometrySlack &&
               inner.top() >= outer.top() - kGeometrySlack &&
               inner.bottom() <= outer.bottom() + kGeometrySlack;
    };
    for (const QQuickItem* row : rowsOf(window)) {
        const QRectF area = row->mapRectToScene(row->boundingRect());
        for (const QQuickItem* item : visibleItems(row, [row](const QQuickItem* i) {
                 if (i == row)
                     return false;
                 if (isShownWords(i))
                     return true;
                 if (i->width() <= 0 || i->height() <= 0)
                     return false;
                 QAccessibleInterface* accessible =
                     QAccessible::queryAccessibleInterface(const_cast<QQuickItem*>(i));
                 return accessible != nullptr && isControlRole(accessible->role());
             })) {
            const QRectF drawn =
                isTextItem(item) ? drawnTextArea(item, bounds) : shownArea(item, bounds);
            if (drawn.isEmpty() || inside(drawn, area))
                continue;
            faults.push_back({QuillionGeometryFault::Kind::leavesRow,
                              isTextItem(item) ? shownText(item) : controlName(item),
                              whereItIs(item), drawn.toAlignedRect(), area.toAlignedRect(),
                              QStringLiteral("its row ") + whereItIs(row)});
        }
    }
}

// A drawn card: a rectangle with a fill or a border, larger than a control's decoration.
constexpr double kSnapshotCardSide = 48;

bool isCard(const QQuickItem* item) {
    if (!item->inherits("QQuickRectangle") || !item->isVisible() ||
        item->width() < kSnapshotCardSide || item->height() < kSnapshotCardSide)
        return false;
    const auto fill = item->property("color").value<QColor>();
    const QObject* border = item->property("border").value<QObject*>();
    const bool bordered = border != nullptr && border->property("width").toReal() > 0 &&
                          border->property("color").value<QColor>().alpha() > 0;
    return fill.alpha() > 0 || bordered;
}

// A scroll bar that shows: its content scrolls, and its handle is drawn.
bool isShownScrollBar(const QQuickItem* item) {
    if (!item->inherits("QQuickScrollBar") || item->width() <= 0 || item->height() <= 0 ||
        item->property("size").toReal() >= 1)
        return false;
    const auto* handle = item->property("contentItem").value<QQuickItem*>();
    return handle != nullptr && handle->isVisible() && handle->opacity() >= kSnapshotFaintest;
}

// A scroll bar lies inside a card of the view it scrolls or beside it, never on its edge.
void collectScrollBarsOverEdges(const QQuickWindow& window,
                                std::vector<QuillionGeometryFault>& faults) {
    for (const QQuickItem* bar : visibleItems(window.contentItem(), isShownScrollBar)) {
        const QQuickItem* view = bar->parentItem();
        if (view == nullptr)
            continue;
        const auto cards = visibleItems(view, isCard);
        const QRectF area = bar->mapRectToScene(bar->boundingRect());
        for (const QQuickItem* card : cards) {
            const QRectF drawn = card->mapRectToScene(card->boundingRect());
            const QRectF both = area.intersected(drawn);
            if (both.width() <= kGeometrySlack || both.height() <= kGeometrySlack)
                continue;
            const auto onEdge = [&](double edge) {
                return edge >= area.left() - kGeometrySlack &&
                       edge <= area.right() + kGeometrySlack;
            };
            if (onEdge(drawn.left()) || onEdge(drawn.right()))
                faults.push_back({QuillionGeometryFault::Kind::crossesEdge,
                                  QStringLiteral("scroll bar"), whereItIs(bar),
                                  area.toAlignedRect(), drawn.toAlignedRect(),
                                  QStringLiteral("the card ") + whereItIs(card)});
        }
    }
}

// A button that draws a shape: a rectangle of its own, filled or bordered, over most of it.
bool drawsShape(const QQuickItem* button) {
    const double area = button->width() * button->height();
    const auto children = button->childItems();
    std::vector<const QQuickItem*> queue(children.begin(), children.end());
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const QQuickItem* item = queue[i];
        if (!item->isVisible())
            continue;
        if (item->inherits("QQuickRectangle") && item->width() * item->height() >= 0.8 * area) {
            const QObject* border = item->property("border").value<QObject*>();
            if (item->property("color").value<QColor>().alpha() > 0 ||
                (border != nullptr && border->property("width").toReal() > 0))
                return true;
        }
        for (const QQuickItem* child : item->childItems())
            queue.push_back(child);
    }
    return false;
}

// Non-text contrast (WCAG 2.1, 1.4.11): what shows an enabled button's shape, its border or
// its fill, keeps 3:1 against what surrounds it, so that it is told from a disabled one by more
// than its label. Measured on the straight middle of its top and bottom edges, in the picture
// without texts: the strongest of the pixels just inside the edge against the one just outside.
constexpr double kSnapshotShapeContrast = 3;
constexpr int kSnapshotEdgeDepth = 3;  // pixels inside the edge that may draw the border
constexpr int kSnapshotOutside = 3;    // pixels outside the edge where the surround is read
// Taller ones are cards, which their content identifies.
constexpr double kSnapshotButtonHeight = 48;

std::optional<QuillionContrastFault> judgeShape(const QQuickItem* button, const QImage& behind) {
    const double scale = behind.devicePixelRatio();
    const QRectF logical = button->mapRectToScene(button->boundingRect());
    const QRect area = QRectF(logical.topLeft() * scale, logical.size() * scale).toAlignedRect();
    if (area.height() < 2 * kSnapshotEdgeDepth + 2 || area.width() < 8 ||
        area.top() - kSnapshotOutside < 0 || area.bottom() + kSnapshotOutside >= behind.height())
        return std::nullopt;
    std::vector<std::pair<double, std::pair<QRgb, QRgb>>> columns;
    for (int x = area.left() + area.width() / 4; x <= area.right() - area.width() / 4; ++x) {
        if (x < 0 || x >= behind.width())
            continue;
        for (const int side : {0, 1}) {
            const int edge = side == 0 ? area.top() : area.bottom();
            const int inward = side == 0 ? 1 : -1;
            const QRgb outside = behind.pixel(x, edge - inward * kSnapshotOutside);
            std::pair<double, QRgb> best{1, outside};
            for (int depth = 0; depth < kSnapshotEdgeDepth; ++depth) {
                const QRgb inside = behind.pixel(x, edge + inward * depth);
                const double ratio = contrastRatio(colourOfPixel(inside), colourOfPixel(outside));
                if (ratio > best.first)
                    best = {ratio, inside};
            }
            columns.push_back({best.first, {best.second, outside}});
        }
    }
    if (columns.empty())
        return std::nullopt;
    const auto middle = columns.begin() + static_cast<std::ptrdiff_t>(columns.size() / 2);
    std::nth_element(columns.begin(), middle, columns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Nothing drawn at its edge at all: an icon or a text that is a button, not a shape.
    constexpr double kSnapshotNoShape = 1.02;
    if (middle->first + 0.005 >= kSnapshotShapeContrast || middle->first < kSnapshotNoShape)
        return std::nullopt;
    return QuillionContrastFault{QStringLiteral("the shape of ") + controlName(button),
                                 whereItIs(button),
                                 area,
                                 QColor(middle->second.first),
                                 QColor(middle->second.second),
                                 middle->first,
                                 kSnapshotShapeContrast};
}

void collectShapedButtons(const QQuickItem* item, std::vector<const QQuickItem*>& buttons) {
    if (!item->isVisible() || !item->isEnabled() || item->opacity() < kSnapshotFaintest)
        return;
    if (item->width() > 0 && item->height() > 0) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(const_cast<QQuickItem*>(item));
        if (accessible != nullptr && accessible->role() == QAccessible::Button &&
            item->height() <= kSnapshotButtonHeight && drawsShape(item))
            buttons.push_back(item);
    }
    for (const QQuickItem* child : item->childItems())
        collectShapedButtons(child, buttons);
}

// A focus ring lies this far outside its control at most (its gap and its width).
constexpr int kFocusMargin = 6;
// What a focus indicator's pixels reach against the unfocused ones (non-text contrast).
constexpr double kFocusContrast = 3.0;

// The controls Tab stops at, shown and enabled, in the layer a person deals with now.
void collectTabStops(QQuickItem* item, const QQuickItem* top, const QRectF& window,
                     std::vector<QQuickItem*>& stops) {
    if (!item->isVisible() || !item->isEnabled() || item->opacity() < kSnapshotFaintest)
        return;
    if (item->activeFocusOnTab() && item->width() > 0 && item->height() > 0 &&
        (top == nullptr || contains(top, item)) && effectiveOpacity(item) >= kSnapshotFaintest) {
        const auto shown = shownPart(item, window);
        if (shown && !shown->isEmpty())
            stops.push_back(item);
    }
    for (QQuickItem* child : item->childItems())
        collectTabStops(child, top, window, stops);
}

// The focus moved and the scene drawn again.
QImage grabFocused(QQuickWindow& window, QQuickItem* item, Qt::FocusReason reason) {
    item->forceActiveFocus(reason);
    QCoreApplication::processEvents();
    waitForStillness(window.contentItem());
    return window.grabWindow().convertToFormat(QImage::Format_RGB32);
}

// The strongest of the pixels that differ between the two pictures in the area: its contrast
// and its two colours; none when no pixel differs.
std::optional<std::tuple<double, QRgb, QRgb>> strongestChange(const QImage& focused,
                                                              const QImage& unfocused,
                                                              const QRect& area) {
    std::optional<std::tuple<double, QRgb, QRgb>> strongest;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb now = focused.pixel(x, y);
            const QRgb before = unfocused.pixel(x, y);
            if (!differs(now, before))
                continue;
            const double ratio = contrastRatio(colourOfPixel(now), colourOfPixel(before));
            if (!strongest || ratio > std::get<0>(*strongest))
                strongest = std::tuple{ratio, now, before};
        }
    return strongest;
}

}  // namespace

void QuillionSnapshot::settle(QQuickWindow& window) {
    runSnapshotEventLoop(kSnapshotTail);
    waitForStillness(window.contentItem());
    window.contentItem()->polish();
    runSnapshotEventLoop(kSnapshotTail);
}

std::vector<QuillionContrastFault> QuillionSnapshot::contrastFaults(QQuickWindow& window) {
    std::vector<QQuickItem*> texts;
    collectTexts(window.contentItem(), texts);
    // What a modal sheet covers is dimmed on purpose: only the sheet's texts are to be read.
    const QQuickItem* top = topModalLayer(window);
    if (top != nullptr)
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [top](const QQuickItem* text) { return !contains(top, text); }),
                    texts.end());
    // A focus ring is judged by the focus check; a shape is judged against what surrounds it
    // without its ring, which would otherwise stand for the surround.
    std::vector<QQuickItem*> rings;
    collectShownRings(window.contentItem(), rings);
    std::vector<QQuickItem*> hidden = rings;
    hidden.insert(hidden.end(), texts.begin(), texts.end());
    std::vector<double> opacities;
    opacities.reserve(hidden.size());
    for (QQuickItem* item : hidden)
        opacities.push_back(item->opacity());
    const auto hide = [](const std::vector<QQuickItem*>& items) {
        for (QQuickItem* item : items)
            item->setOpacity(0);
    };
    hide(rings);
    const QImage drawn = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    hide(texts);
    const QImage behind = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    for (std::size_t i = 0; i < hidden.size(); ++i)
        hidden[i]->setOpacity(opacities[i]);
    std::vector<QuillionContrastFault> faults;
    if (drawn.isNull() || drawn.size() != behind.size())
        return faults;
    for (const QQuickItem* text : texts)
        if (auto fault = judgeText(text, window, drawn, behind))
            faults.push_back(std::move(*fault));
    // Buttons wholly in view, of the layer a person deals with now.
    std::vector<const QQuickItem*> buttons;
    collectShapedButtons(window.contentItem(), buttons);
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    for (const QQuickItem* button : buttons) {
        if ((top != nullptr && !contains(top, button)) || effectiveOpacity(button) < 0.99)
            continue;
        const auto shown = shownPart(button, bounds);
        const QRectF area = button->mapRectToScene(button->boundingRect());
        if (!shown || shown->width() < area.width() - kGeometrySlack ||
            shown->height() < area.height() - kGeometrySlack)
            continue;
        if (auto fault = judgeShape(button, behind))
            faults.push_back(std::move(*fault));
    }
    // A sheet over the window stands out from the scrim and the window around it as a button
    // does: its edge, or its fill, at 3:1.
    if (top != nullptr && top->parentItem()->inherits("QQuickOverlay") &&
        top->width() < window.width() - kGeometrySlack)
        if (auto fault = judgeShape(top, behind)) {
            fault->text = QStringLiteral("the edge of the sheet");
            faults.push_back(std::move(*fault));
        }
    return faults;
}

std::string QuillionSnapshot::describe(const std::vector<QuillionContrastFault>& faults) {
    std::string text;
    for (const auto& fault : faults) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%.2f:1 (needs %.1f:1) %s on %s at %d,%d %dx%d: ", fault.ratio,
                      fault.required, fault.ink.name(QColor::HexArgb).toUtf8().constData(),
                      fault.behind.name().toUtf8().constData(), fault.area.x(), fault.area.y(),
                      fault.area.width(), fault.area.height());
        text += line;
        text += "\"" + fault.text.toStdString() + "\" in " + fault.where.toStdString() + "\n";
    }
    return text;
}

bool isControlRole(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::MenuItem:
        case QAccessible::PageTab:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::Link:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            return false;
    }
}

std::vector<QuillionGeometryFault> QuillionSnapshot::geometryFaults(QQuickWindow& window) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    std::vector<ShownControl> controls;
    collectControls(window.contentItem(), bounds, controls);
    std::vector<QuillionGeometryFault> faults;
    for (const auto& control : controls)
        if (control.shown.width() < control.area.width() - kGeometrySlack ||
            control.shown.height() < control.area.height() - kGeometrySlack)
            faults.push_back({QuillionGeometryFault::Kind::cutOff,
                              control.name,
                              whereItIs(control.item),
                              control.area.toAlignedRect(),
                              control.shown.toAlignedRect(),
                              {}});
    // A popover that lies over the control it came from hides what it points at.
    std::vector<const QQuickItem*> popups;
    for (const auto& control : controls)
        if (control.layer != nullptr && control.layer->parent() != nullptr &&
            std::find(popups.begin(), popups.end(), control.layer) == popups.end())
            popups.push_back(control.layer);
    for (const QQuickItem* popup : popups) {
        const auto* anchor = popup->parent()->property("parent").value<QQuickItem*>();
        const QRectF area = popup->mapRectToScene(popup->boundingRect());
        for (const auto& from : controls) {
            if (anchor == nullptr || from.layer == popup || !contains(from.item, anchor))
                continue;
            const QRectF both = area.intersected(from.shown);
            if (both.width() > kGeometrySlack && both.height() > kGeometrySlack)
                faults.push_back({QuillionGeometryFault::Kind::overlaps, from.name,
                                  whereItIs(from.item), from.area.toAlignedRect(),
                                  area.toAlignedRect(),
                                  QStringLiteral("its own popover ") + whereItIs(popup)});
        }
    }
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const auto& a = controls[i];
            const auto& b = controls[j];
            if (a.layer != b.layer || contains(a.item, b.item) || contains(b.item, a.item))
                continue;
            const QRectF both = a.shown.intersected(b.shown);
            if (both.width() > kGeometrySlack && both.height() > kGeometrySlack)
                faults.push_back({QuillionGeometryFault::Kind::overlaps, a.name, whereItIs(a.item),
                                  a.area.toAlignedRect(), b.area.toAlignedRect(),
                                  b.name + QStringLiteral(" in ") + whereItIs(b.item)});
        }
    collectMisalignedItems(window, faults);
    collectScrollBarsOverEdges(window, faults);
    collectOverlappingMenuTexts(window, faults);
    collectTextsOverControls(window, controls, faults);
    collectItemsLeavingRows(window, faults);
    return faults;
}

std::string QuillionSnapshot::describe(const std::vector<QuillionGeometryFault>& faults) {
    std::string text;
    for (const auto& fault : faults) {
        const auto rect = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                   std::to_string(r.width()) + "x" + std::to_string(r.height());
        };
        text += "\"" + fault.what.toStdString() + "\" in " + fault.where.toStdString() + " at " +
                rect(fault.area);
        switch (fault.kind) {
            case QuillionGeometryFault::Kind::cutOff:
                text += " is cut off: only " + rect(fault.shown) + " shows\n";
                break;
            case QuillionGeometryFault::Kind::overlaps:
                text +=
                    " overlaps " + fault.other.toStdString() + " at " + rect(fault.shown) + "\n";
                break;
            case QuillionGeometryFault::Kind::misaligned:
                text += " is out of line with its menu: " + fault.other.toStdString() + "\n";
                break;
            case QuillionGeometryFault::Kind::crossesEdge:
                text += " lies across the edge of " + fault.other.toStdString() + " at " +
                        rect(fault.shown) + "\n";
                break;
            case QuillionGeometryFault::Kind::textOverText:
            case QuillionGeometryFault::Kind::textOverControl:
                text += " is drawn over " + fault.other.toStdString() + " at " + rect(fault.shown) +
                        "\n";
                break;
            case QuillionGeometryFault::Kind::leavesRow:
                text += " reaches outside " + fault.other.toStdString() + " at " +
                        rect(fault.shown) + "\n";
                break;
        }
    }
    return text;
}

std::vector<QuillionFocusFault> QuillionSnapshot::focusFaults(QQuickWindow& window) {
    const QRectF bounds(QPointF(0, 0), QSizeF(window.size()));
    const QQuickItem* top = topModalLayer(window);
    std::vector<QQuickItem*> found;
    collectTabStops(window.contentItem(), top, bounds, found);
    std::vector<QPointer<QQuickItem>> stops(found.begin(), found.end());
    const QPointer<QQuickItem> before = window.activeFocusItem();
    // Where the focus rests between controls: an item that draws nothing, in the same layer.
    auto* rest =
        new QQuickItem(top != nullptr ? const_cast<QQuickItem*>(top) : window.contentItem());
    std::vector<QuillionFocusFault> faults;
    for (const QPointer<QQuickItem>& control : stops) {
        if (control == nullptr || !control->isVisible())
            continue;
        // Unfocused, focused as Tab focuses, and unfocused again where focusing scrolled it into
        // view.
        QImage unfocused = grabFocused(window, rest, Qt::OtherFocusReason);
        const QRectF was = control->mapRectToScene(control->boundingRect());
        const QImage focused = grabFocused(window, control, Qt::TabFocusReason);
        const QQuickItem* holder = window.activeFocusItem();
        // A control that passes the focus on to something outside it is not a stop of its own.
        if (holder == nullptr || !contains(control, holder))
            continue;
        const QRectF area = control->mapRectToScene(control->boundingRect());
        if (area != was)
            unfocused = grabFocused(window, rest, Qt::OtherFocusReason);
        const QRect around = area.toAlignedRect()
                                 .adjusted(-kFocusMargin, -kFocusMargin, kFocusMargin, kFocusMargin)
                                 .intersected(QRect(QPoint(0, 0), focused.size()));
        if (focused.size() != unfocused.size() || around.isEmpty())
            continue;
        const auto strongest = strongestChange(focused, unfocused, around);
        if (strongest && std::get<0>(*strongest) + 0.005 >= kFocusContrast)
            continue;
        QuillionFocusFault fault{
            controlName(control), whereItIs(control), area.toAlignedRect(), 1, {}, {}};
        if (strongest) {
            fault.ratio = std::get<0>(*strongest);
            fault.focused = QColor(std::get<1>(*strongest));
            fault.unfocused = QColor(std::get<2>(*strongest));
        }
        faults.push_back(std::move(fault));
    }
    // The focus back where it was: a focus scope would give it to the control focused last
    // inside it, so the resting item takes it there and goes, which leaves it to the scope.
    if (before != nullptr) {
        rest->setParentItem(before);
        rest->forceActiveFocus(Qt::OtherFocusReason);
    }
    delete rest;
    if (before != nullptr && !before->hasActiveFocus())
        before->forceActiveFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    return faults;
}

std::string QuillionSnapshot::describe(const std::vector<QuillionFocusFault>& faults) {
    std::string text;
    for (const auto& fault : faults) {
        char line[160];
        if (fault.ratio <= 1)
            std::snprintf(line, sizeof line, "no focus indicator at %d,%d %dx%d: ", fault.area.x(),
                          fault.area.y(), fault.area.width(), fault.area.height());
        else
            std::snprintf(line, sizeof line,
                          "focus indicator at %.2f:1 (needs %.1f:1) %s over %s at %d,%d %dx%d: ",
                          fault.ratio, kFocusContrast, fault.focused.name().toUtf8().constData(),
                          fault.unfocused.name().toUtf8().constData(), fault.area.x(),
                          fault.area.y(), fault.area.width(), fault.area.height());
        text += line;
        text += "\"" + fault.what.toStdString() + "\" in " + fault.where.toStdString() + "\n";
    }
    return text;
}

std::optional<fs::path> QuillionSnapshot::requestedDirectory() {
    return snapshotSwitchesNow().requestedDirectory;
}

std::optional<std::vector<std::string>> QuillionSnapshot::onlyFilter() {
    return snapshotSwitchesNow().onlyFilter;
}

bool QuillionSnapshot::wants(std::string_view name) {
    return QuillionSnapshotSwitches::wants(snapshotSwitchesNow().onlyFilter, name);
}

bool QuillionSnapshot::render(QQmlEngine& engine, const QUrl& view, QSizeF size,
                              const fs::path& destination, ColorScheme scheme,
                              const std::optional<QString>& title, double settle) {
    return renderIn(engine, view, size, destination, scheme, title, settle,
                    std::string(QuillionTheme::defaultID));
}

bool QuillionSnapshot::renderIn(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                const fs::path& destination, ColorScheme scheme,
                                const std::optional<QString>& title, double settle,
                                const std::string& themeID) {
    const auto switches = snapshotSwitchesNow();
    if (!QuillionSnapshotSwitches::wants(switches.onlyFilter, destination.stem().string()))
        return false;

    auto environment = std::make_unique<QuillionEnvironment>();
    environment->setThemeID(QString::fromStdString(themeID));
    environment->setDark(scheme == ColorScheme::dark);

    QQmlComponent component(&engine, view);
    if (component.isError()) {
        std::fprintf(stderr, "snapshot %s: %s\n", destination.filename().c_str(),
                     component.errorString().toLocal8Bit().constData());
        return false;
    }
    QQuickWindow window;
    const QSize pixels = size.toSize();
    window.resize(pixels);
    window.setColor(environment->windowBackground());
    window.setTitle(title.value_or(QString()));
    // Out of the way: behind other windows, never taking the pointer.
    window.setFlags(window.flags() | Qt::WindowTransparentForInput | Qt::WindowStaysOnBottomHint);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        window.setPosition(frame.left() + kSnapshotScreenInset,
                           frame.bottom() - kSnapshotScreenInset - pixels.height());
    }
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("environment"), QVariant::fromValue(environment.get())}},
        engine.rootContext()));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (item == nullptr)
        return false;
    item->setParentItem(window.contentItem());
    item->setSize(size);

    if (switches.active) {
        window.show();
        window.requestActivate();
    } else {
        window.showNormal();
    }
    item->polish();
    runSnapshotEventLoop(static_cast<int>(settle * 1000));
    waitForStillness(item);
    item->polish();
    runSnapshotEventLoop(kSnapshotTail);

    const QImage image = window.grabWindow();
    if (std::getenv(QuillionSnapshotSwitches::debugVariable) != nullptr) {
        const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        std::fprintf(stderr, "snapshot %s: active=%s windowserver=false\n",
                     destination.filename().c_str(), active ? "true" : "false");
    }
    // The view goes while the window still draws: the frame after it frees the scene graph's
    // textures of its images, which a hidden window would keep to the end of the program.
    root.reset();
    window.grabWindow();
    window.hide();
    if (image.isNull())
        return false;
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error)
        return false;
    return image.save(QString::fromStdString(destination.string()), "PNG");
}

void QuillionSnapshot::renderBoth(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                  const std::string& name, const fs::path& folder,
                                  const std::optional<QString>& title) {
    render(engine, view, size, folder / (name + "-light.png"), ColorScheme::light, title,
           kSnapshotSettle);
    render(engine, view, size, folder / (name + "-dark.png"), ColorScheme::dark, title,
           kSnapshotSettle);
}

void QuillionSnapshot::renderThemed(QQmlEngine& engine, const QUrl& view, QSizeF size,
                                    const std::string& name, const std::string& themeID,
                                    const fs::path& folder, const std::optional<QString>& title) {
    const QuillionTheme& theme = QuillionTheme::named(themeID);
    QuillionTheme::setCurrent(theme);
    renderIn(engine, view, size, folder / (name + ".png"),
             theme.light() ? ColorScheme::light : ColorScheme::dark, title, kSnapshotSettle,
             theme.id());
    QuillionTheme::setCurrent(QuillionThemeStore::shared().theme());
}

void QuillionSnapshot::finish() {
    QCoreApplication::quit();
}

}  // namespace tidewick
