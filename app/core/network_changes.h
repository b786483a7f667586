#pragma once
// Address and link changes from the kernel's route socket, told on the thread that made the
// watcher; a burst (a new lease changes several things at once) is told once, shortly after it
// settles. Nothing runs while nothing changes.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tidewick::app {

class NetworkChangeWatcher final : public QObject {
public:
    explicit NetworkChangeWatcher(std::function<void()> changed, QObject* parent = nullptr);
    ~NetworkChangeWatcher() override;

    // False where the route socket could not be opened: nothing will be told.
    bool isWatching() const { return socket_ >= 0; }

private:
    std::function<void()> changed_;
    QTimer settle_;
    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tidewick::app
