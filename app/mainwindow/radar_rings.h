#pragma once
// The radar's rings as one painted item. Moving rings redraw on a timer at most 30 times a
// second, and only while the caller animates, the main window is on screen and the item's own
// window is exposed; otherwise the timer is stopped and the rings stand still.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>

#include <functional>

#include "app/mainwindow/diruziz_geometry.h"

class QWindow;

namespace tidewick::app {

class RadarRingsCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animating READ animating WRITE setAnimating NOTIFY changed)
    // The main window's on-screen state.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY changed)
    Q_PROPERTY(double minRadius READ minRadius WRITE setMinRadius NOTIFY changed)
    Q_PROPERTY(
        bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    // Whether the rings move now.
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    // Seconds on any clock whose epoch is a multiple of 3 s.
    using Clock = std::function<double()>;

    explicit RadarRingsCanvas(QQuickItem* parent = nullptr);

    bool animating() const { return animating_; }
    void setAnimating(bool on);
    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool on);
    double minRadius() const { return minRadius_; }
    void setMinRadius(double radius);
    bool increasedContrast() const { return increasedContrast_; }
    void setIncreasedContrast(bool on);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool moving() const { return moving_; }

    void paint(QPainter* painter) override;

    // For tests: the clock the phase and the pacing read, the redraws asked for and the frames
    // painted, and one step of the timer.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    int redrawsRequested() const { return redrawsRequested_; }
    int framesPainted() const { return framesPainted_; }
    bool timerActive() const { return timer_.isActive(); }
    void tick();

signals:
    void changed();
    void movingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void reconsider();
    void watchWindow(QWindow* window);
    double now() const;

    bool animating_ = false;
    bool onScreen_ = true;
    double minRadius_ = 0;
    bool increasedContrast_ = false;
    QColor color_ = Qt::black;
    bool moving_ = false;
    QPointer<QWindow> watched_;
    QTimer timer_;
    RadarPacing pacing_;
    Clock clock_;
    int redrawsRequested_ = 0;
    int framesPainted_ = 0;
};

}  // namespace tidewick::app
