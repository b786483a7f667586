#include "app/mainwindow/render_device.h"

#include <QJSEngine>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tidewick::app {

bool isSoftwareRasterizer(QStringView renderer) {
    // Mesa's llvmpipe and softpipe (also behind zink or d3d12), the old Mesa rasterizer,
    // Google's SwiftShader and Windows' WARP device.
    static constexpr QStringView kNames[] = {u"llvmpipe", u"softpipe", u"software rasterizer",
                                             u"swiftshader", u"microsoft basic render driver"};
    for (const auto name : kNames) {
        if (renderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

RenderDevice& RenderDevice::shared() {
    static auto* device = new RenderDevice(nullptr);
    return *device;
}

RenderDevice* RenderDevice::create(QQmlEngine*, QJSEngine*) {
    auto* device = &shared();
    QJSEngine::setObjectOwnership(device, QJSEngine::CppOwnership);
    return device;
}

void RenderDevice::watch(QQuickWindow* window) {
    // Emitted on the thread that renders, with the window's context current.
    connect(
        window, &QQuickWindow::sceneGraphInitialized, this,
        [this, window] {
            QString name;
            bool card = false;
            const auto api = window->rendererInterface()->graphicsApi();
            if (api == QSGRendererInterface::OpenGL) {
                if (auto* context = QOpenGLContext::currentContext()) {
                    name = QString::fromLatin1(reinterpret_cast<const char*>(
                        context->functions()->glGetString(GL_RENDERER)));
                }
                card = !name.isEmpty() && !isSoftwareRasterizer(name);
            } else {
                // Vulkan, Metal, Direct3D: a device of the graphics interface, not the software
                // scene graph.
                card =
                    api != QSGRendererInterface::Software && api != QSGRendererInterface::Unknown;
            }
            QMetaObject::invokeMethod(
                this, [this, name, card] { setRenderer(name, card); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void RenderDevice::setRenderer(const QString& renderer, bool graphicsCard) {
    renderer_ = renderer;
    if (graphicsCard_ == graphicsCard)
        return;
    graphicsCard_ = graphicsCard;
    emit graphicsCardChanged();
}

}  // namespace tidewick::app
