// What draws the windows: renderer names of software rasterizers and graphics cards, and the
// name read from a real window's scene graph.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/render_device.h"

namespace tidewick::app {
namespace {

TEST(RenderDevice, TellsSoftwareRasterizersFromGraphicsCards) {
    struct Case {
        const char* renderer;
        bool software;
    };
    for (const auto& c : {
             Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
             Case{"softpipe", true},
             Case{"Software Rasterizer", true},
             Case{"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
             Case{"D3D12 (Microsoft Basic Render Driver)", true},
             Case{"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)",
                  true},
             Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
             // A graphics card's driver built with LLVM is still a graphics card.
             Case{"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                  false},
             Case{"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
             Case{"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
             Case{"", false},
         }) {
        EXPECT_EQ(isSoftwareRasterizer(QString::fromUtf8(c.renderer)), c.software) << c.renderer;
    }
}

TEST(RenderDevice, ReportsEachChangeOnce) {
    RenderDevice device(nullptr);
    QSignalSpy changes(&device, &RenderDevice::graphicsCardChanged);
    EXPECT_FALSE(device.graphicsCard());
    device.setRenderer(QStringLiteral("Mesa Intel(R) UHD Graphics 620"), true);
    device.setRenderer(QStringLiteral("Mesa Intel(R) UHD Graphics 620"), true);
    EXPECT_TRUE(device.graphicsCard());
    device.setRenderer(QStringLiteral("llvmpipe"), false);
    EXPECT_FALSE(device.graphicsCard());
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(device.renderer(), QStringLiteral("llvmpipe"));
}

TEST(RenderDevice, OnARealDisplay) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on an X display (board_live_xvfb.sh)";
    // The tests draw with the software scene graph; this one needs the OpenGL a person gets. It
    // runs alone in its process (the script), so no window has chosen a scene graph yet.
    qunsetenv("QT_QUICK_BACKEND");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    RenderDevice device(nullptr);
    QQuickWindow window;
    device.watch(&window);
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !device.renderer().isEmpty(); }, 10))
        << "the scene graph never reported its renderer";
    ASSERT_EQ(window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    // Xvfb has no graphics card: its OpenGL is a software rasterizer.
    EXPECT_TRUE(isSoftwareRasterizer(device.renderer())) << device.renderer().toStdString();
    EXPECT_FALSE(device.graphicsCard());
}

}  // namespace
}  // namespace tidewick::app
