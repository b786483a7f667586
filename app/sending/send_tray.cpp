/*
 * Keeps the content waiting to be sent together with its chosen recipients, and turns clipboard
 * data into such content. Local files win over everything else on the clipboard; a picture is
 * written to disk first, so the tray holds paths or text but no image data. Changes to the tray go
 * out through the signal changed, which views use to refresh. Sending matches the recipients with
 * the model's current peers, empties the tray and then hands the content to the model.
 */
#include "app/sending/send_tray.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "app/core/alerts.h"
#include "app/core/app_model.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/sending/sending_texts.h"
#include "app/sending/sending_windows.h"
#include "kit/common/private_file.h"
#include "kit/common/text.h"
#include "kit/common/uuid.h"
#include "kit/engine/paste_naming.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

// What counts as a picture on the clipboard, and what as its text or web address.
const QStringList& trayImageTypes() {
    // The order matters to pngBytes, which tries to decode these types from first to last.
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/tiff"),
                                   QStringLiteral("image/jpeg"), QStringLiteral("image/heic"),
                                   QStringLiteral("application/x-qt-image")};
    return types;
}

// The form with a semicolon lets parameters through, as in "text/plain;charset=utf-8", without
// matching longer type names that merely begin alike.
bool isTrayStringType(const QString& type) {
    return type == QLatin1String("text/plain") || type.startsWith(QLatin1String("text/plain;")) ||
           type == QLatin1String("text/uri-list");
}

// A picture is pasted unless its text or address is offered before it.
bool picturePreferred(const QMimeData& board) {
    // Only the first position of each sort counts. "text/html, image/png, text/plain" gives image
    // 1 and text 2, so the picture wins; "text/plain, image/png" gives image 1 and text 0, so the
    // text does. HTML counts as neither.
    const auto types = board.formats();
    int image = -1, text = -1;
    for (int i = 0; i < types.size(); ++i) {
        if (image < 0 && trayImageTypes().contains(types[i]))
            image = i;
        if (text < 0 && isTrayStringType(types[i]))
            text = i;
    }
    return image >= 0 && (text < 0 || image < text);
}

std::optional<QByteArray> pngBytes(const QMimeData& board) {
    // Ready PNG data is taken byte for byte, without decoding it or encoding it again.
    if (board.hasFormat(QStringLiteral("image/png")))
        return board.data(QStringLiteral("image/png"));
    QImage image = qvariant_cast<QImage>(board.imageData());
    // Stops at the first type that decodes. A type Qt cannot read leaves the image null and the
    // next one gets its turn.
    for (const auto& type : trayImageTypes()) {
        if (!image.isNull())
            break;
        if (board.hasFormat(type))
            image = QImage::fromData(board.data(type));
    }
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

}  // namespace

SendTray& SendTray::shared() {
    // Created on first use and never deleted, so it is still there while other static objects are
    // destroyed at exit.
    static auto* tray = new SendTray;
    return *tray;
}

std::vector<fs::path> SendTray::Content::pastedFiles(const QMimeData& board) {
    std::vector<fs::path> files;
    for (const auto& url : board.urls())
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    // Returning here keeps files offered in both formats from being listed twice.
    if (!files.empty())
        return files;
    // GNOME's file manager and its kin: "copy" or "cut", then one file URL a line.
    const auto gnome = QStringLiteral("x-special/gnome-copied-files");
    if (!board.hasFormat(gnome))
        return files;
    const auto lines = QString::fromUtf8(board.data(gnome)).split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
        const QUrl url(lines[i].trimmed(), QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

std::optional<std::string> SendTray::Content::pastedText(const QMimeData& board) {
    // Plain text itself: Qt would also give the URL list as text.
    const auto types = board.formats();
    const bool plain = std::any_of(types.begin(), types.end(), [](const QString& type) {
        return type == QLatin1String("text/plain") || type.startsWith(QLatin1String("text/plain;"));
    });
    if (plain) {
        auto text = board.text().toStdString();
        // Blank text does not end the search; a web address may still be found below.
        if (!trimWhitespaceAndNewlines(text).empty())
            return text;
    }
    // Local files are passed over because pastedFiles handles them, and an address without a
    // scheme is not taken for a web address.
    for (const auto& url : board.urls())
        if (url.isValid() && !url.isLocalFile() && !url.scheme().isEmpty())
            return url.toString(QUrl::FullyEncoded).toStdString();
    return std::nullopt;
}

std::optional<fs::path> SendTray::Content::savePastedImage(const QMimeData& board,
                                                           const fs::path& outbox, Timestamp now) {
    const auto bytes = pngBytes(board);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // A folder of its own, so that two pictures pasted in one second keep their names.
    const auto folder = outbox / Uuid::random().toString();
    // Both file helpers return something that tests true on failure, so a hit here or at the write
    // below gives up without a path.
    if (createPrivateFolders(folder))
        return std::nullopt;
    const auto file = folder / PasteNaming::imageName(now, currentTimeZone());
    const ByteView view(reinterpret_cast<const std::uint8_t*>(bytes->constData()),
                        static_cast<std::size_t>(bytes->size()));
    if (writePrivateFileAtomically(file, view))
        return std::nullopt;
    return file;
}

std::optional<SendTray::Content> SendTray::Content::fromPasteboard(const QMimeData& board,
                                                                   const fs::path& outbox,
                                                                   Timestamp now) {
    if (auto files = pastedFiles(board); !files.empty())
        return ofFiles(std::move(files));
    // A picture that cannot be decoded or saved does not end the paste: control falls through to
    // the text.
    if (picturePreferred(board))
        if (auto image = savePastedImage(board, outbox, now))
            return ofImage(*image);
    if (auto text = pastedText(board))
        return ofText(std::move(*text));
    return std::nullopt;
}

// Replaces the content only; the recipients chosen so far stay chosen.
void SendTray::setContent(std::optional<Content> content) {
    content_ = std::move(content);
    emit changed();
}

void SendTray::setRecipients(RecipientSelection recipients) {
    recipients_ = std::move(recipients);
    emit changed();
}

void SendTray::toggleRecipient(const std::string& fingerprint) {
    recipients_.toggle(fingerprint);
    emit changed();
}

void SendTray::retainRecipients(const std::vector<Peer>& available) {
    std::set<std::string> present;
    for (const auto& peer : available)
        present.insert(peer.fingerprint);
    // Works on a copy so that the result can be compared: when nobody was dropped, no signal goes
    // out and views are not refreshed for nothing.
    auto kept = recipients_;
    kept.retain(present);
    if (kept == recipients_)
        return;
    setRecipients(std::move(kept));
}

std::string SendTray::summary() const {
    if (!content_)
        return {};
    switch (content_->kind) {
        case Content::Kind::files:
            if (content_->files.size() == 1)
                return displayName(content_->files.front());
            return fileCountText(static_cast<std::int64_t>(content_->files.size())).toStdString();
        case Content::Kind::image:
            return content_->files.empty() ? std::string() : displayName(content_->files[0]);
        case Content::Kind::text:
            return PasteNaming::snippet(content_->text, 80);
    }
    return {};
}

void SendTray::send(AppModel& model, const std::optional<Peer>& fallback) {
    if (!content_)
        return;
    // Chosen devices that are no longer among the peers drop out here, so a selection made up only
    // of absent devices counts as empty and the fallback steps in.
    auto to = recipients_.peers(model.peers());
    if (to.empty() && fallback)
        to.push_back(*fallback);
    if (to.empty())
        return;
    // Without a running engine nothing would go: keep everything and say so.
    if (!model.engine()) {
        presentAlert(couldNotSendTitle(to.front().alias), notSetUpText());
        return;
    }
    // The tray is emptied before the model is called, so anything that looks at it during the call
    // finds nothing left to send again. The signal follows once the content is handed over.
    const auto content = *std::exchange(content_, std::nullopt);
    recipients_.removeAll();
    if (content.kind == Content::Kind::text)
        model.sendText(content.text, to);
    else
        model.send(content.files, to);
    emit changed();
}

void SendTray::clear() {
    content_.reset();
    recipients_.removeAll();
    emit changed();
}

}  // namespace tidewick::app
