// The settings window's Qt tests share one application object and a private settings folder.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    char folder[] = "/tmp/tidewick-app-settings-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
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
