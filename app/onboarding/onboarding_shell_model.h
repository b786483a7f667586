#pragma once
// The ready-made onboarding's state: the visible page and the live list of permissions, with
// the plain records it shows (a permission and its state, a highlight of the welcome page, the
// content an application hands in). A model with a probe asks it again whenever the
// application becomes active. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

class QQmlComponent;

namespace tidewick::app {

class QuillionOnboardingModel;

enum class QuillionOnboardingPermissionState { granted, notYet, askedOnFirstUse };

// "granted", "notYet", "askedOnFirstUse": what the views read.
QString stateName(QuillionOnboardingPermissionState state);

// A permission offers its action only while it is missing and has both a title and an action.
bool showsPermissionAction(bool hasActionTitleAndAction, QuillionOnboardingPermissionState state);

struct QuillionOnboardingPermission {
    using Action = std::function<void(QuillionOnboardingModel&)>;

    QString id;
    QString title;
    QString detail;
    QString systemImage;
    QuillionOnboardingPermissionState state = QuillionOnboardingPermissionState::askedOnFirstUse;
    std::optional<QString> actionTitle;
    Action action;

    bool offersAction() const {
        return showsPermissionAction(actionTitle.has_value() && bool(action), state);
    }
};

struct QuillionOnboardingHighlight {
    QString systemImage;
    QString text;
};

// Which footer button is primary: Continue, unless the permissions page still has a missing
// permission the user can act on (then the rows' buttons are).
bool continueIsPrimary(bool onPermissionsPage, int pendingActions);

// What an application puts into the ready-made onboarding. The two views are components made
// where they are shown; either may be absent.
class QuillionOnboardingContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appName MEMBER appName NOTIFY changed)
    Q_PROPERTY(QString tagline MEMBER tagline NOTIFY changed)
    // A list of {systemImage, text}, in display order.
    Q_PROPERTY(QVariantList highlights READ highlightList WRITE setHighlightList NOTIFY changed)
    Q_PROPERTY(QString permissionsIntro MEMBER permissionsIntro NOTIFY changed)
    // Undefined when there is no tip.
    Q_PROPERTY(QVariant tip READ tipValue WRITE setTipValue NOTIFY changed)
    Q_PROPERTY(QQmlComponent* finalPageAccessory MEMBER finalPageAccessory NOTIFY changed)
    Q_PROPERTY(QQmlComponent* illustration MEMBER illustration NOTIFY changed)

public:
    explicit QuillionOnboardingContent(QObject* parent = nullptr) : QObject(parent) {}

    QString appName;
    QString tagline;
    std::vector<QuillionOnboardingHighlight> highlights;
    QString permissionsIntro;
    std::optional<QString> tip;
    QPointer<QQmlComponent> finalPageAccessory;
    QPointer<QQmlComponent> illustration;

    QVariantList highlightList() const;
    void setHighlightList(const QVariantList& list);
    QVariant tipValue() const { return tip ? QVariant(*tip) : QVariant(); }
    void setTipValue(const QVariant& value);

signals:
    void changed();
};

class QuillionOnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An onboarding model is made by the application with its permissions")
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    // One map per permission: id, title, detail, systemImage, state (its name), actionTitle
    // and offersAction.
    Q_PROPERTY(QVariantList permissions READ permissionList NOTIFY permissionsChanged)
    Q_PROPERTY(int pendingActions READ pendingActions NOTIFY permissionsChanged)
    Q_PROPERTY(int pageCount READ pageCountValue CONSTANT)

public:
    using Probe = std::function<std::vector<QuillionOnboardingPermission>()>;
    static constexpr int pageCount = 3;

    // Probes once now, and again each time the application becomes active.
    explicit QuillionOnboardingModel(Probe probe, QObject* parent = nullptr);
    // A fixed list on a page clamped into 0…2; it never changes by itself.
    QuillionOnboardingModel(int page, std::vector<QuillionOnboardingPermission> permissions,
                            QObject* parent = nullptr);

    int page() const { return page_; }
    void setPage(int page);
    const std::vector<QuillionOnboardingPermission>& permissions() const { return permissions_; }
    void setPermissions(std::vector<QuillionOnboardingPermission> permissions);

    // The permissions that offer their action.
    int pendingActions() const;

    // Replaces the permissions with the probe's answer; nothing without a probe.
    Q_INVOKABLE void refresh();
    // The same, on a later turn of the main loop.
    Q_INVOKABLE void refreshSoon();
    // The user came back to the application.
    void appDidBecomeActive() { refresh(); }
    // Runs the action of the permission with this id, when it offers one.
    Q_INVOKABLE void performAction(const QString& permissionID);

    // Opens a web page in the default browser; anything else (not an address, or a scheme that
    // would start another program) is ignored.
    Q_INVOKABLE static void openURL(const QString& text);

signals:
    void pageChanged();
    void permissionsChanged();

private:
    int pageCountValue() const { return pageCount; }
    QVariantList permissionList() const;

    int page_ = 0;
    std::vector<QuillionOnboardingPermission> permissions_;
    Probe probe_;
};

}  // namespace tidewick::app
