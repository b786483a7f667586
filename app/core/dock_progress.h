#pragma once
// The launcher tile's progress bar while transfers run, redrawn at most every half second.
// On Linux the tile is the launcher entry of docks and task bars that speak
// `com.canonical.Unity.LauncherEntry`; the same bar can be drawn into an image for the tray.

#include <QDBusConnection>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/engine_bridge.h"

namespace tidewick::app {

// Where the progress shows.
class DockTile {
public:
    virtual ~DockTile() = default;
    virtual void show(double fraction) = 0;  // 0...1
    virtual void clear() = 0;
};

// Emits the launcher entry's `Update` signal for "application://<desktop file>".
class LauncherEntryTile final : public DockTile {
public:
    explicit LauncherEntryTile(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QString desktopFile = QStringLiteral("tidewick.desktop"));
    void show(double fraction) override;
    void clear() override;

private:
    void update(double fraction, bool visible);
    QDBusConnection bus_;
    QString appURI_;
};

class DockProgress {
public:
    static constexpr double redrawInterval = 0.5;

    DockProgress(std::shared_ptr<DockTile> tile, std::shared_ptr<MainTimers> timers);

    // A fraction shows the bar (throttled); nullopt removes it at once.
    void update(std::optional<double> fraction);

    bool showing() const { return showing_; }

private:
    void draw(std::optional<double> fraction);
    void flushPending();

    std::shared_ptr<DockTile> tile_;
    std::shared_ptr<MainTimers> timers_;
    std::optional<Timestamp> lastDraw_;  // absent: the distant past
    std::optional<double> pending_;
    bool scheduled_ = false;
    bool showing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~DockProgress() { *alive_ = false; }
};

// The bar's geometry in a W by H tile, origin at the lower left.
struct DockBarGeometry {
    QRectF track;
    double trackRadius = 0;
    QRectF bar;
    double barRadius = 0;
};
DockBarGeometry dockBarGeometry(double width, double height, double fraction);
// The application icon (when given) with the bar over its lower part.
QImage drawDockProgress(const QImage& icon, QSize size, double fraction);

}  // namespace tidewick::app
