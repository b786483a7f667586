#include "app/sending/send_tray.h"

#include "app/core/app_model.h"

namespace tidewick::app {

SendTray& SendTray::shared() {
    static auto* tray = new SendTray;
    return *tray;
}

void SendTray::setContent(std::optional<Content> content) {
    content_ = std::move(content);
    emit changed();
}

void SendTray::toggleRecipient(const std::string& fingerprint) {
    recipients_.toggle(fingerprint);
    emit changed();
}

void SendTray::send(AppModel& model, const std::optional<Peer>& fallback) {
    if (!content_)
        return;
    auto to = recipients_.peers(model.peers());
    if (to.empty() && fallback)
        to.push_back(*fallback);
    if (to.empty())
        return;
    const auto content = *std::exchange(content_, std::nullopt);
    recipients_.removeAll();
    if (content.kind == Content::Kind::text)
        model.sendText(content.text, to);
    else
        model.send(content.files, to);
    emit changed();
}

}  // namespace tidewick::app
