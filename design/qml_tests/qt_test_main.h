#pragma once
// The main() of a Qt test program: one application object, and a private folder that takes
// the standard defaults (its "config"), the support folder (its "data") and the desktop's caches
// (its "cache"). Whatever the
// desktop says, the tests see a light scheme and no accessibility wishes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QThreadPool>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tidewick::testing {

// `label` names the folder: /tmp/tidewick-LABEL-XXXXXX, removed when the tests end. Programs
// that show widgets (a file dialog) pass QApplication as `Application`.
template <typename Application = QGuiApplication>
int runQtTests(int argc, char** argv, const std::string& label) {
    std::string folder = "/tmp/tidewick-" + label + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 2;
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("TIDEWICK_APPEARANCE", "light", 1);
    // Run by hand, a test draws what it draws under ctest: its clock and its numbers.
    if (const char* locale = ::getenv("LC_ALL"); locale == nullptr || *locale == '\0')
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
    for (const char* name :
         {"TIDEWICK_INCREASE_CONTRAST", "TIDEWICK_REDUCE_MOTION", "TIDEWICK_REDUCE_TRANSPARENCY"})
        ::setenv(name, "0", 1);
    Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Background jobs (history queries, thumbnail renders) end before the program does: a pool
    // thread still running when the leak check stops the world can bring the check down.
    QThreadPool::globalInstance()->waitForDone();
    // Scene-graph textures of closed windows go by deleteLater; let them go before the leak check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace tidewick::testing
