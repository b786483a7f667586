#pragma once
// Where warning alerts appear. The application installs a sink that opens an alert window;
// without one (tests, a start that has no windows yet) alerts go to standard error.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tidewick::app {

// What an alert's icon says: a choice to make, news, or something that went wrong.
enum class AlertKind { question, information, warning };

// A modal question: the first button is the default one; the last answers Escape where there
// are several.
struct AlertQuestion {
    QString title;
    QString message;
    QStringList buttons;
    AlertKind kind = AlertKind::warning;
};

class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void present(const QString& title, const QString& message) = 0;
    // The index of the chosen button. Without a window to ask in: told as an alert, and
    // answered with the last button (Cancel, where there is a choice).
    virtual int ask(const AlertQuestion& question);
    // Asks without waiting: `answered` runs once with the index of the chosen button, later
    // (the application's window) or at once. By default with the answer of ask().
    virtual void askLater(const AlertQuestion& question, std::function<void(int)> answered);
};

void installAlertSink(std::shared_ptr<AlertSink> sink);
// The installed sink, or nullptr.
AlertSink* alertSink();
// Shows the alert through the installed sink, else on standard error.
void presentAlert(const QString& title, const QString& message);
// Asks through the installed sink, else on standard error answering with the last button.
int askAlert(const AlertQuestion& question);
// Asks through the installed sink without waiting for the answer; without a sink, answers at once
// with the last button, as askAlert() does.
void askAlertLater(const AlertQuestion& question, std::function<void(int)> answered);

}  // namespace tidewick::app
