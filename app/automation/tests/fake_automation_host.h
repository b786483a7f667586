/*
 * Implements AutomationHost on plain public members, with no network and no event loop. A send
 * records its input, puts a new waiting transfer in the store and calls back before it returns, so
 * a test can check the result on the next line. To play the other device, a test changes that
 * transfer through last() and then calls notify() to announce it. The store answers snapshot() and
 * cancel(), while transfers() reports the separately filled transferList, so a send does not show
 * up in that list by itself.
 */
#pragma once
// A host for the automation centre whose engine answers at once: the tests and benchmarks set
// its peers and transfers by hand and read what it was asked.

#include <map>
#include <string>
#include <vector>

#include "app/automation/automation_center.h"
#include "kit/automation/known_devices.h"

namespace tidewick::app::testing {

class FakeAutomationHost final : public AutomationHost {
public:
    bool introduced = true;
    bool engine = true;
    std::vector<Peer> livePeers;
    std::vector<TrustedDevice> trustedDevices;
    std::vector<DeviceCandidate> sentTo;  // known besides the trusted devices
    std::vector<TransferSnapshot> transferList;
    mutable TransferSnapshotList sharedTransfers;  // what transfers() last handed out
    std::map<Uuid, TransferSnapshot> store;
    std::optional<std::string> sendError;  // the engine refuses with this text
    int starts = 0;
    int refreshes = 0;
    std::vector<std::vector<std::filesystem::path>> sentFiles;
    std::vector<std::string> sentTexts;
    std::vector<Uuid> cancelled;

    bool discoveryIntroduced() const override { return introduced; }
    void start() override { ++starts; }
    bool hasEngine() const override { return engine; }
    std::vector<Peer> peers() const override { return livePeers; }
    std::set<std::string> trustedFingerprints() const override {
        std::set<std::string> result;
        // Collected in a set, so two trusted devices with one fingerprint count once.
        for (const auto& device : trustedDevices)
            result.insert(device.fingerprint);
        return result;
    }
    std::vector<TrustedDevice> trusted() const override { return trustedDevices; }
    std::vector<DeviceCandidate> knownDevices() const override {
        // Trusted devices come first and the extra candidates are appended as they are, without
        // merging duplicates.
        auto known = tidewick::knownDevices(trustedDevices, {}, {});
        known.insert(known.end(), sentTo.begin(), sentTo.end());
        return known;
    }
    const TransferSnapshotList& transfers() const override {
        // The interface returns a reference, so the list must live in a member, and a mutable one
        // as this method is const. Each call replaces it, so a reference kept from an earlier call
        // shows the new contents.
        sharedTransfers = TransferSnapshotList(transferList);
        return sharedTransfers;
    }
    void refresh() override { ++refreshes; }
    void send(std::vector<std::filesystem::path> files, Peer peer,
              std::function<void(std::exception_ptr, Uuid)> done) override {
        // A refusal records nothing and leaves lastID alone; the callback gets the error with a
        // default Uuid.
        if (sendError)
            return done(std::make_exception_ptr(std::runtime_error(*sendError)), Uuid{});
        sentFiles.push_back(files);
        // begin() runs before the callback is entered, so the callback already finds the transfer
        // in the store and in last().
        done(nullptr, begin(peer));
    }
    void sendText(std::string text, Peer peer,
                  std::function<void(std::exception_ptr, Uuid)> done) override {
        if (sendError)
            return done(std::make_exception_ptr(std::runtime_error(*sendError)), Uuid{});
        sentTexts.push_back(text);
        done(nullptr, begin(peer));
    }
    void cancel(Uuid id, std::function<void()> done) override {
        // The request is noted and answered even for an id the store does not hold; only a known
        // transfer changes state.
        cancelled.push_back(id);
        if (auto found = store.find(id); found != store.end())
            found->second.state = TransferState::cancelled();
        done();
    }
    void snapshot(Uuid id, std::function<void(std::optional<TransferSnapshot>)> done) override {
        const auto found = store.find(id);
        done(found == store.end() ? std::nullopt : std::optional<TransferSnapshot>(found->second));
    }

    // The last transfer started, as the store holds it.
    TransferSnapshot& last() { return store.at(lastID); }
    void notify() {
        if (changed)
            changed();
    }
    // Set by begin(). Until a first send, last() finds no entry under it and map::at throws.
    Uuid lastID;

private:
    // Whatever was sent, text included, the transfer holds one file of 1000 bytes, so a test can
    // work with round figures: 250 bytes done is a quarter.
    Uuid begin(const Peer& peer) {
        TransferSnapshot snapshot;
        snapshot.id = Uuid::random();
        snapshot.peer = TransferPeer::fromPeer(peer);
        snapshot.state = TransferState::waitingForAcceptance();
        TransferFileSnapshot file;
        file.id = "1";
        file.name = "file.bin";
        file.size = 1000;
        snapshot.files.push_back(file);
        store[snapshot.id] = snapshot;
        lastID = snapshot.id;
        return snapshot.id;
    }
};

// The host is the same unless given, so peers made with two arguments are told apart by
// fingerprint and alias alone.
inline Peer makePeer(std::string fingerprint, std::string alias, std::string host = "10.0.0.2") {
    Peer peer;
    peer.fingerprint = std::move(fingerprint);
    peer.alias = std::move(alias);
    peer.host = std::move(host);
    peer.port = 53317;
    return peer;
}

}  // namespace tidewick::app::testing
