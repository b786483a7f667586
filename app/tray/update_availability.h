#pragma once
// What the tray reads of software updates: whether a newer version waits to be installed, and
// how to start installing it. The application's update module provides the real one; until it
// is connected, `NoUpdateAvailability` says that no update waits.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

namespace tidewick::app {

class UpdateAvailability : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by the update module")
    Q_PROPERTY(QString pendingUpdateVersion READ pendingVersionText NOTIFY pendingUpdateVersionChanged)
    Q_PROPERTY(bool updatePending READ updatePending NOTIFY pendingUpdateVersionChanged)
    Q_PROPERTY(QString availableText READ availableText NOTIFY pendingUpdateVersionChanged)

public:
    using QObject::QObject;
    // The version waiting to be installed; none when no update waits.
    virtual std::optional<QString> pendingUpdateVersion() const = 0;
    // The update row's "Update…": brings the application forward and starts the update.
    Q_INVOKABLE virtual void installPendingUpdate() = 0;

    bool updatePending() const { return pendingUpdateVersion().has_value(); }
    QString pendingVersionText() const { return pendingUpdateVersion().value_or(QString()); }
    // "Version 2.1 is available"; empty when none is pending.
    QString availableText() const;

signals:
    void pendingUpdateVersionChanged();
};

class NoUpdateAvailability final : public UpdateAvailability {
public:
    using UpdateAvailability::UpdateAvailability;
    std::optional<QString> pendingUpdateVersion() const override { return std::nullopt; }
    void installPendingUpdate() override {}
};

}  // namespace tidewick::app
