/*
 * Copies a changed save folder from the preferences into the box, comparing with the last value
 * seen because the changed signal covers other preferences too.
 */
#include "app/settings/quick_share_folder.h"

namespace tidewick::app {

QuickShareFolderBox& QuickShareFolderBox::shared() {
    static QuickShareFolderBox box;
    return box;
}

void QuickShareFolderFollower::setPreferences(ReceivingPreferences* preferences) {
    if (preferences == preferences_)
        return;
    disconnect(connection_);
    preferences_ = preferences;
    if (preferences_) {
        seen_ = preferences_->saveFolder();
        connection_ = connect(preferences_, &ReceivingPreferences::changed, this,
                              &QuickShareFolderFollower::onChange);
    }
    emit preferencesChanged();
}

void QuickShareFolderFollower::onChange() {
    if (!preferences_ || preferences_->saveFolder() == seen_)
        return;
    // Compares the choice, which is nullopt after a reset, but hands over the resolved folder.
    seen_ = preferences_->saveFolder();
    box_->setURL(preferences_->folderInUse());
}

}  // namespace tidewick::app
