#pragma once
// The named colours of the application's look: the brand colours and the themed fills that the
// main window and the other windows and panels draw with. Colours that follow the appearance
// are resolved against the view environment that draws them.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include <string_view>

#include "design/colour.h"
#include "design/environment.h"

namespace tidewick::app {

// sRGB (224, 68, 42) in every appearance.
Color brandDeep();
// The theme's accent, else `brandDeep`.
Color brandTint(std::string_view themeID, bool dark);
// Window and board background: the theme's background, else a warm paper tone.
Color paperFill(std::string_view themeID, bool dark);
// Card fill: the theme's surface, else white or a dark warm grey.
Color surfaceFill(std::string_view themeID, bool dark);
// Thin separator lines, stronger with increased contrast.
Color hairline(bool dark, bool highContrast);

class DiruzizPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor brandDeep READ brandDeepColor CONSTANT)

public:
    QColor brandDeepColor() const;
    // A null environment reads as the light appearance of the default theme.
    Q_INVOKABLE QColor brandTint(const tidewick::QuillionEnvironment* environment) const;
    Q_INVOKABLE QColor paperFill(const tidewick::QuillionEnvironment* environment) const;
    Q_INVOKABLE QColor surfaceFill(const tidewick::QuillionEnvironment* environment) const;
    Q_INVOKABLE QColor hairline(const tidewick::QuillionEnvironment* environment) const;
};

}  // namespace tidewick::app
