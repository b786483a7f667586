/*
 * Translates between the strings and maps the QML frame works with and the typed pager rules.
 * Methods that take a page and a count build a temporary Pager from them, so nothing is remembered
 * between calls and the caller has to write the resulting page itself. shellOutcome() decides what
 * an action leads to; the methods around it parse names on the way in and spell results out on the
 * way back.
 */
#include "app/onboarding/onboarding_shell.h"

#include "app/onboarding/onboarding_shell_model.h"
#include "design/zovuvivar_style.h"

namespace tidewick::app {

using Pager = QuillionOnboardingPager;

// Starts from an outcome that does nothing and keeps the pager's direction, then fills in what the
// action allows. Back on the first page and next on the last leave target empty. At index 1 of
// three pages, next gives target 2 and forward, back gives target 0 and backward.
ShellOutcome shellOutcome(const Pager& pager, Pager::Action action, bool hasDismiss) {
    ShellOutcome outcome;
    outcome.direction = pager.direction;
    switch (action) {
        case Pager::Action::back:
            if (pager.canGoBack())
                outcome = {pager.page - 1, Pager::Direction::backward, ShellOutcome::Call::none};
            break;
        case Pager::Action::next:
            if (pager.canGoForward())
                outcome = {pager.page + 1, Pager::Direction::forward, ShellOutcome::Call::none};
            break;
        case Pager::Action::finish:
            outcome.call = ShellOutcome::Call::finish;
            break;
        case Pager::Action::dismiss:
            outcome.call = hasDismiss ? ShellOutcome::Call::dismiss : ShellOutcome::Call::finish;
            break;
        case Pager::Action::none:
            break;
    }
    return outcome;
}

// Names match exactly, case included; an unknown one gives nullopt, which keyAction() turns into
// none.
std::optional<Pager::Key> pagerKeyNamed(const QString& name) {
    if (name == QLatin1String("leftArrow"))
        return Pager::Key::leftArrow;
    if (name == QLatin1String("rightArrow"))
        return Pager::Key::rightArrow;
    if (name == QLatin1String("returnKey"))
        return Pager::Key::returnKey;
    if (name == QLatin1String("escape"))
        return Pager::Key::escape;
    return std::nullopt;
}

std::optional<Pager::Action> pagerActionNamed(const QString& name) {
    // Comparing with actionName() keeps both directions of the mapping in step, but a new action
    // must be added to this list to be found.
    for (const auto action : {Pager::Action::back, Pager::Action::next, Pager::Action::finish,
                              Pager::Action::dismiss, Pager::Action::none})
        if (actionName(action) == name)
            return action;
    return std::nullopt;
}

int QuillionOnboardingShellRules::shownPage(int page, int pageCount) const {
    return Pager(pageCount, page).page;
}

QString QuillionOnboardingShellRules::keyAction(int page, int pageCount, const QString& key) const {
    const auto parsed = pagerKeyNamed(key);
    return actionName(parsed ? Pager(pageCount, page).action(*parsed) : Pager::Action::none);
}

QVariantMap QuillionOnboardingShellRules::perform(int page, int pageCount, const QString& action,
                                                  bool hasDismiss) const {
    const auto outcome = shellOutcome(Pager(pageCount, page),
                                      pagerActionNamed(action).value_or(Pager::Action::none),
                                      hasDismiss);
    const auto call = outcome.call == ShellOutcome::Call::finish    ? QStringLiteral("finish")
                      : outcome.call == ShellOutcome::Call::dismiss ? QStringLiteral("dismiss")
                                                                    : QString();
    // Pages start at 0, so -1 cannot be mistaken for one. The temporary pager has its default
    // direction, so an action that turns no page reports forward.
    return {{QStringLiteral("target"), outcome.target.value_or(-1)},
            {QStringLiteral("direction"), outcome.direction == Pager::Direction::backward
                                              ? QStringLiteral("backward")
                                              : QStringLiteral("forward")},
            {QStringLiteral("call"), call}};
}

QString QuillionOnboardingShellRules::pageLabel(int page, int pageCount) const {
    // position() counts from 1, so index 1 of three pages is announced as page 2.
    const auto [number, count] = Pager(pageCount, page).position();
    return tr("Page %1 of %2").arg(number).arg(count);
}

double QuillionOnboardingShellRules::insertionOffset(const QString& direction,
                                                     bool reduceMotion) const {
    // A direction other than backward, a misspelt one included, counts as forward.
    return QuillionOnboardingMotion::insertionOffset(direction == QLatin1String("backward")
                                                         ? Pager::Direction::backward
                                                         : Pager::Direction::forward,
                                                     reduceMotion);
}

QVariantMap QuillionOnboardingShellRules::pageCurve(bool reduceMotion) const {
    return quillionAnimation(QuillionOnboardingMotion::pageCurve(reduceMotion));
}

bool QuillionOnboardingShellRules::continueIsPrimary(bool onPermissionsPage,
                                                     int pendingActions) const {
    // The app:: prefix is needed: the bare name would find this method first and call itself
    // without end.
    return app::continueIsPrimary(onPermissionsPage, pendingActions);
}

}  // namespace tidewick::app
