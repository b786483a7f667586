/*
 * Makes thumbnails off the main thread and hands them to QML by path. A request is answered from
 * the cache at once or joins the callbacks waiting for its path; the first one starts a worker,
 * whose result is posted back to the application object's thread, where it is stored and the
 * callbacks run. The lock guards the cache alone, so the waiting list must be touched from that
 * one thread only.
 */
#include "app/history/thumbnail_cache.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include "app/core/desktop_thumbnails.h"

namespace tidewick::app {

namespace fs = std::filesystem;

QImage renderThumbnail(const fs::path& file, int pixelSize) {
    return desktopThumbnail(file, pixelSize);
}

ThumbnailCache::ThumbnailCache() {
    workers_.setMaxThreadCount(2);
    workers_.setThreadPriority(QThread::LowPriority);
}

ThumbnailCache::~ThumbnailCache() { workers_.waitForDone(); }

// The application object owns the instance and deletes it, but the static pointer isn't cleared,
// so nothing may call this afterwards.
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
    // The copy is taken under the lock, because a later insert may evict and delete the entry.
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
    // A second request for the same path gets the picture the first one asked for; its own size
    // and scale are ignored.
    if (queued.size() > 1)
        return;
    // Size 32 at scale 1.25 asks for 40 pixels; the floor of 1 covers sizes that round to zero.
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
    // Taken out before the callbacks run, so one that asks for the same path again starts a new
    // job instead of growing the list being walked.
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
        // A miss gives a null image and starts no work.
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
