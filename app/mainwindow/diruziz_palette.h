#pragma once
// The named colours of the application's look: the brand colours and the themed fills that the
// main window and the other windows and panels draw with. Colours that follow the appearance
// are resolved against the view environment that draws them.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <string_view>

#include "design/colour.h"

namespace tidewick::app {

// sRGB (224, 68, 42) in every appearance.
Color brandDeep();
// The theme's accent, else `brandDeep`.
Color brandTint(std::string_view themeID, bool dark);
// Window and board background: the theme's background, else a warm paper tone.
Color paperFill(std::string_view themeID, bool dark);
// Card fill: the theme's surface, else white or a dark warm grey.
Color surfaceFill(std::string_view themeID, bool dark);
// The strip under the transfers ("Clear Finished"): the default theme's warm grey, or the
// theme's own surface, nearly opaque over the cards that scroll under it.
Color transferBarFill(std::string_view themeID, bool dark);
// Thin separator lines, stronger with increased contrast.
Color hairline(bool dark, bool highContrast);
// What a sheet lays over the window behind it, and the sheet's edge: together they keep the
// sheet at 3:1 against what surrounds it (non-text contrast). In light the dimming sets the
// sheet's fill apart; in dark, where dimming cannot, a light edge does.
Color scrim(bool dark);
Color sheetEdge(bool dark, bool highContrast);

// The colours above for QML, by the appearance's values. Views call them through the QML
// singleton DiruzizPalette, which reads those values from a view environment in the binding
// itself: a C++ call reading them from the environment would leave the binding on the colours
// of the appearance it first saw.
class DiruzizColours : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor brandDeep READ brandDeepColor CONSTANT)

public:
    QColor brandDeepColor() const;
    Q_INVOKABLE QColor brandTint(const QString& themeID, bool dark) const;
    Q_INVOKABLE QColor paperFill(const QString& themeID, bool dark) const;
    Q_INVOKABLE QColor surfaceFill(const QString& themeID, bool dark) const;
    Q_INVOKABLE QColor transferBarFill(const QString& themeID, bool dark) const;
    Q_INVOKABLE QColor hairline(bool dark, bool highContrast) const;
    Q_INVOKABLE QColor scrim(bool dark) const;
    Q_INVOKABLE QColor sheetEdge(bool dark, bool highContrast) const;
};

}  // namespace tidewick::app
