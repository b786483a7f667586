#pragma once
// Where a window opens: wholly on the screen's free area, where it was last when that still
// fits there, else centred on it; a window larger than the free area is made to fit. A named
// window remembers its frame in the user defaults when it hides.

#include <QtQml/qqmlregistration.h>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>

#include <optional>
#include <string>

namespace tidewick {
class UserDefaults;
}

namespace tidewick::app {

namespace window_placement {

// The client area of a window of `wanted` size with `frame` (its title bar and borders) around
// it: `last` when its frame lies wholly inside `available`, else centred there; its size cut to
// what the free area holds.
QRect placed(QSize wanted, const std::optional<QRect>& last, const QRect& available,
             const QMargins& frame);

// The defaults key of a named window's frame, and the frame as it is kept ([x, y, w, h]).
std::string frameKey(const QString& name);
std::optional<QRect> rememberedFrame(const UserDefaults& defaults, const QString& name);
void rememberFrame(UserDefaults& defaults, const QString& name, const QRect& frame);

}  // namespace window_placement

// In QML: `WindowPlacement { window: root; name: "main" }` places the window each time it is
// shown; without a name it is centred and not remembered.
class WindowPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)

public:
    explicit WindowPlacement(QObject* parent = nullptr);

    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);
    QString name() const { return name_; }
    void setName(const QString& name);

    // Places the window now (done before each show).
    void place();

    // Where placements are remembered: the standard defaults unless a test hands in others.
    static void setDefaults(UserDefaults* defaults);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    QString name_;
};

}  // namespace tidewick::app
