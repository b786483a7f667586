/*
 * Ties the sheet's model to its window. loadView() builds the window from QML and connects its
 * visibility to the model, so showing it runs start() and hiding it runs stop(). The outcome
 * returns through the model's onFinish to finishRequest(), which passes an exit status to onEnd.
 */
#include "share/share_view_controller.h"

#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace tidewick::app {

ShareViewController::ShareViewController(std::vector<ShareAttachment> attachments,
                                         const std::optional<std::string>& identifier,
                                         ShareSheetModel::Host host, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<ShareSheetModel>(
          std::move(attachments), shareSourceForIdentifier(identifier), std::move(host))) {
    QPointer<ShareViewController> self(this);
    // The guarded pointer makes a callback that comes after the controller's end do nothing.
    model_->onFinish = [self](bool succeeded) {
        if (self)
            self->finishRequest(succeeded);
    };
}

ShareViewController::~ShareViewController() {
    // The window goes while model_ still exists, because its QML was given a plain pointer to the
    // model.
    if (window_)
        delete window_.data();
}

bool ShareViewController::loadView(QQmlEngine& engine) {
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/Share/ShareSheetWindow.qml")));
    auto* object = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(model_.get())}});
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        qWarning("%s", qPrintable(component.errorString()));
        // The root object may exist without being a window; the cast then gives null and the
        // object is freed here.
        delete object;
        return false;
    }
    window_->setMinimumSize(QSize(width, height));
    window_->setMaximumSize(QSize(width, height));
    window_->resize(width, height);
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            viewDidAppear();
        else
            viewWillDisappear();
    });
    window_->installEventFilter(this);
    return true;
}

bool ShareViewController::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window is giving up the sheet, as Cancel is.
    if (watched == window_ && event->type() == QEvent::Close)
        model_->cancel();
    return QObject::eventFilter(watched, event);
}

void ShareViewController::viewDidAppear() {
    model_->start();
}

void ShareViewController::viewWillDisappear() {
    model_->stop();
}

void ShareViewController::finishRequest(bool succeeded) {
    // The first outcome wins, so onEnd runs at most once.
    if (ended_)
        return;
    ended_ = true;
    if (onEnd)
        onEnd(succeeded ? completedStatus : cancelledStatus);
}

}  // namespace tidewick::app
