/*
 * Keeps edits to the network settings apart from the values in force until they are applied.
 * Setters change a draft; apply() stores it, reads it back as the new applied state and then
 * restarts the application model, while revert() copies the applied state over the draft. The
 * device name takes a separate path and goes to the application model with no pending stage. The
 * port text is held beside the draft, so that unusable input stays visible and blocks applying.
 * Edits are announced through changed(), the signal the page's bindings listen to.
 */
#include "app/settings/network_settings_model.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "app/core/app_model.h"
#include "kit/foundations/alias_generator.h"
#include "kit/foundations/host_address.h"

namespace tidewick::app {

namespace {
QString networkText(const char* text) {
    return QCoreApplication::translate("NetworkSettings", text);
}
using network_preferences::DeviceKind;
}  // namespace

std::optional<std::int64_t> parsePortText(const QString& text) {
    const auto ascii = text.toStdString();
    std::size_t start = (!ascii.empty() && (ascii[0] == '+' || ascii[0] == '-')) ? 1 : 0;
    // The nine-digit limit keeps the sum far inside 64 bits and also counts leading zeros:
    // "002000" gives 2000, while ten digits are refused whatever their value. Empty text and a
    // lone sign are refused here too, which makes reading ascii[0] below valid.
    if (start == ascii.size() || ascii.size() - start > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = start; i < ascii.size(); ++i) {
        if (ascii[i] < '0' || ascii[i] > '9')
            return std::nullopt;
        value = value * 10 + (ascii[i] - '0');
    }
    if (ascii[0] == '-')
        value = -value;
    // A minus sign parses but is always refused here: "-2000" becomes -2000, below 1024.
    if (value < 1024 || value > 65535)
        return std::nullopt;
    return value;
}

QString networkValidationMessage(const QString& portText, const std::string& multicastGroup) {
    if (!parsePortText(portText))
        return networkText("Use a port from 1024 to 65535.");
    if (!NetworkConfiguration::isValidMulticastGroup(multicastGroup))
        return networkText("Use a multicast address from 224.0.0.0 to 239.255.255.255.");
    return {};
}

QVariantList interfaceOptions() {
    QVariantList options{QVariantMap{{QStringLiteral("title"), networkText("All Networks")},
                                     {QStringLiteral("value"), QString()}}};
    for (const auto kind : allCases<InterfaceKind>())
        options.append(QVariantMap{
            {QStringLiteral("title"),
             networkText("%1 Only").arg(QString::fromUtf8(
                 displayName(kind).data(), static_cast<qsizetype>(displayName(kind).size())))},
            {QStringLiteral("value"),
             QString::fromUtf8(rawValue(kind).data(),
                               static_cast<qsizetype>(rawValue(kind).size()))}});
    return options;
}

QString interfaceChoice(const std::optional<std::set<InterfaceKind>>& allowed) {
    // No set, an empty set and a set of several kinds all give the empty tag of "All Networks", as
    // the picker can show just one kind.
    if (!allowed || allowed->size() != 1)
        return {};
    return QString::fromUtf8(rawValue(*allowed->begin()).data());
}

std::optional<std::set<InterfaceKind>> allowedInterfaces(const QString& choice) {
    const auto kind = fromRaw<InterfaceKind>(choice.toStdString());
    if (!kind)
        return std::nullopt;
    return std::set<InterfaceKind>{*kind};
}

// Sanitising comes last, so it covers stored values and built-in defaults alike.
NetworkConfiguration storedNetworkConfiguration(const UserDefaults& defaults) {
    return decodeDefaultsJSON<NetworkConfiguration>(defaults, defaults_keys::networkConfiguration)
        .value_or(NetworkConfiguration::defaults())
        .sanitized();
}

NetworkSettingsModel::NetworkSettingsModel(QObject* parent) : QObject(parent) {
    setDefaults(UserDefaults::standard());
}

// Keeps a pointer to the defaults, so they must outlive this model or be replaced first. Pending
// edits are dropped, because draft and applied state are both loaded anew.
void NetworkSettingsModel::setDefaults(UserDefaults& defaults) {
    defaults_ = &defaults;
    applied_ = storedNetworkConfiguration(defaults);
    draft_ = applied_;
    appliedKind_ = network_preferences::deviceKind(defaults);
    kind_ = appliedKind_;
    portText_ = QString::number(draft_.port);
    emit changed();
}

QObject* NetworkSettingsModel::app() const {
    return app_.data();
}

void NetworkSettingsModel::setApp(QObject* app) {
    if (app_)
        disconnect(app_, nullptr, this, nullptr);
    app_ = qobject_cast<AppModel*>(app);
    if (app_) {
        shownAlias_ = app_->alias();
        aliasDraft_ = QString::fromStdString(shownAlias_);
        connect(app_, &AppModel::changed, this, [this] {
            // Comparing with the last alias seen keeps a signal about something else from
            // overwriting a draft. A real rename is noted even during editing, but the draft then
            // stays as typed.
            if (app_->alias() != shownAlias_) {
                shownAlias_ = app_->alias();
                if (!aliasFocused_)
                    aliasDraft_ = QString::fromStdString(shownAlias_);
            }
            emit changed();
        });
        connect(&app_->devices(), &DevicesModel::changed, this, &NetworkSettingsModel::changed);
    }
    emit changed();
}

void NetworkSettingsModel::setAliasDraft(const QString& text) {
    aliasDraft_ = text;
    emit changed();
}

void NetworkSettingsModel::commitAlias() {
    if (!app_)
        return;
    // A name that sanitize refuses puts the current alias back in the field; otherwise the text is
    // passed on as typed, not in its sanitised form.
    if (!AliasGenerator::sanitize(aliasDraft_.toStdString())) {
        aliasDraft_ = QString::fromStdString(app_->alias());
        emit changed();
        return;
    }
    app_->setAlias(aliasDraft_.toStdString());
}

void NetworkSettingsModel::setAliasFocused(bool focused) {
    if (aliasFocused_ == focused)
        return;
    aliasFocused_ = focused;
    emit changed();
    // The focus flag is already false here, so the alias handler in setApp can replace the draft
    // with the name the application model settles on.
    if (!focused)
        commitAlias();
}

void NetworkSettingsModel::useRandomName() {
    aliasDraft_ = QString::fromStdString(AliasGenerator::random());
    emit changed();
    commitAlias();
}

QString NetworkSettingsModel::kind() const {
    return QString::fromUtf8(network_preferences::rawValue(kind_).data());
}

void NetworkSettingsModel::setKind(const QString& kind) {
    // Anything but "desktop" counts as a laptop.
    kind_ = kind == QLatin1String("desktop") ? DeviceKind::desktop : DeviceKind::laptop;
    emit changed();
}

void NetworkSettingsModel::setInterfaceChoice(const QString& choice) {
    draft_.allowedInterfaces = allowedInterfaces(choice);
    emit changed();
}

void NetworkSettingsModel::setPortText(const QString& text) {
    portText_ = text;
    // Text that is no valid port leaves the draft on its last good port: "80" set after "2000"
    // keeps 2000 there, while validationMessage() reports the text.
    if (auto port = parsePortText(text))
        draft_.port = *port;
    emit changed();
}

void NetworkSettingsModel::setMulticastGroup(const QString& group) {
    draft_.multicastGroup = group.toStdString();
    emit changed();
}

void NetworkSettingsModel::setDiscoveryTimeout(double seconds) {
    // Rounds to half seconds before limiting: 3.3 doubles to 6.6, rounds to 7 and gives 3.5,
    // provided the limits allow it.
    draft_.discoveryTimeout =
        std::clamp(std::round(seconds * 2) / 2, NetworkConfiguration::minimumDiscoveryTimeout,
                   NetworkConfiguration::maximumDiscoveryTimeout);
    emit changed();
}

QString NetworkSettingsModel::discoveryTimeoutText() const {
    return QStringLiteral("%1 s").arg(draft_.discoveryTimeout, 0, 'f', 1);
}

void NetworkSettingsModel::setEncryption(bool on) {
    draft_.encryption = on;
    emit changed();
}

QString NetworkSettingsModel::validationMessage() const {
    return networkValidationMessage(portText_, draft_.multicastGroup);
}

bool NetworkSettingsModel::hasPendingChanges() const {
    return !(draft_ == applied_) || kind_ != appliedKind_;
}

bool NetworkSettingsModel::hasActiveTransfers() const {
    if (!app_)
        return false;
    for (const auto& transfer : app_->transfers())
        if (transfer.state.kind == TransferState::Kind::waitingForAcceptance ||
            transfer.state.kind == TransferState::Kind::transferring)
            return true;
    return false;
}

QString NetworkSettingsModel::applyNote() const {
    return hasActiveTransfers() ? networkText("Apply when transfers have finished.")
                                : networkText("Tidewick reconnects to apply these changes.");
}

bool NetworkSettingsModel::canApply() const {
    return !hasActiveTransfers() && validationMessage().isEmpty();
}

void NetworkSettingsModel::apply() {
    // Checked again because a transfer may have started since the page last read canApply.
    if (!canApply())
        return;
    encodeDefaultsJSON(*defaults_, draft_.sanitized(), defaults_keys::networkConfiguration);
    defaults_->set(defaults_keys::deviceKind, std::string(network_preferences::rawValue(kind_)));
    // Reading the store back makes the applied state what storedNetworkConfiguration returns from
    // now on, and the draft and port text then follow it. All this is settled before the restart,
    // which comes last.
    applied_ = storedNetworkConfiguration(*defaults_);
    appliedKind_ = kind_;
    draft_ = applied_;
    portText_ = QString::number(applied_.port);
    emit changed();
    if (app_)
        app_->restart();
}

void NetworkSettingsModel::revert() {
    draft_ = applied_;
    kind_ = appliedKind_;
    // Rebuilt from the applied port, because rejected text never reached the draft and would
    // otherwise stay in the field.
    portText_ = QString::number(applied_.port);
    emit changed();
}

QVariantList NetworkSettingsModel::favourites() const {
    QVariantList rows;
    if (!app_)
        return rows;
    for (const auto& favourite : app_->devices().favourites()) {
        bool online = false;
        // Host and port must both match: the same host on another port shows as offline.
        for (const auto& peer : app_->peers())
            online = online || (peer.host == favourite.host && peer.port == favourite.port);
        const auto address = QString::fromStdString(favourite.addressText());
        const auto name =
            favourite.alias.empty() ? address : QString::fromStdString(favourite.alias);
        QVariantMap row;
        row[QStringLiteral("host")] = QString::fromStdString(favourite.host);
        row[QStringLiteral("port")] = static_cast<int>(favourite.port);
        row[QStringLiteral("name")] = name;
        row[QStringLiteral("address")] = address;
        row[QStringLiteral("online")] = online;
        row[QStringLiteral("dotTooltip")] =
            online ? networkText("Online") : networkText("Not found right now");
        row[QStringLiteral("accessibleName")] = QStringLiteral("%1, %2").arg(
            name, online ? networkText("online") : networkText("offline"));
        row[QStringLiteral("removeLabel")] = networkText("Remove %1 from Favourites").arg(name);
        rows.push_back(row);
    }
    return rows;
}

void NetworkSettingsModel::removeFavourite(const QString& host, int port) {
    // The entry is removed by a key of normalised host, colon and port, not by the name shown in
    // its row.
    if (app_)
        app_->devices().favouritesStore().remove(HostAddress::normalize(host.toStdString()) + ":" +
                                                 std::to_string(port));
}

}  // namespace tidewick::app
