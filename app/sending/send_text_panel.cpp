/*
 * Backs a window for typing a text and choosing the devices it goes to, and keeps hold of one such
 * window at a time. SendTextPanels collects the starting recipients and the clipboard text, builds
 * a SendTextPanel from them and passes it to the window. The panel works out its flags when the
 * text is set and follows the model's peer list, announcing both through the one signal changed.
 * Sending gives the model the text and the chosen peers, then runs the close callback, which
 * reaches SendTextPanels through the event queue.
 */
#include "app/sending/send_text_panel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include "app/core/alerts.h"
#include "app/core/app_model.h"
#include "app/sending/recipient_chips.h"
#include "app/sending/send_tray.h"
#include "app/sending/sending_texts.h"
#include "app/sending/sending_windows.h"
#include "kit/common/text.h"
#include "kit/engine/outgoing_text.h"

namespace tidewick::app {

namespace {

QString panelText(const char* text) {
    return QCoreApplication::translate("SendTextPanel", text);
}

// The first character Qt does not count as a space hands the decision to the trim helper, so its
// idea of whitespace has the last word. Empty text, or text of spaces alone, is blank without a
// conversion to UTF-8.
bool blankText(const QString& text) {
    for (const auto c : text)
        if (!c.isSpace())
            return trimWhitespaceAndNewlines(text.toStdString()).empty();
    return true;
}

}  // namespace

QString sendTextButtonTitle(std::size_t selectedCount) {
    if (selectedCount < 2)
        return panelText("Send");
    return panelText("Send to %1").arg(static_cast<qint64>(selectedCount));
}

bool sendsAsTextFile(const std::string& text) {
    return text.size() > OutgoingText::inlineLimit;
}

SendTextPanel::SendTextPanel(AppModel& model, std::string text, RecipientSelection selection,
                             std::function<void()> onClose, QObject* parent)
    : QObject(parent),
      model_(&model),
      selection_(std::move(selection)),
      onClose_(std::move(onClose)) {
    // The list the panel opens with is the baseline: the first model signal counts as a change
    // only if the devices really differ from it.
    for (const auto& peer : model.peers())
        fingerprints_.push_back(peer.fingerprint);
    connect(&model, &AppModel::changed, this, [this] { peersMayHaveChanged(); });
    setText(QString::fromStdString(text));
}

void SendTextPanel::setText(const QString& text) {
    // An equal text emits nothing. Empty text passes all the same, so the constructor's call still
    // settles the flags when there is nothing to prefill.
    if (text == text_ && !text.isEmpty())
        return;
    text_ = text;
    blank_ = blankText(text_);
    // UTF-16 to UTF-8 at most triples the length: count bytes only where it can matter.
    const auto units = static_cast<std::size_t>(text_.size());
    // Each UTF-16 unit also needs at least one byte. With a limit of 3000, say, 1000 units can
    // never exceed it, 3001 always do, and only lengths between are converted and counted.
    longText_ = units * 3 > OutgoingText::inlineLimit &&
                (units > OutgoingText::inlineLimit ||
                 static_cast<std::size_t>(text_.toUtf8().size()) > OutgoingText::inlineLimit);
    emit changed();
}

std::vector<Peer> SendTextPanel::selectedPeers() const {
    if (!model_)
        return {};
    return selection_.peers(model_->peers());
}

QVariantList SendTextPanel::chips() const {
    if (!model_)
        return {};
    return recipientChipRows(model_->peers(), selection_);
}

void SendTextPanel::toggle(const QString& fingerprint) {
    selection_.toggle(fingerprint.toStdString());
    emit changed();
}

void SendTextPanel::peersMayHaveChanged() {
    std::vector<std::string> now;
    for (const auto& peer : model_->peers())
        now.push_back(peer.fingerprint);
    // The order counts too, so a mere reordering also gets here; retain then finds every chosen
    // device still present.
    if (now != fingerprints_) {
        // A chosen device that left stays unchosen when it comes back.
        selection_.retain(std::set<std::string>(now.begin(), now.end()));
        fingerprints_ = std::move(now);
    }
    // Sent even when the fingerprints are equal, because the chips are built from whole peers,
    // whose other fields may differ.
    emit changed();
}

void SendTextPanel::send() {
    if (!model_ || !sendEnabled())
        return;
    // Not empty, since sendEnabled has just tested the same selection; front() below relies on
    // that.
    const auto to = selectedPeers();
    // Without a running engine the text would be dropped: keep the panel and say why.
    if (!model_->engine()) {
        presentAlert(couldNotSendTitle(to.front().alias), notSetUpText());
        return;
    }
    model_->sendText(text_.toStdString(), to);
    close();
}

void SendTextPanel::close() {
    if (onClose_)
        onClose_();
}

SendTextPanels::SendTextPanels(QQmlEngine& engine, std::function<const QMimeData*()> clipboard,
                               QObject* parent)
    : QObject(parent), engine_(engine), clipboard_(std::move(clipboard)) {}

SendTextPanels::~SendTextPanels() {
    close();
}

void SendTextPanels::present(AppModel& model, const std::optional<std::vector<Peer>>& recipients) {
    if (panel_) {
        panel_->show();
        panel_->raise();
        panel_->requestActivate();
        return;
    }
    std::vector<Peer> chosen;
    // An empty list that was passed in means nobody is chosen. The preferred device is asked for
    // only when no list was given.
    if (recipients)
        chosen = *recipients;
    else if (auto preferred = model.preferredPeer())
        chosen.push_back(*preferred);
    std::vector<std::string> fingerprints;
    for (const auto& peer : chosen)
        fingerprints.push_back(peer.fingerprint);
    std::string text;
    if (const auto* board = clipboard_ ? clipboard_() : nullptr)
        text = SendTray::Content::pastedText(*board).value_or(std::string());

    auto* presenter =
        new SendTextPanel(model, std::move(text), RecipientSelection(fingerprints), [this] {
            // The presenter calls this from inside its own send() or close(). Queuing lets that
            // method return before the window is put away.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        });
    // The title bar's close button forgets the panel as Cancel does.
    auto* window = showSendingWindow(engine_, "SendTextWindow", "panel", presenter, [this] {
        if (panel_ && !panel_->isVisible())
            close();
    });
    if (!window)
        return;
    panel_ = window;
    presenter_ = presenter;
}

void SendTextPanels::close() {
    // Both pointers are cleared before hide(), so a visibility callback set off by hiding finds no
    // panel and does not close a second time.
    auto* window = panel_.data();
    panel_ = nullptr;
    presenter_ = nullptr;
    if (!window)
        return;
    window->hide();
    window->deleteLater();
}

}  // namespace tidewick::app
