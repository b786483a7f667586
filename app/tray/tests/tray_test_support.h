#pragma once
// The tray tests' stand-in for the update module: it says whether a version is pending, as a
// test sets it, and counts the update row's "Update…".

#include <optional>

#include "app/tray/update_availability.h"

namespace tidewick::app::testing {

struct PendingUpdate final : UpdateAvailability {
    std::optional<QString> version;
    int installs = 0;
    std::optional<QString> pendingUpdateVersion() const override { return version; }
    void installPendingUpdate() override { ++installs; }
    void set(std::optional<QString> v) {
        version = std::move(v);
        emit pendingUpdateVersionChanged();
    }
};

}  // namespace tidewick::app::testing
