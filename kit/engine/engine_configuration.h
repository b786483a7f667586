#pragma once
// Every tuning value of the transfer engine, in one value the composition root builds and the
// engine keeps unchanged for its whole life.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "kit/common/clock.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/transport/keep_awake.h"

namespace tidewick {

struct TransferEngineConfiguration {
    // Discovery (seconds unless said otherwise).
    double activeRefreshInterval = 10;      // while a window wants fast discovery
    double backgroundRefreshInterval = 60;  // otherwise
    double powerSavingMultiplier = 3;       // stretches the background interval; below 1 is 1
    double scanDelay = 2.5;                 // between the two announcements of a refresh
    double scanTimeout = 1.5;               // per request of a subnet-scan probe
    int scanConcurrency = 48;               // probes in flight at once

    // Sending.
    int uploadConcurrency = 4;  // files in flight per round; below 1 is 1
    LocalSendReceiver::Configuration receiver{};
    bool tidewickExtensions = true;  // offer and use resume, ranges, verify and tree
    std::int64_t resumableThreshold = 8'388'608;
    std::int64_t rangeThreshold = 67'108'864;
    // Small pieces handed out in order keep the parallel streams on nearby bytes, so both
    // sides hash early pieces from memory when the gap before them closes: the streams ahead
    // of the slowest hold up to three pieces, within what each side keeps (32 MiB).
    std::int64_t rangePieceSize = 8'388'608;
    int rangeStreamsPerFile = 4;  // below 1 is 1
    std::int64_t preHashLimit = 268'435'456;
    double resumePollInterval = 5;
    double pauseLifetime = 86'400;
    // The largest prepare-upload body sent: what receivers read (ours as configured by
    // default). A send that announces more goes as several sessions.
    std::int64_t prepareUploadLimit = LocalSendReceiver::Configuration{}.maxJSONBody;

    // Held while transfers run; none keeps nothing awake.
    std::shared_ptr<SleepPreventing> keepAwake{};
    // Told just before a file is hashed for sending.
    std::function<void(const std::filesystem::path&)> willHash{};

    // "Now" for peers and the status, and what the refresh loop and the scan pause sleep on:
    // tests drive both by hand.
    std::shared_ptr<const Clock> clock = SystemClock::shared();
    std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();

    // A copy whose `keepAwake` is the idle-sleep inhibitor named "Tidewick is transferring
    // files", unless one is set already.
    TransferEngineConfiguration withSystemSleepAssertion() const;
};

}  // namespace tidewick
