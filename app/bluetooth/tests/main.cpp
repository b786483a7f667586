// The Bluetooth interface's Qt tests share one application object and a private settings folder.
#include <QtQml/qqmlextensionplugin.h>

#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    return tidewick::testing::runQtTests(argc, argv, "app-bluetooth");
}

// Qt Quick's pixmap store and the software scene graph keep images past the end of the program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QQuickPixmap::load\nleak:QSGRenderContext::textureForFactory\n";
}
