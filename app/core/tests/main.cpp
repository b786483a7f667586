// The application core's Qt tests share one application object and a private settings folder.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <filesystem>

int main(int argc, char** argv) {
    char folder[] = "/tmp/tidewick-app-core-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    // Anything that reaches the standard defaults or the support folder stays in here.
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder);
    return result;
}
