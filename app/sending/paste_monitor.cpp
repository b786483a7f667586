/*
 * Watches the window's key events and puts the clipboard's content in the send tray on a paste key
 * press. eventFilter gathers the window's state into a PasteKey, pasteMeantForTray decides from
 * that alone, and paste does the work. A key that is not meant for the tray passes on untouched.
 */
#include "app/sending/paste_monitor.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/core/app_model.h"
#include "app/sending/send_tray.h"

namespace tidewick::app {

bool pasteMeantForTray(const PasteKey& key) {
    // The keypad flag is dropped because the comparison below is exact: Ctrl+V passes,
    // Ctrl+Shift+V does not.
    const auto modifiers = key.modifiers & ~Qt::KeypadModifier;
    const bool isV = key.text.toLower() == QLatin1String("v") ||
                     (key.key == Qt::Key_V && key.text.isEmpty()) ||
                     // With Ctrl held, X11 gives the control character rather than "v".
                     (key.key == Qt::Key_V && key.text == QString(QChar(0x16)));
    return key.forMainWindow && !key.sheetShown && !key.textFieldFocused &&
           key.onboardingFinished && modifiers == Qt::ControlModifier && isV;
}

PasteMonitor::PasteMonitor(QQuickWindow& window, AppModel& model, SendTray& tray, Options options)
    : QObject(&window),
      window_(&window),
      model_(&model),
      tray_(&tray),
      options_(std::move(options)) {
    // The window is also the parent, so the filter is destroyed along with it.
    window.installEventFilter(this);
}

// False means the tray was left as it was, whether for lack of a tray, a clipboard or usable
// content.
bool PasteMonitor::paste() {
    if (!tray_ || !options_.clipboard)
        return false;
    const auto* board = options_.clipboard();
    if (!board)
        return false;
    auto content = SendTray::Content::fromPasteboard(
        *board, options_.outbox ? options_.outbox() : std::filesystem::path(), wallClockNow());
    if (!content)
        return false;
    tray_->setContent(std::move(content));
    return true;
}

bool PasteMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return false;
    auto* press = static_cast<QKeyEvent*>(event);
    PasteKey key;
    key.forMainWindow = true;
    key.sheetShown = model_ && model_->sheet.has_value();
    auto* focus = window_->activeFocusItem();
    // Matching by class name also covers derived controls such as TextField and TextArea, which
    // keep their own paste.
    key.textFieldFocused =
        focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
    // Without a callback, onboarding counts as finished.
    key.onboardingFinished = !options_.onboardingFinished || options_.onboardingFinished();
    key.modifiers = press->modifiers();
    key.text = press->text();
    key.key = press->key();
    if (!pasteMeantForTray(key))
        return false;
    // Claimed before any shortcut can take it; the press itself does the paste.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key as an ordinary press, which comes back
        // through this filter. Pasting here as well would fill the tray twice.
        event->accept();
        return false;
    }
    // The press is consumed only if something was pasted; otherwise the window still receives it.
    return paste();
}

}  // namespace tidewick::app
