#pragma once
// Recording stand-ins shared by the onboarding's tests: a web-page opener that keeps what it
// was asked to open, installed for the length of a test; and the snapshots of a view's pages.
#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "design/snapshot.h"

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

// Light and dark PNGs of the view in `qml`, one pair per name into "snapshots" in the current
// folder, calling `next` after each to bring up the following page.
inline void snapshotPages(QQmlEngine& engine, const std::filesystem::path& qml, QSizeF size,
                          const std::vector<std::string>& names, const std::function<void()>& next) {
    const auto folder = std::filesystem::current_path() / "snapshots";
    for (const auto& name : names) {
        QuillionSnapshot::renderBoth(engine, QUrl::fromLocalFile(QString::fromStdString(qml.string())),
                                     size, name, folder);
        EXPECT_FALSE(QImage(QString::fromStdString((folder / (name + "-dark.png")).string())).isNull())
            << name;
        next();
    }
}

}  // namespace tidewick::app::testing
