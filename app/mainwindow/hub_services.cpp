#include "app/mainwindow/hub_services.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include "app/core/desktop_services.h"

namespace tidewick::app {

namespace {

QString hubServiceText(const char* text) {
    return QCoreApplication::translate("HubServices", text);
}

// machine-info is shell-style KEY=VALUE; the value may be quoted.
QString prettyHostName(const std::filesystem::path& machineInfo) {
    QFile file(QString::fromStdString(machineInfo.string()));
    // A file that is missing or unreadable gives an empty name, which sends computerName on to the
    // host name.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const auto& line : lines) {
        const auto trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        // 16 is the length of "PRETTY_HOSTNAME=". The first line with this key decides, even if
        // its value is empty.
        auto value = trimmed.mid(16);
        // Quotes go only as a matching pair; the size check keeps a lone quote character from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') ||
                                  value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.trimmed();
    }
    return {};
}

}  // namespace

QString computerName(const std::filesystem::path& machineInfo) {
    if (auto pretty = prettyHostName(machineInfo); !pretty.isEmpty())
        return pretty;
    if (auto host = QSysInfo::machineHostName(); !host.isEmpty())
        return host;
    return hubServiceText("Computer");
}

QString wayUnavailableTitle(const QString& way) {
    return hubServiceText("%1 Isn\u2019t Available").arg(way);
}

QString wayUnavailableMessage() {
    return hubServiceText("This way isn\u2019t ready on this computer yet. Try another way.");
}

UnavailableQuickShare::UnavailableQuickShare(std::shared_ptr<DesktopServices> desktop,
                                             QString deviceName, QObject* parent)
    : QuickShareControl(parent), desktop_(std::move(desktop)), name_(std::move(deviceName)) {}

void UnavailableQuickShare::setEnabled(bool on) {
    // Switching off is silent, and switching on changes nothing but shows the alert: isEnabled()
    // stays false.
    if (on && desktop_)
        desktop_->alert(wayUnavailableTitle(QStringLiteral("Quick Share")),
                        wayUnavailableMessage());
}

void UnavailableQuickShare::chooseFilesAndSend() {
    setEnabled(true);
}

void UnavailableBluetooth::chooseFilesAndSend() {
    if (desktop_)
        desktop_->alert(wayUnavailableTitle(QStringLiteral("Bluetooth")), wayUnavailableMessage());
}

// The kind of sheet makes no difference here, so the parameter is left unnamed.
void UnavailableBrowserLink::present(const BrowserLinkSheetKind&) {
    if (desktop_)
        desktop_->alert(wayUnavailableTitle(hubServiceText("Browser Link")),
                        wayUnavailableMessage());
}

bool openBluetoothSharingSettings() {
    // The desktops' own Bluetooth panels, where receiving files is switched on.
    static const std::pair<const char*, QStringList> programs[] = {
        {"gnome-control-center", {QStringLiteral("bluetooth")}},
        {"systemsettings", {QStringLiteral("kcm_bluetooth")}},
        {"blueman-manager", {}},
        {"blueberry", {}},
    };
    for (const auto& [program, arguments] : programs) {
        const auto found = QStandardPaths::findExecutable(QString::fromLatin1(program));
        // A program that is found but does not start is passed over for the next one, so false
        // also covers the case where none could be started.
        if (!found.isEmpty() && QProcess::startDetached(found, arguments))
            return true;
    }
    return false;
}

}  // namespace tidewick::app
