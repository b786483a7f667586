/*
 * Turns type specs into QFont objects and line measurements, for C++ callers and for QML. The QML
 * methods take a style name, resolve it to a spec and pass that on with the scale. Fonts and
 * measurements both go through quillionFont, so a height is measured on the same font that the
 * spec and scale produce for drawing.
 */
#include "design/type_fonts.h"

#include <QFontMetricsF>

#include <cmath>

namespace tidewick {

namespace {

QFont::Weight quillionQtWeight(QuillionFontWeight weight) {
    switch (weight) {
        case QuillionFontWeight::regular:
            return QFont::Normal;
        case QuillionFontWeight::medium:
            return QFont::Medium;
        case QuillionFontWeight::semibold:
            return QFont::DemiBold;
        case QuillionFontWeight::bold:
            return QFont::Bold;
    }
    return QFont::Normal;
}

// An unknown name, or a known one in another letter case, gets the body style.
QuillionTypeSpec quillionStyleSpec(const QString& style, bool tabular) {
    const auto parsed = fromRaw<QuillionType::Style>(style.toStdString());
    return QuillionType::specFor(parsed.value_or(QuillionType::Style::body), tabular);
}

}  // namespace

// Qt takes only whole pixel sizes above 0: body's 13 at scale 1.25 is 16.25 and becomes 16, and a
// tiny scale still gives 1. The tracking stays fractional.
QFont quillionFont(const QuillionTypeSpec& spec, double scale) {
    // Named families, not the desktop's "monospace" alias: fontconfig may resolve that to a
    // face that does not declare itself fixed-pitch, and columns of digits then wobble.
    const bool mono = spec.design == QuillionFontDesign::monospaced;
    QFont font(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    font.setFixedPitch(mono);
    // Points of the scale are logical pixels, as on the desktop the values were drawn for.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(spec.size * scale))));
    font.setWeight(quillionQtWeight(spec.weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, spec.tracking * scale);
    return font;
}

double naturalLineHeight(const QuillionTypeSpec& spec, double scale) {
    const QFontMetricsF metrics(quillionFont(spec, scale));
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}

// `kern` repeats the letter spacing already set in the font, so applying both would space the
// letters twice.
QuillionTextAttributes textAttributes(const QuillionTypeSpec& spec, double scale) {
    return {quillionFont(spec, scale), spec.tracking * scale, spec.lineHeight * scale};
}

QFont QuillionFonts::font(const QString& style, bool tabular, double scale) const {
    return quillionFont(quillionStyleSpec(style, tabular), scale);
}

// In effect the larger of the natural and the scaled style height: for body's 18, a natural 16
// gains 2, while a natural 19 stays 19.
double QuillionFonts::lineHeight(const QString& style, double scale) const {
    const auto spec = quillionStyleSpec(style, false);
    const double natural = naturalLineHeight(spec, scale);
    return natural + spec.lineSpacing(natural, scale);
}

double QuillionFonts::lineSpacing(const QString& style, double scale) const {
    const auto spec = quillionStyleSpec(style, false);
    return spec.lineSpacing(naturalLineHeight(spec, scale), scale);
}

}  // namespace tidewick
