#pragma once
// Shows an onboarding in a window of its own, once per installation: the first show records
// under a defaults key that it was shown, and only showIfNeeded() heeds that record. At most
// one window lives at a time; asking again brings it to the front, and a closed window is let
// go of (a later show() builds a fresh one). Main thread only.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace tidewick {
class UserDefaults;
}

namespace tidewick::app {

class QuillionOnboardingPresenter : public QObject {
    Q_OBJECT

public:
    using Close = std::function<void()>;
    // Makes the view to show; `close` closes the window as its close button does.
    using MakeView = std::function<QQuickItem*(Close close)>;

    // The view is themed (the shared theme store's theme, scheme and brand accent) with
    // `engine`, which must outlive the presenter's windows.
    QuillionOnboardingPresenter(QString defaultsKey, QString title, QSize size, MakeView makeView,
                                QQmlEngine& engine, UserDefaults& defaults,
                                QObject* parent = nullptr);
    ~QuillionOnboardingPresenter() override;

    bool hasBeenShown() const;
    void showIfNeeded();
    // Checks again when the delay has passed.
    void showIfNeeded(double afterSeconds);
    void show();

    QQuickWindow* window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose(QQuickWindow* closing);
    static void bringToFront(QQuickWindow* window);

    const QString defaultsKey_;
    const QString title_;
    const QSize size_;
    const MakeView makeView_;
    QQmlEngine& engine_;
    UserDefaults& defaults_;
    QPointer<QQuickWindow> window_;
};

}  // namespace tidewick::app
