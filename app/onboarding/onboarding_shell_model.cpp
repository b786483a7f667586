/*
 * Keeps the onboarding's page, permissions and content, and turns them into the lists and maps
 * that QML reads. The permission list is replaced as a whole: refresh(), also run when the
 * application becomes active, takes a new list from the probe, and setPermissions() stores it and
 * signals, so that views read permissionList() and pendingActions() again. A row's button comes
 * back by id through performAction(), whose action is given the model and can start that round
 * once more.
 */
#include "app/onboarding/onboarding_shell_model.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/web_pages.h"

namespace tidewick::app {

using State = QuillionOnboardingPermissionState;

QString stateName(State state) {
    switch (state) {
        case State::granted:
            return QStringLiteral("granted");
        case State::notYet:
            return QStringLiteral("notYet");
        case State::askedOnFirstUse:
            break;
    }
    return QStringLiteral("askedOnFirstUse");
}

bool showsPermissionAction(bool hasActionTitleAndAction, State state) {
    return hasActionTitleAndAction && state == State::notYet;
}

// On the permissions page 1 pending action gives false and 0 gives true; on other pages the count
// does not matter.
bool continueIsPrimary(bool onPermissionsPage, int pendingActions) {
    return !(onPermissionsPage && pendingActions >= 1);
}

QVariantList QuillionOnboardingContent::highlightList() const {
    QVariantList list;
    for (const auto& highlight : highlights)
        list.push_back(QVariantMap{{QStringLiteral("systemImage"), highlight.systemImage},
                                   {QStringLiteral("text"), highlight.text}});
    return list;
}

void QuillionOnboardingContent::setHighlightList(const QVariantList& list) {
    highlights.clear();
    for (const auto& entry : list) {
        // An entry that is not a map converts to an empty one and becomes a highlight with blank
        // fields, so the others keep their positions.
        const auto map = entry.toMap();
        highlights.push_back({map.value(QStringLiteral("systemImage")).toString(),
                              map.value(QStringLiteral("text")).toString()});
    }
    emit changed();
}

void QuillionOnboardingContent::setTipValue(const QVariant& value) {
    // QML's undefined arrives as an invalid variant and null as a null one; both clear the tip.
    if (value.isValid() && !value.isNull())
        tip = value.toString();
    else
        tip.reset();
    emit changed();
}

QuillionOnboardingModel::QuillionOnboardingModel(Probe probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe)) {
    // Stored without permissionsChanged, as nothing can be connected to the model yet.
    if (probe_)
        permissions_ = probe_();
    // The re-probe when the user comes back; the connection ends with the model.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        appDidBecomeActive();
                });
}

// probe_ stays empty and the application's state is not watched, so refresh() does nothing and
// setPermissions() is the way to change the list.
QuillionOnboardingModel::QuillionOnboardingModel(
    int page, std::vector<QuillionOnboardingPermission> permissions, QObject* parent)
    : QObject(parent),
      page_(QuillionOnboardingPager::clamp(page, pageCount)),
      permissions_(std::move(permissions)) {}

void QuillionOnboardingModel::setPage(int page) {
    // Writing the same page again stays silent, which keeps a two-way binding from going round in
    // circles. The index is stored as given, with no clamp.
    if (page == page_)
        return;
    page_ = page;
    emit pageChanged();
}

void QuillionOnboardingModel::setPermissions(std::vector<QuillionOnboardingPermission> list) {
    permissions_ = std::move(list);
    emit permissionsChanged();
}

int QuillionOnboardingModel::pendingActions() const {
    return int(std::count_if(permissions_.begin(), permissions_.end(),
                             [](const auto& permission) { return permission.offersAction(); }));
}

void QuillionOnboardingModel::refresh() {
    if (probe_)
        setPermissions(probe_());
}

void QuillionOnboardingModel::refreshSoon() {
    // Lets the running handler finish first; the call is dropped if the model is destroyed before
    // then.
    QTimer::singleShot(0, this, &QuillionOnboardingModel::refresh);
}

void QuillionOnboardingModel::performAction(const QString& permissionID) {
    const auto found =
        std::find_if(permissions_.begin(), permissions_.end(),
                     [&](const auto& permission) { return permission.id == permissionID; });
    // Checked again at the press, since a refresh may have changed or removed the permission after
    // its row was drawn. With duplicate ids the first match counts.
    if (found == permissions_.end() || !found->offersAction())
        return;
    // A copy: the action may replace the list it came from.
    const auto action = found->action;
    action(*this);
}

void QuillionOnboardingModel::openURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // This tests syntax alone; which schemes may open is left to openWebPage().
    if (url.isValid())
        openWebPage(url);
}

QVariantList QuillionOnboardingModel::permissionList() const {
    QVariantList list;
    for (const auto& permission : permissions_) {
        QVariantMap map{{QStringLiteral("id"), permission.id},
                        {QStringLiteral("title"), permission.title},
                        {QStringLiteral("detail"), permission.detail},
                        {QStringLiteral("systemImage"), permission.systemImage},
                        {QStringLiteral("state"), stateName(permission.state)},
                        {QStringLiteral("offersAction"), permission.offersAction()}};
        // Without a title the key is left out, so QML reads undefined, not an empty string.
        if (permission.actionTitle)
            map.insert(QStringLiteral("actionTitle"), *permission.actionTitle);
        list.push_back(map);
    }
    return list;
}

}  // namespace tidewick::app
