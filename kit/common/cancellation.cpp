/*
 * Keeps a cancelled flag and a list of numbered callbacks in one mutex-guarded state that copies
 * of a token share. A callback leaves the list in one of two ways: cancel takes the whole list and
 * runs it, or its registration erases it by id. Registrations hold the state weakly, so they do
 * not keep it alive and may outlast the tokens.
 */
#include "kit/common/cancellation.h"

#include <utility>

#include "kit/common/error.h"

namespace tidewick {

struct CancellationToken::Registration::State {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        // Taken under the same lock that sets the flag, so a concurrent onCancel either lands in
        // this list or sees the flag and runs its callback itself.
        callbacks.swap(state_->callbacks);
    }
    // Outside the lock: a callback may touch the token again.
    for (auto& [id, callback] : callbacks) callback();
}

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            auto id = state_->nextId++;
            state_->callbacks.emplace_back(id, std::move(callback));
            return Registration(state_, id);
        }
    }
    callback();
    return {};
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
    // Ids start at 1, so 0 marks an empty registration. Once cancel has taken the list the erase
    // finds nothing, and reset does not wait for a callback that is still running.
    if (auto state = state_.lock(); state && id_ != 0) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->callbacks, [this](const auto& entry) { return entry.first == id_; });
    }
    state_.reset();
    id_ = 0;
}

}  // namespace tidewick
