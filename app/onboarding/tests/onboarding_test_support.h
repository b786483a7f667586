#pragma once
// Recording stand-ins shared by the onboarding's tests: a web-page opener that keeps what it
// was asked to open, installed for the length of a test.
#include <QUrl>

#include <memory>
#include <vector>

#include "app/onboarding/maker_links.h"
#include "app/onboarding/web_pages.h"

namespace tidewick::app::testing {

struct RecordingWebPages final : WebPageOpener {
    void open(const QUrl& url) override { opened.push_back(url); }
    std::vector<QUrl> opened;
};

struct RecordedWebPages {
    std::shared_ptr<RecordingWebPages> pages = std::make_shared<RecordingWebPages>();
    RecordedWebPages() {
        MakerProduct::registerOnce(QStringLiteral("tidewick"), QStringLiteral("Tidewick"));
        installWebPageOpener(pages);
    }
    ~RecordedWebPages() { installWebPageOpener(nullptr); }
    const std::vector<QUrl>& opened() const { return pages->opened; }
};

}  // namespace tidewick::app::testing
