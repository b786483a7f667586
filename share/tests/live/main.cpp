// The share program's live test: one application object and a private settings folder.
#include <QtQml/qqmlextensionplugin.h>

#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    return tidewick::testing::runQtTests(argc, argv, "share-live");
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:QQuickPixmap::load\nleak:QSGRenderContext::textureForFactory\n";
}
