/*
 * Builds share sheet models whose surroundings a test controls. A test sets the switches and
 * publishes a device list, then makes a model, whose callbacks read those switches at the moment
 * they are called and append to the recording lists. The model and the test meet on disk: the
 * device list goes in as a JSON file, and the request is read back from the inbox. Because the
 * callbacks point into the fixture, a model must not be used after the fixture is gone.
 */
#pragma once
// A sheet model over real folders: a container, a home (outside the temporary folders, so that
// its files are passed by their own paths) and a temporary folder, with a host that records the
// signals posted and the application starts asked for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "kit/common/tests/scratch_folder.h"
#include "share/share_sheet_model.h"

namespace tidewick::app {

class ShareSheetFixture : public ::testing::Test {
protected:
    // An unset or empty HOME falls back to "/root". The random number in the folder's name keeps
    // test runs at the same time from sharing a home.
    ShareSheetFixture() {
        std::random_device random;
        // Under the user's home, never under a temporary folder (the checkout may lie in one),
        // so that documents there are what a person keeps in place.
        const char* user = std::getenv("HOME");
        home_ = std::filesystem::path(user && *user ? user : "/root") /
                (".tidewick-share-home-" + std::to_string(random()));
        std::filesystem::create_directories(documents());
        std::filesystem::create_directories(temporary());
    }
    // The owner's rights are restored first, as a folder without them could not be emptied. Both
    // calls take an error code, so a failed cleanup does not throw from the destructor.
    ~ShareSheetFixture() override {
        std::error_code ignored;
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(home_, ignored);
    }

    std::filesystem::path documents() const { return home_ / "Documents"; }
    std::filesystem::path temporary() const { return scratch_.path() / "tmp"; }
    std::filesystem::path container() const { return scratch_.path() / "container"; }
    std::filesystem::path snapshotFile() const { return container() / "devices.json"; }

    ShareSheetModel::Host host() {
        ShareSheetModel::Host host;
        // The switch is read on each call, not when the host is built, so a test may flip it
        // later.
        host.container = [this]() -> std::optional<std::filesystem::path> {
            if (noContainer)
                return std::nullopt;
            return container();
        };
        host.applicationRunning = [this] { return running; };
        host.post = [this](const std::string& name) { posted.push_back(name); };
        host.launchApplication = [this](const std::vector<std::string>& arguments) {
            launches.push_back(arguments);
            // The attempt is recorded before the answer is given, so a refused start appears in
            // launches as well.
            return launchable;
        };
        host.homeDirectory = home_;
        host.temporaryDirectory = temporary();
        host.workingFolder = home_;
        // A fixed clock, 1,000,000 seconds or about eleven and a half days after the lastSeen time
        // that device() sets.
        host.now = [] { return timestampFromUnix(1'800'000'000); };
        return host;
    }

    std::unique_ptr<ShareSheetModel> make(
        std::vector<ShareAttachment> attachments,
        HandoffRequest::Source source = HandoffRequest::Source::shareExtension) {
        auto model = std::make_unique<ShareSheetModel>(std::move(attachments), source, host());
        // The callback is attached before the model is returned, so no finish can go unrecorded.
        model->onFinish = [this](bool succeeded) { finishes.push_back(succeeded); };
        return model;
    }
    // Started and loaded.
    static void ready(ShareSheetModel& model) {
        model.start();
        model.loadItems();
    }

    static DeviceSnapshot::Device device(const std::string& fingerprint, const std::string& alias,
                                         bool nearby = false, bool trusted = false) {
        DeviceSnapshot::Device device;
        device.fingerprint = fingerprint;
        device.alias = alias;
        device.deviceType = LSDeviceType::mobile;
        device.isNearby = nearby;
        device.isTrusted = trusted;
        device.lastSeen = timestampFromUnix(1'799'000'000);
        return device;
    }
    // Replaces the whole list on disk. A model that is already started sees it after its next
    // refresh().
    void publish(std::vector<DeviceSnapshot::Device> devices) {
        DeviceSnapshot snapshot;
        snapshot.writtenAt = timestampFromUnix(1'800'000'000);
        snapshot.devices = std::move(devices);
        snapshot.write(snapshotFile());
    }

    // Returns the path as a string so that a call can stand inside an attachment. Parent folders
    // are not created, and a failed write goes unreported.
    static std::string write(const std::filesystem::path& file,
                             const std::string& content = "content") {
        std::ofstream(file) << content;
        return file.string();
    }
    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One request is one file, named after the request's ID.
    static std::filesystem::path requestFile(const ShareSheetModel& model) {
        return model.inbox()->requestsDirectory() / (model.requestID().toString() + ".json");
    }
    static std::optional<HandoffRequest> readRequest(const ShareSheetModel& model) {
        // A missing file gives an empty result instead of an error, so tests use this to show that
        // nothing was queued.
        if (!std::filesystem::exists(requestFile(model)))
            return std::nullopt;
        return decodeJson<HandoffRequest>(contents(requestFile(model)));
    }

    bool noContainer = false;
    bool running = false;
    bool launchable = true;  // whether starting the application works
    // Entries are added in the order of the calls and never cleared, so a test with several models
    // sees them all together.
    std::vector<std::string> posted;
    std::vector<std::vector<std::string>> launches;
    std::vector<bool> finishes;

private:
    // Created before the constructor body runs, which needs it for temporary().
    tidewick::testing::ScratchFolder scratch_{"share-model"};
    std::filesystem::path home_;
};

}  // namespace tidewick::app
