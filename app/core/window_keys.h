#pragma once
// The keys every window answers the same way: Ctrl+W closes the window that has the focus (or the
// sheet open in it, as Escape does), and in
// a secondary window or a floating panel Escape closes it too, but only when nothing inside it
// took the key first (an open menu, a sheet, a view with its own cancel). A window that goes to
// the tray or hides on close keeps doing so: both keys only ask the window to close.
//
//     WindowKeys { escapeCloses: true }
//
// anywhere in the window's content.

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

namespace tidewick::app {

class WindowKeys : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool escapeCloses READ escapeCloses WRITE setEscapeCloses NOTIFY escapeClosesChanged)

public:
    explicit WindowKeys(QQuickItem* parent = nullptr);
    ~WindowKeys() override;

    bool escapeCloses() const { return escapeCloses_; }
    void setEscapeCloses(bool on);

signals:
    void escapeClosesChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QQuickWindow* window);

    bool escapeCloses_ = false;
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> root_;
};

}  // namespace tidewick::app
