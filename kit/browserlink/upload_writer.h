#pragma once
// Files uploaded from a browser, chunk by chunk, into the receive folder: the announced-file
// record, the rules that turn a browser's name into a safe local one, and the writer that keeps
// one hidden partial file per started file and moves each finished file to a free name.
//
// Names never leave the folder and never replace an existing item: partial files are created
// exclusively, nothing follows a symbolic link, and the final move refuses a taken name (the
// next number is tried), also when another writer takes the name at the same moment.
// One writer serves one batch and is used from one thread (the link's queue).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/common/timestamp.h"
#include "kit/foundations/file_io.h"

namespace tidewick {

struct BrowserLinkIncomingFile {
    std::string clientID;  // the page's id of the file; chunks name the file by it
    std::string name;      // always already cleaned by BrowserLinkNaming::sanitizedFileName
    std::uint64_t size = 0;
    std::optional<Timestamp> modified;

    // Cleans `name` on the way in.
    static BrowserLinkIncomingFile fromClientID(std::string clientID, std::string_view name,
                                                std::uint64_t size,
                                                std::optional<Timestamp> modified = std::nullopt);

    friend bool operator==(const BrowserLinkIncomingFile&, const BrowserLinkIncomingFile&) = default;
};

namespace BrowserLinkNaming {

inline constexpr std::size_t maximumNameBytes = 255;

// The last path component (either slash), without controls, ":", DEL or format characters,
// trimmed, without leading dots, "File" when nothing is left, at most 255 UTF-8 bytes.
std::string sanitizedFileName(std::string_view name);
// "report (2).pdf", "notes (3)"; the name itself for n < 1.
std::string numbered(std::string_view name, int n);
// The text after the last "." of the name; empty when there is none, or the dot comes first
// or last.
std::string pathExtension(std::string_view name);

}  // namespace BrowserLinkNaming

enum class BrowserLinkUploadErrorKind { unknownFile, badChunk, notEnoughSpace, writeFailed };

class BrowserLinkUploadError : public KindError<BrowserLinkUploadErrorKind> {
public:
    explicit BrowserLinkUploadError(BrowserLinkUploadErrorKind kind);
    friend bool operator==(const BrowserLinkUploadError& a, const BrowserLinkUploadError& b) {
        return a.kind() == b.kind();
    }
};

class BrowserLinkUploadWriter {
public:
    struct FileState {
        BrowserLinkIncomingFile spec;
        std::filesystem::path partialURL;
        std::uint64_t chunkCount = 1;
        std::set<std::int64_t> received;
        std::uint64_t bytesWritten = 0;
        std::optional<std::filesystem::path> finalURL;
    };

    // What the writer asks of the file system besides plain file calls; tests replace it.
    struct FileSystem {
        // Free bytes on the volume of the folder; nullopt skips the space check.
        std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
        // Called with each candidate name right before the move to it is tried.
        std::function<void(const std::filesystem::path&)> beforeMove;
        static FileSystem standard();
    };

    static constexpr int maximumNameNumber = 9'999;
    // Open partial files per writer: a page keeps two files going; a client that starts more
    // has its oldest handles closed and reopened on its next piece.
    static constexpr std::size_t maximumOpenHandles = 16;

    // Touches no disk. `chunkSize` must be above 0 when there are files (std::invalid_argument).
    BrowserLinkUploadWriter(std::filesystem::path folder, const std::vector<BrowserLinkIncomingFile>& files,
                            std::uint64_t chunkSize, FileSystem fileSystem = FileSystem::standard());
    ~BrowserLinkUploadWriter() = default;
    BrowserLinkUploadWriter(const BrowserLinkUploadWriter&) = delete;
    BrowserLinkUploadWriter& operator=(const BrowserLinkUploadWriter&) = delete;

    // Makes the folder (its error passes unchanged), checks the free space against the sum of
    // the sizes (notEnoughSpace, also when the sum does not fit 64 bits) and that the folder
    // takes new files (writeFailed). A file's partial file is made with its first piece.
    void prepare();
    std::optional<std::uint64_t> expectedLength(std::string_view fileID, std::int64_t index) const;
    bool isFinished(std::string_view fileID) const;
    // One piece of chunk `index`, `offset` bytes after the chunk's start.
    void write(ByteView bytes, std::string_view fileID, std::int64_t index, std::uint64_t offset);
    // The file's final location once every chunk is in (now or before), else nullopt. An index
    // outside the file's chunks is badChunk and is not recorded.
    std::optional<std::filesystem::path> completeChunk(std::string_view fileID, std::int64_t index);
    std::uint64_t totalBytesWritten() const;
    std::vector<std::filesystem::path> savedURLs() const;
    // Closes every handle and removes the partial files of unfinished files.
    void discard();

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t chunkSize() const { return chunkSize_; }
    const std::map<std::string, FileState, std::less<>>& files() const { return files_; }
    const std::vector<std::string>& order() const { return order_; }
    std::size_t openHandleCount() const { return handles_.size(); }

private:
    struct OpenHandle {
        FileHandle file;
        std::uint64_t lastUse = 0;
    };

    FileState* find(std::string_view fileID);
    const FileState* find(std::string_view fileID) const;
    int handleFor(const std::string& fileID, FileState& state);
    // Makes the file's partial file, open for writing.
    int createPartial(const std::string& fileID, FileState& state);
    std::filesystem::path finish(FileState& state);
    int folderFD();

    std::filesystem::path folder_;
    std::uint64_t chunkSize_;
    std::map<std::string, FileState, std::less<>> files_;
    std::vector<std::string> order_;
    std::map<std::string, OpenHandle, std::less<>> handles_;
    FileSystem fileSystem_;
    FileHandle folderHandle_;
    std::uint64_t useCounter_ = 0;
    std::set<std::string, std::less<>> created_;  // partial files this writer made
};

}  // namespace tidewick
