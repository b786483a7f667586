// The history's Qt tests share one application object and a private settings folder.
#include <QtQml/qqmlextensionplugin.h>

#include "app/core/tests/thumbnail_samples.h"
#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    // Pictures are drawn by the build tree's renderer.
    tidewick::app::testing::useBuiltThumbnailer();
    return tidewick::testing::runQtTests(argc, argv, "app-history");
}

// Qt Quick's pixmap store and the software scene graph keep the images of closed windows past
// the end of the program; only those two places' allocations are let through.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QQuickPixmap::load\nleak:QSGRenderContext::textureForFactory\n";
}
