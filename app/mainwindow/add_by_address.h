#pragma once
// The add-by-address sheet's state: the typed address, whether an add runs, the last failure and
// the favourite switch. Adding asks the application model to contact the address; on success
// the device is kept as a favourite when the switch is on, and the sheet closes.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "kit/foundations/peer.h"

namespace tidewick::app {

class AppModel;

// Spaces and tabs off both ends; newlines stay.
QString trimSpacesAndTabs(const QString& text);

class AddByAddressModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModel NOTIFY changed)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool addToFavourites READ addToFavourites WRITE setAddToFavourites NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QString hint READ hint CONSTANT)

public:
    using Done = std::function<void(std::exception_ptr, const Peer&)>;
    struct Services {
        std::function<void(const std::string& address, Done done)> addPeer;
        // Gives what kept the favourite from being saved, if anything did.
        std::function<std::optional<std::string>(const Peer&)> saveFavourite;
        std::function<QString(std::exception_ptr)> message;
        std::function<void()> dismissed;
    };

    explicit AddByAddressModel(QObject* parent = nullptr);
    // The application model's add, favourites and error texts.
    static Services servicesOf(AppModel& model);
    void setServices(Services services);

    QObject* appModelObject() const;
    void setAppModel(QObject* model);

    const QString& address() const { return address_; }
    void setAddress(const QString& text);
    bool working() const { return working_; }
    const QString& error() const { return error_; }
    bool addToFavourites() const { return addToFavourites_; }
    void setAddToFavourites(bool on);
    bool canAdd() const;
    static QString hint();

    // A new presentation: empty field, switch on, no error.
    Q_INVOKABLE void reset();
    // The "Add" button and Return in the field.
    Q_INVOKABLE void submit();
    // The sheet was closed (the application's sheet becomes none); an add in progress goes on.
    Q_INVOKABLE void dismiss();

signals:
    void changed();
    // The add succeeded: the sheet closes.
    void added();

private:
    QPointer<AppModel> appModel_;
    Services services_;
    QString address_;
    bool working_ = false;
    QString error_;
    bool addToFavourites_ = true;
    // Each presentation has its own; a late answer of an earlier one changes nothing shown.
    std::uint64_t presentation_ = 0;
};

}  // namespace tidewick::app
