#pragma once
// The rules behind the walk-through's pages: the folder card's texts, choosing the receive
// folder, and saving the name as it is typed.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <filesystem>

namespace tidewick::app {

class ReceivingPreferences;

struct FolderCardTexts {
    QString name;        // the folder's own name
    QString parent;      // its parent folder's path, the home folder written "~"
    QString tooltip;     // its own full path, the home folder written "~"
    QString iconPath;    // the folder when something is there, else its parent
    QString accessible;  // "Save to <name>"
    friend bool operator==(const FolderCardTexts&, const FolderCardTexts&) = default;
};

FolderCardTexts folderCardTexts(const std::filesystem::path& folder,
                                const std::filesystem::path& home);

// The receive folder shown: the chosen one, else the default save folder.
std::filesystem::path onboardingFolder(const ReceivingPreferences& preferences);

// The pages' actions for QML.
class OnboardingSteps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit OnboardingSteps(QObject* parent = nullptr) : QObject(parent) {}
    // name, parent, tooltip, iconPath, accessible, for the preferences' folder.
    Q_INVOKABLE QVariantMap folderCard(QObject* receivingPreferences) const;
    // Opens the folder chooser with "Choose where received files are saved."; a chosen folder
    // becomes the save folder, a cancelled chooser changes nothing.
    Q_INVOKABLE void chooseFolder(QObject* receivingPreferences) const;
};

}  // namespace tidewick::app
