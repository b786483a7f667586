/*
 * Builds the maker's web addresses from one checked base and keeps the process-wide product
 * registration. parseBase decides whether the base is usable, below appends a path to it, and an
 * empty base passes through below as an empty address. Per-product addresses add the result of
 * slug. The registration is guarded by a mutex, and the first caller wins.
 */
#include "app/onboarding/maker_links.h"

#include <QTextBoundaryFinder>

#include <mutex>

#ifndef TIDEWICK_MAKER_WEB_BASE
#define TIDEWICK_MAKER_WEB_BASE ""
#endif

namespace tidewick::app {

namespace QuillionLinks {

QUrl parseBase(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // The final slash is required because below joins plain text: without it a path would fuse
    // with the last segment. A query or fragment is refused because an appended path would land
    // inside it.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !text.endsWith(QLatin1Char('/')) || url.hasQuery() || url.hasFragment())
        return {};
    return url;
}

QUrl below(const QUrl& base, const QString& path) {
    if (base.isEmpty())
        return {};
    // The joined text is parsed anew, so the "#" in the guides path becomes a fragment.
    return QUrl(base.toString() + path);
}

QUrl base() {
    static const QUrl built = parseBase(QStringLiteral(TIDEWICK_MAKER_WEB_BASE));
    return built;
}

QUrl website() {
    return base();
}

QUrl support() {
    static const QUrl built = below(base(), QStringLiteral("support"));
    return built;
}

QUrl terms() {
    static const QUrl built = below(base(), QStringLiteral("terms"));
    return built;
}

QUrl privacy() {
    static const QUrl built = below(base(), QStringLiteral("privacy"));
    return built;
}

QUrl docs(const QString& product, const QUrl& base) {
    return below(base, QStringLiteral("docs/") + slug(product));
}

QUrl guides(const QString& product, const QUrl& base) {
    return below(base, QStringLiteral("guides#") + slug(product));
}

QUrl appPage(const QString& product, const QUrl& base) {
    return below(base, QStringLiteral("apps/") + slug(product));
}

// Works on whole grapheme clusters, so combining marks stay with their letter. Example: "Tide
// Wick-2!" is lowered to "tide wick-2!", loses the space and the "!", and becomes "tidewick-2".
QString slug(const QString& text) {
    const QString lower = text.toLower();
    QString kept;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    while (start < lower.size()) {
        graphemes.setPosition(start);
        qsizetype end = graphemes.toNextBoundary();
        // Guarantees progress: when no further boundary is reported, the rest is taken as one
        // cluster and the loop ends.
        if (end <= start)
            end = lower.size();
        const QString cluster = lower.mid(start, end - start);
        // The first code point decides for the cluster; going through UCS-4 keeps surrogate pairs
        // whole.
        const char32_t first = cluster.toUcs4().value(0);
        const auto category = QChar::category(first);
        // Relies on QChar declaring its letter categories next to each other, and likewise its
        // number categories below.
        const bool letter = category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other;
        const bool number = category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other;
        if (letter || number || cluster == QLatin1String("-"))
            kept += cluster;
        start = end;
    }
    return kept.isEmpty() ? QStringLiteral("quillion") : kept;
}

}  // namespace QuillionLinks

namespace {
std::mutex makerProductMutex;
bool makerProductSet = false;
MakerProduct& makerProductValue() {
    static MakerProduct product;
    return product;
}
}  // namespace

void MakerProduct::registerOnce(const QString& identifier, const QString& name) {
    std::lock_guard lock(makerProductMutex);
    // A separate flag, not a look at the strings, so even a registration with empty texts counts
    // as the first.
    if (makerProductSet)
        return;
    makerProductSet = true;
    makerProductValue() = {identifier, name};
}

// Returns a copy made under the lock. Before registration both fields are empty, and slug then
// falls back to "quillion".
MakerProduct MakerProduct::registered() {
    std::lock_guard lock(makerProductMutex);
    return makerProductValue();
}

}  // namespace tidewick::app
