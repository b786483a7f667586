#pragma once
// The QML modules the interface imports come from the system's Qt, one Debian package each.
// When one is missing, Qt says only `module "X" is not installed`; these rules name the package
// that brings it, so the failure says what to install.

#include <QString>
#include <QStringList>

namespace tidewick::app {

// The Debian package of a QML module: "QtQuick.Window" -> "qml6-module-qtquick-window". Modules
// of a larger package map to it ("QtQuick.Controls.Fusion" -> "qml6-module-qtquick-controls");
// the rest follow Debian's naming, "qml6-module-" and the dotted name in lower case with
// dashes.
QString debianPackageForQmlModule(const QString& module);

// The modules that Qt's error text reports as not installed, each once, in order.
QStringList missingQmlModules(const QString& errors);

// One sentence per missing module naming it and its package; empty when none is missing.
QString missingQmlModulesAdvice(const QString& errors);

}  // namespace tidewick::app
