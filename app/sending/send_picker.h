#pragma once
// The send picker: a small floating panel that asks to which nearby device the files or the
// text handed in from outside the main window (a link, the program's arguments, Pick Files…, a
// share hand-off) should go. One device, Send (Return) or a double click; the panel closes at
// once and the engine sends in the background. A staged copy the caller made (the cleanup item)
// is deleted when the panel closes unsent, after a text went, or when a file send fails; after
// files went it is deleted once that transfer is over, unless files of it failed: then it waits
// for Retry until the transfer ends without failures or leaves the list.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/url_handler.h"
#include "kit/automation/device_matcher.h"
#include "kit/common/uuid.h"
#include "kit/foundations/peer.h"

class QQmlEngine;

namespace tidewick::app {

class AppModel;
class FileChooser;

// "Send 3 files to…" or "Send Text to…".
QString pickerTitleText(std::size_t fileCount);
// The first two names and "%lld more", as a list ("a, b, and 3 more"); for a text, the text
// trimmed.
QString pickerSummaryText(const std::vector<std::filesystem::path>& files,
                          const std::optional<std::string>& text);
// min(220, count × 40 + 8).
double pickerListHeight(std::size_t deviceCount);
// The device to select after the nearby devices changed: the selected one while it is nearby,
// else the one the suggestion names, else the only device; otherwise the selection stays. A
// suggestion that names a device of `known` that is away, or several devices of one name, picks
// none: the only device nearby may be a stranger using that name.
std::optional<std::string> pickerAutoSelect(const std::optional<std::string>& selection,
                                            const std::vector<Peer>& peers,
                                            const std::optional<std::string>& suggestion,
                                            const std::vector<DeviceCandidate>& known = {});

// How the picker's content reaches the engine; tests put their own in.
class PickerDelivery {
public:
    virtual ~PickerDelivery() = default;
    // `done` runs on the main thread with the failure, if any, and the transfer's ID.
    virtual void sendFiles(std::vector<std::filesystem::path> files, Peer peer,
                           std::function<void(std::exception_ptr, Uuid)> done) = 0;
    virtual void sendText(std::string text, Peer peer,
                          std::function<void(std::exception_ptr)> done) = 0;
    // Deletes `item` once the transfer is over (see above).
    virtual void registerCleanup(std::filesystem::path item, Uuid transfer) = 0;
};
// Through the application model's engine; cleanup items go when their transfer has ended.
std::shared_ptr<PickerDelivery> engineDelivery(AppModel& model);

// What the panel shows and does; one per panel.
class SendPickerView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the picker")
    Q_PROPERTY(QString titleText READ titleText CONSTANT)
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QString summaryText READ summaryText CONSTANT)
    Q_PROPERTY(QString summaryTooltip READ summaryTooltip CONSTANT)
    Q_PROPERTY(QStringList itemPaths READ itemPaths CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString selection READ selectionText WRITE select NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(double listHeight READ listHeight NOTIFY changed)

public:
    SendPickerView(AppModel& model, SendPickerRequest request, std::function<void(Peer)> onSend,
                   std::function<void()> onCancel, QObject* parent = nullptr);

    const SendPickerRequest& request() const { return request_; }
    QString titleText() const;
    // "Send 3 files" or "Send Text": the window's name.
    QString windowTitle() const;
    QString summaryText() const { return pickerSummaryText(request_.files, request_.text); }
    QString summaryTooltip() const;
    // Every item of a request from outside by its full path, so that nothing hides behind
    // "N more"; empty for a request made in this application.
    QStringList itemPaths() const;
    QVariantList rows() const;
    QString selectionText() const;
    void select(const QString& fingerprint);
    const std::optional<std::string>& selection() const { return selection_; }
    std::optional<Peer> selectedPeer() const;
    bool sendEnabled() const { return selectedPeer().has_value(); }
    bool isSearching() const;
    double listHeight() const;

    Q_INVOKABLE void send();
    Q_INVOKABLE void sendToFirst(const QString& fingerprint);
    Q_INVOKABLE void cancel();
    void autoSelect();

signals:
    void changed();

private:
    QPointer<AppModel> model_;
    SendPickerRequest request_;
    std::function<void(Peer)> onSend_;
    std::function<void()> onCancel_;
    std::optional<std::string> selection_;
    std::vector<std::string> fingerprints_;
};

// Opens the one picker panel and carries out its send.
class SendPickerPanels : public QObject {
    Q_OBJECT

public:
    SendPickerPanels(QQmlEngine& engine, AppModel& model, std::shared_ptr<PickerDelivery> delivery,
                     QObject* parent = nullptr);
    ~SendPickerPanels() override;

    // Closes an open picker first (an unsent one deletes its cleanup item).
    void present(SendPickerRequest request,
                 std::optional<std::filesystem::path> cleanup = std::nullopt);
    // A request that waits for the open picker to close instead of replacing it: requests that
    // come in together (hand-offs, scripts) are each shown to the user in turn.
    // Its cleanup item waits with it.
    void enqueue(SendPickerRequest request,
                 std::optional<std::filesystem::path> cleanup = std::nullopt);
    // Closing unsent deletes the cleanup item; the next waiting request then shows.
    void close();
    QQuickWindow* panel() const { return panel_; }
    SendPickerView* view() const { return view_; }

    // The content's way to the engine, after the panel has closed; failures are alerts.
    void deliver(const SendPickerRequest& request, const Peer& peer,
                 std::optional<std::filesystem::path> cleanup);

private:
    QQmlEngine& engine_;
    QPointer<AppModel> model_;
    std::shared_ptr<PickerDelivery> delivery_;
    QPointer<QQuickWindow> panel_;
    QPointer<SendPickerView> view_;
    std::optional<std::filesystem::path> cleanup_;
    bool sent_ = false;
    std::deque<std::pair<SendPickerRequest, std::optional<std::filesystem::path>>> waiting_;
};

// Pick Files… for the picker: the chooser's files (several, files or folders) open the picker;
// a chooser that cannot be shown is an alert.
void pickFilesForPicker(FileChooser& chooser, SendPickerPanels& pickers);

}  // namespace tidewick::app
