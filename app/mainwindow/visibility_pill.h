#pragma once
// The footer's visibility pill: who can find this computer, a running window in which everyone
// may, and the menu that changes it. The look follows the devices model at once and the clock
// every 30 s while a window runs, so it ends at the latest 30 s after the window does.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/core/engine_bridge.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick::app {

class DevicesModel;

// What the menu's one button beneath the picker does, when it is there.
enum class VisibilityWindowButton { none, startWindow, stopWindow };

struct VisibilityPillLook {
    bool temporary = false;
    QString title;
    QString symbol;
    // The explanation of the mode underneath, also while a window runs.
    QString explanation;
    VisibilityWindowButton button = VisibilityWindowButton::none;
    bool operator==(const VisibilityPillLook&) const = default;
};

VisibilityPillLook visibilityPillLook(const VisibilityState& state, Timestamp now);
// Empty for `none`.
QString visibilityWindowButtonTitle(VisibilityWindowButton button);
// The title with the icon-only form, the explanation with the full one.
QString visibilityPillHelp(const VisibilityPillLook& look, bool iconOnly);
QString visibilityPillAccessibleName(const VisibilityPillLook& look);
// The minutes of the window the menu offers.
inline constexpr double visibilityWindowMinutes = 10;
// How often the pill looks at the clock while a window runs.
inline constexpr double visibilityPillTick = 30;

class VisibilityPillPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The devices model; anything else reads as everyone-visible and does nothing.
    Q_PROPERTY(QObject* devices READ devicesObject WRITE setDevicesObject NOTIFY changed)
    Q_PROPERTY(bool iconOnly READ iconOnly WRITE setIconOnly NOTIFY changed)
    Q_PROPERTY(bool temporary READ temporary NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString help READ help NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    // Raw names of the modes, in their declared order, and their titles.
    Q_PROPERTY(QStringList modes READ modes CONSTANT)
    Q_PROPERTY(QStringList modeTitles READ modeTitles CONSTANT)
    Q_PROPERTY(QString selectedMode READ selectedMode NOTIFY changed)
    // Empty when the menu has no button beneath the picker.
    Q_PROPERTY(QString windowButtonTitle READ windowButtonTitle NOTIFY changed)

public:
    explicit VisibilityPillPresenter(QObject* parent = nullptr);
    ~VisibilityPillPresenter() override;

    // Tests put their own timers in before the model.
    void setTimers(std::shared_ptr<MainTimers> timers);
    void setDevices(DevicesModel* devices);
    QObject* devicesObject() const;
    void setDevicesObject(QObject* devices);
    bool iconOnly() const { return iconOnly_; }
    void setIconOnly(bool on);

    const VisibilityPillLook& look() const { return look_; }
    bool temporary() const { return look_.temporary; }
    QString title() const { return look_.title; }
    QString symbol() const { return look_.symbol; }
    QString help() const { return visibilityPillHelp(look_, iconOnly_); }
    QString accessibleName() const { return visibilityPillAccessibleName(look_); }
    QStringList modes() const;
    QStringList modeTitles() const;
    QString selectedMode() const;
    QString windowButtonTitle() const { return visibilityWindowButtonTitle(look_.button); }
    // Whether the clock is being watched for the end of a window.
    bool ticking() const { return static_cast<bool>(cancelTick_); }

    // A picker row: that mode with no window (ending a running one). Unknown names do nothing.
    Q_INVOKABLE void choose(const QString& mode);
    // The button beneath the picker: starts or stops the window.
    Q_INVOKABLE void pressWindowButton();

signals:
    void changed();

private:
    void rebuild();
    void tick();
    void stopTicking();

    QPointer<DevicesModel> devices_;
    std::shared_ptr<MainTimers> timers_;
    bool iconOnly_ = false;
    VisibilityPillLook look_;
    std::function<void()> cancelTick_;
};

}  // namespace tidewick::app
