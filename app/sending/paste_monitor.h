#pragma once
// Ctrl+V in the main window fills the send tray from the clipboard: files, a pasted picture
// (written as a PNG file of its own) or a text. A paste meant for a text field, one while a sheet
// shows or before onboarding has finished is left alone, and so is one that finds nothing.

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>

class QMimeData;
class QQuickWindow;

namespace tidewick::app {

class AppModel;
class SendTray;

struct PasteKey {
    bool forMainWindow = false;
    bool sheetShown = false;
    bool textFieldFocused = false;
    bool onboardingFinished = false;
    Qt::KeyboardModifiers modifiers;
    QString text;  // the key's characters
    int key = 0;
};
// Whether the key is a paste meant for the tray: Ctrl as the only modifier and "v".
bool pasteMeantForTray(const PasteKey& key);

class PasteMonitor : public QObject {
public:
    struct Options {
        std::function<const QMimeData*()> clipboard;
        std::function<std::filesystem::path()> outbox;
        std::function<bool()> onboardingFinished;
    };
    PasteMonitor(QQuickWindow& window, AppModel& model, SendTray& tray, Options options);

    // Fills the tray from the clipboard; false when the clipboard gave nothing.
    bool paste();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> window_;
    QPointer<AppModel> model_;
    QPointer<SendTray> tray_;
    Options options_;
};

}  // namespace tidewick::app
