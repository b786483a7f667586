#pragma once
// Writes the files of one accepted incoming Quick Share transfer. Each file is created
// exclusively, under a hidden temporary name in the receive folder, when its first chunk
// arrives, so an offer of thousands of files costs no descriptor per file; chunks are checked
// against the file's position and announced size; the last chunk moves the complete file to a
// cleaned, unique name, never over an existing item. Whatever does not complete is deleted, and
// only if it is still the file we created.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/foundations/file_io.h"
#include "kit/quickshare/sharing_frame.h"

namespace tidewick {

enum class QSReceiveErrorKind { unknownPayload, io, outOfOrderChunk, tooLarge, incomplete };

class QSReceiveError : public KindError<QSReceiveErrorKind> {
public:
    static QSReceiveError unknownPayload(std::int64_t payloadID);
    static QSReceiveError io(std::string text);
    static QSReceiveError outOfOrderChunk();
    static QSReceiveError tooLarge();
    // The last chunk came before the announced size was reached.
    static QSReceiveError incomplete();

    std::int64_t payloadID() const { return payloadID_; }
    const std::string& text() const { return message(); }
    friend bool operator==(const QSReceiveError& a, const QSReceiveError& b) {
        return a.kind() == b.kind() && a.payloadID_ == b.payloadID_ && a.message() == b.message();
    }

private:
    QSReceiveError(QSReceiveErrorKind kind, std::string text, std::int64_t payloadID = 0)
        : KindError(kind, std::move(text)), payloadID_(payloadID) {}
    std::int64_t payloadID_ = 0;
};

class QSFileReceiver {
public:
    using ReceiveError = QSReceiveError;

    struct Entry {
        std::filesystem::path url;  // the final name once done, the temporary one before; empty
                                    // until the first chunk
        std::string offeredName;    // cleaned, the name the file gets when complete
        std::string temporaryName;  // inside the folder, once created
        std::int64_t expectedSize = 0;
        FileHandle handle;  // open while chunks come, unless a newer file took its place
        std::int64_t written = 0;
        bool done = false;
        // The file we created, so a reopened or deleted name is still ours.
        std::optional<std::pair<dev_t, ino_t>> identity;
        std::uint64_t lastUse = 0;
    };

    // Phones send one file after the other; a peer that starts more files at once has its least
    // recently written ones closed and reopened on their next chunk.
    static constexpr std::size_t maxOpenFiles = 16;

    // Creates the folder and checks that it takes new files; throws ReceiveError. The files
    // themselves are made by their first chunks.
    QSFileReceiver(const std::vector<QSFileMetadata>& files, const std::filesystem::path& directory);
    ~QSFileReceiver();
    QSFileReceiver(const QSFileReceiver&) = delete;
    QSFileReceiver& operator=(const QSFileReceiver&) = delete;

    // Writes one chunk; gives the bytes written (0 for a file already done).
    std::int64_t write(std::int64_t payloadID, std::int32_t flags, std::int64_t offset,
                       ByteView body, std::optional<std::int64_t> lastModifiedMillis);

    bool holds(std::int64_t payloadID) const { return entries_.contains(payloadID); }
    int completedCount() const;
    bool allDone() const;
    std::vector<std::filesystem::path> savedFileURLs() const;
    void removePartialFiles();

    std::size_t openFileCount() const;

private:
    // The entry's descriptor, creating the file or reopening it as needed.
    int descriptor(Entry& entry);
    void create(Entry& entry);
    bool isOurs(const Entry& entry) const;
    void finishFile(Entry& entry, std::optional<std::int64_t> lastModifiedMillis);
    void deleteIfOurs(Entry& entry);

    std::filesystem::path directory_;
    FileHandle directoryHandle_;
    std::map<std::int64_t, Entry> entries_;
    std::vector<std::int64_t> order_;
    std::uint64_t useCounter_ = 0;
};

namespace QSFileNames {

inline constexpr std::size_t maxNameBytes = 255;
inline constexpr std::size_t maxKeptExtensionBytes = 16;
// Prefix and suffix of the temporary names, so the receive code treats them as its own.
inline constexpr std::string_view temporaryPrefix = ".tidewick-";
inline constexpr std::string_view temporarySuffix = ".part";

// The last path piece, without controls, bidirectional marks or leading dots, ":" as "-",
// trimmed, "File" when nothing is left, at most 255 bytes.
std::string sanitizedFileName(std::string_view offered);
std::string truncatedFileName(std::string_view name, std::size_t maxBytes);
// The text after the last dot, none when the only dot leads or ends the name.
std::string pathExtension(std::string_view name);
// Index 0: the name; n > 0: "stem (n).ext", the stem cut so the whole stays within 255 bytes.
std::string candidate(std::string_view name, int index);
// The first candidate at which nothing exists in `directory` (a dangling link counts).
std::filesystem::path uniqueURL(std::string_view name, const std::filesystem::path& directory);

}  // namespace QSFileNames

}  // namespace tidewick
