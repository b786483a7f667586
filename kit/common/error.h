#pragma once
// The base of every error the kit throws. Each area derives one class with a `kind`
// enumeration for its cases; `what()` is exactly the text the user is shown.

#include <exception>
#include <string>
#include <utility>

namespace tidewick {

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// An area's error: `Kind` names the case, the message is the user-facing text.
template <typename Kind>
class KindError : public Error {
public:
    KindError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Thrown by cooperative cancellation (a cancelled token, a cancelled sleep or blocking job).
class CancelledError : public Error {
public:
    CancelledError() : Error("Cancelled") {}
};

}  // namespace tidewick
