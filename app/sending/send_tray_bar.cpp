/*
 * Feeds the bar that shows what the tray holds: its wording, its thumbnail and its send action.
 * Free functions turn content and recipients into labels, symbols and a scaled picture, and the
 * presenter calls them with the current tray and model when QML reads a property. A tray signal
 * also reloads the preview if its file is another one, and a model signal drops chosen devices
 * that left. Previews are rendered on a pool thread and delivered on the main thread, where a
 * generation number weeds out stale results.
 */
#include "app/sending/send_tray_bar.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>

#include <cmath>

#include "app/core/app_model.h"
#include "app/sending/sending_windows.h"
#include "kit/common/text.h"
#include "kit/engine/outgoing_text.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

QString barText(const char* text) {
    return QCoreApplication::translate("SendTrayBar", text);
}

bool pathIsFolder(const fs::path& path) {
    std::error_code error;
    // The overload with an error code does not throw; a missing or unreadable path simply counts
    // as no folder.
    return fs::is_directory(path, error);
}

}  // namespace

QString trayRecipientLine(bool anyDeviceNearby, const std::vector<std::string>& aliases) {
    // Tested first, so with nobody nearby the waiting text wins whatever the aliases are.
    if (!anyDeviceNearby)
        return barText("Waiting for devices nearby");
    if (aliases.empty())
        return barText("Click the devices that should get it");
    const auto first = QString::fromStdString(aliases[0]);
    if (aliases.size() == 1)
        return barText("To %1").arg(first);
    if (aliases.size() == 2)
        return barText("To %1 and %2").arg(first, QString::fromStdString(aliases[1]));
    // The count leaves out the device already named: four aliases give the first name and 3 more.
    return barText("To %1 and %2 more").arg(first).arg(static_cast<qint64>(aliases.size() - 1));
}

QString traySendTitle(std::size_t selectedCount) {
    if (selectedCount < 2)
        return QStringLiteral("Send");
    return QStringLiteral("Send to ") + QString::number(static_cast<qulonglong>(selectedCount));
}

QString trayDetailText(const std::optional<SendTray::Content>& content) {
    if (!content)
        return {};
    switch (content->kind) {
        case SendTray::Content::Kind::files: {
            QStringList names;
            for (const auto& file : content->files)
                names << displayNameText(file);
            return names.join(QLatin1Char('\n'));
        }
        case SendTray::Content::Kind::image:
            return content->files.empty() ? QString() : displayNameText(content->files[0]);
        case SendTray::Content::Kind::text:
            return QString::fromStdString(truncateGraphemes(content->text, 500));
    }
    return {};
}

TrayThumbnail trayThumbnail(const std::optional<SendTray::Content>& content,
                            bool (*isFolder)(const fs::path&)) {
    if (!content)
        return {};
    // Without a function from the caller the disk is asked, and only for a single file.
    if (!isFolder)
        isFolder = pathIsFolder;
    switch (content->kind) {
        case SendTray::Content::Kind::files:
            if (content->files.size() == 1)
                return {TrayThumbnail::Kind::fileIcon,
                        isFolder(content->files[0]) ? "folder" : "doc", std::nullopt};
            // Reached for two or more files, and for an empty list as well.
            return {TrayThumbnail::Kind::symbol, "doc.on.doc", std::nullopt};
        case SendTray::Content::Kind::image:
            if (content->files.empty())
                return {TrayThumbnail::Kind::symbol, "photo", std::nullopt};
            // The symbol goes along with the preview because it is drawn while no rendered picture
            // is available.
            return {TrayThumbnail::Kind::preview, "photo", content->files[0]};
        case SendTray::Content::Kind::text:
            return {TrayThumbnail::Kind::symbol,
                    TextLink::url(content->text) ? "link" : "text.bubble", std::nullopt};
    }
    return {};
}

QImage renderTrayThumbnail(const fs::path& file, int maxPixels) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    // A picture that claims more than this is refused rather than decoded.
    reader.setAllocationLimit(256);
    // Asks for the dimensions without decoding the pixels. An unreadable file, or a format that
    // does not tell its size, ends in a null image below.
    auto size = reader.size();
    if (!size.isValid() || size.isEmpty() || maxPixels < 1)
        return {};
    // Upright dimensions, so the longer side is measured as shown.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // A smaller picture keeps its size. A 4000 x 3000 picture stored with a quarter turn counts as
    // 3000 x 4000; for 36 pixels it shrinks to 27 x 36 and is turned back to 36 x 27, because the
    // reader scales before it rotates. The tested bit is also set for 270 degrees and for mirrored
    // quarter turns.
    if (std::max(size.width(), size.height()) > maxPixels) {
        auto scaled = size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    return reader.read();
}

SendTrayBarPresenter::SendTrayBarPresenter(QObject* parent) : QObject(parent) {
    setTray(&SendTray::shared());
}

void SendTrayBarPresenter::setTray(SendTray* tray) {
    // Drops the earlier tray's signal first, so that only the current tray can trigger a refresh.
    // On the first call the connection is still empty and this does nothing.
    disconnect(trayConnection_);
    tray_ = tray;
    if (tray_)
        trayConnection_ = connect(tray_, &SendTray::changed, this, [this] { trayChanged(); });
    // Called directly as well, since the new tray may already hold content and would send no
    // signal about it. A null tray clears the preview.
    trayChanged();
}

void SendTrayBarPresenter::setAppModel(AppModel* model) {
    if (model == model_)
        return;
    disconnect(modelConnection_);
    model_ = model;
    // The baseline belongs to one model: it is taken afresh so that modelChanged does not compare
    // against another model's devices.
    fingerprints_.clear();
    if (model_) {
        for (const auto& peer : model_->peers())
            fingerprints_.push_back(peer.fingerprint);
        modelConnection_ = connect(model_, &AppModel::changed, this, [this] { modelChanged(); });
    }
    emit changed();
}

QObject* SendTrayBarPresenter::appModelObject() const {
    // Defined here because turning the pointer into a QObject needs the full AppModel type, which
    // the header only declares.
    return model_;
}

void SendTrayBarPresenter::setAppModelObject(QObject* object) {
    // Null or an object of another type becomes null, which detaches the current model.
    setAppModel(qobject_cast<AppModel*>(object));
}

void SendTrayBarPresenter::modelChanged() {
    std::vector<std::string> now;
    for (const auto& peer : model_->peers())
        now.push_back(peer.fingerprint);
    // The nearby devices changed: a chosen device that left is no longer chosen.
    if (now != fingerprints_) {
        // Stored before retainRecipients, whose signal can run trayChanged before it returns. An
        // empty tray's selection is left alone; selectedPeers leaves out absent devices in any
        // case.
        fingerprints_ = std::move(now);
        if (tray_ && !tray_->isEmpty())
            tray_->retainRecipients(model_->peers());
    }
    emit changed();
}

void SendTrayBarPresenter::trayChanged() {
    const auto thumbnail = trayThumbnail(tray_ ? tray_->content() : std::nullopt);
    // Picking a recipient sends the same tray signal, so the path is compared to avoid rendering
    // an unchanged picture again.
    if (thumbnail.previewFile != previewFile_) {
        previewFile_ = thumbnail.previewFile;
        loadPreview();
    }
    emit changed();
}

void SendTrayBarPresenter::setDisplayScale(double scale) {
    // Zero and negative scales are ignored, so the pixel size worked out from the scale stays
    // above or at zero.
    if (scale <= 0 || scale == displayScale_)
        return;
    displayScale_ = scale;
    loadPreview();
    emit changed();
}

void SendTrayBarPresenter::loadPreview() {
    // Counted up even when there is nothing to show, so that a rendering still under way for the
    // earlier file cannot bring its picture back.
    const auto generation = ++previewGeneration_;
    if (!previewFile_) {
        preview_ = QImage();
        previewSource_.clear();
        return;
    }
    // The earlier preview stays until the new one is ready.
    const int maxPixels = static_cast<int>(displayScale_ * 36);
    QPointer<SendTrayBarPresenter> self(this);
    const auto file = *previewFile_;
    // The task takes copies of the path, size and generation and does not touch the presenter,
    // which may be destroyed while the picture is read.
    QThreadPool::globalInstance()->start([self, file, maxPixels, generation] {
        auto image = renderTrayThumbnail(file, maxPixels);
        // Posted to the application object, which lives on the main thread, rather than to the
        // presenter, which may be gone by now.
        QMetaObject::invokeMethod(
            qApp,
            [self, image = std::move(image), generation] {
                // Checked on delivery, not before rendering: the presenter or the wanted picture
                // may have changed at any time in between.
                if (!self || generation != self->previewGeneration_)
                    return;
                self->preview_ = image;
                // A failed rendering leaves the source empty, which makes thumbnailKind fall back
                // to the symbol.
                self->previewSource_.clear();
                if (!image.isNull()) {
                    QByteArray png;
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    image.save(&buffer, "PNG");
                    // A data URL carries the picture inside the string, so QML can show it without
                    // a file or an image provider.
                    self->previewSource_ = QStringLiteral("data:image/png;base64,") +
                                           QString::fromLatin1(png.toBase64());
                }
                emit self->changed();
                emit self->previewReady();
            },
            Qt::QueuedConnection);
    });
}

std::vector<Peer> SendTrayBarPresenter::selectedPeers() const {
    if (!tray_ || !model_)
        return {};
    return tray_->recipients().peers(model_->peers());
}

QString SendTrayBarPresenter::summary() const {
    return tray_ ? QString::fromStdString(tray_->summary()) : QString();
}

QString SendTrayBarPresenter::detailText() const {
    return trayDetailText(tray_ ? tray_->content() : std::nullopt);
}

QString SendTrayBarPresenter::recipientLine() const {
    std::vector<std::string> aliases;
    for (const auto& peer : selectedPeers())
        aliases.push_back(peer.alias);
    // Without a model this reads as nobody nearby, the same as with an empty peer list.
    return trayRecipientLine(model_ && !model_->peers().empty(), aliases);
}

QString SendTrayBarPresenter::sendTitle() const {
    return traySendTitle(selectedPeers().size());
}

bool SendTrayBarPresenter::sendEnabled() const {
    return !selectedPeers().empty();
}

QString SendTrayBarPresenter::accessibleLabel() const {
    return barText("Ready to send: %1").arg(summary());
}

QString SendTrayBarPresenter::thumbnailKind() const {
    const auto thumbnail = trayThumbnail(tray_ ? tray_->content() : std::nullopt);
    switch (thumbnail.kind) {
        case TrayThumbnail::Kind::none:
            return QStringLiteral("none");
        case TrayThumbnail::Kind::fileIcon:
            return QStringLiteral("fileIcon");
        case TrayThumbnail::Kind::symbol:
            return QStringLiteral("symbol");
        case TrayThumbnail::Kind::preview:
            // Reports "symbol" until a picture has been delivered, so the view draws the one from
            // thumbnailSymbol rather than an empty image.
            return previewSource_.isEmpty() ? QStringLiteral("symbol") : QStringLiteral("preview");
    }
    return {};
}

QString SendTrayBarPresenter::thumbnailSymbol() const {
    return QString::fromStdString(trayThumbnail(tray_ ? tray_->content() : std::nullopt).symbol);
}

void SendTrayBarPresenter::clear() {
    if (tray_)
        tray_->clear();
}

void SendTrayBarPresenter::send() {
    // No fallback is passed: the bar sends only to devices picked by hand, and sendEnabled has
    // made sure at least one of them is present.
    if (tray_ && model_ && sendEnabled())
        tray_->send(*model_, std::nullopt);
}

}  // namespace tidewick::app
