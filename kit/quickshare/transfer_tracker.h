#pragma once
// Folds one link's session events into the transfer status the application sees. No clock of
// its own: the caller passes the time; only progress is throttled.

#include <filesystem>
#include <optional>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/quickshare/quick_share_model.h"
#include "kit/quickshare/session.h"

namespace tidewick {

struct QSTransferTracker {
    // The shortest time between two published progress statuses, in seconds.
    static constexpr double progressInterval = 0.25;

    QuickShareTransferStatus status;
    Timestamp lastPublished = timestampFromUnix(-1e12);  // far enough in the past
    bool declinedByTimeout = false;

    explicit QSTransferTracker(QuickShareTransferStatus status) : status(std::move(status)) {}

    // The status to publish, or nullopt when nothing visible changed or progress is throttled.
    std::optional<QuickShareTransferStatus> apply(const QSSessionEvent& event, Timestamp now,
                                                  const std::vector<std::filesystem::path>& savedFiles);
};

}  // namespace tidewick
