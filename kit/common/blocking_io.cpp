#include "kit/common/blocking_io.h"

#include "kit/common/bundle_identifier.h"

namespace tidewick {
namespace {

thread_local const CancelFlag* currentFlag = nullptr;

// Created on first use and never released: work may still be queued while the process ends.
asio::thread_pool& pool() {
    static auto* instance = new asio::thread_pool(BlockingIO::threadCount);
    return *instance;
}

}  // namespace

std::string BlockingIO::label() {
    std::string label(kBundleIdentifier);
    label.append(".blocking-io");
    return label;
}

bool BlockingIO::runningOnPool() {
    return pool().get_executor().running_in_this_thread();
}

bool BlockingIO::currentJobCancelled() {
    return currentFlag != nullptr && currentFlag->isSet();
}

void BlockingIO::detach(UniqueFunction<void()> work) {
    submit(Job{std::make_shared<CancelFlag>(), std::move(work)});
}

void BlockingIO::submit(Job job) {
    asio::post(pool(), [job = std::move(job)]() mutable {
        currentFlag = job.flag.get();
        job.body();
        currentFlag = nullptr;
    });
}

}  // namespace tidewick
