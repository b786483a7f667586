/*
 * Turns Qt's error text about absent QML modules into advice that names Debian packages.
 * missingQmlModulesAdvice runs the whole path: it has the module names extracted from the text,
 * maps each to a package and joins the sentences with spaces. Nothing is remembered between calls
 * apart from constant tables.
 */
#include "app/core/qml_modules.h"

#include <QRegularExpression>

#include <utility>

namespace tidewick::app {

QString debianPackageForQmlModule(const QString& module) {
    // Modules whose package is named after a larger module: the styles and helpers of the
    // controls and dialogs come with them.
    static const std::pair<const char*, const char*> families[] = {
        {"QtQuick.Controls", "qml6-module-qtquick-controls"},
        {"QtQuick.Dialogs", "qml6-module-qtquick-dialogs"},
    };
    for (const auto& [family, package] : families) {
        const auto name = QLatin1String(family);
        // The added dot keeps the match to whole name parts: "QtQuick.Controls.Basic" belongs to
        // the family, "QtQuick.ControlsExtra" would not.
        if (module == name || module.startsWith(name + QLatin1Char('.')))
            return QLatin1String(package);
    }
    // The general rule below would give "qml6-module-qtquick3d", which is not the package's name.
    if (module == QLatin1String("QtQuick3D"))
        return QStringLiteral("qml6-module-quick3d");
    auto tail = module.toLower();
    tail.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("qml6-module-") + tail;
}

QStringList missingQmlModules(const QString& errors) {
    // The version part is optional, so both `module "A" is not installed` and `module "A" version
    // 2.15 is not installed` match.
    static const QRegularExpression missing(QStringLiteral(
        R"re(module "([A-Za-z_][A-Za-z0-9_.]*)" (?:version [^ ]+ )?is not installed)re"));
    QStringList modules;
    for (auto it = missing.globalMatch(errors); it.hasNext();) {
        const auto name = it.next().captured(1);
        if (!modules.contains(name))
            modules << name;
    }
    return modules;
}

QString missingQmlModulesAdvice(const QString& errors) {
    QStringList sentences;
    for (const auto& module : missingQmlModules(errors))
        sentences << QStringLiteral("The QML module %1 is not installed: install the package %2.")
                         .arg(module, debianPackageForQmlModule(module));
    return sentences.join(QLatin1Char(' '));
}

}  // namespace tidewick::app
