#pragma once
// The maker's web addresses: the home page, support, terms and privacy, and each product's
// documentation, guides and product page. Every address is the maker's web base address (a build
// setting) followed by a fixed path; per-product paths end in the product's slug.

#include <QString>
#include <QUrl>

namespace tidewick::app {

namespace QuillionLinks {

// The build setting; an address that does not parse as an absolute https address gives an
// empty QUrl here, and every link built on it is empty too (no links are offered then).
QUrl base();
QUrl website();
QUrl support();
QUrl terms();
QUrl privacy();
QUrl docs(const QString& product, const QUrl& base = QuillionLinks::base());
QUrl guides(const QString& product, const QUrl& base = QuillionLinks::base());
QUrl appPage(const QString& product, const QUrl& base = QuillionLinks::base());

// Lower-cased, then only the characters (grapheme clusters) that are letters, numbers or "-";
// "quillion" when nothing is left.
QString slug(const QString& text);

// `text` as a base address: absolute, https, with a host and ending in "/"; else empty.
QUrl parseBase(const QString& text);
// The base followed by `path`; empty when the base is.
QUrl below(const QUrl& base, const QString& path);

}  // namespace QuillionLinks

// The product the maker's shared code speaks for (identifier and name), registered once at
// start-up; later registrations are ignored so the links stay fixed for the process.
struct MakerProduct {
    QString identifier;
    QString name;
    static void registerOnce(const QString& identifier, const QString& name);
    static MakerProduct registered();
};

}  // namespace tidewick::app
