/*
 * Hides a callable of some type behind a heap-allocated virtual object, so a call passes from
 * operator() through the base class to the stored callable.
 */
#pragma once
// A move-only std::function, for storing completion handlers (which cannot be copied).

#include <memory>
#include <utility>

namespace tidewick {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    template <typename F>
    UniqueFunction(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}  // NOLINT

    explicit operator bool() const { return impl_ != nullptr; }
    // Needs a stored callable: after default construction or a move from this object impl_ is
    // null, so test with operator bool first.
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R call(Args... args) = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F f) : f(std::move(f)) {}
        R call(Args... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

}  // namespace tidewick
