#pragma once
// Where warning alerts appear. The application installs a sink that opens an alert window;
// without one (tests, a start that has no windows yet) alerts go to standard error.

#include <QString>
#include <QStringList>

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
};

void installAlertSink(std::shared_ptr<AlertSink> sink);
// The installed sink, or nullptr.
AlertSink* alertSink();
// Shows the alert through the installed sink, else on standard error.
void presentAlert(const QString& title, const QString& message);
// Asks through the installed sink, else on standard error answering with the last button.
int askAlert(const AlertQuestion& question);

}  // namespace tidewick::app
