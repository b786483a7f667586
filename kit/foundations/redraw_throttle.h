#pragma once
// Limits how often a changing value is redrawn: each new value is offered with the current
// time and the throttle answers draw it now, flush later, or skip. A value equal to what is
// on screen is never redrawn; a burst inside one interval costs one delayed draw of the
// newest value.

#include <limits>
#include <optional>
#include <variant>

namespace tidewick {

template <typename Value>
class RedrawThrottle {
public:
    struct Draw {
        Value value;
        friend bool operator==(const Draw&, const Draw&) = default;
    };
    // Call `flush` once after `after` (same unit as the interval) and draw what it gives.
    struct Later {
        double after = 0;
        friend bool operator==(const Later&, const Later&) = default;
    };
    struct Skip {
        friend bool operator==(const Skip&, const Skip&) = default;
    };
    using Decision = std::variant<Draw, Later, Skip>;

    explicit RedrawThrottle(double interval) : interval_(interval) {}

    double interval() const { return interval_; }
    // The value last handed out for drawing.
    const std::optional<Value>& drawn() const { return drawn_; }

    Decision offer(const Value& value, double now, bool immediate = false) {
        if (drawn_ && *drawn_ == value) {
            pending_.reset();
            return Skip{};
        }
        if (immediate || now - lastDraw_ >= interval_) {
            drawn_ = value;
            lastDraw_ = now;
            pending_.reset();
            return Draw{value};
        }
        bool wasIdle = !pending_.has_value();
        pending_ = value;
        if (wasIdle)
            return Later{interval_ - (now - lastDraw_)};
        return Skip{};  // the flush already promised picks up the newest value
    }

    std::optional<Value> flush(double now) {
        if (!pending_)
            return std::nullopt;
        auto value = std::move(*pending_);
        pending_.reset();
        if (drawn_ && *drawn_ == value)
            return std::nullopt;
        drawn_ = value;
        lastDraw_ = now;
        return value;
    }

private:
    double interval_;
    std::optional<Value> drawn_;
    double lastDraw_ = -std::numeric_limits<double>::infinity();
    std::optional<Value> pending_;
};

}  // namespace tidewick
