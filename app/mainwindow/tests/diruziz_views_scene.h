/*
 * Turns a piece of QML text into a live item inside a window, so that tests can look up items by
 * name, read positions and let time pass. The constructor redirects Qt's messages first, then
 * fills the engine's context, and only then creates the view, so its bindings find every name and
 * its load warnings are caught. The destructor undoes this in reverse. The message target is one
 * shared pointer, so only one scene at a time can collect.
 */
#pragma once
// A diruziz view made from QML text in an offscreen window, with the warnings Qt gave while it
// loaded and changed. The view sees the context property `testEnvironment`.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/tests/core_test_support.h"
#include "design/environment.h"
#include "design/qml_tests/design_qt_test_support.h"

namespace tidewick::app::testing {

// A Qt message handler is a plain function with no user data, so the scene's list has to reach it
// through a global.
inline std::vector<QString>* sceneWarnings = nullptr;
// Debug and info output is dropped; warnings and worse are kept. Nothing is passed on to the
// previous handler.
inline void collectSceneWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (sceneWarnings && type != QtDebugMsg && type != QtInfoMsg)
        sceneWarnings->push_back(text);
}

// A view made from QML text in a shown offscreen window, with the warnings it gave.
class ViewScene {
public:
    ViewScene(const QString& body, QSize size, bool show = true,
              const std::vector<std::pair<QString, QObject*>>& context = {},
              const std::vector<std::pair<QString, QByteArray>>& contextQml = {}) {
        sceneWarnings = &messages;
        previous_ = qInstallMessageHandler(collectSceneWarning);
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine_.rootContext()->setContextProperty(QStringLiteral("testEnvironment"), &environment);
        for (const auto& [name, object] : context)
            engine_.rootContext()->setContextProperty(name, object);
        // Stand-ins written in QML, made in this engine so the view can call their functions.
        for (const auto& [name, text] : contextQml) {
            QQmlComponent made(&engine_);
            made.setData("import QtQuick\n" + text, QUrl());
            // The list owns the object, which outlives its component. The reference is used only
            // within this pass, as a later insertion may move the elements.
            auto& object = contextObjects_.emplace_back(made.create());
            if (!object)
                throw std::runtime_error(made.errorString().toStdString());
            engine_.rootContext()->setContextProperty(name, object.get());
        }
        QQmlComponent component(&engine_);
        component.setData(
            ("import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n" + body).toUtf8(),
            QUrl(QStringLiteral("qrc:/diruziz-test/Scene.qml")));
        root_.reset(component.create());
        // Null when creation failed, and also when the text's top element is not an item.
        root = qobject_cast<QQuickItem*>(root_.get());
        if (root == nullptr)
            throw std::runtime_error(component.errorString().toStdString());
        window.resize(size);
        // Sets the visual parent only; root_ still owns the item.
        root->setParentItem(window.contentItem());
        root->setSize(size);
        if (show) {
            window.show();
            processEventsUntil([&] { return window.isExposed(); }, 10);
        }
        QCoreApplication::processEvents();
    }
    ~ViewScene() {
        // The view goes while the handler is still in place and the window and engine still exist,
        // so warnings from its teardown are recorded too.
        root_.reset();
        qInstallMessageHandler(previous_);
        sceneWarnings = nullptr;
    }

    QObject* contextObject(const QString& name) const {
        return engine_.rootContext()->contextProperty(name).value<QObject*>();
    }
    // Throws instead of returning null, so a test stops at the lookup with the missing name.
    QQuickItem* item(const QString& name) const {
        auto* found = tidewick::testing::findDesignItem(window.contentItem(), name);
        if (found == nullptr)
            throw std::runtime_error("no item " + name.toStdString());
        return found;
    }
    // Searches only below the given item, for names that occur more than once in the window.
    QQuickItem* item(QQuickItem* below, const QString& name) const {
        auto* found = tidewick::testing::findDesignItem(below, name);
        if (found == nullptr)
            throw std::runtime_error("no item " + name.toStdString());
        return found;
    }
    // An item's centre in the root's coordinates.
    QPointF centreOf(QQuickItem* item) const {
        return item->mapToItem(root, QPointF(item->width() / 2, item->height() / 2));
    }
    // Runs events for the whole time with no early end, which lets animations and timers advance.
    void settle(int ms = 400) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<QString> messages;
    // Declared before the engine, so it outlives the context that refers to it.
    QuillionEnvironment environment;
    QQuickWindow window;
    // The same object as root_, without ownership.
    QQuickItem* root = nullptr;

private:
    QtMessageHandler previous_ = nullptr;
    QQmlEngine engine_;
    std::vector<std::unique_ptr<QObject>> contextObjects_;
    std::unique_ptr<QObject> root_;
};

// One message per line; empty when there were none.
inline std::string joined(const std::vector<QString>& messages) {
    std::string text;
    for (const auto& message : messages)
        text += message.toStdString() + "\n";
    return text;
}

}  // namespace tidewick::app::testing
