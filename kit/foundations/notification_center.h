#pragma once
// In-process notifications: named posts delivered synchronously, on the posting thread, to
// every observer of that name (optionally only for one sender object).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tidewick {

class NotificationCenter {
public:
    using Observer = std::function<void(const void* object)>;

    // Keeps an observer registered while it lives; destroying or resetting it unregisters.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&& other) noexcept {
            if (this != &other) {
                reset();
                center_ = std::move(other.center_);
                id_ = other.id_;
            }
            return *this;
        }
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation() { reset(); }
        void reset();

    private:
        friend class NotificationCenter;
        struct Shared;
        Observation(std::weak_ptr<Shared> center, std::uint64_t id)
            : center_(std::move(center)), id_(id) {}
        std::weak_ptr<Shared> center_;
        std::uint64_t id_ = 0;
    };

    NotificationCenter();

    // `object` null: every post of `name`; otherwise only posts by that object.
    [[nodiscard]] Observation observe(std::string name, Observer observer,
                                      const void* object = nullptr);
    // Calls the matching observers in the order they registered, outside the center's lock.
    void post(std::string_view name, const void* object = nullptr);

    static NotificationCenter& defaultCenter();

private:
    std::shared_ptr<Observation::Shared> shared_;
};

struct NotificationCenter::Observation::Shared {
    struct Entry {
        std::string name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Entry> entries;
};

}  // namespace tidewick
