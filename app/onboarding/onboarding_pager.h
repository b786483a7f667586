#pragma once
// Where a paged onboarding stands and what a key means there, the two motion rules of a page
// change, and the key monitor that turns a window's key presses into pager actions without
// taking keys from the controls that need them.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>

#include <array>
#include <utility>

#include "design/zovuvivar_tokens.h"

class QKeyEvent;
class QQuickWindow;

namespace tidewick::app {

struct QuillionOnboardingPager {
    enum class Direction { forward, backward };
    enum class Key { leftArrow, rightArrow, returnKey, escape };
    enum class Action { back, next, finish, dismiss, none };
    static constexpr std::array<Key, 4> allKeys = {Key::leftArrow, Key::rightArrow,
                                                   Key::returnKey, Key::escape};

    int pageCount = 1;
    int page = 0;
    Direction direction = Direction::forward;

    QuillionOnboardingPager(int pageCount, int page)
        : pageCount(pageCount < 1 ? 1 : pageCount), page(clamp(page, pageCount)) {}

    static int clamp(int page, int pageCount);
    bool isFirst() const { return page == 0; }
    bool isLast() const { return page == pageCount - 1; }
    bool canGoBack() const { return !isFirst(); }
    bool canGoForward() const { return !isLast(); }
    // (page + 1, pageCount): the page indicator's spoken numbers.
    std::pair<int, int> position() const { return {page + 1, pageCount}; }
    bool next();
    bool back();
    void go(int target);
    Action action(Key key) const;
    // Return is left to the window's default button; nothing while `suppressed`.
    Action keyAction(Key key, bool suppressed) const;

    friend bool operator==(const QuillionOnboardingPager&, const QuillionOnboardingPager&) = default;
};

QString actionName(QuillionOnboardingPager::Action action);

namespace QuillionOnboardingMotion {
inline constexpr double slideDistance = 24;
// Where an arriving page starts: from the right going forward, from the left going back, in
// place with reduce motion.
double insertionOffset(QuillionOnboardingPager::Direction direction, bool reduceMotion);
// A spring (0.3 s, 0.85) normally; ease in and out over 0.15 s with reduce motion.
SoftMotionCurve pageCurve(bool reduceMotion);
}  // namespace QuillionOnboardingMotion

// Why a key press is or is not taken; `handle` gives the action to perform, none to pass it on.
struct OnboardingKeyFacts {
    bool enabled = true;
    bool inOwnWindow = true;   // the monitor's item is in a window, and the event is for it
    bool windowIsKey = true;   // that window has the keyboard
    bool sheetAttached = false;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int key = 0;
    bool escapeDismisses = true;
    bool focusUsesArrows = false;  // a slider, list, spin box, combo box… has the focus
    bool focusIsText = false;      // a text field or text area has the focus
    int page = 0;
    int pageCount = 1;
    bool hasHandler = true;
};
std::optional<QuillionOnboardingPager::Action> onboardingKeyAction(const OnboardingKeyFacts& facts);

// Whether an item takes the arrow keys itself, or is a text object.
bool itemUsesArrowKeys(const QObject* item);
bool itemIsText(const QObject* item);
// A modal pop-up open in the window, or a modal window over it.
bool windowHasSheet(QQuickWindow* window);

// The key monitor, put behind the view it serves (zero size, hidden from accessibility). It
// watches the key presses of its own window while it is in one, and emits `perform` with the
// action's name ("back", "next", "dismiss") for a key it takes; a taken key goes no further.
class QuillionOnboardingKeyMonitor : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int page MEMBER page_ NOTIFY changed)
    Q_PROPERTY(int pageCount MEMBER pageCount_ NOTIFY changed)
    Q_PROPERTY(bool isEnabled MEMBER enabled_ NOTIFY changed)
    Q_PROPERTY(bool escapeDismisses MEMBER escapeDismisses_ NOTIFY changed)

public:
    explicit QuillionOnboardingKeyMonitor(QQuickItem* parent = nullptr);
    ~QuillionOnboardingKeyMonitor() override;

signals:
    void changed();
    void perform(const QString& action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void install(QQuickWindow* window);
    void remove();

    int page_ = 0;
    int pageCount_ = 1;
    bool enabled_ = true;
    bool escapeDismisses_ = true;
    QPointer<QQuickWindow> watched_;
};

}  // namespace tidewick::app
