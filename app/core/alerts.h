#pragma once
// Where warning alerts appear. The application installs a sink that opens an alert window;
// without one (tests, a start that has no windows yet) alerts go to standard error.

#include <QString>

#include <memory>

namespace tidewick::app {

class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void present(const QString& title, const QString& message) = 0;
};

void installAlertSink(std::shared_ptr<AlertSink> sink);
// The installed sink, or nullptr.
AlertSink* alertSink();
// Shows the alert through the installed sink, else on standard error.
void presentAlert(const QString& title, const QString& message);

}  // namespace tidewick::app
