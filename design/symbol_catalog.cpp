/*
 * Maps symbol names to stacks of SVG layers and paints them in one or two colours. The name table
 * is built once and serves the static lookups, while a `SymbolCatalog` object adds the folder in
 * which the icon theme was found. `render` resolves each layer to a file, tints it on its own
 * image and then lays it over, or cuts it out of, what the earlier layers left, so the order
 * within a stack matters. `SymbolImage` is the Qt Quick item on top: its setters emit `changed`,
 * which schedules a repaint through the shared catalog.
 */
#include "design/symbol_catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPainter>
#include <QQuickWindow>
#include <QSet>
#include <QSvgRenderer>
#include <QtGlobal>

namespace tidewick {
namespace {

using Tone = SymbolLayer::Tone;

const QString kTheme = QStringLiteral("Adwaita");

// The part before the colon tells `file` where to look; the rest is a path below the theme's
// folder without its ending, so "actions/go-down" becomes actions/go-down-symbolic.svg there.
SymbolLayer theme(const char* icon) {
    return {QStringLiteral("adwaita:") + QLatin1String(icon)};
}
// Resolved by `file` to a compiled-in resource, so these layers do not depend on the installed
// theme: "laptop" becomes :/tidewick/symbols/laptop.svg.
SymbolLayer bundled(const char* file) {
    return {QStringLiteral("bundled:") + QLatin1String(file)};
}
// A glyph inside a ring or on a disc, in the middle `share` of the square.
SymbolLayer inner(SymbolLayer layer, double share, SymbolLayer::Paint paint) {
    // The frame is in fractions of the symbol's square: a share of 0.5 leaves a margin of 0.25 on
    // each side, giving the frame (0.25, 0.25, 0.5, 0.5).
    const double margin = (1 - share) / 2;
    layer.frame = QRectF(margin, margin, share, share);
    layer.paint = paint;
    return layer;
}
// The ".circle.fill" shape: the glyph cut out of a disc, or drawn on it with a palette.
std::vector<SymbolLayer> onDisc(SymbolLayer glyph, double share) {
    // The disc must come first, as a glyph can only be cut out of what is already painted. Its
    // secondary tone gives it the second colour when there is one, and the glyph on it then keeps
    // the main colour.
    SymbolLayer disc = bundled("circle-fill");
    disc.tone = Tone::secondary;
    return {disc, inner(std::move(glyph), share, SymbolLayer::Paint::glyph)};
}
// With `over` the glyph is painted on top whether or not a second colour is given; it never cuts
// into the ring.
std::vector<SymbolLayer> inRing(SymbolLayer glyph, double share) {
    return {bundled("circle"), inner(std::move(glyph), share, SymbolLayer::Paint::over)};
}

using Table = QMap<QString, std::vector<SymbolLayer>>;

// Symbol names are the platform's own; "bundled" marks what the theme has no icon for.
Table makeTable() {
    Table t;
    // Covers the symbols made of a single layer. Assigning through the key means that a name
    // entered twice would silently keep the later entry.
    const auto one = [&t](const char* name, SymbolLayer layer) {
        t[QLatin1String(name)] = {layer};
    };
    // Devices and platforms.
    one("laptopcomputer", bundled("laptop"));
    one("desktopcomputer", theme("devices/computer"));
    one("pc", bundled("pc"));
    one("display", theme("devices/video-display"));
    one("macwindow", bundled("window"));
    one("menubar.rectangle", bundled("menubar"));
    one("iphone", theme("devices/phone-apple-iphone"));
    one("smartphone", theme("devices/phone"));
    one("candybarphone", theme("devices/phone-old"));
    one("ipad", bundled("ipad"));
    one("ipad.landscape", theme("devices/computer-apple-ipad"));
    one("globe", bundled("globe"));
    one("terminal", theme("legacy/utilities-terminal"));
    one("server.rack", bundled("server-rack"));
    one("car", theme("categories/emoji-travel"));
    one("eyeglasses", bundled("eyeglasses"));
    // Networks and radios.
    one("wifi", theme("devices/network-wireless"));
    one("wifi.slash", theme("status/network-wireless-disabled"));
    one("network", theme("devices/network-wired"));
    one("cable.connector", bundled("cable-connector"));
    one("antenna.radiowaves.left.and.right", theme("devices/network-cellular"));
    one("dot.radiowaves.left.and.right", bundled("dot-radiowaves-left-right"));
    one("dot.radiowaves.up.forward", bundled("dot-radiowaves-up-forward"));
    one("wave.3.right", bundled("wave-3-right"));
    one("point.3.connected.trianglepath.dotted", theme("emblems/emblem-shared"));
    one("qrcode", bundled("qrcode"));
    one("qrcode.viewfinder", bundled("qrcode-viewfinder"));
    // Arrows and actions.
    one("arrow.up", bundled("arrow-up"));
    one("arrow.down", bundled("arrow-down"));
    t[QStringLiteral("arrow.up.circle")] = inRing(bundled("glyph-arrow-up"), 0.5);
    t[QStringLiteral("arrow.down.circle")] = inRing(bundled("glyph-arrow-down"), 0.5);
    t[QStringLiteral("arrow.up.circle.fill")] = onDisc(bundled("glyph-arrow-up"), 0.56);
    t[QStringLiteral("arrow.down.circle.fill")] = onDisc(bundled("glyph-arrow-down"), 0.56);
    t[QStringLiteral("arrow.up.arrow.down.circle")] =
        inRing(theme("actions/mail-send-receive"), 0.56);
    one("arrow.clockwise", theme("actions/view-refresh"));
    t[QStringLiteral("arrow.clockwise.circle.fill")] = onDisc(theme("actions/view-refresh"), 0.6);
    one("arrow.down.app", bundled("arrow-down-app"));
    one("arrow.down.doc", bundled("arrow-down-doc"));
    one("arrow.up.left.and.arrow.down.right", theme("actions/view-fullscreen"));
    one("square.and.arrow.up", theme("actions/send-to"));
    one("chevron.down", theme("actions/go-down"));
    one("chevron.right", theme("actions/go-next"));
    one("plus", theme("actions/list-add"));
    one("minus", theme("actions/list-remove"));
    one("pencil", theme("actions/document-edit"));
    one("paperplane", bundled("paperplane"));
    one("paperplane.fill", bundled("paperplane-fill"));
    one("tray", bundled("tray"));
    one("tray.and.arrow.down", bundled("tray-arrow-down"));
    one("tray.and.arrow.down.fill", bundled("tray-arrow-down-fill"));
    one("gearshape", theme("emblems/emblem-system"));
    one("person.2", theme("legacy/system-users"));
    one("eye", theme("actions/view-reveal"));
    one("eye.slash", theme("actions/view-conceal"));
    one("dice", bundled("dice"));
    one("rectangle.dashed", bundled("rectangle-dashed"));
    one("record.circle", theme("ui/radio-checked"));
    one("video", theme("devices/camera-video"));
    one("waveform", bundled("waveform"));
    one("sparkles", bundled("sparkles"));
    one("bolt.fill", bundled("bolt-fill"));
    // Files and contents.
    one("doc", theme("mimetypes/text-x-generic"));
    one("doc.text", theme("mimetypes/x-office-document"));
    one("doc.on.doc", theme("actions/edit-copy"));
    one("folder", theme("places/folder"));
    one("photo", theme("mimetypes/image-x-generic"));
    one("film", bundled("film"));
    one("shippingbox", theme("mimetypes/package-x-generic"));
    one("text.alignleft", theme("actions/format-justify-left"));
    one("text.bubble", bundled("text-bubble"));
    one("link", bundled("link"));
    one("mappin.and.ellipse", theme("actions/mark-location"));
    one("phone", theme("actions/call-start"));
    one("clock", theme("categories/emoji-recent"));
    one("lightbulb", theme("categories/emoji-objects"));
    one("ferry", bundled("ferry"));
    one("ferry.fill", bundled("ferry-fill"));
    // States and marks.
    one("checkmark", theme("actions/object-select"));
    one("checkmark.circle", theme("actions/selection-mode"));
    t[QStringLiteral("checkmark.circle.fill")] = onDisc(bundled("glyph-check"), 0.56);
    // Built by hand in the way of `onDisc`, since the shape behind the check is a seal and not the
    // disc.
    SymbolLayer seal = bundled("seal");
    seal.tone = Tone::secondary;
    t[QStringLiteral("checkmark.seal.fill")] = {
        seal, inner(bundled("glyph-check"), 0.5, SymbolLayer::Paint::glyph)};
    one("xmark", theme("actions/process-stop"));
    one("xmark.circle", theme("actions/edit-delete"));
    t[QStringLiteral("xmark.circle.fill")] = onDisc(bundled("glyph-xmark"), 0.46);
    one("minus.circle", theme("ui/radio-mixed"));
    t[QStringLiteral("ellipsis.circle")] = inRing(theme("actions/view-more-horizontal"), 0.6);
    t[QStringLiteral("magnifyingglass.circle.fill")] = onDisc(theme("actions/system-search"), 0.56);
    one("info.circle", theme("actions/help-about"));
    t[QStringLiteral("questionmark.circle")] = inRing(bundled("glyph-questionmark"), 0.56);
    one("exclamationmark.triangle", bundled("exclamationmark-triangle"));
    one("exclamationmark.triangle.fill", theme("status/dialog-warning"));
    one("star.fill", theme("status/starred"));
    one("circle", bundled("circle"));
    one("circle.dashed", bundled("circle-dashed"));
    one("circle.dotted", bundled("circle-dotted"));
    // The bell in the lower left, the badge in the upper right corner.
    SymbolLayer bell = theme("legacy/preferences-system-notifications");
    bell.frame = QRectF(0, 0.125, 0.875, 0.875);
    // Gap and badge share the centre (0.78, 0.22): 0.56 + 0.44 / 2 and 0.64 + 0.28 / 2 are both
    // 0.78. Their radii are 0.22 and 0.14, which leaves a clear band 0.08 wide around the badge.
    // Move or resize one and the other has to follow.
    SymbolLayer gap = bundled("circle-fill");
    gap.frame = QRectF(0.56, 0, 0.44, 0.44);
    gap.paint = SymbolLayer::Paint::gap;
    SymbolLayer badge = bundled("circle-fill");
    badge.frame = QRectF(0.64, 0.08, 0.28, 0.28);
    badge.tone = Tone::secondary;
    // The gap has to lie between the two: after the bell so that it cuts into it, and before the
    // badge so that it does not erase it.
    t[QStringLiteral("bell.badge")] = {bell, gap, badge};
    return t;
}

// Built on the first call and constant from then on, so references and iterators into it stay
// valid while the program runs.
const Table& table() {
    static const Table t = makeTable();
    return t;
}

// The layer's artwork alone, in `color`, placed in an image of the symbol's size.
QImage layerImage(const QString& file, QSize pixels, const QRectF& frame, const QColor& color) {
    // A file that is missing or is not valid SVG ends here as a null image, which `render` takes
    // as a failure of the whole symbol.
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales the fractional frame to pixels: in a 32 by 32 image, the frame (0.25, 0.25, 0.5, 0.5)
    // becomes a 16 by 16 square at (8, 8).
    renderer.render(&painter,
                    QRectF(frame.x() * pixels.width(), frame.y() * pixels.height(),
                           frame.width() * pixels.width(), frame.height() * pixels.height()));
    // SourceIn keeps only the alpha of the artwork and replaces its colours, so the SVG's own
    // colours do not matter and the untouched background stays transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

}  // namespace

// The folders are looked up once, on first use; a later change of the environment has no effect on
// this instance.
const SymbolCatalog& SymbolCatalog::shared() {
    static const SymbolCatalog catalog(dataFoldersFromEnvironment());
    return catalog;
}

QStringList SymbolCatalog::dataFoldersFromEnvironment() {
    const QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    QStringList folders = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Reached when the variable is unset, empty or holds nothing but colons, since empty parts are
    // skipped above.
    if (folders.isEmpty())
        folders = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return folders;
}

SymbolCatalog::SymbolCatalog(const QStringList& dataFolders) {
    // The first folder that holds the theme wins and the search stops; icons are not gathered from
    // several folders. With /usr/share the candidate is /usr/share/icons/Adwaita/scalable. If none
    // fits, `themeFolder_` stays empty, and only symbols made wholly of bundled layers can be
    // drawn.
    for (const QString& folder : dataFolders) {
        const QString candidate =
            QDir(folder).filePath(QStringLiteral("icons/") + kTheme + QStringLiteral("/scalable"));
        if (QFileInfo(candidate).isDir()) {
            themeFolder_ = candidate;
            return;
        }
    }
    qWarning("the %s icon theme is not installed in %s: its symbols are left empty",
             qPrintable(kTheme), qPrintable(dataFolders.join(QLatin1Char(':'))));
}

// In ascending order, as QMap keeps its keys sorted.
QStringList SymbolCatalog::names() {
    return table().keys();
}

bool SymbolCatalog::contains(const QString& name) {
    return table().contains(name);
}

// An unknown name gives an empty list.
std::vector<SymbolLayer> SymbolCatalog::layers(const QString& name) {
    return table().value(name);
}

// Only builds the path; whether the file exists shows when `layerImage` loads it. An empty result
// means a theme layer without a theme folder.
QString SymbolCatalog::file(const SymbolLayer& layer) const {
    const qsizetype colon = layer.source.indexOf(QLatin1Char(':'));
    const QString kind = layer.source.left(colon);
    const QString rest = layer.source.mid(colon + 1);
    if (kind == QLatin1String("bundled"))
        return QStringLiteral(":/tidewick/symbols/") + rest + QStringLiteral(".svg");
    if (themeFolder_.isEmpty())
        return {};
    return themeFolder_ + QLatin1Char('/') + rest + QStringLiteral("-symbolic.svg");
}

// Gives a null image for an unknown name, an empty size or a layer that cannot be drawn, and
// otherwise an image of exactly `pixels`.
QImage SymbolCatalog::render(const QString& name, QSize pixels, const QColor& color,
                             const std::optional<QColor>& secondary) const {
    const auto found = table().constFind(name);
    if (found == table().cend() || pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const SymbolLayer& layer : *found) {
        const bool secondTone = secondary.has_value() && layer.tone == Tone::secondary;
        const QString path = file(layer);
        // One layer without a file drops the whole symbol; a disc without its glyph would read as
        // a different symbol.
        if (path.isEmpty())
            return {};
        const QImage drawn = layerImage(path, pixels, layer.frame, secondTone ? *secondary : color);
        if (drawn.isNull())
            return {};
        // A `gap` cuts in either case, a `glyph` only when there is no second colour: disc and
        // glyph would then have the same colour and the glyph would vanish. DestinationOut looks
        // at the alpha of the drawn layer, not at its hue.
        const bool cuts = layer.paint == SymbolLayer::Paint::gap ||
                          (layer.paint == SymbolLayer::Paint::glyph && !secondary.has_value());
        painter.setCompositionMode(cuts ? QPainter::CompositionMode_DestinationOut
                                        : QPainter::CompositionMode_SourceOver);
        // The layer's image already has the full size with its frame applied, so it goes at the
        // origin.
        painter.drawImage(0, 0, drawn);
    }
    return image;
}

// The setters only emit `changed`; this connection is what turns that into a repaint.
SymbolImage::SymbolImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &SymbolImage::changed, this, [this] { update(); });
}

void SymbolImage::setName(const QString& value) {
    // Setting the same value again neither signals nor repaints.
    if (value == name_)
        return;
    name_ = value;
    // Once per name, for whoever mistyped it.
    static QSet<QString> unknown;
    // The set is shared by all items, so ten items with the same wrong name give one warning. An
    // empty name gives none, and an unknown one is still stored and simply draws nothing.
    if (!name_.isEmpty() && !SymbolCatalog::contains(name_) && !unknown.contains(name_)) {
        unknown.insert(name_);
        qWarning("no symbol named \"%s\"", qPrintable(name_));
    }
    emit changed();
}

void SymbolImage::setColor(const QColor& value) {
    if (value == color_)
        return;
    color_ = value;
    emit changed();
}

void SymbolImage::setSecondaryColor(const QColor& value) {
    if (value == secondaryColor_)
        return;
    secondaryColor_ = value;
    emit changed();
}

void SymbolImage::paint(QPainter* painter) {
    // Renders in device pixels to stay sharp: an item of 16 by 16 at a ratio of 2 gets a 32 by 32
    // image, which is drawn back into the 16 by 16 bounds. Without a window the ratio is 1.
    const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (size() * ratio).toSize();
    // A fully transparent second colour counts as none, which switches `render` from drawing
    // glyphs on their disc to cutting them out.
    const std::optional<QColor> secondary =
        secondaryColor_.alpha() > 0 ? std::optional<QColor>(secondaryColor_) : std::nullopt;
    const QImage image = SymbolCatalog::shared().render(name_, pixels, color_, secondary);
    if (!image.isNull())
        painter->drawImage(boundingRect(), image);
}

}  // namespace tidewick
