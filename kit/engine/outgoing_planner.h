#pragma once
// Turns the files and folders a user picked into the ordered list of files one outgoing
// transfer announces: folders are walked and their files named by their path inside the
// picked folder; with folder trees, empty folders and symbolic links travel as entries of their
// own and extended attributes go with the files. Reads the file system only.
//
// Linux names need not be valid UTF-8; such an item cannot be announced, so it is left out and
// reported in `skippedNames` (shown with U+FFFD in place of the bad bytes).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/error.h"
#include "kit/common/stored_path.h"
#include "kit/http/localsend.h"

namespace tidewick {

struct OutgoingFile {
    StoredPath url{};             // the regular file, the empty folder or the link itself
    LSFile dto{};                 // what the receiver is told

    TidewickItemKind kind() const { return dto.kind(); }
    friend bool operator==(const OutgoingFile&, const OutgoingFile&) = default;
};

// The planned files of one transfer, shared with what reads them where they are (a
// prepare-upload request in flight) rather than copied. Changed only before anyone shares them.
class OutgoingFiles {
public:
    OutgoingFiles() = default;
    OutgoingFiles(std::vector<OutgoingFile> files)  // NOLINT: the plan's list becomes the record's
        : files_(std::make_shared<std::vector<OutgoingFile>>(std::move(files))) {}

    std::size_t size() const { return files_->size(); }
    bool empty() const { return files_->empty(); }
    const OutgoingFile& operator[](std::size_t position) const { return (*files_)[position]; }
    OutgoingFile& operator[](std::size_t position) { return (*files_)[position]; }
    auto begin() const { return files_->cbegin(); }
    auto end() const { return files_->cend(); }
    const std::vector<OutgoingFile>& list() const { return *files_; }
    // Keeps the files alive, where they are.
    std::shared_ptr<const void> keeper() const { return files_; }

private:
    std::shared_ptr<std::vector<OutgoingFile>> files_ =
        std::make_shared<std::vector<OutgoingFile>>();
};

struct OutgoingPlan {
    std::vector<OutgoingFile> files{};
    std::vector<std::string> skippedLinks{};
    std::vector<std::string> skippedNames{};

    // One text per kind of item left out: links first, then unsendable names.
    std::vector<std::string> warnings() const;
    friend bool operator==(const OutgoingPlan&, const OutgoingPlan&) = default;
};

namespace OutgoingPlanner {

enum class PlanErrorKind { unreadable, nothingToSend };

// what() is the text the user is shown.
class PlanError : public KindError<PlanErrorKind> {
public:
    static PlanError unreadable(std::string name);
    static PlanError nothingToSend();

    // The last path component of what cannot be read; empty for nothingToSend.
    const std::string& name() const { return name_; }
    friend bool operator==(const PlanError& a, const PlanError& b) {
        return a.kind() == b.kind() && a.name_ == b.name_;
    }

private:
    PlanError(PlanErrorKind kind, std::string message, std::string name);
    std::string name_;
};

// The file name an empty folder is announced by, below the folder's own name.
inline constexpr std::string_view keepFileName = ".tidewick-keep";
inline constexpr std::string_view symlinkFileType = "inode/symlink";

struct Options {
    bool tree = false;  // the receiver understands folder trees
};

struct Entry {
    std::filesystem::path url{};
    TidewickItemKind kind = TidewickItemKind::file;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Plans the items in the given order. Throws PlanError: unreadable for a missing item, a
// folder that cannot be listed, a file whose attributes cannot be read or a picked item that
// is neither a folder nor a regular file (a pipe or a device cannot be sent); nothingToSend
// when nothing remains.
OutgoingPlan plan(const std::vector<std::filesystem::path>& urls, Options options);
// Without folder trees; only the files.
std::vector<OutgoingFile> plan(const std::vector<std::filesystem::path>& urls);

// The version key of a file: the first 32 hex characters of SHA-256 over
// "path|size|modification seconds|file number".
std::string versionKey(std::string_view path, std::int64_t size, double modified,
                       std::uint64_t fileNumber);
// A double in its shortest exact form, with ".0" when it is integral ("0.0", "1714558830.5").
std::string shortestDecimal(double value);

// The entries of one picked folder in path order (numbers compared by value). Items whose
// name is not valid UTF-8 are left out and handed to `skipped` with their path.
std::vector<Entry> walk(const std::filesystem::path& folder,
                        const std::function<void(const std::filesystem::path&)>& skipped = {});

}  // namespace OutgoingPlanner

}  // namespace tidewick

template <>
struct std::hash<tidewick::OutgoingFile> {
    std::size_t operator()(const tidewick::OutgoingFile& file) const noexcept;
};
