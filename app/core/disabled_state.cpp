#include "app/core/disabled_state.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>

namespace tidewick::app {

namespace {

// A sheet's title: a pop-up's item holds the pop-up's content, whose QObject parent is the pop-up.
QString sheetTitle(const QQuickItem& item) {
    for (auto* content : item.childItems()) {
        if (auto* popup = content->parent(); popup && popup->inherits("QQuickPopup"))
            return popup->property("sheetTitle").toString();
    }
    return {};
}

// Qt's interface for the item, with the item's disabled state added. Every other question goes
// to Qt's interface, which the wrapper owns once it has taken the item's place in the cache.
class DisabledAware final : public QAccessibleInterface {
public:
    DisabledAware(QQuickItem* item, QAccessibleInterface* inner)
        : item_(item), inner_(inner), innerId_(QAccessible::uniqueId(inner)) {}
    // By its number, not its pointer: when the cache is torn down at exit it may have deleted
    // Qt's interface already, and then the number names nothing.
    ~DisabledAware() override {
        if (innerId_)
            QAccessible::deleteAccessibleInterface(innerId_);
    }

    bool isValid() const override { return inner_->isValid(); }
    // The item itself, so that the cache can ask which object this is after Qt's interface went.
    QObject* object() const override { return item_.data(); }
    QWindow* window() const override { return inner_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return inner_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return inner_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return inner_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return inner_->parent(); }
    QAccessibleInterface* child(int index) const override { return inner_->child(index); }
    int childCount() const override { return inner_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return inner_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override {
        auto said = inner_->text(t);
        if (t == QAccessible::Name && said.isEmpty() && item_)
            said = sheetTitle(*item_);
        return said;
    }
    void setText(QAccessible::Text t, const QString& text) override { inner_->setText(t, text); }
    QRect rect() const override { return inner_->rect(); }
    QAccessible::Role role() const override {
        return isMenuTitle() ? QAccessible::MenuItem : inner_->role();
    }
    QAccessible::State state() const override {
        auto state = inner_->state();
        if (item_ && !item_->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        if (isMenuTitle())
            state.hasPopup = true;
        return state;
    }
    QColor foregroundColor() const override { return inner_->foregroundColor(); }
    QColor backgroundColor() const override { return inner_->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return inner_->interface_cast(type);
    }
    void virtual_hook(int id, void* data) override { inner_->virtual_hook(id, data); }

private:
    // Qt Quick calls a menu bar's titles menu bars themselves, and its bridge has no role that
    // reaches a screen reader as "menu"; a title is the item that opens its menu, as in a
    // widget menu bar.
    bool isMenuTitle() const { return item_ && item_->inherits("QQuickMenuBarItem"); }

    QPointer<QQuickItem> item_;
    QAccessibleInterface* inner_;
    QAccessible::Id innerId_;
};

thread_local bool asking = false;

QAccessibleInterface* disabledAware(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || asking)
        return nullptr;
    // Qt's own interface for the item, made by the factories after this one.
    asking = true;
    auto* inner = QAccessible::queryAccessibleInterface(object);
    asking = false;
    if (!inner)
        return nullptr;
    return new DisabledAware(item, inner);
}

}  // namespace

void installDisabledState() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&disabledAware);
}

}  // namespace tidewick::app
