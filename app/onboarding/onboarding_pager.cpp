/*
 * Holds the paging rules of the walk-through and the window-wide key handling that feeds them. The
 * pager methods change page and direction together and stay within the page count. The key monitor
 * is an item that filters the events of the window it sits in: on a key press it gathers facts
 * about window, focus and page, and onboardingKeyAction decides from those alone. A decision is
 * emitted as a name through perform and the event is consumed; without one the event goes on its
 * usual way.
 */
#include "app/onboarding/onboarding_pager.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>

namespace tidewick::app {

using Pager = QuillionOnboardingPager;

int Pager::clamp(int page, int pageCount) {
    // A count below 1 is treated as 1, which also keeps the upper bound from falling below the
    // lower, as std::clamp requires. Page 5 of 0 gives 0.
    return std::clamp(page, 0, std::max(pageCount, 1) - 1);
}

bool Pager::next() {
    if (isLast())
        return false;
    ++page;
    direction = Direction::forward;
    return true;
}

bool Pager::back() {
    if (isFirst())
        return false;
    --page;
    direction = Direction::backward;
    return true;
}

void Pager::go(int target) {
    // Out-of-range targets go to the nearest end: from page 1 of 3, target 9 becomes 2 and moves
    // forward.
    target = clamp(target, pageCount);
    if (target == page)
        return;
    // Must come before page is overwritten, since it compares the target with the old page.
    direction = target < page ? Direction::backward : Direction::forward;
    page = target;
}

// Arrows stop at the ends; Return on the last page finishes, which no arrow does.
Pager::Action Pager::action(Key key) const {
    switch (key) {
        case Key::leftArrow:
            return isFirst() ? Action::none : Action::back;
        case Key::rightArrow:
            return isLast() ? Action::none : Action::next;
        case Key::returnKey:
            return isLast() ? Action::finish : Action::next;
        case Key::escape:
            return Action::dismiss;
    }
    return Action::none;
}

Pager::Action Pager::keyAction(Key key, bool suppressed) const {
    // Return is dropped here, so this path never yields finish.
    if (suppressed || key == Key::returnKey)
        return Action::none;
    return action(key);
}

QString actionName(Pager::Action action) {
    switch (action) {
        case Pager::Action::back:
            return QStringLiteral("back");
        case Pager::Action::next:
            return QStringLiteral("next");
        case Pager::Action::finish:
            return QStringLiteral("finish");
        case Pager::Action::dismiss:
            return QStringLiteral("dismiss");
        case Pager::Action::none:
            break;
    }
    return QStringLiteral("none");
}

double QuillionOnboardingMotion::insertionOffset(Pager::Direction direction, bool reduceMotion) {
    if (reduceMotion)
        return 0;
    // A forward move starts the new page on the positive side, a backward move on the negative
    // side.
    return direction == Pager::Direction::forward ? slideDistance : -slideDistance;
}

SoftMotionCurve QuillionOnboardingMotion::pageCurve(bool reduceMotion) {
    if (reduceMotion)
        return SoftEaseInOut{0.15};
    return SoftSpring{0.3, 0.85};
}

// An empty result means the key is not ours and must be left to the rest of the window. The order
// of the checks does not alter the outcome, since each one can only refuse.
std::optional<Pager::Action> onboardingKeyAction(const OnboardingKeyFacts& facts) {
    if (!facts.enabled || !facts.inOwnWindow || !facts.windowIsKey || facts.sheetAttached)
        return std::nullopt;
    // The keypad modifier is left out of the mask on purpose of function: macOS sets it for arrow
    // keys, which would otherwise be refused.
    if (facts.modifiers &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    Pager::Action action;
    const bool arrow = facts.key == Qt::Key_Left || facts.key == Qt::Key_Right;
    // When Escape may not dismiss, it matches no branch and ends in the empty result.
    if (facts.key == Qt::Key_Escape && facts.escapeDismisses)
        action = Pager::Action::dismiss;
    else if (facts.key == Qt::Key_Left)
        action = Pager::Action::back;
    else if (facts.key == Qt::Key_Right)
        action = Pager::Action::next;
    else
        return std::nullopt;
    if (arrow && facts.focusUsesArrows)
        return std::nullopt;
    // Text focus blocks Escape as well as the arrows, while the check above concerns arrows only.
    if (facts.focusIsText)
        return std::nullopt;
    if (action == Pager::Action::back && facts.page <= 0)
        return std::nullopt;
    // With 3 pages, right is refused from page 2 on; with a single page both arrows are refused.
    if (action == Pager::Action::next && facts.page >= facts.pageCount - 1)
        return std::nullopt;
    // Without a listener the key would be swallowed with no effect.
    if (!facts.hasHandler)
        return std::nullopt;
    return action;
}

namespace {
bool inheritsAnyOf(const QObject* object, std::initializer_list<const char*> names) {
    if (object == nullptr)
        return false;
    // Matches class names up the inheritance chain, because a type declared in QML has a class
    // name of its own above the Qt Quick base. The names must be spelled exactly as Qt's
    // meta-objects give them.
    for (const auto* meta = object->metaObject(); meta != nullptr; meta = meta->superClass())
        for (const char* name : names)
            if (qstrcmp(meta->className(), name) == 0)
                return true;
    return false;
}
}  // namespace

bool itemUsesArrowKeys(const QObject* item) {
    if (item == nullptr)
        return false;
    // Controls of our own that move with the arrows say so.
    if (item->property("usesArrowKeys").toBool())
        return true;
    return inheritsAnyOf(item, {"QQuickSlider", "QQuickRangeSlider", "QQuickSpinBox",
                                "QQuickComboBox", "QQuickTabBar", "QQuickDial", "QQuickTumbler",
                                "QQuickListView", "QQuickGridView", "QQuickTableView",
                                "QQuickPathView"});
}

bool itemIsText(const QObject* item) {
    // Text fields and text areas of Qt Quick Controls derive from these two, so they are found as
    // well.
    return inheritsAnyOf(item, {"QQuickTextInput", "QQuickTextEdit"});
}

bool windowHasSheet(QQuickWindow* window) {
    if (window == nullptr)
        return false;
    // A modal window over this one.
    for (auto* other : QGuiApplication::topLevelWindows())
        if (other != window && other->isVisible() && other->transientParent() == window &&
            other->modality() != Qt::NonModal)
            return true;
    // A modal pop-up of the window (a Popup, Dialog, Drawer or Menu that is open).
    const auto isOpenModalPopup = [](const QObject* object) {
        // A Popup is a plain QObject and not an item, so it is recognised by class name and read
        // through its properties.
        return inheritsAnyOf(object, {"QQuickPopup"}) && object->property("modal").toBool() &&
               object->property("opened").toBool();
    };
    const auto popups = window->findChildren<QObject*>();
    if (std::any_of(popups.begin(), popups.end(), isOpenModalPopup))
        return true;
    // findChildren follows QObject parents, not visual ones, so the content item's tree is
    // searched separately.
    const auto inContent = window->contentItem()->findChildren<QObject*>();
    return std::any_of(inContent.begin(), inContent.end(), isOpenModalPopup);
}

QuillionOnboardingKeyMonitor::QuillionOnboardingKeyMonitor(QQuickItem* parent)
    : QQuickItem(parent) {
    // The item shows nothing and takes up no room; it needs only to be in a window, as keys reach
    // it through the event filter and not through focus.
    setSize(QSizeF(0, 0));
}

QuillionOnboardingKeyMonitor::~QuillionOnboardingKeyMonitor() {
    remove();
}

void QuillionOnboardingKeyMonitor::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemSceneChange) {
        // The old window is released first because install refuses while one is still watched.
        // data.window is null when the item leaves a scene, and install then does nothing.
        remove();
        install(data.window);
    }
    QQuickItem::itemChange(change, data);
}

void QuillionOnboardingKeyMonitor::install(QQuickWindow* window) {
    if (watched_ || window == nullptr)
        return;
    watched_ = window;
    window->installEventFilter(this);
}

void QuillionOnboardingKeyMonitor::remove() {
    if (watched_)
        watched_->removeEventFilter(this);
    watched_.clear();
}

bool QuillionOnboardingKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || watched != watched_)
        return QQuickItem::eventFilter(watched, event);
    Q_ASSERT(thread() == QThread::currentThread());
    auto* key = static_cast<QKeyEvent*>(event);
    // This can be null when nothing has focus; both focus checks below then answer false.
    auto* focus = watched_->activeFocusItem();
    OnboardingKeyFacts facts;
    facts.enabled = enabled_ && isVisible();
    facts.inOwnWindow = window() == watched_;
    facts.windowIsKey = QGuiApplication::focusWindow() == watched_;
    // Looked up afresh on each key press, since pop-ups and focus can change between two presses.
    facts.sheetAttached = windowHasSheet(watched_);
    facts.modifiers = key->modifiers();
    facts.key = key->key();
    facts.escapeDismisses = escapeDismisses_;
    facts.focusUsesArrows = itemUsesArrowKeys(focus);
    facts.focusIsText = itemIsText(focus);
    facts.page = page_;
    facts.pageCount = pageCount_;
    // isSignalConnected is protected in QObject, so this fact has to be gathered inside the class.
    facts.hasHandler = isSignalConnected(QMetaMethod::fromSignal(
        &QuillionOnboardingKeyMonitor::perform));
    const auto action = onboardingKeyAction(facts);
    if (!action)
        return QQuickItem::eventFilter(watched, event);
    emit perform(actionName(*action));
    // Returning true stops the event here, so the focused item does not act on the same key too.
    return true;
}

}  // namespace tidewick::app
