// The link sheets in a window of their own on a loopback link, steered over standard input by
// the browser test (link_page.test.cjs): one JSON command a line, one JSON answer a line.
//   {"open": "share"|"receive", "files": [...], "options": {...}}  -> {"url", "pin"}
//   {"state": true}            -> what the sheet shows: rows, the close question, its title
//   {"press": name, "list": name, "row": n}  -> presses a button (in row n of a list)
//   {"drop": [urls]}           -> {"accepted"}: a drop on the share sheet
//   {"key": "Escape"|"Return"} -> the key, sent to the sheet
//   {"shot": path}             -> path-light.png and path-dark.png of the window
// Without TIDEWICK_LINK_SHEET_FOLDER it skips.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/browserlink/browser_link_controller.h"
#include "app/browserlink/browser_link_presenter.h"
#include "app/browserlink/link_sheet_lists.h"
#include "design/environment.h"
#include "kit/common/json.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Flushes after every answer because stdout into a pipe is block-buffered: without it the line
// would stay in the buffer while the browser test waits for it.
void answer(const Json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// Polls `done` with event handling between the checks, so a condition that depends on QML or
// timers can come true on this same thread. The condition is tested first: one that already holds
// returns true without running any events.
template <typename Condition>
bool within(double seconds, Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Turns each row into a JSON object by the type its value has at run time: booleans stay booleans,
// the three number types become doubles, and everything else goes through toString, so a value
// with no text form arrives as an empty string.
Json rowsOf(LinkRowsModel* model) {
    Json rows = Json::array();
    for (int i = 0; i < model->rowCount(); ++i) {
        Json row = Json::object();
        const auto values = model->get(i);
        for (auto value = values.begin(); value != values.end(); ++value) {
            if (value->typeId() == QMetaType::Bool)
                row[value.key().toStdString()] = value->toBool();
            else if (value->typeId() == QMetaType::Double || value->typeId() == QMetaType::LongLong ||
                     value->typeId() == QMetaType::Int)
                row[value.key().toStdString()] = value->toDouble();
            else
                row[value.key().toStdString()] = value->toString().toStdString();
        }
        rows.push_back(row);
    }
    return rows;
}

// Holds the window and carries out one command at a time. The sheet and its controller and lists
// are looked up again for every use rather than kept, because opening and dismissing changes what
// the loader holds; each lookup gives null while no sheet is loaded.
class SheetRunner {
public:
    // A QML error leaves `window_` empty instead of throwing. The reason goes to stderr, since
    // stdout carries only the JSON answers, and the caller has to check ready() before running
    // commands.
    explicit SheetRunner(const fs::path& folder) : defaults_(folder / "defaults.json") {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine_);
        component.setData(R"(import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App
ApplicationWindow {
    id: window
    width: 560; height: 980; visible: true
    property QuillionEnvironment env: QuillionEnvironment {}
    color: env.windowBackground
    BrowserLinkSheets { objectName: "sheets"; environment: window.env; window: window }
})",
                          QUrl(QStringLiteral("qrc:/link-sheet-runner.qml")));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window_)
            std::fprintf(stderr, "%s\n", component.errorString().toUtf8().constData());
    }
    // Dismisses while the window still exists and runs the events once so the QML can react to it.
    // The window then goes before the engine that its QML objects depend on.
    ~SheetRunner() {
        BrowserLinkPresenter::shared().dismiss();
        QCoreApplication::processEvents();
        window_.reset();
    }
    bool ready() const { return window_ != nullptr; }
    UserDefaults& defaults() { return defaults_; }

    // The first known key in the order tested here picks the command, and for `state` the value is
    // not read. A command with none of the keys gets an error answer, so the driver still receives
    // one line for it.
    Json run(const Json& command) {
        if (command.contains("open"))
            return open(command);
        if (command.contains("state"))
            return state();
        if (command.contains("press"))
            return press(command);
        if (command.contains("drop")) {
            QVariantList urls;
            for (const auto& url : command["drop"])
                urls << QUrl(QString::fromStdString(url.get<std::string>()));
            // A QML function takes and returns QVariant through the meta-object system, so both
            // sides are wrapped. If the call does not go through, the variant stays invalid and
            // reads as false.
            QVariant accepted;
            QMetaObject::invokeMethod(sheet(), "dropUrls", Q_RETURN_ARG(QVariant, accepted), Q_ARG(QVariant, urls));
            Json line = Json::object();
            line["accepted"] = accepted.toBool();
            return line;
        }
        if (command.contains("key")) {
            // Any name other than "Escape" is sent as Return.
            const auto key = command["key"].get<std::string>() == "Escape" ? Qt::Key_Escape : Qt::Key_Return;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(window_.get(), &press);
            QCoreApplication::sendEvent(window_.get(), &release);
            settle(0.2);
            return Json::object();
        }
        if (command.contains("shot"))
            return shot(command["shot"].get<std::string>(), command.value("whole", false));
        Json error = Json::object();
        error["error"] = "unknown command";
        return error;
    }

private:
    // The sheet is the `item` of a Loader, so it is null both before the first open and after a
    // sheet has been unloaded.
    QQuickItem* sheet() const {
        auto* loader = window_->findChild<QQuickItem*>(QStringLiteral("sheetLoader"));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    BrowserLinkController* controller() const {
        auto* item = sheet();
        return item ? item->property("controller").value<BrowserLinkController*>() : nullptr;
    }
    LinkSheetLists* lists() const {
        auto* item = sheet();
        return item ? item->property("lists").value<LinkSheetLists*>() : nullptr;
    }
    // Keeps events running for the whole time instead of sleeping. The limit given to within() is
    // one second longer, so the inner condition ends the wait: settle(0.2) returns after about 0.2
    // s, well before its limit of 1.2 s.
    void settle(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        within(seconds + 1, [&] { return std::chrono::steady_clock::now() > until; });
    }

    Json open(const Json& command) {
        const std::string mode = command["open"];
        // Stores the options before the sheet is opened. With mode "share", the option
        // "requirePIN" is saved as browserLink.share.requirePIN; booleans keep their type and
        // every other value is read as a string.
        if (command.contains("options"))
            for (const auto& [key, value] : command["options"].items()) {
                const std::string name = "browserLink." + mode + "." + key;
                if (value.is_boolean())
                    defaults_.set(name, value.get<bool>());
                else
                    defaults_.set(name, value.get<std::string>());
            }
        auto& presenter = BrowserLinkPresenter::shared();
        // A sheet that is still up would swallow the new request: the presenter ignores a receive
        // command then, and adds shared files to the sheet already shown.
        presenter.dismiss();
        presenter.setMainWindowFocused(true);
        // Every mode other than "receive" opens the share sheet, which starts empty when the
        // command has no files.
        if (mode == "receive") {
            presenter.startReceiveLink();
        } else {
            std::vector<fs::path> files;
            if (command.contains("files"))
                for (const auto& file : command["files"])
                    files.emplace_back(file.get<std::string>());
            presenter.startShareLink(files);
        }
        Json line = Json::object();
        // The controller comes with the sheet and the URL only once the link runs, so both are
        // awaited together. After this check the optional URL can be dereferenced.
        if (!within(20, [&] { return controller() && controller()->linkURL(); })) {
            line["error"] = "the link did not start";
            return line;
        }
        line["url"] = *controller()->linkURL();
        line["pin"] = controller()->pin();
        return line;
    }

    // Without a loaded sheet the answer holds only the `sheet` text. The driver must expect the
    // other fields to be absent then.
    Json state() {
        Json line = Json::object();
        line["sheet"] = BrowserLinkPresenter::shared().sheetText().toStdString();
        auto* lists = this->lists();
        if (!lists)
            return line;
        line["files"] = rowsOf(lists->files());
        line["visitors"] = rowsOf(lists->visitors());
        line["batches"] = rowsOf(lists->batches());
        line["filesTitle"] = lists->filesTitle().toStdString();
        line["hasActiveTransfers"] = controller()->hasActiveTransfers();
        line["confirming"] = sheet()->property("confirmingClose").toBool();
        auto* dialog = window_->findChild<QObject*>(QStringLiteral("closeGuard"));
        line["dialogOpen"] = dialog && dialog->property("opened").toBool();
        line["dialogTitle"] = dialog ? dialog->property("title").toString().toStdString() : "";
        return line;
    }

    // With a list, the button is searched inside one row, because delegates of a list share their
    // object names and a search from the window would not tell the rows apart. The list or row
    // being absent ends in `pressed` false.
    Json press(const Json& command) {
        const QString name = QString::fromStdString(command["press"].get<std::string>());
        QObject* target = nullptr;
        if (command.contains("list")) {
            auto* list = window_->findChild<QQuickItem*>(QString::fromStdString(command["list"].get<std::string>()));
            QQuickItem* row = nullptr;
            if (list)
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                          Q_ARG(int, command["row"].get<int>()));
            target = row ? row->findChild<QObject*>(name) : nullptr;
        } else {
            target = window_->findChild<QObject*>(name);
        }
        Json line = Json::object();
        // Emits the button's signal directly instead of sending a mouse event, so its position
        // does not matter; a hidden button counts as not pressed.
        line["pressed"] = target != nullptr && target->property("visible").toBool();
        if (line["pressed"].get<bool>())
            QMetaObject::invokeMethod(target, "clicked");
        // Gives the click's effects time to show, so a following `state` command sees them.
        settle(0.2);
        return line;
    }

    // The sheet and a margin, or the whole window (for menus that reach past the sheet).
    Json shot(const std::string& path, bool whole) {
        auto* environment = window_->property("env").value<QuillionEnvironment*>();
        Json line = Json::object();
        // Each theme gets 0.6 s of events after the switch before the window is grabbed, so the
        // picture shows the new colors. The answer names each file, or holds an empty string where
        // saving failed.
        for (const bool dark : {false, true}) {
            environment->setDark(dark);
            settle(0.6);
            auto* item = sheet();
            const QImage image = window_->grabWindow();
            const QRectF area = item && !whole ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                                     : QRectF(0, 0, window_->width(), window_->height());
            const QString file = QString::fromStdString(path) + (dark ? "-dark.png" : "-light.png");
            // Widens the area by 40 on every side: a sheet at (50, 100) sized 460 x 700 is cut out
            // as (10, 60) sized 540 x 780. QImage::copy accepts an area reaching past the picture
            // and fills the excess.
            line[dark ? "dark" : "light"] =
                image.copy(area.toAlignedRect().adjusted(-40, -40, 40, 40)).save(file) ? file.toStdString() : "";
        }
        environment->setDark(false);
        return line;
    }

    // Members are destroyed in reverse order: window, engine, then the defaults that the
    // controller services refer to.
    UserDefaults defaults_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST(LinkSheetRunner, FollowsCommands) {
    const auto given = qEnvironmentVariable("TIDEWICK_LINK_SHEET_FOLDER");
    if (given.isEmpty())
        GTEST_SKIP() << "started by link_page.test.cjs";
    const fs::path folder = given.toStdString();
    // These are copies of process-wide settings, put back at the end so that later tests in the
    // same program do not use this runner's.
    const auto saved = BrowserLinkController::services();
    const auto savedFolder = BrowserLinkController::currentSaveFolder;
    {
        SheetRunner runner(folder);
        // A failure returns from the test here, before any global service has been replaced.
        ASSERT_TRUE(runner.ready());
        auto& services = BrowserLinkController::services();
        // Refers to `runner` by reference, so this service must not be called once the block has
        // ended.
        services.defaults = [&]() -> UserDefaults& { return runner.defaults(); };
        services.interfaces = [] { return std::vector<BrowserLinkInterface>{{"lo", "127.0.0.1", "255.0.0.0"}}; };
        services.makePathMonitor = nullptr;
        BrowserLinkController::currentSaveFolder = [folder] { return folder / "Received"; };

        std::mutex lock;
        std::deque<std::string> lines;
        std::atomic<bool> closed = false;
        // getline blocks, so it has a thread of its own; the main thread has to stay free for the
        // window and the link. Only the queue is shared under the lock.
        std::thread reader([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard guard(lock);
                lines.push_back(line);
            }
            closed = true;
        });
        // Sent once the window and the replaced services are in place, so the driver knows when
        // commands can begin.
        answer(Json::parse(R"({"ready": true})"));
        while (true) {
            std::optional<std::string> next;
            {
                // The lock covers only taking the line. Running a command can last 20 s or more,
                // and the reader can go on queueing meanwhile.
                std::lock_guard guard(lock);
                if (!lines.empty()) {
                    next = lines.front();
                    lines.pop_front();
                }
            }
            if (next) {
                answer(runner.run(Json::parse(*next)));
                continue;
            }
            if (closed)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Returns promptly, since the loop ends only after the reader has set `closed` as its last
        // step.
        reader.join();
    }
    // Restored after the runner is gone, so its final dismissal still ran with the test's
    // services.
    BrowserLinkController::services() = saved;
    BrowserLinkController::currentSaveFolder = savedFolder;
    answer(Json::parse(R"({"stopped": true})"));
}

}  // namespace
}  // namespace tidewick::app
