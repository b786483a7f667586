#pragma once
// Small rules of the link sheets that the views read: the page background and the code area's
// state for a phase.

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tidewick::app {

// The application's page background: sRGB 29, 27, 25 in a dark appearance, 251, 247, 242 in a
// light one.
QColor linkPageBackground(bool dark);

// What the code area shows: "code", "expired", "starting", "noNetwork" or "failed".
QString linkCodeAreaState(const QString& phase, bool isExpired);

// The name a folder is shown by: its last component.
QString linkFolderName(const QString& path);

class LinkSheetRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QColor pageBackground(bool dark) const { return linkPageBackground(dark); }
    Q_INVOKABLE QString codeAreaState(const QString& phase, bool isExpired) const {
        return linkCodeAreaState(phase, isExpired);
    }
    Q_INVOKABLE QString folderName(const QString& path) const { return linkFolderName(path); }
};

}  // namespace tidewick::app
