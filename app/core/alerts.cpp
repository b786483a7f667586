#include "app/core/alerts.h"

#include <cstdio>

namespace tidewick::app {

namespace {
std::shared_ptr<AlertSink>& installedAlertSink() {
    static std::shared_ptr<AlertSink> sink;
    return sink;
}
}  // namespace

void installAlertSink(std::shared_ptr<AlertSink> sink) {
    installedAlertSink() = std::move(sink);
}

AlertSink* alertSink() {
    return installedAlertSink().get();
}

void presentAlert(const QString& title, const QString& message) {
    if (auto* sink = alertSink()) {
        sink->present(title, message);
        return;
    }
    std::fprintf(stderr, "tidewick-app: %s: %s\n", title.toUtf8().constData(),
                 message.toUtf8().constData());
}

}  // namespace tidewick::app
