#pragma once
// The tray item over D-Bus: a StatusNotifierItem object on the session bus, registered with the
// desktop's StatusNotifierWatcher. A click (Activate) or a right click (ContextMenu) is reported
// with the position the tray gives; there is no menu. The image is drawn at the sizes trays ask
// for, in the desktop palette's text colour.

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

#include "app/tray/status_item_controller.h"

namespace tidewick::app {

class StatusNotifierItem : public QObject, public StatusButton {
    Q_OBJECT

public:
    // The item on `bus`, registered with the desktop's watcher now when it has a tray host,
    // else as soon as one appears: a panel may start after an application started at log-in.
    // None only without a bus.
    static std::unique_ptr<StatusNotifierItem> watchOn(QDBusConnection bus);
    ~StatusNotifierItem() override;

    void setImage(const StatusImage& image) override;
    void setAccessibilityLabel(const QString& label) override;
    void setHighlighted(bool on) override;

    // Whether a tray host has taken the item (and so shows it).
    bool isRegistered() const { return registered_; }
    const QString& serviceName() const { return service_; }
    const StatusImage& image() const { return image_; }
    const QString& label() const { return label_; }

signals:
    void activated(QPoint at);
    // The item was taken by a tray host for the first time.
    void registered();

private slots:
    // Registers when a watcher with a tray host is there; a later watcher or host calls again.
    void tryRegister();

private:
    friend class StatusNotifierItemAdaptor;
    explicit StatusNotifierItem(QDBusConnection bus);
    bool registerWithWatcher();

    QDBusConnection bus_;
    QString service_;
    StatusImage image_;
    QString label_ = QStringLiteral("Tidewick");
    bool highlighted_ = false;
    bool registered_ = false;
};

}  // namespace tidewick::app
