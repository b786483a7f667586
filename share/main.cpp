// tidewick-share: the "Send with Tidewick" sheet of the file manager. Built twice, once per
// identity (TIDEWICK_SHARE_IDENTITY); the identity alone decides the role it records.
#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

#include "app/core/scene_report.h"
#include "design/theme_store.h"
#include "share/share_view_controller.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_SharePlugin)

#ifndef TIDEWICK_SHARE_IDENTITY
#error "each build names its identity"
#endif

int main(int argc, char** argv) {
    using namespace tidewick::app;
    // Taken before Qt reads the command line: names need not be valid UTF-8.
    const std::vector<std::string> given(argv + 1, argv + argc);
    const auto arguments = parseShareArguments(given);
    if (arguments.error) {
        std::fprintf(
            stderr,
            "tidewick-share: %s\nusage: tidewick-share [--text TEXT] [--url URL] [--] ITEM...\n",
            arguments.error->c_str());
        return 64;
    }

    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tidewick"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Send with Tidewick"));
    QGuiApplication::setDesktopFileName(QStringLiteral(TIDEWICK_SHARE_IDENTITY));
    // The sheet ends through its controller, with its status.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    tidewick::QuillionThemeStore::shared().apply();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ShareViewController controller(arguments.attachments, std::string(TIDEWICK_SHARE_IDENTITY),
                                   ShareSheetModel::Host::system());
    controller.onEnd = [](int status) { QCoreApplication::exit(status); };
    if (!controller.loadView(engine))
        return 70;
    // What could not be taken is said once, when the items are loaded.
    auto* model = controller.model();
    QObject::connect(model, &ShareSheetModel::changed, model, [model, said = false]() mutable {
        if (said || model->phase() == ShareSheetModel::Phase::loading)
            return;
        said = true;
        for (const auto& line : model->skipped())
            std::fprintf(stderr, "tidewick-share: skipped %s\n", line.c_str());
    });
    // A problem the sheet shows is also told to whoever started the program from a terminal.
    QObject::connect(model, &ShareSheetModel::changed, model, [model, last = QString()]() mutable {
        if (model->problem() == last)
            return;
        last = model->problem();
        if (!last.isEmpty())
            std::fprintf(stderr, "tidewick-share: %s\n", qPrintable(last));
    });
    startSceneReport();
    controller.window()->show();
    return application.exec();
}
