#pragma once
// The hub of ways to get files to and from each other kind of device: the catalogue of ways
// (methods) for each direction and kind, which chooser's popover of ways is open, and the
// operation that opens it from anywhere in the application.

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/common/raw_value.h"
#include "kit/foundations/onboarding.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick::app {

class DesktopServices;
class MainTimers;

enum class HubDirection { send, receive };
std::string_view rawValue(HubDirection direction);

struct HubChoice {
    HubDirection direction = HubDirection::send;
    OtherDeviceKind device = OtherDeviceKind::iPhone;
    friend bool operator==(const HubChoice&, const HubChoice&) = default;
};

// Whether phones reach this computer through Quick Share now: switched off, on its way, seen by
// phones, or switched on but unable to advertise. Read from the switch and the state the
// controller reports ("on", "starting", "failed", "off"); every place that names Quick Share
// as a way goes by it, so none recommends a way that cannot work.
enum class QuickShareReach { off, starting, on, failed };
QuickShareReach quickShareReach(bool enabled, const QString& advertising);

struct HubMethod {
    struct Action {
        enum class Kind {
            getApp,
            airDrop,
            quickShareSend,
            bluetoothSend,
            shareLink,
            receiveLink,
            turnOnQuickShare,
            bluetoothSharingSettings,
            downloadPage
        };
        Kind kind = Kind::shareLink;
        std::optional<OtherDeviceKind> app;  // getApp
        friend bool operator==(const Action&, const Action&) = default;
    };

    QString id;
    QString symbol;
    QString title;
    QString caption;
    std::optional<Action> action;
    std::optional<QString> actionTitle;

    friend bool operator==(const HubMethod&, const HubMethod&) = default;

    // The ways for a choice, the easiest first; built anew on every call so that a new name,
    // alias or Quick Share state shows at once. Names are inserted verbatim. Quick Share that
    // could not start is never the easiest: it comes last, saying what to do.
    static std::vector<HubMethod> catalogue(const HubChoice& choice, const QString& deviceName,
                                            const QString& alias, QuickShareReach quickShare);
    static const HubMethod& bothComputers();

    // For the views: id, symbol, title, caption, and (with a button) action, appKind and
    // actionTitle.
    QVariantMap toVariant() const;
};

std::string_view rawValue(HubMethod::Action::Kind kind);

// The text beside an app's QR code.
QString appCodeText(OtherDeviceKind kind);

class TransferHub : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Empty while no popover of ways is open.
    Q_PROPERTY(QString presentedDirection READ presentedDirection NOTIFY presentedChanged)
    Q_PROPERTY(QString presentedDevice READ presentedDevice NOTIFY presentedChanged)

public:
    struct Options {
        std::shared_ptr<MainTimers> timers;
        std::function<void()> showMain;
        std::shared_ptr<DesktopServices> desktop;
        std::function<void(const QUrl&)> openURL;
    };
    explicit TransferHub(Options options, QObject* parent = nullptr);
    ~TransferHub() override;
    // The application's hub: Qt timers, the window coordinator and the real desktop.
    static TransferHub& shared();
    static TransferHub* create(QQmlEngine*, QJSEngine*);

    static constexpr double presentDelay = 0.3;
    static constexpr double dismissDelay = 0.25;

    const std::optional<HubChoice>& presented() const { return presented_; }
    const HubChoice& last() const { return last_; }

    // Closes any open popover, shows the main window and, 0.3 s later, opens the popover of
    // the choice (missing parts from the last choice).
    void present(std::optional<HubDirection> direction = std::nullopt,
                 std::optional<OtherDeviceKind> device = std::nullopt);
    // Closes the popover at once and runs `then` 0.25 s later.
    void dismiss(std::function<void()> then);
    // A chip: opens its popover at once; its popover closed by the platform.
    void choose(const HubChoice& choice);
    void popoverClosed(const HubChoice& choice);

    QString presentedDirection() const;
    QString presentedDevice() const;

    // The same for QML, by raw values ("" for none).
    Q_INVOKABLE void present(const QString& direction, const QString& device);
    Q_INVOKABLE void choose(const QString& direction, const QString& device);
    Q_INVOKABLE void popoverClosed(const QString& direction, const QString& device);
    Q_INVOKABLE void dismiss(const QJSValue& then);
    Q_INVOKABLE QVariantList
    methods(const QString& direction, const QString& device, const QString& deviceName,
            const QString& alias, bool quickShareEnabled,
            const QString& quickShareAdvertising = QStringLiteral("on")) const;
    Q_INVOKABLE QString appURL(const QString& device) const;
    Q_INVOKABLE QString appCodeText(const QString& device) const;
    // The app page's address as the clipboard's one plain-text item; the page in the browser.
    Q_INVOKABLE void copyAppLink(const QString& device);
    Q_INVOKABLE void openAppLink(const QString& device);

signals:
    void presentedChanged();

private:
    void setPresented(std::optional<HubChoice> choice);

    Options options_;
    std::optional<HubChoice> presented_;
    HubChoice last_;
};

}  // namespace tidewick::app

template <>
std::optional<tidewick::app::HubDirection> tidewick::fromRaw<tidewick::app::HubDirection>(
    std::string_view text);
