#pragma once
// The main window's sign of a request that waits while its panel is not on screen (put out of
// the way with Escape, or held by a notification while the application was in the background):
// who sends what and its countdown, with Show, Accept and Decline, until the request is
// answered or expires.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "kit/receive/incoming_request.h"

namespace tidewick::app {

class AppModel;
class RequestQueue;

class WaitingRequestBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // Milliseconds since 1970, for the countdown's clock.
    Q_PROPERTY(double expiresAt READ expiresAt NOTIFY changed)

public:
    explicit WaitingRequestBanner(QObject* parent = nullptr);
    ~WaitingRequestBanner() override;

    QObject* appModel() const;
    // The application model's queue; a model without one shows nothing.
    void setAppModel(QObject* model);
    void setQueue(RequestQueue* queue);

    bool shown() const { return waiting().has_value(); }
    QString title() const;
    double expiresAt() const;

    Q_INVOKABLE void show();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();

signals:
    void appModelChanged();
    void changed();

private:
    // The current request while its panel is not on screen.
    std::optional<IncomingRequest> waiting() const;
    void resolve(bool accept);

    QPointer<QObject> model_;
    RequestQueue* queue_ = nullptr;
};

}  // namespace tidewick::app
