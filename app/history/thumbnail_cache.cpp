#include "app/history/thumbnail_cache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImageReader>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include <sys/stat.h>

#include <cstdlib>

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

fs::path thumbnailCacheRoot() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return fs::path(cache) / "thumbnails";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".cache" / "thumbnails";
}

QImage readScaled(QImageReader& reader, int pixelSize) {
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Only the JPEG reader decodes straight at a smaller size; the others decode the
        // whole picture first.
        const bool scalesWhileDecoding = reader.format() == "jpeg" || reader.format() == "jpg";
        if (!scalesWhileDecoding &&
            qint64(full.width()) * full.height() * 4 > ThumbnailCache::maxDecodedBytes)
            return {};
        if (full.width() > pixelSize || full.height() > pixelSize)
            reader.setScaledSize(full.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > pixelSize || image.height() > pixelSize)
        image = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

QImage sharedThumbnail(const fs::path& file, int pixelSize) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    const QByteArray uri =
        QUrl::fromLocalFile(QString::fromStdString(fs::absolute(file).string())).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    const auto root = thumbnailCacheRoot();
    const std::pair<const char*, int> sizes[] = {
        {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    for (const auto& [folder, edge] : sizes) {
        if (edge < pixelSize && edge != 1024)
            continue;
        QImageReader reader(QString::fromStdString((root / folder / name.toStdString()).string()),
                            "png");
        // Thumbnails are at most 1024 wide; anything larger is not one.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > 1024 || size.height() > 1024)
            continue;
        QImage image = reader.read();
        if (image.isNull())
            continue;
        // A thumbnail of another file, or of an older version of this one, does not count.
        const auto mtime = image.text(QStringLiteral("Thumb::MTime"));
        const auto owner = image.text(QStringLiteral("Thumb::URI"));
        if (mtime.isEmpty() || mtime.toLongLong() != static_cast<long long>(info.st_mtime) ||
            (!owner.isEmpty() && owner.toLatin1() != uri))
            continue;
        if (image.width() > pixelSize || image.height() > pixelSize)
            image = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    return {};
}

QImage renderThumbnail(const fs::path& file, int pixelSize) {
    auto shared = sharedThumbnail(file, pixelSize);
    if (!shared.isNull())
        return shared;
    QImageReader reader(QString::fromStdString(file.string()));
    if (!reader.canRead())
        return {};
    return readScaled(reader, pixelSize);
}

ThumbnailCache::ThumbnailCache() {
    workers_.setMaxThreadCount(2);
    workers_.setThreadPriority(QThread::LowPriority);
}

ThumbnailCache::~ThumbnailCache() { workers_.waitForDone(); }

ThumbnailCache& ThumbnailCache::shared() {
    static auto* cache = [] {
        auto* made = new ThumbnailCache;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *cache;
}

std::optional<QImage> ThumbnailCache::cached(const QString& path) const {
    QMutexLocker locked(&lock_);
    if (auto* image = cache_.object(path))
        return *image;
    return std::nullopt;
}

int ThumbnailCache::count() const {
    QMutexLocker locked(&lock_);
    return cache_.count();
}

void ThumbnailCache::thumbnail(const QString& path, int size, qreal scale, QObject* context,
                               std::function<void(QImage)> done) {
    if (auto image = cached(path)) {
        done(*image);
        return;
    }
    QPointer<QObject> guard(context);
    auto& queued = waiting_[path];
    queued.push_back([guard, done = std::move(done)](QImage image) {
        if (guard)
            done(std::move(image));
    });
    if (queued.size() > 1)
        return;
    const int pixels = std::max(1, qRound(size * scale));
    QPointer<ThumbnailCache> self(this);
    workers_.start([self, path, pixels] {
        QImage image = renderThumbnail(path.toStdString(), pixels);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, image] {
                if (self)
                    self->finish(path, image);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailCache::finish(const QString& path, const QImage& image) {
    if (!image.isNull()) {
        QMutexLocker locked(&lock_);
        cache_.insert(path, new QImage(image));
    }
    auto node = waiting_.extract(path);
    if (node.empty())
        return;
    for (auto& done : node.mapped())
        done(image);
}

QString thumbnailSource(const QString& path) {
    return QStringLiteral("image://history-thumbnail/") +
           QString::fromLatin1(QUrl::toPercentEncoding(path));
}

namespace {

class HistoryThumbnailProvider final : public QQuickImageProvider {
public:
    HistoryThumbnailProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        const auto path = QUrl::fromPercentEncoding(id.toLatin1());
        QImage image = ThumbnailCache::shared().cached(path).value_or(QImage());
        if (size)
            *size = image.size();
        return image;
    }
};

}  // namespace

void installThumbnailProvider(QQmlEngine& engine) {
    if (!engine.imageProvider(QStringLiteral("history-thumbnail")))
        engine.addImageProvider(QStringLiteral("history-thumbnail"), new HistoryThumbnailProvider);
}

}  // namespace tidewick::app
