#pragma once
// The Network settings page: the name (at once), and the device kind, interface choice and
// advanced values as pending edits that "Apply" stores before it restarts the engine.

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <optional>

#include "app/core/preferences.h"
#include "kit/foundations/network_configuration.h"

namespace tidewick::app {

class AppModel;

// The port field's text as a port from 1024 to 65535 ("+2000" included), or nothing.
std::optional<std::int64_t> parsePortText(const QString& text);
// The first problem of the pending values, or an empty text.
QString networkValidationMessage(const QString& portText, const std::string& multicastGroup);
// The interface picker's entries ({title, value}): "All Networks" (no tag), then "… Only" for
// each kind of interface, named as Linux names it, tagged with the kind's stored value.
QVariantList interfaceOptions();
// The interface picker's tag for a set of allowed kinds, and back.
QString interfaceChoice(const std::optional<std::set<InterfaceKind>>& allowed);
std::optional<std::set<InterfaceKind>> allowedInterfaces(const QString& choice);
// The configuration in force: stored, sanitised, or the defaults.
NetworkConfiguration storedNetworkConfiguration(const UserDefaults& defaults);

class NetworkSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(QString aliasDraft READ aliasDraft WRITE setAliasDraft NOTIFY changed)
    Q_PROPERTY(bool aliasFocused READ aliasFocused WRITE setAliasFocused NOTIFY changed)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(QVariantList interfaceOptions READ interfaceOptionList CONSTANT)
    Q_PROPERTY(
        QString interfaceChoice READ interfaceChoiceText WRITE setInterfaceChoice NOTIFY changed)
    Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY changed)
    Q_PROPERTY(QString multicastGroup READ multicastGroup WRITE setMulticastGroup NOTIFY changed)
    Q_PROPERTY(
        double discoveryTimeout READ discoveryTimeout WRITE setDiscoveryTimeout NOTIFY changed)
    Q_PROPERTY(QString discoveryTimeoutText READ discoveryTimeoutText NOTIFY changed)
    Q_PROPERTY(bool encryption READ encryption WRITE setEncryption NOTIFY changed)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY changed)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY changed)
    Q_PROPERTY(bool hasActiveTransfers READ hasActiveTransfers NOTIFY changed)
    Q_PROPERTY(QString applyNote READ applyNote NOTIFY changed)
    Q_PROPERTY(bool canApply READ canApply NOTIFY changed)
    Q_PROPERTY(QVariantList favourites READ favourites NOTIFY changed)

public:
    explicit NetworkSettingsModel(QObject* parent = nullptr);

    QObject* app() const;
    void setApp(QObject* app);

    QString aliasDraft() const { return aliasDraft_; }
    void setAliasDraft(const QString& text);
    Q_INVOKABLE void commitAlias();
    // While the name field has focus its draft is the user's; otherwise it follows the model.
    bool aliasFocused() const { return aliasFocused_; }
    void setAliasFocused(bool focused);
    Q_INVOKABLE void useRandomName();

    QString kind() const;
    void setKind(const QString& kind);
    QVariantList interfaceOptionList() const { return interfaceOptions(); }
    QString interfaceChoiceText() const { return interfaceChoice(draft_.allowedInterfaces); }
    void setInterfaceChoice(const QString& choice);
    QString portText() const { return portText_; }
    void setPortText(const QString& text);
    QString multicastGroup() const { return QString::fromStdString(draft_.multicastGroup); }
    void setMulticastGroup(const QString& group);
    double discoveryTimeout() const { return draft_.discoveryTimeout; }
    void setDiscoveryTimeout(double seconds);
    QString discoveryTimeoutText() const;
    bool encryption() const { return draft_.encryption; }
    void setEncryption(bool on);

    QString validationMessage() const;
    bool hasPendingChanges() const;
    bool hasActiveTransfers() const;
    QString applyNote() const;
    bool canApply() const;
    Q_INVOKABLE void apply();
    Q_INVOKABLE void revert();

    QVariantList favourites() const;
    Q_INVOKABLE void removeFavourite(const QString& host, int port);

    const NetworkConfiguration& draft() const { return draft_; }
    // Where the page reads and stores; the application's own defaults unless set.
    void setDefaults(UserDefaults& defaults);

signals:
    void changed();

private:
    QPointer<AppModel> app_;
    UserDefaults* defaults_ = nullptr;
    QString aliasDraft_;
    bool aliasFocused_ = false;
    std::string shownAlias_;
    NetworkConfiguration applied_;
    NetworkConfiguration draft_;
    network_preferences::DeviceKind appliedKind_ = network_preferences::DeviceKind::laptop;
    network_preferences::DeviceKind kind_ = network_preferences::DeviceKind::laptop;
    QString portText_;
};

}  // namespace tidewick::app
