#include "app/core/desktop_thumbnails.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <mutex>
#include <utility>

#include "kit/common/uuid.h"
#include "platform/xdg.h"

#ifndef TIDEWICK_INSTALLED_THUMBNAILER
#define TIDEWICK_INSTALLED_THUMBNAILER "/usr/libexec/tidewick/tidewick-thumbnailer"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TIDEWICK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIDEWICK_ADDRESS_SANITIZER 1
#endif
#endif

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

// The cache's two sizes that this application fills, and the largest picture it keeps.
constexpr std::pair<const char*, int> filledSizes[] = {{"normal", 128}, {"large", 256}};
constexpr const char* failFolder = "fail/tidewick";

std::mutex settingsMutex;
std::optional<fs::path> programOverride;
ThumbnailerLimits limits;

bool regularFile(const fs::path& file, struct stat& info) {
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Thumbnails are at most 1024 pixels on a side; anything larger is not one.
constexpr std::uint32_t maximumEdge = 1024;
// Such a picture with four 16-bit channels, stored uncompressed, and room for its chunks.
constexpr qint64 maximumEntryBytes = 10LL << 20;
// The decoder inflates a compressed chunk (text, colour profile) into as much memory as it
// gives, about a thousand times its own size at most: a stamp or a profile needs far less.
constexpr std::uint32_t maximumCompressedChunk = 16 * 1024;

std::uint32_t bigEndian32(const QByteArray& bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Whether `bytes` are a PNG whose every chunk lies inside them, whose header claims no more than
// a thumbnail, and whose compressed chunks are small. The decoder allocates what a chunk's
// length says before it reads the chunk, so a few bytes that claim gigabytes must not reach it.
bool boundedPNG(const QByteArray& bytes) {
    if (!bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return false;
    for (qsizetype at = 8; at + 12 <= bytes.size();) {  // length, type, data, CRC
        const std::uint32_t length = bigEndian32(bytes, at);
        if (length > static_cast<std::uint64_t>(bytes.size() - at - 12))
            return false;
        const auto type = bytes.mid(at + 4, 4);
        if (at == 8) {
            if (type != "IHDR" || length != 13)
                return false;
            const auto width = bigEndian32(bytes, at + 8), height = bigEndian32(bytes, at + 12);
            if (width == 0 || height == 0 || width > maximumEdge || height > maximumEdge)
                return false;
        }
        if ((type == "zTXt" || type == "iTXt" || type == "iCCP") && length > maximumCompressedChunk)
            return false;
        if (type == "IEND")
            return true;
        at += 12 + static_cast<qsizetype>(length);
    }
    return false;
}

// A cache entry's picture when it is stamped for this URI and modification time. Its bytes are
// read whole (an entry is small) and checked before the decoder sees them.
QImage currentEntry(const fs::path& entry, const QByteArray& uri, const struct stat& info) {
    QFile file(QString::fromStdString(entry.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumEntryBytes)
        return {};
    QByteArray bytes = file.read(maximumEntryBytes + 1);
    if (bytes.size() > maximumEntryBytes || !boundedPNG(bytes))
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > int(maximumEdge) || size.height() > int(maximumEdge))
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const auto mtime = image.text(QStringLiteral("Thumb::MTime"));
    const auto owner = image.text(QStringLiteral("Thumb::URI"));
    if (mtime.isEmpty() || mtime.toLongLong() != static_cast<long long>(info.st_mtime) ||
        (!owner.isEmpty() && owner.toLatin1() != uri))
        return {};
    return image;
}

// Folders of the cache are the user's alone: those made here are made so.
bool privateFolder(const fs::path& folder) {
    if (fs::is_directory(folder))
        return true;
    if (!folder.has_relative_path() || !privateFolder(folder.parent_path()))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Remembers that `file` gave no picture, as the cache's readers expect: an empty stamped PNG.
void recordFailure(const QByteArray& uri, const QString& name, const struct stat& info) {
    const auto folder = thumbnailCacheRoot() / failFolder;
    if (!privateFolder(folder))
        return;
    QImage marker(1, 1, QImage::Format_ARGB32);
    marker.fill(Qt::transparent);
    marker.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    marker.setText(QStringLiteral("Thumb::MTime"), QString::number(static_cast<long long>(info.st_mtime)));
    const auto temporary = folder / (name.toStdString() + "." + Uuid::random().toString() + ".tmp");
    if (marker.save(QString::fromStdString(temporary.string()), "PNG")) {
        ::chmod(temporary.c_str(), 0600);
        std::error_code ignored;
        fs::rename(temporary, folder / name.toStdString(), ignored);
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);
}

// Runs the renderer on `file` into the two temporaries; true when it drew the picture in time.
bool runRenderer(const fs::path& program, const fs::path& file, const QByteArray& uri,
                 const struct stat& info, const std::vector<std::pair<fs::path, int>>& outputs) {
    const auto limit = thumbnailerLimits();
    QStringList arguments{QStringLiteral("--uri"), QString::fromLatin1(uri), QStringLiteral("--mtime"),
                          QString::number(static_cast<long long>(info.st_mtime)),
                          QString::fromStdString(file.string())};
    for (const auto& [output, size] : outputs)
        arguments << QString::fromStdString(output.string()) << QString::number(size);
    QProcess process;
    process.setProgram(QString::fromStdString(program.string()));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    auto environment = QProcessEnvironment::systemEnvironment();
    // Each malloc arena of a decoder's thread reserves 64 MiB of address space: two are plenty.
    environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
#ifdef TIDEWICK_ADDRESS_SANITIZER
    // The renderer's leaks are its own tests' business; here only its answer counts.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0:hard_rss_limit_mb=") +
                           QString::number(limit.memoryBytes >> 20));
#endif
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([limit] {
        // In the child, before the renderer runs: only system calls from here on.
        const auto set = [](int resource, rlim_t value) {
            const struct rlimit bound {value, value};
            ::setrlimit(resource, &bound);
        };
        set(RLIMIT_CPU, static_cast<rlim_t>(limit.cpuSeconds));
        set(RLIMIT_FSIZE, static_cast<rlim_t>(limit.outputBytes));
        set(RLIMIT_CORE, 0);
#ifndef TIDEWICK_ADDRESS_SANITIZER
        set(RLIMIT_AS, static_cast<rlim_t>(limit.memoryBytes));
#endif
    });
    process.start();
    if (!process.waitForStarted(limit.wallMilliseconds))
        return false;
    if (!process.waitForFinished(limit.wallMilliseconds)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

fs::path thumbnailCacheRoot() {
    return platform::cacheHome() / "thumbnails";
}

QByteArray thumbnailURI(const fs::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(fs::absolute(file).lexically_normal().string()))
        .toEncoded();
}

QString thumbnailFileName(const QByteArray& uri) {
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QImage sharedThumbnail(const fs::path& file, int pixelSize) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    const auto uri = thumbnailURI(file);
    const auto name = thumbnailFileName(uri).toStdString();
    const std::pair<const char*, int> sizes[] = {
        {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    for (const auto& [folder, edge] : sizes) {
        if (edge < pixelSize && edge != 1024)
            continue;
        QImage image = currentEntry(thumbnailCacheRoot() / folder / name, uri, info);
        if (image.isNull())
            continue;
        if (image.width() > pixelSize || image.height() > pixelSize)
            image = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    return {};
}

std::optional<fs::path> thumbnailerProgram() {
    {
        std::lock_guard lock(settingsMutex);
        if (programOverride)
            return programOverride;
    }
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    for (const auto& candidate : {error ? fs::path() : self.parent_path() / "tidewick-thumbnailer",
                                  fs::path(TIDEWICK_INSTALLED_THUMBNAILER)})
        if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return std::nullopt;
}

void setThumbnailerProgram(std::optional<fs::path> program) {
    std::lock_guard lock(settingsMutex);
    programOverride = std::move(program);
}

void setThumbnailerLimits(const ThumbnailerLimits& given) {
    std::lock_guard lock(settingsMutex);
    limits = given;
}

ThumbnailerLimits thumbnailerLimits() {
    std::lock_guard lock(settingsMutex);
    return limits;
}

QImage desktopThumbnail(const fs::path& file, int pixelSize) {
    struct stat info {};
    if (pixelSize < 1 || !regularFile(file, info))
        return {};
    if (auto shared = sharedThumbnail(file, pixelSize); !shared.isNull())
        return shared;
    const auto uri = thumbnailURI(file);
    const auto name = thumbnailFileName(uri);
    const auto root = thumbnailCacheRoot();
    // Tried before at this version of the file.
    if (!currentEntry(root / failFolder / name.toStdString(), uri, info).isNull())
        return {};
    const auto program = thumbnailerProgram();
    if (!program)
        return {};
    std::vector<std::pair<fs::path, int>> outputs;
    const auto unique = "." + Uuid::random().toString() + ".tmp";
    for (const auto& [folder, edge] : filledSizes) {
        if (!privateFolder(root / folder))
            return {};
        outputs.emplace_back(root / folder / (name.toStdString() + unique), edge);
    }
    const bool drawn = runRenderer(*program, file, uri, info, outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::error_code ignored;
        if (drawn) {
            ::chmod(outputs[i].first.c_str(), 0600);
            fs::rename(outputs[i].first, root / filledSizes[i].first / name.toStdString(), ignored);
        }
        fs::remove(outputs[i].first, ignored);
    }
    if (!drawn) {
        recordFailure(uri, name, info);
        return {};
    }
    return sharedThumbnail(file, pixelSize);
}

}  // namespace tidewick::app
