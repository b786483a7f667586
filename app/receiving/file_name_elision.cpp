#include "app/receiving/file_name_elision.h"

#include <QFontMetricsF>

#include <algorithm>

namespace tidewick::app {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");
// How much of the stem's end outlasts its start: enough for a counter and its separator.
constexpr qsizetype kKeptStemEnd = 6;

}  // namespace

QString elideFileName(const QString& name, const std::function<double(const QString&)>& measure,
                      double width) {
    if (measure(name) <= width)
        return name;
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const auto fits = [&](qsizetype head, qsizetype tail) {
        return measure(stem.left(head) + kEllipsis + stem.right(tail) + extension) <= width;
    };
    if (!fits(0, 0)) {
        // Not even the extension: the name's start, cut at its end.
        QString cut = name;
        while (!cut.isEmpty() && measure(cut + kEllipsis) > width)
            cut.chop(1);
        return cut.isEmpty() ? QString() : cut + kEllipsis;
    }
    // The stem's end first, up to the share it keeps; then the start; then more of the end.
    qsizetype tail = 0;
    while (tail < std::min(kKeptStemEnd, stem.size() - 1) && fits(0, tail + 1))
        ++tail;
    qsizetype head = 0;
    while (head + tail < stem.size() - 1 && fits(head + 1, tail))
        ++head;
    while (head + tail < stem.size() - 1 && fits(head, tail + 1))
        ++tail;
    return stem.left(head) + kEllipsis + stem.right(tail) + extension;
}

QString FileNameElision::elided(const QString& name, const QFont& font, double width) const {
    const QFontMetricsF metrics(font);
    return elideFileName(
        name, [&](const QString& text) { return metrics.horizontalAdvance(text); }, width);
}

}  // namespace tidewick::app
