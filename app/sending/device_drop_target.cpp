/*
 * Turns dropped URLs into providers, loads them, and reports the result through signals. Hover
 * feedback only counts local file URLs, without looking at the disk; existence is checked when a
 * drop is performed. The loads share one ResultSlots object, and the answer that fills its last
 * slot triggers delivery.
 */
#include "app/sending/device_drop_target.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tidewick::app {

namespace {

// One slot per item, filled by loads that may finish on any thread.
struct ResultSlots {
    std::mutex lock;
    // No value means not answered yet; an empty URL means the load failed.
    std::vector<std::optional<QUrl>> results;
    std::size_t waiting = 0;
    std::function<void(std::vector<QUrl>)> completion;
};

void deliverOnMain(std::function<void(std::vector<QUrl>)> completion, std::vector<QUrl> urls) {
    // A queued call goes through the event loop even when made on the main thread, so the
    // completion cannot run inside the caller.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), urls = std::move(urls)] { completion(urls); },
        Qt::QueuedConnection);
}

std::vector<DropItemProvider> dropProviders(const QVariantList& urls) {
    std::vector<DropItemProvider> providers;
    for (const auto& url : urls)
        providers.push_back(dropItemProvider(url.toUrl()));
    return providers;
}

int fileItemCount(const QVariantList& urls) {
    const auto providers = dropProviders(urls);
    return static_cast<int>(std::count_if(providers.begin(), providers.end(),
                                          [](const auto& p) { return p.offersFileURL; }));
}

}  // namespace

DropItemProvider dropItemProvider(const QUrl& url) {
    if (!url.isValid() || !url.isLocalFile())
        return {};
    return {true, [url](std::function<void(std::optional<QUrl>)> done) {
                QFileInfo info(url.toLocalFile());
                done(info.exists() ? std::optional<QUrl>(url) : std::nullopt);
            }};
}

void loadFileURLs(std::vector<DropItemProvider> providers,
                  std::function<void(std::vector<QUrl>)> completion) {
    // Filtering comes before the slots are sized, so each index matches a provider that will be
    // asked.
    std::erase_if(providers, [](const DropItemProvider& p) { return !p.offersFileURL || !p.load; });
    // With no provider left, no answer would ever trigger the completion, so it is posted here.
    if (providers.empty()) {
        deliverOnMain(std::move(completion), {});
        return;
    }
    auto state = std::make_shared<ResultSlots>();
    state->results.resize(providers.size());
    // The full count must be set before the first load, because a provider may answer inside the
    // load call, as those from dropItemProvider do. Counting up in the loop would deliver after
    // the first item.
    state->waiting = providers.size();
    state->completion = std::move(completion);
    for (std::size_t i = 0; i < providers.size(); ++i) {
        providers[i].load([state, i](std::optional<QUrl> url) {
            std::vector<QUrl> urls;
            {
                std::lock_guard guard(state->lock);
                // A provider that answers twice is heard once.
                if (state->results[i] || state->waiting == 0)
                    return;
                state->results[i] = url.value_or(QUrl());
                if (--state->waiting > 0)
                    return;
                // Slots are read by index, not by arrival: if items 2, 0 and 1 answer in that
                // order and 1 failed, the result is items 0 and 2.
                for (const auto& slot : state->results)
                    if (slot && !slot->isEmpty())
                        urls.push_back(*slot);
            }
            // Only the answer that brought the count to zero gets here, so the completion is moved
            // once, and with the lock already released.
            deliverOnMain(std::move(state->completion), std::move(urls));
        });
    }
}

bool DeviceDropDelegate::validateDrop(const QVariantList& urls) const {
    return fileItemCount(urls) > 0;
}

void DeviceDropDelegate::dropEntered(const QVariantList& urls) {
    // Two local files and a web link give a count of 2.
    emit targetChange(true, fileItemCount(urls));
}

void DeviceDropDelegate::dropExited() {
    emit targetChange(false, 0);
}

bool DeviceDropDelegate::performDrop(const QVariantList& urls) {
    auto providers = dropProviders(urls);
    // The hover state ends with the drop, even one that is refused below.
    emit targetChange(false, 0);
    if (std::none_of(providers.begin(), providers.end(),
                     [](const auto& p) { return p.offersFileURL; }))
        return false;
    QPointer<DeviceDropDelegate> self(this);
    // Delivery comes after this method returns, when the delegate may be gone, hence the guarded
    // pointer. If every file is missing, dropped is still emitted, with an empty list, although
    // true was returned.
    loadFileURLs(std::move(providers), [self](std::vector<QUrl> loaded) {
        if (self)
            emit self->dropped(QList<QUrl>(loaded.begin(), loaded.end()));
    });
    return true;
}

}  // namespace tidewick::app
