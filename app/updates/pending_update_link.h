#pragma once
// What the tray shows of the updater: whether an update waits, the menu title and the row's
// text for it, and the action that opens it (the framework's window with that update).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/tray/update_availability.h"

namespace tidewick::app {

class QuillionUpdater;

// The tray's view of the updater: what its popover row and icon badge read.
class PendingUpdateLink : public UpdateAvailability {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString rowText READ rowText NOTIFY changed)
    Q_PROPERTY(QString accessibilitySuffix READ accessibilitySuffix NOTIFY changed)

public:
    // Follows the shared updater.
    explicit PendingUpdateLink(QObject* parent = nullptr);
    explicit PendingUpdateLink(QuillionUpdater& updater, QObject* parent = nullptr);

    bool pending() const;
    // "Update Available (<version>)…", empty while nothing is pending.
    QString title() const;
    QString rowText() const;
    // ", update available" while pending: added to the tray icon's accessible text.
    QString accessibilitySuffix() const;

    // Opens the pending update (or checks now when none is pending any more).
    Q_INVOKABLE void install();

    std::optional<QString> pendingUpdateVersion() const override;
    void installPendingUpdate() override { install(); }

signals:
    // Emitted only when `pending` or the version changed.
    void changed();

private:
    QPointer<QuillionUpdater> updater_;
};

}  // namespace tidewick::app
