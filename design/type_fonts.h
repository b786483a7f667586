#pragma once
// Fonts of the type scale. The desktop's sans-serif family stands for the system font; the
// rounded design has no counterpart here and draws as the standard one. Qt 6.4 cannot switch
// OpenType features, so tabular digits come from the family itself (DejaVu's digits are all
// one width).

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>

#include "design/typography.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick {

QFont quillionFont(const QuillionTypeSpec& spec, double scale = 1);
// Ascent plus descent plus leading of the font, rounded up to a whole point.
double naturalLineHeight(const QuillionTypeSpec& spec, double scale = 1);

// What a text in this type style is given: its font, tracking and the spacing between lines.
struct QuillionTextAttributes {
    QFont font;
    double kern = 0;
    double lineHeight = 0;  // both the least and the most a line may take
};
QuillionTextAttributes textAttributes(const QuillionTypeSpec& spec, double scale = 1);

// The type scale for QML: `font: QuillionFonts.font("caption")`, and the line height and
// letter spacing that go with it.
class QuillionFonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static QuillionFonts* create(QQmlEngine*, QJSEngine*) { return new QuillionFonts; }

    Q_INVOKABLE QFont font(const QString& style, bool tabular = false, double scale = 1) const;
    // The font's natural line height plus the style's line spacing.
    Q_INVOKABLE double lineHeight(const QString& style, double scale = 1) const;
    Q_INVOKABLE double lineSpacing(const QString& style, double scale = 1) const;
};

}  // namespace tidewick
