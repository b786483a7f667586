/*
 * Derives shown names from paths and builds the floating windows from a one-line QML document that
 * instantiates the requested type. The presenter goes in as an initial property, so bindings can
 * use it from the start, and ownership passes to the window only once creation has succeeded.
 */
#include "app/sending/sending_windows.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>

namespace tidewick::app {

std::string displayName(const std::filesystem::path& path) {
    auto name = path.filename();
    // "/home/ada/Holiday/" has an empty filename, so the parent "/home/ada/Holiday" supplies
    // "Holiday".
    if (name.empty())
        name = path.parent_path().filename();
    return name.string();
}

QString displayNameText(const std::filesystem::path& path) {
    return QString::fromStdString(displayName(path));
}

QQuickWindow* showSendingWindow(QQmlEngine& engine, const char* typeName, const char* property,
                                QObject* presenter, std::function<void()> onHidden) {
    // Found by its type name in the module, wherever the module keeps the file.
    QQmlComponent component(&engine);
    component.setData(
        QByteArray("import Tidewick.App\n") + typeName + " {}\n",
        QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/%1Scene.qml").arg(QLatin1String(typeName))));
    auto* object = component.createWithInitialProperties(
        {{QLatin1String(property), QVariant::fromValue(presenter)}}, engine.rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        std::fprintf(stderr, "tidewick-app: %s: %s\n", typeName,
                     component.errorString().toUtf8().constData());
        // Creation may have yielded an object that is no window, or null, which delete accepts.
        // The presenter has no new parent yet, so it is deleted here too.
        delete object;
        delete presenter;
        return nullptr;
    }
    presenter->setParent(window);
    QObject::connect(window, &QWindow::visibleChanged, window,
                     [onHidden = std::move(onHidden)](bool visible) {
                         // The signal also fires with true when the window is shown below; only
                         // hiding counts.
                         if (!visible && onHidden)
                             onHidden();
                     });
    window->show();
    window->raise();
    window->requestActivate();
    return window;
}

}  // namespace tidewick::app
