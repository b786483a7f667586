#pragma once
// What waits to be sent (files, an image or a text) and the devices picked to receive it. One
// tray for the application; the board selects recipients in it and sends from it.

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/foundations/peer.h"
#include "kit/foundations/recipient_selection.h"

namespace tidewick::app {

class AppModel;

class SendTray : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(int recipientCount READ recipientCount NOTIFY changed)

public:
    struct Content {
        enum class Kind { files, image, text };
        Kind kind = Kind::files;
        std::vector<std::filesystem::path> files;  // files; the one image
        std::string text;
        friend bool operator==(const Content&, const Content&) = default;
    };

    using QObject::QObject;
    static SendTray& shared();

    const std::optional<Content>& content() const { return content_; }
    void setContent(std::optional<Content> content);
    bool isEmpty() const { return !content_.has_value(); }

    const RecipientSelection& recipients() const { return recipients_; }
    void toggleRecipient(const std::string& fingerprint);
    int recipientCount() const { return static_cast<int>(recipients_.count()); }

    // To the selected recipients still among the model's peers, else to `fallback`; then the
    // tray empties. Nothing happens while it is empty or nobody receives.
    void send(AppModel& model, const std::optional<Peer>& fallback);

signals:
    void changed();

private:
    std::optional<Content> content_;
    RecipientSelection recipients_;
};

}  // namespace tidewick::app
