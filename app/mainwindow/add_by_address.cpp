/*
 * Holds the state of a form that adds a device by its address: the text, the favourite choice, the
 * busy flag and the last error. Submitting passes the trimmed address to a set of replaceable
 * functions, normally built from the application model, and the reply either announces success or
 * leaves an error to show. A counter raised at each reset ties a reply to the showing that asked
 * for it, so a late one can't disturb a newer form.
 */
#include "app/mainwindow/add_by_address.h"

#include <QCoreApplication>

#include "app/core/app_model.h"

namespace tidewick::app {

// Line breaks and other white space stay. For a space, a tab, "pc" and a space, start stops at 2
// and end at 4, leaving "pc"; text of blanks alone gives an empty string.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

AddByAddressModel::AddByAddressModel(QObject* parent) : QObject(parent) {}

AddByAddressModel::Services AddByAddressModel::servicesOf(AppModel& model) {
    // The functions may outlive the model, so each one that needs it checks this guarded pointer
    // first.
    QPointer<AppModel> app(&model);
    Services services;
    services.addPeer = [app](const std::string& address, Done done) {
        if (app)
            app->addPeer(address, std::move(done));
    };
    services.saveFavourite = [app](const Peer& peer) -> std::optional<std::string> {
        if (!app)
            return std::nullopt;
        return app->devices().addFavourite(peer);
    };
    services.message = [](std::exception_ptr error) { return errorMessage(error); };
    services.dismissed = [app] {
        // Closes the sheet only if it is still this one, so another sheet opened meanwhile stays.
        if (app && app->sheet == AppModel::Sheet::addByAddress) {
            app->sheet.reset();
            emit app->changed();
        }
    };
    return services;
}

void AddByAddressModel::setServices(Services services) {
    services_ = std::move(services);
    emit changed();
}

QObject* AddByAddressModel::appModelObject() const {
    return appModel_.data();
}

void AddByAddressModel::setAppModel(QObject* model) {
    auto* app = qobject_cast<AppModel*>(model);
    if (app == appModel_)
        return;
    // Without this the old model's changes would still be relayed here.
    if (appModel_)
        disconnect(appModel_, nullptr, this, nullptr);
    appModel_ = app;
    if (app) {
        connect(app, &AppModel::changed, this, &AddByAddressModel::changed);
        setServices(servicesOf(*app));
    } else {
        // With empty functions, submit and dismiss do nothing.
        setServices({});
    }
}

void AddByAddressModel::setAddress(const QString& text) {
    if (text == address_)
        return;
    // Editing keeps the last error until the next submit.
    address_ = text;
    emit changed();
}

void AddByAddressModel::setAddToFavourites(bool on) {
    if (on == addToFavourites_)
        return;
    addToFavourites_ = on;
    emit changed();
}

bool AddByAddressModel::canAdd() const {
    return !working_ && !trimSpacesAndTabs(address_).isEmpty();
}

QString AddByAddressModel::hint() {
    return QCoreApplication::translate(
               "AddByAddressSheet",
               "Find the address in the other app's settings. Add \u201C:port\u201D if it "
               "doesn't use %1.")
        .arg(QString::number(53317));
}

void AddByAddressModel::reset() {
    // Makes replies still on their way stale; clearing the busy flag below then lets a new address
    // be submitted without waiting for them.
    ++presentation_;
    address_.clear();
    working_ = false;
    error_.clear();
    addToFavourites_ = true;
    emit changed();
}

void AddByAddressModel::submit() {
    const auto trimmed = trimSpacesAndTabs(address_);
    if (trimmed.isEmpty() || working_ || !services_.addPeer)
        return;
    working_ = true;
    error_.clear();
    emit changed();
    // If this is 3 and a reset makes the counter 4 before the reply comes, the reply still saves
    // the favourite but leaves the form alone.
    const auto presentation = presentation_;
    const bool keep = addToFavourites_;
    QPointer<AddByAddressModel> self(this);
    // Copied out of the model because the reply may come after it is destroyed, and the favourite
    // must be saved even then.
    auto saveFavourite = services_.saveFavourite;
    auto message = services_.message;
    services_.addPeer(trimmed.toStdString(), [self, presentation, keep, saveFavourite, message](
                                                 std::exception_ptr error, const Peer& peer) {
        // The device is kept even when the sheet was closed meanwhile.
        std::optional<std::string> saveFailure;
        if (!error && keep && saveFavourite)
            saveFailure = saveFavourite(peer);
        if (!self || self->presentation_ != presentation)
            return;
        self->working_ = false;
        if (error) {
            self->error_ = message ? message(error) : QString();
        } else if (saveFailure) {
            // The device is on the board, but it would be gone after a restart: say so.
            self->error_ =
                QCoreApplication::translate(
                    "AddByAddressSheet",
                    "\u201C%1\u201D was added, but couldn't be kept as a favourite: %2")
                    .arg(QString::fromStdString(peer.alias), QString::fromStdString(*saveFailure));
        }
        emit self->changed();
        // Sent only on full success; a failed save keeps its error on show although the device was
        // added.
        if (!error && !saveFailure)
            emit self->added();
    });
}

void AddByAddressModel::dismiss() {
    if (services_.dismissed)
        services_.dismissed();
}

}  // namespace tidewick::app
