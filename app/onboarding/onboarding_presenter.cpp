/*
 * Builds, shows and tears down one onboarding window. show() writes the shown mark, then either
 * raises the live window or makes a new one: a fixed-size window, a themed root item inside it,
 * and the caller's view inside that root. On closing, eventFilter() sees the close event and
 * windowWillClose() puts off freeing content and window to a later event-loop turn. window_ links
 * the two halves: while it is set, show() raises instead of building.
 */
#include "app/onboarding/onboarding_presenter.h"

#include <QEvent>
#include <QQmlComponent>
#include <QScreen>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "app/core/preferences.h"
#include "design/environment.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

QuillionOnboardingPresenter::QuillionOnboardingPresenter(QString defaultsKey, QString title,
                                                         QSize size, MakeView makeView,
                                                         QQmlEngine& engine,
                                                         UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      defaultsKey_(std::move(defaultsKey)),
      title_(std::move(title)),
      size_(size),
      makeView_(std::move(makeView)),
      engine_(engine),
      defaults_(defaults) {}

// Deletes the window while the presenter's members still exist, ahead of QObject's own child
// cleanup. window_ is null once the window is gone, and deleting null does nothing.
QuillionOnboardingPresenter::~QuillionOnboardingPresenter() {
    delete window_.data();
}

bool QuillionOnboardingPresenter::hasBeenShown() const {
    return defaultsBool(defaults_, defaultsKey_.toStdString()).value_or(false);
}

void QuillionOnboardingPresenter::showIfNeeded() {
    if (!hasBeenShown())
        show();
}

void QuillionOnboardingPresenter::showIfNeeded(double afterSeconds) {
    if (hasBeenShown())
        return;
    // 1.5 seconds becomes 1500 ms and a negative delay becomes 0. With this as context, the timer
    // is dropped if the presenter dies first.
    QTimer::singleShot(std::max(0, int(afterSeconds * 1000)), this,
                       [this] { showIfNeeded(); });
}

void QuillionOnboardingPresenter::bringToFront(QQuickWindow* window) {
    window->show();
    window->raise();
    window->requestActivate();
}

void QuillionOnboardingPresenter::show() {
    // Shown from now on, whether or not the user ever finishes.
    defaults_.set(defaultsKey_.toStdString(), true);
    if (window_) {
        bringToFront(window_);
        return;
    }
    auto* window = new QQuickWindow;
    // QWindow has a setParent() of its own that embeds one window in another; the cast picks
    // QObject's, which sets ownership alone.
    static_cast<QObject*>(window)->setParent(this);
    window->setTitle(title_);
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window->setMinimumSize(size_);
    window->setMaximumSize(size_);
    window->installEventFilter(this);

    // The view may keep its copy of close longer than the window lives; the weak pointer turns
    // such a late call into nothing.
    QPointer<QQuickWindow> weak(window);
    const Close close = [weak] {
        if (weak)
            weak->close();
    };

    // The theming root: the theme store's look with the brand's accent, painting the window.
    QQmlComponent themed(&engine_);
    themed.setData("import Tidewick.App\nBrandThemed {}\n",
                   QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/OnboardingPresenter.qml")));
    auto* root = qobject_cast<QQuickItem*>(themed.create());
    if (!root) {
        std::fprintf(stderr, "tidewick-app: onboarding window: %s\n",
                     themed.errorString().toUtf8().constData());
        // The onboarding still opens on a plain item; it has no environment property, so the steps
        // that need one are skipped.
        root = new QQuickItem;
    }
    root->setParentItem(window->contentItem());
    root->setParent(window->contentItem());
    root->setSize(size_);
    if (auto* view = makeView_ ? makeView_(close) : nullptr) {
        view->setParentItem(root);
        view->setParent(root);  // released with the window's content
        view->setSize(size_);
        const auto environment = root->property("environment");
        // setProperty() with an undeclared name would add a dynamic property, so the view is given
        // the environment if it declares one.
        if (environment.isValid() && view->metaObject()->indexOfProperty("environment") >= 0)
            view->setProperty("environment", environment);
    }
    // The window's own colour follows the themed background.
    if (auto* environment = root->property("environment").value<QuillionEnvironment*>()) {
        const auto paint = [window, environment] {
            window->setColor(environment->windowBackground());
        };
        paint();
        connect(environment, &QuillionEnvironment::changed, window, paint);
    }
    window->resize(size_);
    if (auto* screen = window->screen()) {
        const auto area = screen->availableGeometry();
        // With a size of 600×400 and the area's centre at (960, 540), the top-left corner lands at
        // (660, 340).
        window->setPosition(area.center() - QPoint(size_.width() / 2, size_.height() / 2));
    }
    window_ = window;
    bringToFront(window);
}

bool QuillionOnboardingPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window_.data())
        windowWillClose(window_);
    return QObject::eventFilter(watched, event);
}

void QuillionOnboardingPresenter::windowWillClose(QQuickWindow* closing) {
    if (closing != window_)
        return;
    // After the current event: the content goes (so the view is released), then the window.
    QPointer<QuillionOnboardingPresenter> self(this);
    // The close may come from a button inside the view, and freeing the view at once would destroy
    // an item whose handler is still running. The window as context drops the block if the window
    // is deleted first.
    QTimer::singleShot(0, closing, [self, closing] {
        // This is a copy of the child list: deleting an item takes it out of the parent's own
        // list, which therefore must not be the one walked.
        const auto content = closing->contentItem()->childItems();
        for (auto* item : content)
            delete item;
        if (self && self->window_ == closing)
            self->window_.clear();
        closing->deleteLater();
    });
}

}  // namespace tidewick::app
