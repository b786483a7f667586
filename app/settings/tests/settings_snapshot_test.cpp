/*
 * Renders the receiving settings from real QML in light and dark and checks that the pictures
 * exist and differ. The fixture puts a preferences object into the QML engine under a name; each
 * test view is a small file written to a temporary folder that refers to that name. A view is
 * first loaded once to learn its height, then rendered at that size. Both renderings share the one
 * preferences object, so its state carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/preferences.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// The Receiving page and the settings window in light and dark, written to the build folder
// ("snapshots") for review.
class SettingsSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        work_ =
            fs::temp_directory_path() / ("tidewick-settings-shots-" + std::to_string(::getpid()));
        fs::create_directories(work_);
        defaults_ = std::make_unique<UserDefaults>(work_ / "defaults.json");
        preferences_ = std::make_unique<ReceivingPreferences>(*defaults_);
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Has to be set before a view is created, because the views look up `snapshotReceiving` by
        // name.
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotReceiving"),
                                                  preferences_.get());
    }
    void TearDown() override { fs::remove_all(work_); }

    // A view file holding one object of the application module.
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = work_ / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.App\n" << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // The view's height at 520 points wide.
    double heightOf(const QUrl& url) {
        QQmlComponent component(&engine_, url);
        std::unique_ptr<QObject> root(component.create());
        auto* item = qobject_cast<QQuickItem*>(root.get());
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (item == nullptr)
            return 0;
        // The width is set before the height is read, since wrapped text makes the height depend
        // on it.
        item->setWidth(520);
        return item->implicitHeight();
    }
    void renderAndCheck(const QUrl& url, const std::string& name) {
        const double height = heightOf(url);
        // A view that failed to load has height 0 and stops here, before rendering. The return
        // leaves only this helper, so the test goes on to its next view.
        ASSERT_GT(height, 200);
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, url, QSizeF(520, height), name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull());
        ASSERT_FALSE(dark.isNull());
        EXPECT_EQ(light.width(), 520);
        // Equal pictures would mean that the colour scheme had no effect.
        EXPECT_NE(light, dark);
    }

    // The order matters: the preferences refer to the defaults and the engine to the preferences,
    // and destruction runs from the last member back.
    fs::path work_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<ReceivingPreferences> preferences_;
    QQmlEngine engine_;
};

TEST_F(SettingsSnapshotTest, ReceivingPageAndSettingsWindow) {
    // The page with every choice made: a chosen folder with a long name, a media folder and
    // the warning caption.
    fs::create_directories(work_ / "Received from the office laptop and the phone in the hall");
    fs::create_directories(work_ / "Phone Photos");
    preferences_->setSaveFolder(work_ /
                                "Received from the office laptop and the phone in the hall");
    preferences_->setMediaFolder(work_ / "Phone Photos");
    preferences_->setAutoAccept(AutoAcceptPolicy::everyone);
    preferences_->setSubfolderPerDevice(true);
    renderAndCheck(
        view("page", "ReceivingSettingsSection { preferences: snapshotReceiving; width: 520 }"),
        "receiving-settings");

    // The window as it opens on the Receiving tab with nothing chosen.
    preferences_->setSaveFolder(std::nullopt);
    preferences_->setMediaFolder(std::nullopt);
    preferences_->setAutoAccept(AutoAcceptPolicy::off);
    preferences_->setSubfolderPerDevice(false);
    renderAndCheck(view("window", "SettingsView { receiving: snapshotReceiving; currentIndex: 1 }"),
                   "settings-window");
}

}  // namespace
}  // namespace tidewick::app
