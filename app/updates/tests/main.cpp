// The updater's Qt tests share one application object and a private settings folder.
#include <QtQml/qqmlextensionplugin.h>

#include <QApplication>

#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    return tidewick::testing::runQtTests<QApplication>(argc, argv, "app-updates");
}
