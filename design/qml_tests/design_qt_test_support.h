/*
 * Gives the design tests a live QML scene: the text is compiled by a private engine, its root item
 * is placed in a window and shown, and items are then looked up by objectName. Failures to load or
 * find throw, so a test stops with the reason instead of using a null item.
 */
#pragma once
// Loading QML views into an offscreen window and finding their items, for the design tests.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <stdexcept>
#include <string>

namespace tidewick::testing {

// Depth first, parents before children, so the first match wins when a name occurs more than once.
inline QQuickItem* findDesignItem(QQuickItem* root, const QString& name) {
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findDesignItem(child, name))
            return found;
    }
    return nullptr;
}

// A QML scene shown in an offscreen window of the given size.
class DesignScene {
public:
    DesignScene(const QByteArray& qml, QSize size) {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl(QStringLiteral("qrc:/design-test/Scene.qml")));
        root_.reset(component.create());
        auto* item = qobject_cast<QQuickItem*>(root_.get());
        // Catches both QML that failed to load and a root that is not an item.
        if (item == nullptr)
            throw std::runtime_error(component.errorString().toStdString());
        window_.resize(size);
        item->setParentItem(window_.contentItem());
        item->setSize(size);
        window_.show();
    }
    // The scene's objects must go while the window and engine they use still exist.
    ~DesignScene() { root_.reset(); }

    QQuickWindow& window() { return window_; }
    QQuickItem* item(const QString& name) {
        QQuickItem* found = findDesignItem(window_.contentItem(), name);
        if (found == nullptr)
            throw std::runtime_error("no item " + name.toStdString());
        return found;
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QObject> root_;
};

}  // namespace tidewick::testing
