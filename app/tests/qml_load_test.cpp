// Every QML file of the application and the design system, found in the checkout (so a new file
// cannot be missed), loaded from the modules compiled into the program with the system's QML
// modules only: each import resolves, each component is made and each window is shown. A QML
// module that scripts/packages.txt does not install fails here, naming its Debian package.
#include <gtest/gtest.h>

#include <QFile>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/qml_modules.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/test_paths.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

struct QmlFile {
    std::string source;  // relative to the checkout
    QString resource;    // where its module keeps it
};

// The .qml files under app/ and design/ outside the test folders, with their place in the
// modules "Tidewick.App" and "Tidewick.Design" (the module's prefix and the path below the
// folder).
std::vector<QmlFile> interfaceQmlFiles() {
    const fs::path root = tidewick::testing::sourceDir();
    std::vector<QmlFile> files;
    for (const auto& [folder, module] :
         {std::pair{"app", "Tidewick/App"}, std::pair{"design", "Tidewick/Design"}}) {
        for (auto it = fs::recursive_directory_iterator(root / folder);
             it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (it->is_directory() && (name == "tests" || name == "qml_tests" || name == "data")) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file() || it->path().extension() != ".qml")
                continue;
            const auto below = fs::relative(it->path(), root / folder).generic_string();
            files.push_back({(fs::path(folder) / below).generic_string(),
                             QStringLiteral(":/qt/qml/%1/%2")
                                 .arg(QLatin1String(module), QString::fromStdString(below))});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const QmlFile& a, const QmlFile& b) { return a.source < b.source; });
    return files;
}

// What Qt says while a file loads, and what the load came to.
std::vector<QString>* capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (capturedMessages)
        capturedMessages->push_back(text);
}

// The failure's text: Qt's errors, and for each missing module the package that brings it.
std::string explained(const QString& file, const QString& errors) {
    auto text = file + QStringLiteral(":\n") + errors;
    const auto advice = missingQmlModulesAdvice(errors);
    if (!advice.isEmpty())
        text += QStringLiteral("\n") + advice + QStringLiteral(" Add it to scripts/packages.txt.");
    return text.toStdString();
}

TEST(InterfaceQml, EveryFileIsPartOfItsModule) {
    const auto files = interfaceQmlFiles();
    ASSERT_GT(files.size(), 10u);
    for (const auto& file : files)
        EXPECT_TRUE(QFile::exists(file.resource))
            << file.source << " is not in its QML module (add it to the folder's CMakeLists.txt)";
}

TEST(InterfaceQml, EveryFileLoadsWithTheInstalledModulesOnly) {
    QQmlEngine engine;
    // The system's QML modules and our own compiled-in ones; nothing from the build folder or
    // the environment.
    engine.setImportPathList(
        {QLibraryInfo::path(QLibraryInfo::QmlImportsPath), QStringLiteral("qrc:/qt/qml")});
    std::vector<QString> messages;
    capturedMessages = &messages;
    const auto previous = qInstallMessageHandler(captureMessage);
    int windows = 0;
    for (const auto& file : interfaceQmlFiles()) {
        messages.clear();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + file.resource));
        QString errors = component.errorString();
        std::unique_ptr<QObject> made;
        if (component.isReady()) {
            made.reset(component.create());
            if (!made)
                errors = component.errorString();
        }
        if (auto* window = qobject_cast<QQuickWindow*>(made.get())) {
            ++windows;
            window->show();
            testing::processEventsUntil([&] { return window->isExposed(); }, 10);
            QCoreApplication::processEvents();
            window->close();
        }
        // What loads lazily (a style's parts, a Loader) reports on the message log only.
        static const QRegularExpression unresolved(
            QStringLiteral("is not installed|is not a type|unavailable|Component is not ready"));
        for (const auto& message : messages)
            if (message.contains(unresolved))
                errors += message + QLatin1Char('\n');
        EXPECT_TRUE(made != nullptr && !errors.contains(unresolved))
            << explained(QString::fromStdString(file.source), errors);
    }
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;
    EXPECT_GE(windows, 5);
}

TEST(QmlModulePackages, NamesTheDebianPackageOfAMissingModule) {
    const std::pair<const char*, const char*> rows[] = {
        {"QtQuick.Window", "qml6-module-qtquick-window"},
        {"QtQuick.Layouts", "qml6-module-qtquick-layouts"},
        {"QtQuick", "qml6-module-qtquick"},
        {"QtQml.WorkerScript", "qml6-module-qtqml-workerscript"},
        {"QtQuick.Controls", "qml6-module-qtquick-controls"},
        {"QtQuick.Controls.Fusion.impl", "qml6-module-qtquick-controls"},
        {"QtQuick.Dialogs.quickimpl", "qml6-module-qtquick-dialogs"},
        {"QtQuick.ControlsExtra", "qml6-module-qtquick-controlsextra"},
        {"Qt.labs.platform", "qml6-module-qt-labs-platform"},
        {"Qt5Compat.GraphicalEffects", "qml6-module-qt5compat-graphicaleffects"},
        {"QtQuick3D", "qml6-module-quick3d"},
    };
    for (const auto& [module, package] : rows)
        EXPECT_EQ(debianPackageForQmlModule(QLatin1String(module)), QLatin1String(package));

    const auto errors = QStringLiteral(
        "qrc:/x/MainWindow.qml:8 Type ApplicationWindow unavailable\n"
        "qrc:/y/ApplicationWindow.qml:5 module \"QtQuick.Window\" is not installed\n"
        "qrc:/y/Menu.qml:5 module \"QtQuick.Window\" is not installed\n"
        "qrc:/z/A.qml:3 module \"QtQuick.Layouts\" version 6.4 is not installed\n");
    EXPECT_EQ(missingQmlModules(errors), (QStringList{"QtQuick.Window", "QtQuick.Layouts"}));
    EXPECT_EQ(missingQmlModulesAdvice(errors),
              "The QML module QtQuick.Window is not installed: install the package "
              "qml6-module-qtquick-window. The QML module QtQuick.Layouts is not installed: "
              "install the package qml6-module-qtquick-layouts.");
    EXPECT_TRUE(missingQmlModulesAdvice(QStringLiteral("Type Foo unavailable")).isEmpty());
}

}  // namespace
}  // namespace tidewick::app
