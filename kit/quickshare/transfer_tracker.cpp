/*
 * Folds session events into one stored status and returns a copy of it when the change should be
 * shown. The event is tested against one type after another, and the first match updates the
 * status and returns. Once the phase counts as finished, later events are dropped, so the first
 * ending stands. Publishing also records the time, and the progress throttle measures from that.
 */
#include "kit/quickshare/transfer_tracker.h"

#include "kit/common/checked.h"

namespace tidewick {

std::optional<QuickShareTransferStatus> QSTransferTracker::apply(
    const QSSessionEvent& event, Timestamp now, const std::vector<std::filesystem::path>& savedFiles) {
    using Kind = QuickShareTransferPhase::Kind;
    if (status.phase.isFinished())
        return std::nullopt;
    const auto publish = [&]() -> std::optional<QuickShareTransferStatus> {
        // Any published status restarts the throttle window, not just progress. After a publish at
        // 10.0 s, progress at 10.1 s is withheld and progress at 10.25 s goes out.
        lastPublished = now;
        return status;
    };
    if (const auto* info = event.get<QSSessionEvent::PeerInfo>()) {
        status.peerName = info->name;
        status.deviceType = info->deviceType;
        // Peer info that comes later still updates the name, but must not pull a further advanced
        // phase back.
        if (status.phase.kind == Kind::waitingForScan)
            status.phase = QuickShareTransferPhase::of(Kind::connecting);
        return publish();
    }
    if (const auto* pin = event.get<QSSessionEvent::Pin>()) {
        status.pin = pin->code;
        return publish();
    }
    if (const auto* offered = event.get<QSSessionEvent::Introduction>()) {
        const auto& intro = offered->introduction;
        // Saturating sums keep huge announced sizes at the limit instead of overflowing.
        std::int64_t total = 0;
        for (const auto& file : intro.files)
            total = saturatingAdd(total, file.size);
        for (const auto& text : intro.texts)
            total = saturatingAdd(total, text.size);
        status.fileCount = static_cast<std::int64_t>(intro.files.size() + intro.texts.size());
        status.totalBytes = total;
        status.phase = QuickShareTransferPhase::of(Kind::awaitingAcceptance);
        return publish();
    }
    if (const auto* progress = event.get<QSSessionEvent::Progress>()) {
        status.completedBytes = progress->completedBytes;
        status.completedFileCount = progress->completedFiles;
        status.currentFileName = progress->currentFile;
        if (status.phase.kind != Kind::transferring)
            status.phase = QuickShareTransferPhase::of(Kind::transferring);
        // The fields above are already stored, so withheld progress is not lost: the next
        // published status carries it.
        if (unixSeconds(now) - unixSeconds(lastPublished) < progressInterval)
            return std::nullopt;
        return publish();
    }
    if (const auto* text = event.get<QSSessionEvent::TextReceived>()) {
        // Fills in an entry that already exists; an unknown id changes nothing. The text becomes
        // visible with the next published status.
        for (auto& received : status.receivedTexts) {
            if (received.id == text->id) {
                received.content = text->text;
                break;
            }
        }
        return std::nullopt;
    }
    if (const auto* failed = event.get<QSSessionEvent::Failed>()) {
        status.phase = QuickShareTransferPhase::failed(failed->error);
        return publish();
    }
    if (event.is<QSSessionEvent::AwaitingPeerAcceptance>()) {
        status.phase = QuickShareTransferPhase::of(Kind::awaitingAcceptance);
        return publish();
    }
    if (event.is<QSSessionEvent::TransferStarted>()) {
        status.phase = QuickShareTransferPhase::of(Kind::transferring);
        return publish();
    }
    if (event.is<QSSessionEvent::Completed>()) {
        status.phase = QuickShareTransferPhase::of(Kind::completed);
        // Lifts a count of 900 out of 1000 to 1000, and never lowers one that ran past the total.
        status.completedBytes = std::max(status.completedBytes, status.totalBytes);
        status.completedFileCount = status.fileCount;
        status.currentFileName.reset();
        status.savedFiles = savedFiles;
        return publish();
    }
    if (event.is<QSSessionEvent::Declined>()) {
        // This method only reads the flag, so the caller has to set it before passing in the
        // decline.
        status.phase = declinedByTimeout ? QuickShareTransferPhase::failed(QuickShareError::timedOut())
                                         : QuickShareTransferPhase::of(Kind::declined);
        return publish();
    }
    if (event.is<QSSessionEvent::Cancelled>()) {
        status.phase = QuickShareTransferPhase::of(Kind::cancelled);
        return publish();
    }
    return std::nullopt;  // close
}

}  // namespace tidewick
