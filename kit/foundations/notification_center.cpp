/*
 * Delivers named notifications to registered observers, synchronously on the thread that posts.
 * Entries live in a mutex-guarded state shared with the Observation handles, which refer to it
 * weakly and remove their entry by id on reset.
 */
#include "kit/foundations/notification_center.h"

#include <vector>

namespace tidewick {

void NotificationCenter::Observation::reset() {
    // Once the center's state is gone there is nothing to erase, and a second reset does nothing.
    if (auto center = center_.lock()) {
        std::lock_guard lock(center->mutex);
        center->entries.erase(id_);
    }
    center_.reset();
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<Observation::Shared>()) {}

NotificationCenter::Observation NotificationCenter::observe(std::string name, Observer observer,
                                                            const void* object) {
    std::lock_guard lock(shared_->mutex);
    auto id = shared_->nextId++;
    shared_->entries.emplace(
        id, Observation::Shared::Entry{std::move(name), object,
                                       std::make_shared<Observer>(std::move(observer))});
    return Observation(shared_, id);
}

void NotificationCenter::post(std::string_view name, const void* object) {
    // Observers are gathered under the lock but called after it is released, so one may observe,
    // post or reset without deadlock.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, entry] : shared_->entries) {
            if (entry.name == name && (!entry.object || entry.object == object))
                targets.push_back(entry.observer);
        }
    }
    for (const auto& observer : targets) (*observer)(object);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

}  // namespace tidewick
