/*
 * Drives the first-run steps and records progress in the user defaults. The constructor picks the
 * starting step from two stored keys; advance and goBack then move through setStep, which stores
 * step and direction and emits stepChanged. Leaving the permissions step forwards also runs the
 * injected effects, and leaving the last step stores completion and emits finished. An empty step_
 * means there is nothing to show, and both moves then do nothing.
 */
#include "app/onboarding/onboarding_model.h"

#include <QCoreApplication>

#include "app/core/app_model.h"
#include "app/core/preferences.h"
#include "app/onboarding/onboarding_pager.h"
#include "kit/foundations/alias_generator.h"

namespace tidewick::app {

// The functions hold a reference, so the model must outlive these effects. openBrowserLink stays
// unset here, which makes offersBrowserLink false unless the caller fills it in.
OnboardingEffects OnboardingEffects::of(AppModel& model) {
    OnboardingEffects effects;
    effects.introduceDiscovery = [&model] { model.setDiscoveryIntroduced(true); };
    effects.startEngine = [&model] { model.start(); };
    return effects;
}

void OnboardingModel::setTrayHosted(bool hosted) {
    if (trayHosted_ == hosted)
        return;
    trayHosted_ = hosted;
    emit trayHostedChanged();
}

void OnboardingModel::openBrowserLink(const QString& kind) {
    if (effects_.openBrowserLink &&
        (kind == QLatin1String("share") || kind == QLatin1String("receive")))
        effects_.openBrowserLink(kind);
}

bool OnboardingModel::isCompleted(const UserDefaults& defaults) {
    // Presence is tested before the value, so a stored false wins over the discovery key. Example:
    // completed false with discovery introduced true is not done.
    if (defaults.value(defaults_keys::onboardingCompleted))
        return defaultsBool(defaults, defaults_keys::onboardingCompleted).value_or(false);
    return defaultsBool(defaults, defaults_keys::discoveryIntroduced).value_or(false);
}

OnboardingModel::OnboardingModel(UserDefaults& defaults, OnboardingEffects effects,
                                 QObject* parent)
    : QObject(parent), defaults_(defaults), effects_(std::move(effects)) {
    const bool introduced =
        defaultsBool(defaults_, defaults_keys::discoveryIntroduced).value_or(false);
    step_ = onboarding_step::initial(introduced, isCompleted(defaults_));
    // Records that a walk-through has begun. If the application quits after the permissions step,
    // discovery already counts as introduced, and without this false the next start would take the
    // walk-through as done.
    if (step_ == OnboardingStep::name)
        defaults_.set(defaults_keys::onboardingCompleted, false);
}

QString OnboardingModel::closedWindowCaption() const {
    if (trayHosted_)
        return QCoreApplication::translate(
            "Onboarding", "Tidewick keeps receiving there when its window is closed.");
    return closedWindowText(false);
}

void OnboardingModel::setStep(std::optional<OnboardingStep> step, int direction) {
    if (step == step_)
        return;
    // Both members are set before the signal, so listeners read a matching step and direction.
    step_ = step;
    direction_ = direction;
    emit stepChanged();
}

void OnboardingModel::advance() {
    if (!step_)
        return;
    if (*step_ == OnboardingStep::permissions) {
        // The key is stored before either effect runs, and discovery is introduced before the
        // engine starts.
        defaults_.set(defaults_keys::discoveryIntroduced, true);
        if (effects_.introduceDiscovery)
            effects_.introduceDiscovery();
        if (effects_.startEngine)
            effects_.startEngine();
    }
    const auto following = onboarding_step::next(*step_);
    if (!following) {
        // Completion is stored and the step emptied before finished is emitted, so its listeners
        // already see the final state.
        defaults_.set(defaults_keys::onboardingCompleted, true);
        setStep(std::nullopt, 1);
        emit finished();
        return;
    }
    setStep(following, 1);
}

void OnboardingModel::goBack() {
    if (!step_)
        return;
    if (const auto previous = onboarding_step::previous(*step_))
        setStep(previous, -1);
}

bool OnboardingModel::hasBack() const {
    return step_ && onboarding_step::previous(*step_).has_value();
}

QString OnboardingModel::continueTitle() const {
    // An empty step compares unequal to any value, so it gives "Continue".
    return step_ == OnboardingStep::otherDevices ? QStringLiteral("Start Using Tidewick")
                                                 : QStringLiteral("Continue");
}

QString OnboardingModel::dotsLabel() const {
    if (!step_)
        return {};
    return QStringLiteral("Page %1 of %2")
        .arg(onboarding_step::number(*step_))
        .arg(onboarding_step::count);
}

// Page 0 of 1 is both first and last, so the key monitor offers neither arrow on the last step.
// The other steps use their raw value as the page of three.
std::pair<int, int> onboardingKeyPage(OnboardingStep step) {
    if (step == OnboardingStep::otherDevices)
        return {0, 1};
    return {onboarding_step::rawValue(step), 3};
}

int OnboardingModel::keyPage() const {
    return step_ ? onboardingKeyPage(*step_).first : 0;
}

int OnboardingModel::keyPageCount() const {
    return step_ ? onboardingKeyPage(*step_).second : 1;
}

// Before any move direction_ is 1, so the first page counts as arriving forwards.
double OnboardingModel::insertionOffset(bool reduceMotion) const {
    return QuillionOnboardingMotion::insertionOffset(
        direction_ < 0 ? QuillionOnboardingPager::Direction::backward
                       : QuillionOnboardingPager::Direction::forward,
        reduceMotion);
}

QString OnboardingModel::randomName() const {
    return QString::fromStdString(AliasGenerator::random());
}

}  // namespace tidewick::app
