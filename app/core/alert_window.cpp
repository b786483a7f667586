#include "app/core/alert_window.h"

#include <QEventLoop>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace tidewick::app {

QString alertSymbol(AlertKind kind) {
    switch (kind) {
        case AlertKind::question:
            return QStringLiteral("questionmark.circle");
        case AlertKind::information:
            return QStringLiteral("info.circle");
        case AlertKind::warning:
            break;
    }
    return QStringLiteral("exclamationmark.triangle");
}

int askInAlertWindow(QQmlEngine& engine, const AlertQuestion& question) {
    const int cancel = static_cast<int>(question.buttons.size()) - 1;
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/AlertWindow.qml")));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("alertTitle"), question.title},
         {QStringLiteral("message"), question.message},
         {QStringLiteral("buttons"), question.buttons},
         {QStringLiteral("symbol"), alertSymbol(question.kind)}}));
    QPointer<QQuickWindow> window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        std::fprintf(stderr, "tidewick-app: AlertWindow: %s\n",
                     component.errorString().toUtf8().constData());
        return cancel;
    }
    int answer = cancel;
    QEventLoop loop;
    QObject::connect(window, SIGNAL(answered(int)), &loop, SLOT(quit()));
    QObject::connect(window.data(), &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible)
            loop.quit();
    });
    QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    window->requestActivate();
    loop.exec();
    if (window) {
        answer = window->property("answer").toInt();
        window->hide();
    }
    return answer >= 0 && answer <= cancel ? answer : cancel;
}

}  // namespace tidewick::app
