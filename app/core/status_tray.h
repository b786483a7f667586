#pragma once
// The tray icon: Qt's system tray, which speaks StatusNotifierItem where the desktop has a host
// for it (and the older embedding protocol otherwise). A click brings the main window; its menu
// opens the windows and quits. Without any tray (or on the offscreen platform) there is none,
// and the application is still reached by starting it again.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tidewick::app {

class StatusTray : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> showMain;
        std::function<void()> showHistory;
        std::function<void()> showSettings;
        std::function<void()> showAbout;
        std::function<void()> quit;
    };

    explicit StatusTray(Actions actions, QObject* parent = nullptr);
    ~StatusTray() override;

    // Shows the icon when the desktop has a tray; gives whether it does.
    bool install();
    bool installed() const { return icon_ != nullptr; }

private:
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tidewick::app
