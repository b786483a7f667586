/*
 * Asks for a nearby device in a panel and sends the request's files or text there.
 * SendPickerPanels::present() checks the request and opens a window over a new SendPickerView,
 * which tracks the model's peers and keeps a selection by fingerprint. Choosing a device calls
 * back into the panels object, which closes the panel and runs deliver() from the event loop
 * afterwards. A staged copy passes from cleanup_ to that delivery and, once files have been handed
 * over, to TransferCleanups, which waits for the transfer. Requests put in by enqueue() while a
 * panel is open take their turn after close().
 */
#include "app/sending/send_picker.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>
#include <map>

#include "app/core/alerts.h"
#include "app/core/app_model.h"
#include "app/core/file_chooser.h"
#include "app/core/notifications.h"
#include "app/core/trust_marks.h"
#include "app/history/history_controller.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/sending/sending_texts.h"
#include "app/sending/sending_windows.h"
#include "kit/automation/device_matcher.h"
#include "kit/automation/handoff_inbox.h"
#include "kit/automation/known_devices.h"
#include "kit/common/text.h"
#include "kit/engine/outgoing_text.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

QString pickerText(const char* text) {
    return QCoreApplication::translate("SendPicker", text);
}

// Takes a file or a whole folder. Errors are dropped, and an item that is already gone counts as
// removed.
void removeCleanupItem(const std::optional<fs::path>& item) {
    if (!item)
        return;
    std::error_code ignored;
    fs::remove_all(*item, ignored);
}

// Deletes staged items by the outbox's rule: once their transfers have ended, except an
// outgoing one with failed files, whose copies wait for a retry; or once a transfer that was
// listed has left the list.
class TransferCleanups : public QObject {
public:
    explicit TransferCleanups(AppModel& model) : QObject(&model), model_(model) {
        connect(&model, &AppModel::changed, this, [this] { sweep(); });
    }
    // Sweeps at once, because the transfer may have ended before its item was registered and no
    // further model change need follow. The map holds one item per transfer.
    void add(fs::path item, Uuid transfer) {
        items_[transfer] = {std::move(item), false};
        sweep();
    }

private:
    // Runs at every model change and looks each waiting transfer up again by its ID.
    void sweep() {
        for (auto it = items_.begin(); it != items_.end();) {
            const auto& transfers = model_.transfers();
            const auto found = std::find_if(transfers.begin(), transfers.end(),
                                            [&](const auto& t) { return t.id == it->first; });
            std::optional<TransferSnapshot> snapshot;
            if (found != transfers.end()) {
                // Tells a transfer that has left the list from one not listed yet: both give an
                // empty snapshot, but the first was seen before.
                it->second.seen = true;
                snapshot = *found;
            }
            if (AutomationOutbox::canRemoveCopies(snapshot, it->second.seen)) {
                removeCleanupItem(it->second.item);
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }
    struct Item {
        fs::path item;
        bool seen = false;
    };
    AppModel& model_;
    std::map<Uuid, Item> items_;
};

class EngineDelivery final : public PickerDelivery {
public:
    explicit EngineDelivery(AppModel& model) : model_(&model) {}

    // Without a model or an engine nothing is sent and `done` does not run, so deliver() checks
    // for both before it calls. The same holds for sendText().
    void sendFiles(std::vector<fs::path> files, Peer peer,
                   std::function<void(std::exception_ptr, Uuid)> done) override {
        auto engine = model_ ? model_->engine() : nullptr;
        if (!engine)
            return;
        model_->bridge().start(model_.data(), engine->send(std::move(files), std::move(peer)),
                               std::move(done));
    }
    void sendText(std::string text, Peer peer,
                  std::function<void(std::exception_ptr)> done) override {
        auto engine = model_ ? model_->engine() : nullptr;
        if (!engine)
            return;
        model_->bridge().start(
            model_.data(),
            engine->send(std::move(text), std::move(peer), std::nullopt,
                         OutgoingText::defaultDirectory()),
            [done = std::move(done)](std::exception_ptr error, Uuid) { done(error); });
    }
    void registerCleanup(fs::path item, Uuid transfer) override {
        if (!model_)
            return;
        // Made on first use and owned by the model, so items still waiting are swept even after
        // this delivery has gone.
        if (!cleanups_)
            cleanups_ = new TransferCleanups(*model_);
        cleanups_->add(std::move(item), transfer);
    }

private:
    QPointer<AppModel> model_;
    QPointer<TransferCleanups> cleanups_;
};

}  // namespace

QString pickerTitleText(std::size_t fileCount) {
    if (fileCount == 0)
        return pickerText("Send Text to\u2026");
    return pickerText("Send %1 to\u2026").arg(fileCountText(static_cast<std::int64_t>(fileCount)));
}

QString pickerSummaryText(const std::vector<fs::path>& files,
                          const std::optional<std::string>& text) {
    // Files take precedence: a text beside them does not show in the summary.
    if (files.empty())
        return QString::fromStdString(trimWhitespaceAndNewlines(text.value_or(std::string())));
    QStringList items;
    // Five files give two names and "3 more", three give two names and "1 more"; one or two are
    // named in full.
    for (std::size_t i = 0; i < std::min<std::size_t>(2, files.size()); ++i)
        items << displayNameText(files[i]);
    if (files.size() > 2)
        items << pickerText("%1 more").arg(static_cast<qint64>(files.size() - 2));
    return conjunctionList(items);
}

double pickerListHeight(std::size_t deviceCount) {
    // Three devices take 3 × 40 + 8 = 128. Five still fit at 208; a sixth would need 248 and is
    // held at 220.
    return std::min(220.0, static_cast<double>(deviceCount) * 40 + 8);
}

// The cases are tried in order, and the first that applies decides. A selection that is still
// nearby comes first, so a suggestion cannot replace what the person has chosen.
std::optional<std::string> pickerAutoSelect(const std::optional<std::string>& selection,
                                            const std::vector<Peer>& peers,
                                            const std::optional<std::string>& suggestion,
                                            const std::vector<DeviceCandidate>& known) {
    if (selection && std::any_of(peers.begin(), peers.end(),
                                 [&](const Peer& p) { return p.fingerprint == *selection; }))
        return selection;
    if (suggestion) {
        std::vector<DeviceCandidate> candidates;
        for (const auto& peer : peers)
            candidates.push_back(DeviceCandidate::fromPeer(peer));
        const auto match = DeviceMatcher::resolve(*suggestion, candidates, known);
        if (match.kind == DeviceResolution::Kind::found)
            return match.fingerprint;
        // The selection handed back here is empty or names a device that isn't nearby, so nothing
        // can be sent until the person picks. Say the suggestion is "Laptop", known but away, and
        // one other device is nearby: falling through would select that one.
        if (match.kind == DeviceResolution::Kind::away ||
            match.kind == DeviceResolution::Kind::sameName)
            return selection;
    }
    if (peers.size() == 1)
        return peers.front().fingerprint;
    return selection;
}

std::shared_ptr<PickerDelivery> engineDelivery(AppModel& model) {
    return std::make_shared<EngineDelivery>(model);
}

// MARK: The view

SendPickerView::SendPickerView(AppModel& model, SendPickerRequest request,
                               std::function<void(Peer)> onSend, std::function<void()> onCancel,
                               QObject* parent)
    : QObject(parent),
      model_(&model),
      request_(std::move(request)),
      onSend_(std::move(onSend)),
      onCancel_(std::move(onCancel)) {
    // Recorded before the first autoSelect(), so that the handler below reacts to later arrivals
    // and departures, not to the peers already handled here.
    for (const auto& peer : model.peers())
        fingerprints_.push_back(peer.fingerprint);
    autoSelect();
    connect(&model, &AppModel::changed, this, [this] {
        std::vector<std::string> now;
        for (const auto& peer : model_->peers())
            now.push_back(peer.fingerprint);
        // The model also changes for reasons other than its peers. Selecting again each time would
        // refill a selection the person has just cleared, for instance with the only device
        // nearby.
        if (now != fingerprints_) {
            fingerprints_ = std::move(now);
            autoSelect();
        }
        // Sent even when the peers are the same, as the search state, aliases and trust marks may
        // differ.
        emit changed();
    });
}

QString SendPickerView::titleText() const {
    return pickerTitleText(request_.files.size());
}

QString SendPickerView::windowTitle() const {
    if (request_.files.empty())
        return pickerText("Send Text");
    return pickerText("Send %1").arg(
        fileCountText(static_cast<std::int64_t>(request_.files.size())));
}

QString SendPickerView::summaryTooltip() const {
    if (request_.files.empty())
        return summaryText();
    QStringList paths;
    for (const auto& file : request_.files)
        paths << QString::fromStdString(file.string());
    return paths.join(QLatin1Char('\n'));
}

QStringList SendPickerView::itemPaths() const {
    QStringList paths;
    if (request_.source != SendPickerRequest::Source::application)
        for (const auto& file : request_.files)
            paths << QString::fromStdString(file.string());
    return paths;
}

QVariantList SendPickerView::rows() const {
    QVariantList rows;
    if (!model_)
        return rows;
    // Built once per call from the current trusted devices, then asked about each peer.
    const TrustMarker marker(model_->devices().trusted());
    for (const auto& peer : model_->peers())
        rows.append(QVariantMap{
            {QStringLiteral("fingerprint"), QString::fromStdString(peer.fingerprint)},
            {QStringLiteral("alias"), QString::fromStdString(peer.alias)},
            {QStringLiteral("platformLabel"), platformLabel(peer)},
            {QStringLiteral("symbolName"), QString::fromStdString(peerSymbolName(peer))},
            {QStringLiteral("trusted"), marker.marks(peer).trusted},
            {QStringLiteral("selected"), selection_ == peer.fingerprint}});
    return rows;
}

QString SendPickerView::selectionText() const {
    return selection_ ? QString::fromStdString(*selection_) : QString();
}

void SendPickerView::select(const QString& fingerprint) {
    // An empty string clears the selection. The fingerprint isn't checked against the peers here;
    // selectedPeer() does that when it is needed.
    selection_ = fingerprint.isEmpty() ? std::nullopt
                                       : std::optional<std::string>(fingerprint.toStdString());
    emit changed();
}

// Looks the device up afresh on each call. If the selected one leaves, sendEnabled turns false
// although selection_ may keep its fingerprint, and turns true again should it come back.
std::optional<Peer> SendPickerView::selectedPeer() const {
    if (!selection_ || !model_)
        return std::nullopt;
    for (const auto& peer : model_->peers())
        if (peer.fingerprint == *selection_)
            return peer;
    return std::nullopt;
}

bool SendPickerView::isSearching() const {
    return model_ && model_->status().isSearching;
}

double SendPickerView::listHeight() const {
    return model_ ? pickerListHeight(model_->peers().size()) : 0;
}

void SendPickerView::autoSelect() {
    if (!model_)
        return;
    // A link may come from a web page: only the person chooses where it goes.
    if (request_.source == SendPickerRequest::Source::link) {
        // Views still hear of the change, but selection_ stays as the person left it.
        emit changed();
        return;
    }
    std::vector<DeviceCandidate> known;
    // The known devices matter only for resolving a suggested name, so the history is not read
    // without one.
    if (request_.device)
        known = knownDevices(model_->devices().trusted(), model_->devices().favourites(),
                             *HistoryController::shared().snapshot());
    selection_ = pickerAutoSelect(selection_, model_->peers(), request_.device, known);
    emit changed();
}

void SendPickerView::send() {
    if (auto peer = selectedPeer(); peer && onSend_)
        onSend_(*peer);
}

// Goes by the fingerprint given and leaves selection_ out of it. A device that has left in the
// meantime matches no peer, and nothing is sent.
void SendPickerView::sendToFirst(const QString& fingerprint) {
    if (!model_ || !onSend_)
        return;
    for (const auto& peer : model_->peers())
        if (peer.fingerprint == fingerprint.toStdString()) {
            onSend_(peer);
            return;
        }
}

void SendPickerView::cancel() {
    if (onCancel_)
        onCancel_();
}

// MARK: The panel

SendPickerPanels::SendPickerPanels(QQmlEngine& engine, AppModel& model,
                                   std::shared_ptr<PickerDelivery> delivery, QObject* parent)
    : QObject(parent), engine_(engine), model_(&model), delivery_(std::move(delivery)) {}

SendPickerPanels::~SendPickerPanels() {
    // Requests still waiting are never shown: their staged copies go with them.
    for (const auto& waiting : waiting_)
        removeCleanupItem(waiting.second);
    // Emptied before close(), which would otherwise queue the showing of the next request.
    waiting_.clear();
    close();
}

void SendPickerPanels::present(SendPickerRequest request, std::optional<fs::path> cleanup) {
    // If requests are waiting, this close() queues the next one; that call finds the new panel
    // open and leaves them for its closing. Until cleanup_ is set further down, each early return
    // has to delete the staged copy itself.
    close();
    if (!model_) {
        removeCleanupItem(cleanup);
        return;
    }
    if (!model_->discoveryIntroduced()) {
        removeCleanupItem(cleanup);
        presentAlert(pickerText("Finish setting up Tidewick first"),
                     pickerText("Open the Tidewick window and allow it to find devices on your "
                                "network."));
        return;
    }
    // What came from outside offers only this person's own files and folders, each once.
    if (request.source != SendPickerRequest::Source::application) {
        request.files = offeredItems(request.files);
        // A request whose files were all dropped goes on if it carries a text, and is then sent as
        // one.
        if (request.files.empty() && !request.text) {
            removeCleanupItem(cleanup);
            presentAlert(pickerText("Nothing to send"),
                         pickerText("None of the items can be sent from this computer."));
            return;
        }
    }
    model_->start();
    if (model_->engine())
        model_->refresh();

    // From here close() answers for the staged copy and deletes it unless sent_ is set, so both
    // are put in place before the window can call back.
    cleanup_ = std::move(cleanup);
    sent_ = false;
    auto* view = new SendPickerView(
        *model_, request,
        [this, request](Peer peer) {
            // The first send clears panel_ through close(), so a second one, such as Return
            // straight after a double click, ends here.
            if (!panel_)
                return;
            // Set before close(), which would otherwise delete the files about to be sent. The
            // path is copied first too, since close() resets cleanup_.
            sent_ = true;
            const auto cleanup = cleanup_;
            close();
            // After the panel has gone, as its own step.
            QMetaObject::invokeMethod(
                this, [this, request, peer, cleanup] { deliver(request, peer, cleanup); },
                Qt::QueuedConnection);
        },
        [this] {
            // Queued, so that the view's cancel() has returned before its window is taken down.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        });

    // The title bar's close button closes it as Escape does.
    auto* window = showSendingWindow(engine_, "SendPickerWindow", "picker", view, [this] {
        if (panel_ && !panel_->isVisible())
            close();
    });
    if (!window) {
        // No panel exists for close() to act on, so the copy is deleted here.
        removeCleanupItem(cleanup_);
        cleanup_.reset();
        return;
    }
    panel_ = window;
    view_ = view;
}

void SendPickerPanels::enqueue(SendPickerRequest request, std::optional<fs::path> cleanup) {
    if (panel_) {
        waiting_.emplace_back(std::move(request), std::move(cleanup));
        return;
    }
    present(std::move(request), std::move(cleanup));
}

void SendPickerPanels::close() {
    auto* window = panel_.data();
    if (!window)
        return;
    // After a send the copy belongs to deliver(), which got its path from the send callback.
    if (!sent_)
        removeCleanupItem(cleanup_);
    cleanup_.reset();
    // Cleared before hide(): the visibility callback given in present() tests panel_ and so does
    // not close a second time.
    panel_ = nullptr;
    view_ = nullptr;
    window->hide();
    window->deleteLater();
    if (!waiting_.empty())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Looks again, because present() or enqueue() may have opened another panel before
                // this queued call ran.
                if (panel_ || waiting_.empty())
                    return;
                // Moved out before pop_front() destroys the entry.
                auto [next, cleanup] = std::move(waiting_.front());
                waiting_.pop_front();
                present(std::move(next), std::move(cleanup));
            },
            Qt::QueuedConnection);
}

void SendPickerPanels::deliver(const SendPickerRequest& request, const Peer& peer,
                               std::optional<fs::path> cleanup) {
    // Holds its own copy of the alias, because the send callbacks can run after `peer` has gone.
    auto fail = [alias = peer.alias](const QString& message) {
        presentAlert(couldNotSendTitle(alias), message);
    };
    if (!model_)
        return;
    // Files win when a request has both, and one with neither also enters here to fail as nothing
    // to send. Past this block there is a text and no file, which the dereferences below rely on.
    if (!request.text || !request.files.empty()) {
        if (!model_->discoveryIntroduced())
            return fail(notSetUpText());
        model_->start();
        if (request.files.empty())
            return fail(nothingToSendText());
        if (!model_->engine())
            return fail(notSetUpText());
        // The callback holds the delivery itself and not this object, so the staged copy can still
        // be registered if the panels are destroyed while the send is under way.
        auto delivery = delivery_;
        delivery_->sendFiles(request.files, peer,
                             [delivery, cleanup, fail](std::exception_ptr error, Uuid id) {
                                 if (error) {
                                     removeCleanupItem(cleanup);
                                     return fail(errorMessage(error));
                                 }
                                 // Success here does not mean the transfer is over, so the copy is
                                 // handed on under the transfer's ID rather than deleted.
                                 if (cleanup)
                                     delivery->registerCleanup(*cleanup, id);
                             });
        return;
    }
    // Trimming serves this test alone: a text of nothing but spaces and line breaks is refused,
    // any other is sent with its whitespace intact.
    if (trimWhitespaceAndNewlines(*request.text).empty())
        return fail(nothingToSendText());
    if (!model_->discoveryIntroduced())
        return fail(notSetUpText());
    model_->start();
    if (!model_->engine())
        return fail(notSetUpText());
    delivery_->sendText(*request.text, peer, [cleanup, fail](std::exception_ptr error) {
        if (error)
            return fail(errorMessage(error));
        // No transfer needs watching: the text was passed as a string, so the copy can go as soon
        // as the send succeeds.
        removeCleanupItem(cleanup);
    });
}

void pickFilesForPicker(FileChooser& chooser, SendPickerPanels& pickers) {
    ChooserRequest request;
    request.title = pickerText("Choose files or folders to send.");
    request.multiple = true;
    // The answer may come after the panels have been destroyed; the guarded pointer is then null
    // and the answer is ignored.
    QPointer<SendPickerPanels> target(&pickers);
    chooser.choose(request, [target](ChooserAnswer answer) {
        if (!target)
            return;
        if (!answer.error.isEmpty()) {
            presentAlert(answer.error, QString());
            return;
        }
        // No paths and no error means nothing was chosen, which calls for no alert.
        if (answer.paths.empty())
            return;
        SendPickerRequest picked;
        // Unusable paths are left out silently as long as one usable path remains; the alert below
        // is for when none does.
        for (auto& path : answer.paths)
            if (offerablePath(path))
                picked.files.push_back(std::move(path));
        if (picked.files.empty()) {
            presentAlert(pickerText("Nothing to send"),
                         pickerText("The files to send don't exist or can't be read."));
            return;
        }
        // Replaces an open picker rather than waiting behind it. No cleanup item is passed, as
        // these are the person's own files and must not be deleted.
        target->present(std::move(picked));
    });
}

}  // namespace tidewick::app
