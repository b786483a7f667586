#pragma once
// The rules of the ready-made onboarding's frame: what a button or key does at a page, and the
// motion of a page change. The frame itself is QuillionOnboardingShell.qml; it asks these.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "app/onboarding/onboarding_pager.h"

namespace tidewick::app {

// What performing an action at a pager position does: a page to write (with the direction
// to remember first), or the finish or dismiss callback. Dismiss falls back to finish when the
// frame has no dismiss callback.
struct ShellOutcome {
    enum class Call { none, finish, dismiss };
    std::optional<int> target;
    QuillionOnboardingPager::Direction direction = QuillionOnboardingPager::Direction::forward;
    Call call = Call::none;
    friend bool operator==(const ShellOutcome&, const ShellOutcome&) = default;
};
ShellOutcome shellOutcome(const QuillionOnboardingPager& pager,
                          QuillionOnboardingPager::Action action, bool hasDismiss);

std::optional<QuillionOnboardingPager::Key> pagerKeyNamed(const QString& name);
std::optional<QuillionOnboardingPager::Action> pagerActionNamed(const QString& name);

class QuillionOnboardingShellRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit QuillionOnboardingShellRules(QObject* parent = nullptr) : QObject(parent) {}

    // The page shown for a page index that may be out of range.
    Q_INVOKABLE int shownPage(int page, int pageCount) const;
    // "back", "next", "finish", "dismiss" or "none" for a key ("leftArrow", "rightArrow",
    // "returnKey", "escape") at the page.
    Q_INVOKABLE QString keyAction(int page, int pageCount, const QString& key) const;
    // {target: the page to write or -1, direction: "forward"/"backward", call: "finish",
    // "dismiss" or ""}.
    Q_INVOKABLE QVariantMap perform(int page, int pageCount, const QString& action,
                                    bool hasDismiss) const;
    // "Page 2 of 3".
    Q_INVOKABLE QString pageLabel(int page, int pageCount) const;
    Q_INVOKABLE double insertionOffset(const QString& direction, bool reduceMotion) const;
    // {duration (ms), easingType, overshoot} of a page change.
    Q_INVOKABLE QVariantMap pageCurve(bool reduceMotion) const;
    // The footer's Continue is primary unless a permission still waits on the permissions page.
    Q_INVOKABLE bool continueIsPrimary(bool onPermissionsPage, int pendingActions) const;
};

}  // namespace tidewick::app
