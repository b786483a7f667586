#pragma once
// What waits to be sent (files, an image or a text) and the devices picked to receive it. One
// tray for the application; the board selects recipients in it and sends from it, the bar shows
// it, and a paste into the main window fills it from the clipboard.

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/foundations/peer.h"
#include "kit/foundations/recipient_selection.h"

class QMimeData;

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

        static Content ofFiles(std::vector<std::filesystem::path> files) {
            return {Kind::files, std::move(files), {}};
        }
        static Content ofImage(std::filesystem::path file) { return {Kind::image, {file}, {}}; }
        static Content ofText(std::string text) { return {Kind::text, {}, std::move(text)}; }

        // The clipboard as tray content: its files, else its picture (written as a PNG file
        // into `outbox`) unless its text comes first, else its text or web address.
        static std::optional<Content> fromPasteboard(const QMimeData& board,
                                                     const std::filesystem::path& outbox,
                                                     Timestamp now);
        // The clipboard's picture as a PNG file in a new folder of its own under `outbox`.
        static std::optional<std::filesystem::path> savePastedImage(
            const QMimeData& board, const std::filesystem::path& outbox, Timestamp now);
        // The clipboard's text when it is not blank (untrimmed), else its web address.
        static std::optional<std::string> pastedText(const QMimeData& board);
        // The local files on the clipboard, as a file manager copies them.
        static std::vector<std::filesystem::path> pastedFiles(const QMimeData& board);
    };

    using QObject::QObject;
    static SendTray& shared();

    const std::optional<Content>& content() const { return content_; }
    void setContent(std::optional<Content> content);
    bool isEmpty() const { return !content_.has_value(); }

    const RecipientSelection& recipients() const { return recipients_; }
    void setRecipients(RecipientSelection recipients);
    void toggleRecipient(const std::string& fingerprint);
    int recipientCount() const { return static_cast<int>(recipients_.count()); }
    // Drops the chosen devices that none of `available` is; publishes only a change.
    void retainRecipients(const std::vector<Peer>& available);

    // One line about the content: a file's or the image's name, a file count, or a snippet.
    std::string summary() const;

    // To the selected recipients still among the model's peers, else to `fallback`; then the
    // tray empties. Nothing happens while it is empty or nobody receives.
    void send(AppModel& model, const std::optional<Peer>& fallback);
    // Content and recipients both go.
    void clear();

signals:
    void changed();

private:
    std::optional<Content> content_;
    RecipientSelection recipients_;
};

}  // namespace tidewick::app
