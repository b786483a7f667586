/*
 * Builds the QML alert window and turns the way it goes away into one button index.
 * showAlertWindow() creates the window, wires its hiding and its destruction to a shared callback,
 * shows it and returns. askInAlertWindow() runs a local event loop on top of that until the
 * callback has delivered the index.
 */
#include "app/core/alert_window.h"

#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <utility>

namespace tidewick::app {

QString alertSymbol(AlertKind kind) {
    switch (kind) {
        case AlertKind::question:
            return QStringLiteral("questionmark.circle");
        case AlertKind::information:
            return QStringLiteral("info.circle");
        case AlertKind::warning:
            // Falls to the return below, which also serves a value outside the enumerators.
            break;
    }
    return QStringLiteral("exclamationmark.triangle");
}

QQuickWindow* showAlertWindow(QQmlEngine& engine, const AlertQuestion& question,
                              std::function<void(int)> answered) {
    // The last button's index: 2 for three buttons, and -1 for an empty list.
    const int cancel = static_cast<int>(question.buttons.size()) - 1;
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/AlertWindow.qml")));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("alertTitle"), question.title},
         {QStringLiteral("message"), question.message},
         {QStringLiteral("buttons"), question.buttons},
         {QStringLiteral("symbol"), alertSymbol(question.kind)}}));
    // A failed load and a root object that isn't a window both give null here; `made` still owns
    // the object and destroys it on return.
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        std::fprintf(stderr, "tidewick-app: AlertWindow: %s\n",
                     component.errorString().toUtf8().constData());
        answered(cancel);
        return nullptr;
    }
    // From here the window has no owner in C++ and deletes itself once hidden.
    made.release();
    // Answered once: when the window hides (a button, Escape, its close button) or, failing
    // that, when it goes away unanswered.
    auto pending = std::make_shared<std::function<void(int)>>(std::move(answered));
    // The callback is emptied before it runs, so hiding again or being destroyed afterwards can't
    // answer twice. An index out of range becomes the last button: with two buttons, -1 or 5 gives
    // 1.
    QObject::connect(window, &QWindow::visibleChanged, window, [window, pending, cancel](bool on) {
        if (on || !*pending)
            return;
        const int answer = window->property("answer").toInt();
        window->deleteLater();
        std::exchange(*pending, nullptr)(answer >= 0 && answer <= cancel ? answer : cancel);
    });
    QObject::connect(window, &QObject::destroyed, [pending, cancel] {
        if (*pending)
            std::exchange(*pending, nullptr)(cancel);
    });
    window->show();
    window->requestActivate();
    return window;
}

int askInAlertWindow(QQmlEngine& engine, const AlertQuestion& question) {
    int answer = static_cast<int>(question.buttons.size()) - 1;
    bool done = false;
    QEventLoop loop;
    showAlertWindow(engine, question, [&](int index) {
        answer = index;
        done = true;
        loop.quit();
    });
    // A window that can't be made answers before the loop runs, and a quit() sent before exec() is
    // lost, so exec() would wait forever.
    if (!done)
        loop.exec();
    return answer;
}

}  // namespace tidewick::app
