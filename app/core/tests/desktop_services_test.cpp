// Opening and showing files on a desktop that may have nothing to open them with: the desktop's
// opener found on the search path, as the application finds it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/alerts.h"
#include "app/core/desktop_services.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

struct RecordedAlerts final : AlertSink {
    void present(const QString& title, const QString& message) override {
        shown.push_back(title.toStdString() + " | " + message.toStdString());
    }
    std::vector<std::string> shown;
};

// The search path holds only `folder`, with an "xdg-open" there that notes its argument and ends
// with `status` (none at all when `status` is negative).
struct DesktopWithOpener {
    explicit DesktopWithOpener(int status) : folder("desktop-opener"), path(qgetenv("PATH")) {
        if (status >= 0) {
            const auto opener = folder.path() / "xdg-open";
            std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > "
                                  << (folder.path() / "handed").string() << "\nexit " << status
                                  << "\n";
            fs::permissions(opener, fs::perms::owner_all);
        }
        qputenv("PATH", QByteArray::fromStdString(folder.path().string()));
        installAlertSink(alerts);
    }
    ~DesktopWithOpener() {
        qputenv("PATH", path);
        installAlertSink(nullptr);
    }
    std::string handed() const {
        std::ifstream in(folder.path() / "handed");
        std::string line;
        std::getline(in, line);
        return line;
    }

    tidewick::testing::ScratchFolder folder;
    QByteArray path;
    std::shared_ptr<RecordedAlerts> alerts = std::make_shared<RecordedAlerts>();
};

TEST(DesktopServices, OpenAndShowInFolderSayWhenTheDesktopHasNothingToOpenWith) {
    struct Case {
        const char* what;
        int opener;  // its exit status; -1: there is none
        bool reveal;
        std::string alert;  // "" when none is shown
    };
    const std::string noApplication =
        "Couldn\u2019t Open \u201Cchart 1.pdf\u201D | This computer has no application that opens "
        "this kind of file. Show it in the file manager to choose one.";
    const std::string noFileManager =
        "Couldn\u2019t Show \u201Cchart 1.pdf\u201D | This computer has no file manager to show "
        "its "
        "folder in.";
    const Case cases[] = {
        {"an opener that opens the file", 0, false, ""},
        {"an opener with nothing for the file", 3, false, noApplication},
        {"no opener at all", -1, false, noApplication},
        {"an opener that opens the folder", 0, true, ""},
        {"an opener with nothing for the folder", 4, true, noFileManager},
        {"no opener for the folder", -1, true, noFileManager},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        DesktopWithOpener desktop(entry.opener);
        // No session bus: no file manager to ask, so the folder goes to the opener.
        SystemDesktopServices services(QDBusConnection(QStringLiteral("none")));
        const fs::path file = "/srv/harbour/chart 1.pdf";
        if (entry.reveal)
            services.reveal({file});
        else
            services.open(file);
        // Told once the opener has ended (the alert comes with its end): wait for that.
        ASSERT_TRUE(testing::processEventsUntil([&] {
            const auto openers = QCoreApplication::instance()->findChildren<QProcess*>();
            return std::all_of(openers.begin(), openers.end(),
                               [](QProcess* p) { return p->state() == QProcess::NotRunning; }) &&
                   (entry.alert.empty() || !desktop.alerts->shown.empty());
        }));
        if (entry.opener >= 0) {
            EXPECT_EQ(desktop.handed(),
                      entry.reveal ? "file:///srv/harbour" : "file:///srv/harbour/chart%201.pdf");
        }
        EXPECT_EQ(desktop.alerts->shown, entry.alert.empty()
                                             ? std::vector<std::string>{}
                                             : std::vector<std::string>{entry.alert});
    }
}

}  // namespace
}  // namespace tidewick::app
