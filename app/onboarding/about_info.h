#pragma once
// What the about window reads of the application's information dictionary (a JSON resource
// made at configure time, with the keys and value types of a bundle's): the version line and
// the copyright text.

#include <QtQml/qqmlregistration.h>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace tidewick::app {

// The value under `key` when it is a text; nothing for a missing key or any other kind.
std::optional<QString> infoPlistString(const QJsonObject& info, const QString& key);
// "Version <short>" (short "1.0" when absent), with " (<build>)" when the build is there and
// differs from the short version.
QString versionLine(const QJsonObject& info);
// The application's own dictionary (empty when the resource is missing).
QJsonObject applicationInfo();

class AboutInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(bool hasCopyright READ hasCopyright CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)

public:
    explicit AboutInfo(QObject* parent = nullptr) : QObject(parent) {}
    QString versionLine() const { return app::versionLine(applicationInfo()); }
    bool hasCopyright() const { return copyrightText().has_value(); }
    QString copyright() const { return copyrightText().value_or(QString()); }

private:
    static std::optional<QString> copyrightText() {
        return infoPlistString(applicationInfo(), QStringLiteral("NSHumanReadableCopyright"));
    }
};

}  // namespace tidewick::app
