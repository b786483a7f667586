#include "app/updates/pending_update_link.h"

#include "app/updates/quillion_updater.h"

namespace tidewick::app {

QString updateAvailableRowText(const QString& version) {
    return QStringLiteral("Version ") + version + QStringLiteral(" is available");
}

PendingUpdateLink::PendingUpdateLink(QObject* parent)
    : PendingUpdateLink(QuillionUpdater::shared(), parent) {}

PendingUpdateLink::PendingUpdateLink(QuillionUpdater& updater, QObject* parent)
    : QObject(parent), updater_(&updater) {
    connect(&updater, &QuillionUpdater::pendingUpdateVersionChanged, this,
            &PendingUpdateLink::changed);
}

bool PendingUpdateLink::pending() const {
    return updater_ && updater_->pendingUpdateVersion().has_value();
}

QString PendingUpdateLink::title() const {
    return updater_ ? updater_->updateMenuTitle().value_or(QString()) : QString();
}

QString PendingUpdateLink::rowText() const {
    return pending() ? updateAvailableRowText(*updater_->pendingUpdateVersion()) : QString();
}

QString PendingUpdateLink::accessibilitySuffix() const {
    return pending() ? QStringLiteral(", update available") : QString();
}

void PendingUpdateLink::install() {
    if (updater_)
        updater_->checkForUpdates();
}

}  // namespace tidewick::app
