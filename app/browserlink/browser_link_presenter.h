#pragma once
// Which link sheet is up in the main window, and the two File menu commands that open one.
// Every opener (the menu, the transfer hub, the device guide, a send too large for Bluetooth)
// goes through the one presenter: `startShareLink(files)` or `startReceiveLink()`.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/browserlink/browser_link_sheet_kind.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick::app {

class BrowserLinkController;

// Whether "Share via Link…" and "Receive via Link…" can be chosen.
bool browserLinkCommandsEnabled(bool hasFocusedMainWindow, bool sheetIsUp);

class BrowserLinkPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "" while no link sheet is up, else "share" or "receive".
    Q_PROPERTY(QString sheet READ sheetText NOTIFY sheetChanged)
    Q_PROPERTY(QStringList sheetFiles READ sheetFiles NOTIFY sheetChanged)
    Q_PROPERTY(bool mainWindowFocused READ mainWindowFocused WRITE setMainWindowFocused NOTIFY commandsChanged)
    Q_PROPERTY(bool commandsEnabled READ commandsEnabled NOTIFY commandsChanged)

public:
    static BrowserLinkPresenter& shared();
    static BrowserLinkPresenter* create(QQmlEngine*, QJSEngine*);

    const std::optional<BrowserLinkSheetKind>& sheet() const { return sheet_; }
    void setSheet(std::optional<BrowserLinkSheetKind> sheet);

    // The openers: files to offer for download, or a page that takes uploads. While a sheet is
    // up, files to share join the share sheet, or wait for the receive sheet to close and then
    // open one; an opener with nothing to add does nothing.
    void startShareLink(const std::vector<std::filesystem::path>& files);
    Q_INVOKABLE void startShareLink(const QStringList& files = {});
    Q_INVOKABLE void startReceiveLink();
    // The sheet went away (any path).
    Q_INVOKABLE void dismiss() { setSheet(std::nullopt); }
    // A new controller for the sheet now up, owned by `owner` (the sheet); null without a sheet.
    Q_INVOKABLE tidewick::app::BrowserLinkController* makeController(QObject* owner);

    QString sheetText() const { return sheet_ ? QString::fromStdString(sheet_->identifier()) : QString(); }
    QStringList sheetFiles() const;
    bool mainWindowFocused() const { return mainWindowFocused_; }
    void setMainWindowFocused(bool focused);
    bool commandsEnabled() const { return browserLinkCommandsEnabled(mainWindowFocused_, sheet_.has_value()); }

signals:
    void sheetChanged();
    void commandsChanged();

private:
    BrowserLinkPresenter() = default;

    std::optional<BrowserLinkSheetKind> sheet_;
    bool mainWindowFocused_ = false;
    // The controller of the sheet now up, once made.
    QPointer<BrowserLinkController> controller_;
    // Files offered while the receive sheet was up.
    std::vector<std::filesystem::path> waiting_;
};

}  // namespace tidewick::app
