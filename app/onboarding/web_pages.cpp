/*
 * Openers are swapped behind one process-wide slot, and openWebPage reaches it only for http or
 * https addresses that name a host.
 */
#include "app/onboarding/web_pages.h"

#include <QDesktopServices>

namespace tidewick::app {

namespace {
std::shared_ptr<WebPageOpener>& installedWebPageOpener() {
    static std::shared_ptr<WebPageOpener> opener = std::make_shared<DesktopWebPageOpener>();
    return opener;
}
}  // namespace

void DesktopWebPageOpener::open(const QUrl& url) {
    // A failure (no browser) is not reported: the menu simply stays as it was.
    QDesktopServices::openUrl(url);
}

WebPageOpener& webPageOpener() {
    return *installedWebPageOpener();
}

void installWebPageOpener(std::shared_ptr<WebPageOpener> opener) {
    // Null puts the desktop's opener back, so the slot is not left empty and webPageOpener can
    // dereference it unchecked.
    installedWebPageOpener() = opener ? std::move(opener) : std::make_shared<DesktopWebPageOpener>();
}

bool isWebPage(const QUrl& url) {
    // "mailto:someone" fails for want of a host.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

bool openWebPage(const QUrl& url) {
    if (!isWebPage(url))
        return false;
    webPageOpener().open(url);
    return true;
}

}  // namespace tidewick::app
