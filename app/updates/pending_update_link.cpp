/*
 * Passes the updater's pending version on to the tray as properties and signals, and sends the
 * tray's install action back to the updater.
 */
#include "app/updates/pending_update_link.h"

#include "app/updates/quillion_updater.h"

namespace tidewick::app {

PendingUpdateLink::PendingUpdateLink(QObject* parent)
    : PendingUpdateLink(QuillionUpdater::shared(), parent) {}

PendingUpdateLink::PendingUpdateLink(QuillionUpdater& updater, QObject* parent)
    : UpdateAvailability(parent), updater_(&updater) {
    // One updater signal feeds two of ours: changed() refreshes the QML properties, the next
    // connection serves those who know only the base class.
    connect(&updater, &QuillionUpdater::pendingUpdateVersionChanged, this,
            &PendingUpdateLink::changed);
    connect(&updater, &QuillionUpdater::pendingUpdateVersionChanged, this,
            &UpdateAvailability::pendingUpdateVersionChanged);
}

std::optional<QString> PendingUpdateLink::pendingUpdateVersion() const {
    // The QPointer turns null when the updater is destroyed, and the link then reads as nothing
    // pending.
    return updater_ ? updater_->pendingUpdateVersion() : std::nullopt;
}

bool PendingUpdateLink::pending() const {
    return updater_ && updater_->pendingUpdateVersion().has_value();
}

QString PendingUpdateLink::title() const {
    return updater_ ? updater_->updateMenuTitle().value_or(QString()) : QString();
}

QString PendingUpdateLink::rowText() const {
    return availableText();
}

QString PendingUpdateLink::accessibilitySuffix() const {
    return pending() ? QStringLiteral(", update available") : QString();
}

void PendingUpdateLink::install() {
    if (updater_)
        updater_->checkForUpdates();
}

}  // namespace tidewick::app
