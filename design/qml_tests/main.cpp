// The design system's Qt tests share one application object and one private settings folder.
#include <QtQml/qqmlextensionplugin.h>

#include "design/qml_tests/qt_test_main.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)

int main(int argc, char** argv) {
    return tidewick::testing::runQtTests(argc, argv, "design-qt");
}
