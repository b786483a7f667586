#pragma once
// The thumbnails of history files, shared by every row and kept by path (size and scale are
// not part of the key), at most 600 of them. A thumbnail comes from the desktop's shared
// thumbnail cache when the file manager or this application already made one that is still
// current, else the separate renderer draws one into it (images, PDFs and videos; see
// app/core/desktop_thumbnails.h). That work runs on worker threads, never the main one; what
// gives no picture (another kind of file, broken, too large) gives no thumbnail.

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

// The thumbnail itself, at most `pixelSize` on its longer side; null when none can be made.
QImage renderThumbnail(const std::filesystem::path& file, int pixelSize);

class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int countLimit = 600;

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
