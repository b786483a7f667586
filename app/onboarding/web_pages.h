#pragma once
// Opening a web page in the user's default browser. Only http and https addresses with a host
// are handed on: the desktop's URL handler would also start whatever program claims any other
// scheme. Tests put in an opener that records.

#include <QUrl>

#include <memory>

namespace tidewick::app {

class WebPageOpener {
public:
    virtual ~WebPageOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// The desktop's URL handler (QDesktopServices, which asks the portal or xdg-open).
class DesktopWebPageOpener final : public WebPageOpener {
public:
    void open(const QUrl& url) override;
};

// The one opener of the process; the desktop's until another is installed.
WebPageOpener& webPageOpener();
void installWebPageOpener(std::shared_ptr<WebPageOpener> opener);

bool isWebPage(const QUrl& url);
// Hands a web page to the installed opener; anything else is refused (false), silently.
bool openWebPage(const QUrl& url);

}  // namespace tidewick::app
