#pragma once
// The application's own colours: the brand colour and the accent pair that every window's
// content is given, so controls draw in the brand's coral rather than the design system's
// default accent.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include "design/accents.h"

namespace tidewick::app {

// The brand colour, also the accent pair's deep tone.
inline const QColor brandColor = QColor::fromRgb(224, 68, 42);

// Light tone sRGB (255, 154, 107), deep tone sRGB (224, 68, 42).
const QuillionAccent& brandAccent();

class Brand : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor color READ color CONSTANT)
    Q_PROPERTY(QColor accentLight READ accentLight CONSTANT)
    Q_PROPERTY(QColor accentDark READ accentDark CONSTANT)

public:
    QColor color() const { return brandColor; }
    QColor accentLight() const;
    QColor accentDark() const;
};

}  // namespace tidewick::app
