#pragma once
// What the tray icon and its popover share for the whole run: the files dropped and waiting
// for a recipient (the popover's send-to mode while there are any) and the device search text.

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tidewick::app {

class MenuBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the status item")
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(int droppedCount READ droppedCount NOTIFY droppedURLsChanged)

public:
    using QObject::QObject;

    const QList<QUrl>& droppedURLs() const { return droppedURLs_; }
    void setDroppedURLs(QList<QUrl> urls) {
        if (urls == droppedURLs_)
            return;
        droppedURLs_ = std::move(urls);
        emit droppedURLsChanged();
    }
    int droppedCount() const { return static_cast<int>(droppedURLs_.size()); }
    const QString& search() const { return search_; }
    void setSearch(const QString& text) {
        if (text == search_)
            return;
        search_ = text;
        emit searchChanged();
    }

signals:
    void droppedURLsChanged();
    void searchChanged();

private:
    QList<QUrl> droppedURLs_;
    QString search_;
};

}  // namespace tidewick::app
