#pragma once
// File names shortened to a width so that names alike stay told apart: the end of the name
// before its extension (where "photo-017" and "photo-018" differ) and the extension are kept,
// the start gives way first.

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>

#include <functional>

namespace tidewick::app {

// `name` as it fits in `width` as `measure` measures text: whole, else a short start, "…", the
// end of the stem and the extension; the stem's end keeps at least six characters while the
// start shrinks; without room even for "…" and the extension, the name cut at its end.
QString elideFileName(const QString& name, const std::function<double(const QString&)>& measure,
                      double width);

class FileNameElision : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // As drawn in `font`.
    Q_INVOKABLE QString elided(const QString& name, const QFont& font, double width) const;
};

}  // namespace tidewick::app
