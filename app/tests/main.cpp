// The application's whole-interface tests: one QApplication (the file dialog is a widget) on the
// offscreen platform, and a private settings folder.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

int main(int argc, char** argv) {
    std::string folder = "/tmp/tidewick-app-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 2;
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("TIDEWICK_APPEARANCE", "light", 1);
    // Whatever the machine has configured: only what packages.txt installs counts.
    ::unsetenv("QML_IMPORT_PATH");
    ::unsetenv("QML2_IMPORT_PATH");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder);
    return result;
}
