// The automation front ends' Qt tests share one application object and a private settings folder.
#include "design/qml_tests/qt_test_main.h"

int main(int argc, char** argv) {
    return tidewick::testing::runQtTests(argc, argv, "app-automation");
}
