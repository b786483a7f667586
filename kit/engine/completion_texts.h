#pragma once
// Presentation rules the interface applies to transfer snapshots: the end-of-transfer
// notification text, the menu-bar icon's progress and badge, and coarse progress milestones
// for spoken announcements.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/engine/transfer_snapshot.h"
#include "kit/engine/transfer_snapshot_list.h"

namespace tidewick {

struct CompletionSummary {
    CompletionSummary() = delete;

    struct Text {
        std::string title;
        std::optional<std::string> body;
        friend bool operator==(const Text&, const Text&) = default;
    };

    static constexpr std::size_t previewLimit = 120;

    // The notification for a transfer that ended; none when no notification is due.
    static std::optional<Text> text(const TransferSnapshot& snapshot);
};

struct StatusIconState {
    static constexpr double steps = 48.0;

    std::optional<double> progress;  // k/48 for k = 0…48; none when no transfer is active
    bool badge = false;              // an incoming request waits for the user

    // Byte sums come from senders and saturate at the int64 limit instead of overflowing.
    static StatusIconState make(const TransferSnapshotList& transfers,
                                std::int64_t pendingRequests);

    friend bool operator==(const StatusIconState&, const StatusIconState&) = default;
};

// Reports, per item, when a progress fraction crosses the next multiple of `step` percent.
template <typename Item, typename Hash = std::hash<Item>>
class ProgressMilestones {
public:
    // A step outside 1…99 is clamped into it.
    explicit ProgressMilestones(int step) : step_(std::clamp(step, 1, 99)) {}

    int step() const { return step_; }
    std::size_t trackedCount() const { return reached_.size(); }

    // The milestone in percent just reached, or none. 100 is recorded but not reported.
    std::optional<int> update(const Item& item, double fraction) {
        if (!std::isfinite(fraction))
            return std::nullopt;
        const int percent =
            fraction >= 0 ? static_cast<int>(std::floor(std::min(fraction, 1.0) * 100)) : 0;
        const int milestone = percent / step_ * step_;
        auto it = reached_.find(item);
        if (it == reached_.end()) {
            if (milestone <= 0)
                return std::nullopt;
            reached_.emplace(item, milestone);
        } else {
            if (it->second >= milestone)
                return std::nullopt;
            it->second = milestone;
        }
        if (milestone >= 100)
            return std::nullopt;
        return milestone;
    }

    // Forgets every item not in `items`.
    void retain(const std::unordered_set<Item, Hash>& items) {
        retainIf([&](const Item& item) { return items.contains(item); });
    }
    // Forgets every item `keep` says no to.
    template <typename Keep>
    void retainIf(Keep&& keep) {
        std::erase_if(reached_, [&](const auto& entry) { return !keep(entry.first); });
    }
    void forget(const Item& item) { reached_.erase(item); }

private:
    int step_;
    std::unordered_map<Item, int, Hash> reached_;
};

}  // namespace tidewick
