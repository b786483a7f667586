// The application core's Qt tests share one application object and a private settings folder.
#include "app/core/tests/thumbnail_samples.h"
#include "design/qml_tests/qt_test_main.h"

int main(int argc, char** argv) {
    // Pictures are drawn by the build tree's renderer.
    tidewick::app::testing::useBuiltThumbnailer();
    return tidewick::testing::runQtTests(argc, argv, "app-core");
}
