#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringView>

class QJSEngine;
class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

// Whether an OpenGL renderer name (GL_RENDERER) is a rasterizer running on the processor, the
// usual OpenGL of a machine without a graphics card or of a virtual one.
bool isSoftwareRasterizer(QStringView renderer);

// What draws the windows. Multisampling is worth its cost only on a graphics card: a software
// rasterizer spends four times the memory and the work on a multisampled layer, and builds every
// shader of the layer again for it.
class RenderDevice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // False until a watched window's scene graph has started, and on a software rasterizer.
    Q_PROPERTY(bool graphicsCard READ graphicsCard NOTIFY graphicsCardChanged)

public:
    // No default constructor: QML then takes the shared device from `create`.
    explicit RenderDevice(QObject* parent) : QObject(parent) {}
    static RenderDevice& shared();
    static RenderDevice* create(QQmlEngine*, QJSEngine*);

    bool graphicsCard() const { return graphicsCard_; }
    // The renderer name read from a watched window; empty before, and where it is not OpenGL.
    QString renderer() const { return renderer_; }

    // Learns what draws `window` when its scene graph starts (and starts again).
    void watch(QQuickWindow* window);
    // What a window's scene graph reported: its OpenGL renderer name, or none (another
    // graphics interface than OpenGL, or none at all) with whether it is a graphics card's.
    void setRenderer(const QString& renderer, bool graphicsCard);

signals:
    void graphicsCardChanged();

private:
    bool graphicsCard_ = false;
    QString renderer_;
};

}  // namespace tidewick::app
