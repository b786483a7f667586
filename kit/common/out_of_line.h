#pragma once
// An optional value kept on the heap, for fields that most of many records leave empty: absent,
// it costs a pointer where a std::optional costs the value's whole room. Copies copy the value;
// otherwise it reads and compares as a std::optional of the same value.

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tidewick {

template <typename T>
class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(std::nullopt_t) {}  // NOLINT: as an optional takes it
    template <typename U = T>
    requires std::constructible_from<T, U&&> &&
             (!std::same_as<std::remove_cvref_t<U>, OutOfLine>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)
    OutOfLine(U&& value)  // NOLINT: as an optional takes its value
        : value_(std::make_unique<T>(std::forward<U>(value))) {}
    // A template, so that a braced list is never read as an optional's.
    template <typename Optional>
    requires std::same_as<std::remove_cvref_t<Optional>, std::optional<T>>
    OutOfLine(Optional&& value)  // NOLINT: the same value, moved out of line
        : value_(value ? std::make_unique<T>(*std::forward<Optional>(value)) : nullptr) {}

    OutOfLine(const OutOfLine& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other) {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;
    ~OutOfLine() = default;

    operator std::optional<T>() const {  // NOLINT: reads as the optional it stands for
        return value_ ? std::optional<T>(*value_) : std::nullopt;
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    const T& value() const {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }
    template <typename U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    template <typename U>
    requires(!std::same_as<U, OutOfLine> && !std::same_as<U, std::optional<T>> &&
             !std::same_as<U, std::nullopt_t>) &&
            requires(const T& t, const U& u) { t == u; }
    friend bool operator==(const OutOfLine& a, const U& b) { return a.has_value() && *a == b; }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) { return !a.has_value(); }

private:
    std::unique_ptr<T> value_;
};

}  // namespace tidewick
