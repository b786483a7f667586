#include "app/core/window_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace tidewick::app {

namespace {

// Whether a modal pop-up (a sheet) is open in the window: Quick Controls puts each pop-up's item
// in the window's overlay, and the pop-up's content (the QObject child of the pop-up) in that item.
bool sheetOpen(QQuickWindow& window) {
    auto* content = window.contentItem();
    if (!content)
        return false;
    QList<QQuickItem*> layers = content->childItems();
    if (content->parentItem())
        layers += content->parentItem()->childItems();
    for (auto* layer : layers) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        for (auto* shown : layer->childItems()) {
            const auto kids = shown->childItems();
            for (auto* inside : kids) {
                auto* popup = inside->parent();
                if (shown->isVisible() && popup && popup->inherits("QQuickPopup") &&
                    popup->property("modal").toBool())
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

WindowKeys::WindowKeys(QQuickItem* parent) : QQuickItem(parent) {}

WindowKeys::~WindowKeys() {
    if (root_)
        root_->removeEventFilter(this);
    if (window_)
        window_->removeEventFilter(this);
}

void WindowKeys::setEscapeCloses(bool on) {
    if (on == escapeCloses_)
        return;
    escapeCloses_ = on;
    emit escapeClosesChanged();
}

void WindowKeys::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        attach(data.window);
}

void WindowKeys::attach(QQuickWindow* window) {
    if (window == window_)
        return;
    if (root_)
        root_->removeEventFilter(this);
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    root_ = window ? window->contentItem() : nullptr;
    if (!window)
        return;
    // Ctrl+W is taken at the window, before any item: nothing inside has another use for it. (A
    // QShortcut would not do: under QApplication it fires only in widget windows.)
    window->installEventFilter(this);
    // A key the focused item and its parents leave unaccepted reaches the window's root item
    // last: watching Escape there lets every view inside answer it first.
    root_->installEventFilter(this);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_)
        return QQuickItem::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool closes = watched == window_ ? key->matches(QKeySequence::Close)
                        : watched == root_ ? escapeCloses_ && key->key() == Qt::Key_Escape &&
                                                 key->modifiers() == Qt::NoModifier
                                           : false;
    if (!closes)
        return QQuickItem::eventFilter(watched, event);
    key->accept();
    // Ctrl+W over a sheet closes the sheet, as Escape does; the window stays.
    if (watched == window_ && sheetOpen(*window_)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &press);
        QCoreApplication::sendEvent(window_, &release);
        return true;
    }
    window_->close();
    return true;
}

}  // namespace tidewick::app
