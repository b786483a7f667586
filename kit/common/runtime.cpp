/*
 * Runs one io_context on a pool of threads, at least one even if zero are asked for, and joins
 * them when stopped.
 */
#include "kit/common/runtime.h"

#include <algorithm>

namespace tidewick {

unsigned Runtime::defaultThreadCount() {
    // hardware_concurrency may give 0 when unknown; that becomes 2.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(context_)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

}  // namespace tidewick
