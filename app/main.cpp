#include <QApplication>

#include "app/app_start.h"

int main(int argc, char** argv) {
    tidewick::app::chooseOffscreenPlatformWhenHeadless();
    // QApplication rather than QGuiApplication: the tray icon's menu is a widget.
    QApplication application(argc, argv);
    return tidewick::app::run(application);
}
