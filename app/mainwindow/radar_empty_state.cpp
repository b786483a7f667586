/*
 * Derives the title and the searching state of the empty radar from the application model, and
 * passes Search Again on to it. The presenter keeps no copy of the model's state: each getter
 * reads it anew, and the model's change signal is forwarded so that bindings do so.
 */
#include "app/mainwindow/radar_empty_state.h"

#include "app/core/app_model.h"

namespace tidewick::app {

bool radarSearching(bool isRunning, bool isSearching) {
    return isSearching || !isRunning;
}

QString radarTitle(bool searching, const QString& network) {
    // Tested before the search state, so a machine that searches without a network still reads as
    // not connected.
    if (network.isEmpty())
        return RadarEmptyStatePresenter::tr("Not connected to a network");
    if (searching)
        return RadarEmptyStatePresenter::tr("Looking for devices on %1…").arg(network);
    return RadarEmptyStatePresenter::tr("No devices found on %1").arg(network);
}

QObject* RadarEmptyStatePresenter::appModel() const {
    return model_;
}

void RadarEmptyStatePresenter::setAppModel(QObject* model) {
    auto* typed = qobject_cast<AppModel*>(model);
    // An object of another type casts to null, so setting one over an empty model emits nothing.
    if (typed == model_)
        return;
    // Without this the old model would go on triggering changes here.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = typed;
    if (model_)
        connect(model_, &AppModel::changed, this, &RadarEmptyStatePresenter::changed);
    emit changed();
}

bool RadarEmptyStatePresenter::searching() const {
    if (!model_)
        return radarSearching(false, false);
    return radarSearching(model_->isRunning(), model_->status().isSearching);
}

QString RadarEmptyStatePresenter::title() const {
    const bool connected = model_ && model_->network().kind != AppModel::NetworkKind::Kind::none;
    return radarTitle(searching(), connected ? model_->networkTitle() : QString());
}

QString RadarEmptyStatePresenter::hint() const {
    return tr(
        "Devices with the free app appear here. For any other phone or computer, pick it below.");
}

void RadarEmptyStatePresenter::searchAgain() {
    if (model_)
        model_->refresh();
}

}  // namespace tidewick::app
