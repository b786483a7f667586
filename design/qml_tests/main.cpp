// The design system's Qt tests share one application object and one private settings folder.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>

#include <stdlib.h>

#include <filesystem>

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)

int main(int argc, char** argv) {
    char folder[] = "/tmp/tidewick-design-qt-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    // The process's theme store writes the standard defaults under here.
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    // Whatever the desktop says, these tests see a light scheme and no accessibility wishes.
    ::setenv("TIDEWICK_APPEARANCE", "light", 1);
    for (const char* name :
         {"TIDEWICK_INCREASE_CONTRAST", "TIDEWICK_REDUCE_MOTION", "TIDEWICK_REDUCE_TRANSPARENCY"})
        ::setenv(name, "0", 1);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder);
    return result;
}
