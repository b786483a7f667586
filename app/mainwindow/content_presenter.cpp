/*
 * Passes the window's width and the model's show-transfers flag through a TransfersColumnRule and
 * works out the toolbar's states. The flag itself lives in the model: setShowTransfers writes it
 * there, and the model's changed signal hands the current value back to the rule. Without a model
 * the toolbar getters answer false, and searchAgain and setShowTransfers do nothing.
 */
#include "app/mainwindow/content_presenter.h"

#include <QCoreApplication>

#include "app/core/app_model.h"
#include "app/core/window_coordinator.h"

namespace tidewick::app {

ContentPresenter::ContentPresenter(QObject* parent) : QObject(parent) {
    rule_.widenWindow = [](double extra) {
        return WindowCoordinator::shared().widenMainWindow(extra);
    };
    rule_.setShowTransfers = [this](bool on) { setShowTransfers(on); };
}

void ContentPresenter::setWiden(std::function<bool(double)> widen) {
    rule_.widenWindow = std::move(widen);
}

QObject* ContentPresenter::appModelObject() const {
    return model_;
}
void ContentPresenter::setAppModelObject(QObject* object) {
    setAppModel(qobject_cast<AppModel*>(object));
}

void ContentPresenter::setAppModel(AppModel* model) {
    disconnect(connection_);
    model_ = model;
    if (model_) {
        // The rule reacts to changes only, from the state the column has now.
        rule_ = [&] {
            TransfersColumnRule rule(model_->showTransfers());
            // The callbacks move out of the old rule before the assignment replaces it, so a
            // widener given through setWiden survives a change of model.
            rule.widenWindow = std::move(rule_.widenWindow);
            rule.setShowTransfers = std::move(rule_.setShowTransfers);
            return rule;
        }();
        connection_ = connect(model_, &AppModel::changed, this, [this] {
            rule_.showTransfersChanged(model_->showTransfers());
            emit changed();
        });
    }
    emit changed();
}

void ContentPresenter::setContentWidth(double width) {
    // A repeated width stops here, so a binding that listens to changed and writes the same width
    // back cannot loop.
    if (width == rule_.contentWidth())
        return;
    rule_.contentWidthChanged(width);
    emit changed();
}

bool ContentPresenter::searchEnabled() const {
    return model_ && model_->isRunning() && !model_->status().isSearching;
}

bool ContentPresenter::showTransfers() const {
    return model_ && model_->showTransfers();
}

void ContentPresenter::setShowTransfers(bool on) {
    if (model_ && model_->showTransfers() != on)
        model_->setShowTransfers(on);
}

QString ContentPresenter::transfersHelp() const {
    return showTransfers()
               ? QCoreApplication::translate("ContentView", "Hide Transfers (Ctrl+Shift+T)")
               : QCoreApplication::translate("ContentView", "Show Transfers (Ctrl+Shift+T)");
}

void ContentPresenter::searchAgain() {
    if (model_)
        model_->refresh();
}

}  // namespace tidewick::app
