#pragma once
// The floating incoming panel: one Qt Quick tool window, kept above other windows, in the
// top-right corner of the screen's free area, holding the request card or the text card of the
// presenter's current item. A new panel is made for every item and destroyed when the item
// leaves; the cards answer through the queue with the item's serial, so an answer that comes
// late (after a folder chooser, say) cannot reach another item.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/core/file_chooser.h"
#include "app/core/request_queue.h"

class QQmlEngine;

namespace tidewick::app {

// Whether a sender earns the "Trusted" star: its fingerprint is a trusted device's and the
// request proved it (PIN or pairing signature); a claimed fingerprint alone does not.
bool showsTrusted(const std::set<std::string>& trustedFingerprints, const IncomingItem& item);

class IncomingPanelHost : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::function<std::set<std::string>()> trustedFingerprints;
        std::shared_ptr<FileChooser> chooser;
        std::function<void(const QString&)> copyText;
        // The desktop's URL handler.
        std::function<void(const QUrl&)> openUrl;
        // Whether this application is the active one; by default the Qt application state.
        std::function<bool()> isActive;
        // How long Return and the default button wait after the panel appears.
        int armDelay = 1000;
    };

    IncomingPanelHost(QQmlEngine& engine, RequestQueue& queue, Options options,
                      QObject* parent = nullptr);
    ~IncomingPanelHost() override;

    QQuickWindow* panel() const { return panel_; }
    // The card on the panel (IncomingRequestCard or TextMessageCard), or nullptr.
    QObject* card() const { return card_; }
    int panelsMade() const { return made_; }

private:
    void show(const IncomingItem& item);
    void close();
    void front();
    void place();
    bool isActive() const;

    QQmlEngine& engine_;
    RequestQueue& queue_;
    Options options_;
    QPointer<QQuickWindow> panel_;
    QPointer<QObject> card_;
    int made_ = 0;
};

}  // namespace tidewick::app

namespace tidewick::app {

class AppModel;

// The running application's panels for the model's presenter: trusted devices from the model,
// the desktop's file chooser, clipboard and URL handler. Null when the presenter is not the
// queue.
std::unique_ptr<IncomingPanelHost> installIncomingPanels(QQmlEngine& engine, AppModel& model,
                                                         QObject* parent = nullptr);

}  // namespace tidewick::app
