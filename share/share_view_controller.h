#pragma once
// The share program's one controller: it takes the given items and the program's identity,
// makes the sheet's model and its 320 by 340 window, starts the model while the window shows,
// and ends the program when the model reports the outcome.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/share_sheet_model.h"

class QQmlEngine;

namespace tidewick::app {

class ShareViewController : public QObject {
    Q_OBJECT
public:
    // The program's exit statuses: the hand-off was queued, or the user cancelled (the system's
    // "operation cancelled", ECANCELED).
    static constexpr int completedStatus = 0;
    static constexpr int cancelledStatus = 125;
    static constexpr int width = 320;
    static constexpr int height = 340;

    // `identifier`: the program's identity ("….share" or "….quickaction"), none when unknown.
    ShareViewController(std::vector<ShareAttachment> attachments,
                        const std::optional<std::string>& identifier, ShareSheetModel::Host host,
                        QObject* parent = nullptr);
    ~ShareViewController() override;

    // Called once with the exit status when the sheet ends.
    std::function<void(int status)> onEnd;

    // Makes the window in `engine` (not shown); false when the view cannot be made.
    bool loadView(QQmlEngine& engine);
    QQuickWindow* window() const { return window_; }
    ShareSheetModel* model() const { return model_.get(); }

    void viewDidAppear();
    void viewWillDisappear();
    void finishRequest(bool succeeded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<ShareSheetModel> model_;
    QPointer<QQuickWindow> window_;
    bool ended_ = false;
};

}  // namespace tidewick::app
