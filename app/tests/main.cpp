// The application's whole-interface tests: one QApplication (the file dialog is a widget) on the
// offscreen platform, and a private settings folder.
#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>

#include <stdlib.h>

#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    // Whatever the machine has configured: only what packages.txt installs counts.
    ::unsetenv("QML_IMPORT_PATH");
    ::unsetenv("QML2_IMPORT_PATH");
    return tidewick::testing::runQtTests<QApplication>(argc, argv, "app");
}
