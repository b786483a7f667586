/*
 * Supplies the onboarding pages with the save folder as display texts and stores a newly picked
 * one. QML passes the preferences in as a plain object, which both invokable methods cast and
 * check for null. The card path runs from the preferences to a folder, then through
 * folderCardTexts to a map keyed by the names QML reads.
 */
#include "app/onboarding/onboarding_steps.h"

#include <QDir>
#include <QPointer>

#include "app/core/preferences.h"
#include "app/settings/folder_chooser.h"
#include "app/settings/settings_rules.h"

namespace tidewick::app {

namespace fs = std::filesystem;

FolderCardTexts folderCardTexts(const fs::path& folder, const fs::path& home) {
    // A path with a trailing slash has an empty last part, so "/data/Inbox/" is cut to
    // "/data/Inbox" before its name is read. The root "/" has no relative part and stays whole.
    auto clean = folder.lexically_normal();
    if (clean.has_relative_path() && !clean.has_filename())
        clean = clean.parent_path();
    FolderCardTexts texts;
    texts.name = QString::fromStdString(clean.filename().string());
    // The root has no file name, so the whole path "/" serves as the name.
    if (texts.name.isEmpty())
        texts.name = QString::fromStdString(clean.string());
    texts.parent = tildePath(clean.parent_path(), home);
    texts.tooltip = tildePath(clean, home);
    // With an error code, exists() returns false instead of throwing, so an unreadable path falls
    // back to its parent.
    std::error_code error;
    texts.iconPath =
        QString::fromStdString((fs::exists(clean, error) ? clean : clean.parent_path()).string());
    texts.accessible = QStringLiteral("Save to ") + texts.name;
    return texts;
}

fs::path onboardingFolder(const ReceivingPreferences& preferences) {
    return preferences.saveFolder().value_or(ReceivingPreferences::defaultSaveFolder());
}

QVariantMap OnboardingSteps::folderCard(QObject* receivingPreferences) const {
    auto* preferences = qobject_cast<ReceivingPreferences*>(receivingPreferences);
    const fs::path folder =
        preferences ? onboardingFolder(*preferences) : ReceivingPreferences::defaultSaveFolder();
    const auto texts = folderCardTexts(folder, QDir::homePath().toStdString());
    return {{QStringLiteral("name"), texts.name},
            {QStringLiteral("parent"), texts.parent},
            {QStringLiteral("tooltip"), texts.tooltip},
            {QStringLiteral("iconPath"), texts.iconPath},
            {QStringLiteral("accessible"), texts.accessible}};
}

void OnboardingSteps::chooseFolder(QObject* receivingPreferences) const {
    // The callback may run after the preferences are destroyed; the QPointer is null by then, and
    // the choice is dropped.
    QPointer<ReceivingPreferences> preferences =
        qobject_cast<ReceivingPreferences*>(receivingPreferences);
    if (!preferences)
        return;
    app::chooseFolder(QStringLiteral("Choose where received files are saved."),
                      preferences->folderInUse(), [preferences](FolderChoice choice) {
                          if (preferences && choice.folder)
                              preferences->setSaveFolder(*choice.folder);
                      });
}

}  // namespace tidewick::app
