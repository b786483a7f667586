/*
 * Keeps at most one link sheet up at a time and decides, from what is up now, what becomes of each
 * request to open one. Each change of sheet goes through setSheet, which forgets the old
 * controller before it signals, so makeController has to be called after that change. Files to
 * share end up in a new sheet, in the live controller, or in a waiting list that is handed on once
 * no sheet is up.
 */
#include "app/browserlink/browser_link_presenter.h"

#include <QQmlEngine>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "app/browserlink/browser_link_controller.h"

namespace tidewick::app {

bool browserLinkCommandsEnabled(bool hasFocusedMainWindow, bool sheetIsUp) {
    return hasFocusedMainWindow && !sheetIsUp;
}

BrowserLinkPresenter& BrowserLinkPresenter::shared() {
    static auto* presenter = new BrowserLinkPresenter;
    return *presenter;
}

BrowserLinkPresenter* BrowserLinkPresenter::create(QQmlEngine*, QJSEngine*) {
    auto* presenter = &shared();
    // Without this the QML engine would own the singleton and delete it at shutdown, although C++
    // callers share the same object.
    QQmlEngine::setObjectOwnership(presenter, QQmlEngine::CppOwnership);
    return presenter;
}

void BrowserLinkPresenter::setSheet(std::optional<BrowserLinkSheetKind> sheet) {
    if (sheet_ == sheet)
        return;
    sheet_ = std::move(sheet);
    // Only forgets the pointer and deletes nothing, so later files cannot reach the controller of
    // the sheet that just left.
    controller_.clear();
    emit sheetChanged();
    emit commandsChanged();
    // Files that waited for the receive sheet get a share sheet once that one has gone.
    if (!sheet_ && !waiting_.empty())
        QTimer::singleShot(0, this, [this] {
            // Asked again because another sheet may have opened before the event loop got here;
            // the files then wait until that one closes. The exchange empties the list first, so
            // no file is offered twice.
            if (!sheet_ && !waiting_.empty())
                startShareLink(std::exchange(waiting_, {}));
        });
}

void BrowserLinkPresenter::startShareLink(const std::vector<std::filesystem::path>& files) {
    if (!sheet_) {
        setSheet(BrowserLinkSheetKind{BrowserLinkSheetKind::Case::share, files});
        return;
    }
    if (files.empty())
        return;
    // A share sheet whose controller is not made yet takes the files into its own list, which
    // makeController reads later.
    if (sheet_->kind != BrowserLinkSheetKind::Case::share)
        waiting_.insert(waiting_.end(), files.begin(), files.end());
    else if (controller_)
        controller_->addFiles(files);
    else
        sheet_->urls.insert(sheet_->urls.end(), files.begin(), files.end());
}

void BrowserLinkPresenter::startShareLink(const QStringList& files) { startShareLink(localFilePaths(files)); }

void BrowserLinkPresenter::startReceiveLink() {
    if (sheet_)
        return;
    setSheet(BrowserLinkSheetKind{BrowserLinkSheetKind::Case::receive, {}});
}

BrowserLinkController* BrowserLinkPresenter::makeController(QObject* owner) {
    if (!sheet_)
        return nullptr;
    const bool share = sheet_->kind == BrowserLinkSheetKind::Case::share;
    auto* controller = new BrowserLinkController(share ? BrowserLinkMode::share : BrowserLinkMode::receive,
                                                 share ? sheet_->urls : std::vector<std::filesystem::path>{},
                                                 owner);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    controller_ = controller;
    return controller;
}

QStringList BrowserLinkPresenter::sheetFiles() const {
    QStringList files;
    if (sheet_)
        for (const auto& url : sheet_->urls)
            files << QString::fromStdString(url.string());
    return files;
}

void BrowserLinkPresenter::setMainWindowFocused(bool focused) {
    if (mainWindowFocused_ == focused)
        return;
    mainWindowFocused_ = focused;
    emit commandsChanged();
}

}  // namespace tidewick::app
