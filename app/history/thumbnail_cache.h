#pragma once
// The thumbnails of history files, shared by every row and kept by path (size and scale are
// not part of the key), at most 600 of them. A thumbnail comes from the desktop's shared
// thumbnail cache (~/.cache/thumbnails, named by the MD5 of the file's URI) when the file
// manager already made one that is still current, else from the file itself through Qt's image
// reader at the size asked for. Reading and scaling run on worker threads, never the main one;
// what cannot be read (not a picture, truncated, too large to decode) gives no thumbnail.

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QQmlEngine;

namespace tidewick::app {

// The desktop's current thumbnail of `file` from $XDG_CACHE_HOME/thumbnails (else
// ~/.cache/thumbnails), scaled to at most `pixelSize`; null when there is none, or when the one
// there belongs to another file or an older version of this one (its URI or mtime differs).
QImage sharedThumbnail(const std::filesystem::path& file, int pixelSize);
// The thumbnail itself, at most `pixelSize` on its longer side; null when none can be made.
QImage renderThumbnail(const std::filesystem::path& file, int pixelSize);

class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int countLimit = 600;
    // Pictures larger than this are not decoded whole (JPEG, which decodes at the smaller size,
    // is exempt).
    static constexpr qint64 maxDecodedBytes = 256LL * 1024 * 1024;

    ThumbnailCache();
    ~ThumbnailCache() override;
    static ThumbnailCache& shared();

    // Any thread.
    std::optional<QImage> cached(const QString& path) const;
    int count() const;
    // Made on a worker thread; `done` runs on the main thread while `context` lives, with a
    // null image when none could be made (nothing is cached then, so a later call tries again).
    void thumbnail(const QString& path, int size, qreal scale, QObject* context,
                   std::function<void(QImage)> done);
    void waitForWorkers() { workers_.waitForDone(); }

private:
    void finish(const QString& path, const QImage& image);

    mutable QMutex lock_;
    QCache<QString, QImage> cache_{countLimit};
    QThreadPool workers_;
    // Requests for a path already being made wait for that one.
    std::map<QString, std::vector<std::function<void(QImage)>>> waiting_;
};

// "image://history-thumbnail/<percent-encoded path>": the cached thumbnail of that path.
QString thumbnailSource(const QString& path);
void installThumbnailProvider(QQmlEngine& engine);

}  // namespace tidewick::app
