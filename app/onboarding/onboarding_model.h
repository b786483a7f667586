#pragma once
// The first-run walk-through's state: the step on screen and the one choice it collects before
// applying it (whether the application also keeps a launcher icon). Leaving the permissions
// step introduces discovery and starts the transfer engine; leaving the last step marks the
// walk-through complete. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "kit/foundations/onboarding.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

class AppModel;

// What leaving the permissions step does, in this order.
struct OnboardingEffects {
    std::function<void()> introduceDiscovery;   // the application model's flag
    std::function<void()> startEngine;          // the application model's start()
    // The device guide's browser link ("share" or "receive"); without it the guide offers none.
    std::function<void(const QString&)> openBrowserLink;
    // The real ones, on `model`.
    static OnboardingEffects of(AppModel& model);
};

class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The walk-through is given by the application")
    // -1 when there is no step (finished or not needed), else the step's raw value.
    Q_PROPERTY(int step READ stepValue NOTIFY stepChanged)
    // What the frame shows for the step.
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY stepChanged)
    Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY stepChanged)
    Q_PROPERTY(QString dotsLabel READ dotsLabel NOTIFY stepChanged)
    Q_PROPERTY(int keyPage READ keyPage NOTIFY stepChanged)
    Q_PROPERTY(int keyPageCount READ keyPageCount NOTIFY stepChanged)
    // The direction of the last change: +1 forwards, -1 backwards.
    Q_PROPERTY(int direction READ direction NOTIFY stepChanged)
    Q_PROPERTY(bool offersBrowserLink READ offersBrowserLink CONSTANT)
    // The desktop hosts the tray icon: the walk-through names the tray only then, else the
    // background.
    Q_PROPERTY(bool trayHosted READ trayHosted WRITE setTrayHosted NOTIFY trayHostedChanged)
    Q_PROPERTY(QString closedWindowCaption READ closedWindowCaption NOTIFY trayHostedChanged)

public:
    // Decides the step from the two keys of `defaults` (see isCompleted).
    OnboardingModel(UserDefaults& defaults, OnboardingEffects effects, QObject* parent = nullptr);

    // Done on this machine: the completion key when it holds anything, else whether discovery
    // was introduced (a machine from before the completion key counts as done).
    static bool isCompleted(const UserDefaults& defaults);

    std::optional<OnboardingStep> step() const { return step_; }

    Q_INVOKABLE void advance();
    Q_INVOKABLE void goBack();

    int stepValue() const { return step_ ? onboarding_step::rawValue(*step_) : -1; }
    bool hasBack() const;
    QString continueTitle() const;
    QString dotsLabel() const;
    int keyPage() const;
    int keyPageCount() const;
    int direction() const { return direction_; }

    // Where the arriving page starts, for the last change's direction.
    Q_INVOKABLE double insertionOffset(bool reduceMotion) const;
    // A fresh random name for the dice.
    Q_INVOKABLE QString randomName() const;
    bool offersBrowserLink() const { return static_cast<bool>(effects_.openBrowserLink); }
    bool trayHosted() const { return trayHosted_; }
    void setTrayHosted(bool hosted);
    QString closedWindowCaption() const;
    Q_INVOKABLE void openBrowserLink(const QString& kind);

signals:
    void stepChanged();
    void trayHostedChanged();
    // Once, when the last step is left.
    void finished();

private:
    void setStep(std::optional<OnboardingStep> step, int direction);

    UserDefaults& defaults_;
    OnboardingEffects effects_;
    std::optional<OnboardingStep> step_;
    bool trayHosted_ = false;
    int direction_ = 1;
};

// The page of a step for the key monitor and its page count: the first three steps are the
// pages 0 to 2 of three, the last one a page of its own.
std::pair<int, int> onboardingKeyPage(OnboardingStep step);

}  // namespace tidewick::app
