#pragma once
// The one symbol catalogue: every symbol name the interface uses ("wifi", "iphone",
// "checkmark.circle.fill", …) mapped to artwork, and drawn in the colour a view asks for.
// The artwork is the symbolic SVGs of the Adwaita icon theme, found at run time under
// XDG_DATA_DIRS, and a few SVGs of our own (design/symbols/) for what the theme lacks.
// A symbol is one or more layers stacked in one square: "fill" variants cut their glyph out of
// a disc; with a secondary colour (palette rendering) the glyph is drawn in the primary colour
// on the disc in the secondary one.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tidewick {

struct SymbolLayer {
    enum class Tone { primary, secondary };
    // "adwaita:<context>/<icon>" (the theme's <icon>-symbolic.svg) or "bundled:<file>".
    QString source;
    // over: drawn; glyph: in one colour cut out of what lies below, with a palette drawn;
    // gap: always cut out (the space between a badge and its symbol).
    enum class Paint { over, glyph, gap };
    Tone tone = Tone::primary;
    Paint paint = Paint::over;
    // Where the layer lies, as fractions of the symbol's square.
    QRectF frame{0, 0, 1, 1};
};

class SymbolCatalog {
public:
    // The catalogue over the icon theme found in the folders of XDG_DATA_DIRS.
    static const SymbolCatalog& shared();
    // The folders of XDG_DATA_DIRS, or the XDG default when it is unset or empty.
    static QStringList dataFoldersFromEnvironment();
    // Warns once when none of `dataFolders` holds the icon theme.
    explicit SymbolCatalog(const QStringList& dataFolders);

    // Every symbol name of the table, sorted.
    static QStringList names();
    static bool contains(const QString& name);
    static std::vector<SymbolLayer> layers(const QString& name);

    // The theme's scalable folder, or empty when the theme is missing.
    const QString& themeFolder() const { return themeFolder_; }
    // The SVG file of a layer's source ("" when its theme is missing).
    QString file(const SymbolLayer& layer) const;

    // The symbol in a square of `pixels`, transparent around the artwork. Null for an unknown
    // name, a missing file or an empty size.
    QImage render(const QString& name, QSize pixels, const QColor& color,
                  const std::optional<QColor>& secondary = std::nullopt) const;

private:
    QString themeFolder_;
};

// What QuillionSymbol draws with: the symbol `name` filling the item, in `color`, with a palette
// when `secondaryColor` is not transparent; drawn at the window's pixel ratio. A painted item
// rather than an image from a provider: the software scene graph keeps the textures of provider
// images past their window.
class SymbolImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor WRITE setSecondaryColor NOTIFY changed)

public:
    explicit SymbolImage(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& value);
    QColor color() const { return color_; }
    void setColor(const QColor& value);
    QColor secondaryColor() const { return secondaryColor_; }
    void setSecondaryColor(const QColor& value);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    QString name_;
    QColor color_ = Qt::black;
    QColor secondaryColor_ = Qt::transparent;
};

}  // namespace tidewick
