#pragma once
// Files dragged onto a device: the drop target of the board's device cards reports whether a
// drag of files hovers and how many items it carries, and hands over the dropped files' URLs
// once they are resolved. `loadFileURLs` resolves a drop's items in parallel and delivers them in
// the drop's order, on the main thread, never within the call.

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

namespace tidewick::app {

// One dropped item: whether it offers a file URL, and how to get it (the answer may come on any
// thread; nullopt when the load failed).
struct DropItemProvider {
    bool offersFileURL = false;
    std::function<void(std::function<void(std::optional<QUrl>)>)> load;
};
// A dropped URL as an item: a local file offers its URL and loads it when the file is there.
DropItemProvider dropItemProvider(const QUrl& url);

// Calls `completion` exactly once, later, on the main thread, with the loaded URLs in item order;
// items without a file URL and failed loads are left out.
void loadFileURLs(std::vector<DropItemProvider> providers,
                  std::function<void(std::vector<QUrl>)> completion);

class DeviceDropDelegate : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The drag's URLs (from a DropArea's drag or drop event).
    Q_INVOKABLE bool validateDrop(const QVariantList& urls) const;
    Q_INVOKABLE void dropEntered(const QVariantList& urls);
    Q_INVOKABLE void dropExited();
    // False, and nothing delivered, when no item offers a file URL.
    Q_INVOKABLE bool performDrop(const QVariantList& urls);

signals:
    void targetChange(bool targeted, int count);
    void dropped(const QList<QUrl>& urls);
};

}  // namespace tidewick::app
