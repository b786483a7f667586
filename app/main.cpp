#include <QGuiApplication>

#include "app/app_start.h"

int main(int argc, char** argv) {
    tidewick::app::chooseOffscreenPlatformWhenHeadless();
    QGuiApplication application(argc, argv);
    return tidewick::app::run(application);
}
