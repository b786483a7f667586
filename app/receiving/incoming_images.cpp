#include "app/receiving/incoming_images.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutex>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardPaths>

#include <map>
#include <optional>

#include "app/receiving/incoming_texts.h"

namespace tidewick::app {

namespace {

struct PreviewStore {
    QMutex lock;
    std::map<QString, std::string> previews;
    quint64 next = 0;
};

PreviewStore& store() {
    static PreviewStore shared;
    return shared;
}

// Runs on the engine's image threads: Qt forces it off the GUI thread.
class PreviewProvider final : public QQuickImageProvider {
public:
    PreviewProvider()
        : QQuickImageProvider(QQuickImageProvider::Image,
                              QQmlImageProviderBase::ForceAsynchronousImageLoading) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        std::string preview;
        {
            QMutexLocker locked(&store().lock);
            auto it = store().previews.find(id);
            if (it == store().previews.end())
                return {};
            preview = it->second;
        }
        const int edge = std::clamp(std::max(requested.width(), requested.height()), 16, 192);
        auto image = incoming::decodePreview(preview, requested.isValid() ? edge : 96);
        if (size)
            *size = image.size();
        return image;
    }
};

// The file of a theme icon: the installed icon theme's PNG of the nearest size. Read as a
// plain image, so no process-wide icon cache holds it.
QString themeIconFile(const QString& name) {
    static const QStringList themes = [] {
        QStringList found;
        for (const auto& theme : {QStringLiteral("icons/Adwaita"), QStringLiteral("icons/hicolor")})
            found += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, theme,
                                               QStandardPaths::LocateDirectory);
        return found;
    }();
    for (const auto& theme : themes)
        for (int size : {96, 64, 48, 256, 32})
            for (const auto& context : {QStringLiteral("mimetypes"), QStringLiteral("places")}) {
                const auto file =
                    QStringLiteral("%1/%2x%2/%3/%4.png").arg(theme).arg(size).arg(context, name);
                if (QFileInfo::exists(file))
                    return file;
            }
    return {};
}

class IconProvider final : public QQuickImageProvider {
public:
    // Small files of the icon theme, read for the tiles in sight only.
    IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const int edge = requested.isValid() ? std::max(requested.width(), requested.height()) : 96;
        QImage image;
        if (const auto file = themeIconFile(id); !file.isEmpty())
            image.load(file);
        if (image.isNull()) {
            // No icon theme at all: a plain sheet, so the tile is never empty.
            image = QImage(edge, edge, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(140, 140, 140), std::max(1, edge / 32)));
            painter.setBrush(QColor(250, 250, 250));
            painter.drawRoundedRect(QRectF(edge * 0.2, edge * 0.08, edge * 0.6, edge * 0.84),
                                    edge * 0.06, edge * 0.06);
        } else if (image.width() != edge) {
            image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (size)
            *size = image.size();
        return image;
    }
};

}  // namespace

namespace incoming_previews {

QString add(const std::string& preview) {
    QMutexLocker locked(&store().lock);
    const auto key = QString::number(++store().next);
    store().previews.emplace(key, preview);
    return key;
}

void remove(const QString& key) {
    QMutexLocker locked(&store().lock);
    store().previews.erase(key);
}

QString source(const QString& key, const std::optional<std::string>& preview) {
    // Only what may decode is handed to the provider; the rule itself is the decoder's.
    if (key.isEmpty() || !preview || !preview->starts_with("data:image/") ||
        preview->find(',') == std::string::npos)
        return {};
    return QStringLiteral("image://incoming-preview/") + key;
}

}  // namespace incoming_previews

QString typeIconName(const QString& fileName) {
    static const QMimeDatabase database;
    const auto extension = incoming::pathExtension(fileName);
    if (extension.isEmpty())
        return QStringLiteral("application-octet-stream");
    const auto type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // Themes draw few exact types; the generic one ("image-x-generic") stands in.
    if (!themeIconFile(type.iconName()).isEmpty())
        return type.iconName();
    return type.genericIconName();
}

void installIncomingImageProviders(QQmlEngine& engine) {
    if (!engine.imageProvider(QStringLiteral("incoming-preview")))
        engine.addImageProvider(QStringLiteral("incoming-preview"), new PreviewProvider);
    if (!engine.imageProvider(QStringLiteral("incoming-icon")))
        engine.addImageProvider(QStringLiteral("incoming-icon"), new IconProvider);
}

}  // namespace tidewick::app
