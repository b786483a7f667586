/*
 * Turns the receiving preferences into the texts and flags a settings page binds to, and its
 * actions into writes to those preferences. The getters compute on each read and give a neutral
 * value while no preferences are set, so one changed signal refreshes them all. Picking either
 * folder runs through choose(), which checks and tidies the answer before the caller's lambda
 * stores it.
 */
#include "app/settings/receiving_settings_model.h"

#include <system_error>

#include "app/settings/folder_chooser.h"
#include "app/settings/settings_rules.h"
#include "design/environment.h"

namespace tidewick::app {
namespace fs = std::filesystem;

QColor SettingsStyle::brandRed() const {
    return app::brandRed;
}

QColor SettingsStyle::tint(const QString& themeID, bool dark) const {
    QuillionEnvironment environment;
    environment.setThemeID(themeID);
    environment.setDark(dark);
    return environment.colorOr(QStringLiteral("accent"), app::brandRed);
}

ReceivingSettingsModel::ReceivingSettingsModel(QObject* parent) : QObject(parent) {
    // One instance serves all models and lives until the program ends, so the bare pointer stays
    // valid. An object given to setDesktop() must likewise outlive the model.
    static SystemDesktopServices systemDesktop;
    desktop_ = &systemDesktop;
}

void ReceivingSettingsModel::setPreferences(ReceivingPreferences* preferences) {
    if (preferences == preferences_)
        return;
    disconnect(connection_);
    preferences_ = preferences;
    if (preferences_)
        connection_ = connect(preferences_, &ReceivingPreferences::changed, this,
                              &ReceivingSettingsModel::changed);
    emit changed();
}

QString ReceivingSettingsModel::folderName() const {
    return preferences_ ? app::folderName(preferences_->folderInUse()) : QString();
}

QString ReceivingSettingsModel::folderTooltip() const {
    return preferences_ ? tildePath(preferences_->folderInUse()) : QString();
}

bool ReceivingSettingsModel::folderIsDefault() const {
    return !preferences_ || !preferences_->saveFolder();
}

bool ReceivingSettingsModel::separateMedia() const {
    return preferences_ && preferences_->mediaFolder();
}

QString ReceivingSettingsModel::mediaOption() const {
    return mediaFolderOption(preferences_ ? preferences_->mediaFolder() : std::nullopt);
}

QString ReceivingSettingsModel::mediaTooltip() const {
    // separateMedia() is true only with preferences and a media folder, so neither needs another
    // check before the dereference.
    return separateMedia() ? tildePath(*preferences_->mediaFolder()) : QString();
}

QString ReceivingSettingsModel::caption() const {
    return acceptCaption(preferences_ ? preferences_->autoAccept() : AutoAcceptPolicy::off).text;
}

bool ReceivingSettingsModel::captionWarning() const {
    return acceptCaption(preferences_ ? preferences_->autoAccept() : AutoAcceptPolicy::off).warning;
}

QString ReceivingSettingsModel::message() const {
    if (!message_.isEmpty())
        return message_;
    if (preferences_ && !preferences_->lastWriteError().isEmpty())
        return QStringLiteral("The setting couldn't be saved: %1")
            .arg(preferences_->lastWriteError());
    return {};
}

void ReceivingSettingsModel::setMessage(QString message) {
    if (message == message_)
        return;
    message_ = std::move(message);
    emit changed();
}

void ReceivingSettingsModel::choose(const QString& prompt, const fs::path& current,
                                    std::function<void(fs::path)> take) {
    // The answer may arrive after the model is destroyed or its preferences are gone. The callback
    // checks both first, because `take` holds a bare `this` and uses the preferences unchecked.
    QPointer<ReceivingSettingsModel> self(this);
    chooseFolder(prompt, current, [self, take = std::move(take)](FolderChoice choice) {
        if (!self || !self->preferences_)
            return;
        if (!choice.folder) {
            // Cancelling changes nothing; a chooser that could not open says so.
            if (!choice.error.isEmpty())
                self->setMessage(choice.error);
            return;
        }
        if (auto problem = unusableFolderMessage(*choice.folder)) {
            self->setMessage(*problem);
            return;
        }
        fs::path folder = choice.folder->lexically_normal();
        // A trailing slash leaves the file name empty: "/srv/In Box/" becomes "/srv/In Box". The
        // root has no relative part and is kept as "/".
        if (folder.has_relative_path() && !folder.has_filename())
            folder = folder.parent_path();
        // Cleared before storing, since message() prefers this text and an old refusal would hide
        // a write error from the new attempt.
        self->setMessage({});
        take(folder);
    });
}

void ReceivingSettingsModel::chooseSaveFolder() {
    if (!preferences_)
        return;
    choose(saveFolderPrompt, preferences_->folderInUse(),
           [this](fs::path folder) { preferences_->setSaveFolder(folder); });
}

void ReceivingSettingsModel::resetSaveFolder() {
    if (!preferences_)
        return;
    setMessage({});
    preferences_->setSaveFolder(std::nullopt);
}

void ReceivingSettingsModel::showSaveFolder() {
    if (!preferences_)
        return;
    const fs::path folder = preferences_->folderInUse();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    desktop_->reveal({folder});
}

// Asking for a separate folder changes no preference by itself: separateMedia() turns true only
// once a usable folder is stored, so a cancelled chooser leaves it as it was. The chooser starts
// at the current media folder, else at the save folder in use.
void ReceivingSettingsModel::setSeparateMedia(bool separate) {
    if (!preferences_)
        return;
    if (!separate) {
        setMessage({});
        // With no media folder set there is nothing to clear, so the preferences are not written.
        if (preferences_->mediaFolder())
            preferences_->setMediaFolder(std::nullopt);
        return;
    }
    choose(mediaFolderPrompt, preferences_->mediaFolder().value_or(preferences_->folderInUse()),
           [this](fs::path folder) { preferences_->setMediaFolder(folder); });
}

}  // namespace tidewick::app
