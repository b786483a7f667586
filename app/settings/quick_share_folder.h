#pragma once
// The folder that received Quick Share files go to, and what keeps it equal to the save folder.
// The Quick Share service reads the box from its own queue, so the folder sits behind a lock.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/core/preferences.h"

namespace tidewick::app {

class QuickShareFolderBox {
public:
    explicit QuickShareFolderBox(std::filesystem::path url = ReceiveSettings::defaultSaveFolder())
        : url_(std::move(url)) {}
    // The box of the Quick Share controller; it starts at the default save folder.
    static QuickShareFolderBox& shared();

    std::filesystem::path url() const {
        std::lock_guard guard(lock_);
        return url_;
    }
    void setURL(std::filesystem::path url) {
        std::lock_guard guard(lock_);
        url_ = std::move(url);
    }

private:
    mutable std::mutex lock_;
    std::filesystem::path url_;
};

// While it exists, every change of the save folder (not its starting value) puts the folder in
// use (the chosen one, else the default save folder) into the box.
class QuickShareFolderFollower : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tidewick::app::ReceivingPreferences* preferences READ preferences WRITE
                   setPreferences NOTIFY preferencesChanged)

public:
    explicit QuickShareFolderFollower(QObject* parent = nullptr) : QObject(parent) {}

    ReceivingPreferences* preferences() const { return preferences_; }
    void setPreferences(ReceivingPreferences* preferences);
    void setBox(QuickShareFolderBox& box) { box_ = &box; }

signals:
    void preferencesChanged();

private:
    void onChange();

    QPointer<ReceivingPreferences> preferences_;
    QMetaObject::Connection connection_;
    std::optional<std::filesystem::path> seen_;
    QuickShareFolderBox* box_ = &QuickShareFolderBox::shared();
};

}  // namespace tidewick::app
