#pragma once
// A browser-link controller among stand-ins: interfaces the test lists, a listener that starts
// when the test says so, engines on hand-driven queues with a clock that moves with them, and
// user defaults, clipboard, attention and file manager that record what they are asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <string>
#include <vector>

#include "app/browserlink/browser_link_controller.h"
#include "kit/browserlink/link_queue.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app::testing {

class FakeLinkListener final : public BrowserLinkListener {
public:
    FakeLinkListener(std::shared_ptr<BrowserLinkEngine> engine, BrowserLinkInterface interface)
        : interface(std::move(interface)), engine_(std::move(engine)) {}
    const std::shared_ptr<BrowserLinkEngine>& engine() const override { return engine_; }
    void start(std::function<void(Result)> completion) override { completion_ = std::move(completion); }
    void stop() override {
        stopped = true;
        engine_->stop();
    }
    void succeed() {
        auto done = std::move(completion_);
        done("http://" + interface.address + ":5000" + engine_->path());
    }
    void fail() {
        auto done = std::move(completion_);
        done(std::make_error_code(std::errc::address_in_use));
    }

    BrowserLinkInterface interface;
    bool stopped = false;

private:
    std::shared_ptr<BrowserLinkEngine> engine_;
    std::function<void(Result)> completion_;
};

class FakePathMonitor final : public LinkPathMonitor {
public:
    explicit FakePathMonitor(int& alive) : alive_(alive) { ++alive_; }
    ~FakePathMonitor() override { --alive_; }

private:
    int& alive_;
};

inline const BrowserLinkInterface wifi{"wlan0", "192.168.1.20", "255.255.255.0"};
inline const BrowserLinkInterface ethernet{"eth0", "10.0.0.7", "255.0.0.0"};

class LinkControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = BrowserLinkController::services();
        savedFolder_ = BrowserLinkController::currentSaveFolder;
        savedName_ = BrowserLinkController::currentMacName;
        auto& services = BrowserLinkController::services();
        services.interfaces = [this] { return interfaces; };
        services.makeQueue = [this]() -> std::shared_ptr<BrowserLinkQueue> { return queue; };
        services.makeListener = [this](std::shared_ptr<BrowserLinkEngine> engine, BrowserLinkInterface interface)
            -> std::shared_ptr<BrowserLinkListener> {
            auto listener = std::make_shared<FakeLinkListener>(std::move(engine), std::move(interface));
            listeners.push_back(listener);
            return listener;
        };
        services.makePathMonitor = [this](std::function<void()> changed) -> std::unique_ptr<LinkPathMonitor> {
            reportChange = std::move(changed);
            return std::make_unique<FakePathMonitor>(monitors);
        };
        services.beginActivity = [this](const QString& reason) -> std::shared_ptr<void> {
            activities.push_back(reason);
            return std::make_shared<int>(0);
        };
        services.applicationIsActive = [this] { return applicationActive; };
        services.requestAttention = [this] { ++attentionRequests; };
        services.copyText = [this](const QString& text) { copied.push_back(text); };
        services.reveal = [this](const std::vector<std::filesystem::path>& files) { revealed.push_back(files); };
        // The engines' clock starts now, so that views counting down against the wall clock
        // show what a user would see.
        services.now = [this, start = wallClockNow()] { return start + (queue->now() - clockBase); };
        services.defaults = [this]() -> UserDefaults& { return *defaults; };
        BrowserLinkController::currentSaveFolder = [this] { return saveFolder; };
        BrowserLinkController::currentMacName = [] { return std::string("Studio"); };
    }
    void TearDown() override {
        // Let the connections' timers run out, so that nothing they hold outlives the test.
        for (auto& listener : listeners)
            listener->engine()->stop();
        queue->runUntilIdle();
        queue->advance(BrowserLinkQueue::Seconds(100'000));
        QCoreApplication::processEvents();
        BrowserLinkController::services() = saved_;
        BrowserLinkController::currentSaveFolder = savedFolder_;
        BrowserLinkController::currentMacName = savedName_;
    }

    // Delivers what the engines and monitors queued for the main thread.
    void settle() {
        queue->runUntilIdle();
        QCoreApplication::processEvents();
        queue->runUntilIdle();
        QCoreApplication::processEvents();
    }
    // Moves the engines' clock past their publishing pause and delivers what follows.
    void advance(double seconds) {
        queue->advance(BrowserLinkQueue::Seconds(seconds));
        settle();
    }
    FakeLinkListener& lastListener() { return *listeners.back(); }

    tidewick::testing::ScratchFolder folder{"link-controller"};
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.path() / "defaults.json");
    std::vector<BrowserLinkInterface> interfaces{wifi};
    std::shared_ptr<ManualLinkQueue> queue = std::make_shared<ManualLinkQueue>();
    // Subtracted from the queue's clock: a test that makes several links in turn sets it to
    // the queue's time, so each link's clock starts near the wall clock again.
    BrowserLinkQueue::Seconds clockBase{0};
    std::vector<std::shared_ptr<FakeLinkListener>> listeners;
    std::function<void()> reportChange;
    int monitors = 0;
    std::vector<QString> activities;
    bool applicationActive = true;
    int attentionRequests = 0;
    std::vector<QString> copied;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::filesystem::path saveFolder = folder.path() / "Received";

private:
    BrowserLinkServices saved_;
    std::function<std::filesystem::path()> savedFolder_;
    std::function<std::string()> savedName_;
};

}  // namespace tidewick::app::testing
