/*
 * Routes alerts and questions to one process-wide sink, or to standard error while none is
 * installed. A question nobody can be asked is answered with the last button's index.
 */
#include "app/core/alerts.h"

#include <cstdio>

namespace tidewick::app {

namespace {
// Built at first use, so it doesn't depend on the order of static initialisation.
std::shared_ptr<AlertSink>& installedAlertSink() {
    static std::shared_ptr<AlertSink> sink;
    return sink;
}
}  // namespace

void installAlertSink(std::shared_ptr<AlertSink> sink) {
    // Passing nullptr brings back the standard error path.
    installedAlertSink() = std::move(sink);
}

AlertSink* alertSink() {
    return installedAlertSink().get();
}

int AlertSink::ask(const AlertQuestion& question) {
    present(question.title, question.message);
    // Two buttons give 1; an empty list gives -1.
    return static_cast<int>(question.buttons.size()) - 1;
}

void AlertSink::askLater(const AlertQuestion& question, std::function<void(int)> answered) {
    answered(ask(question));
}

int askAlert(const AlertQuestion& question) {
    if (auto* sink = alertSink())
        return sink->ask(question);
    std::fprintf(stderr, "tidewick-app: %s: %s\n", question.title.toUtf8().constData(),
                 question.message.toUtf8().constData());
    return static_cast<int>(question.buttons.size()) - 1;
}

void askAlertLater(const AlertQuestion& question, std::function<void(int)> answered) {
    if (auto* sink = alertSink()) {
        sink->askLater(question, std::move(answered));
        return;
    }
    // No sink is installed on this path, so askAlert() prints and returns at once.
    answered(askAlert(question));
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
