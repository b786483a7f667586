#pragma once
// What the tray shows of the updater: whether an update waits, the menu title and the row's
// text for it, and the action that opens it (the framework's window with that update).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tidewick::app {

class QuillionUpdater;

// "Version <version> is available".
QString updateAvailableRowText(const QString& version);

class PendingUpdateLink : public QObject {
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

signals:
    // Emitted only when `pending` or the version changed.
    void changed();

private:
    QPointer<QuillionUpdater> updater_;
};

}  // namespace tidewick::app
