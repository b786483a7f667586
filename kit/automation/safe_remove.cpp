/*
 * Reaches a folder by opening one path component at a time, each relative to the descriptor before
 * it, then lists or deletes through that descriptor instead of a full path. openBeneath supplies
 * the descriptor for removeBeneath and forEachEntryBeneath, which close it when done; removeAt
 * does the deleting and calls itself for what a folder holds.
 */
#include "kit/automation/safe_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tidewick::SafeRemove {

namespace {

// The names are collected first, so the caller can remove entries without disturbing a listing in
// progress.
std::vector<std::string> entryNames(int folder) {
    std::vector<std::string> names;
    // closedir also closes the descriptor behind the listing, so it gets a duplicate and the
    // caller's `folder` stays open. The two share one read position.
    const int copy = ::dup(folder);
    if (copy < 0)
        return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace

int openBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative) {
    int folder = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : relative) {
        if (folder < 0)
            return -1;
        const auto name = part.string();
        // A trailing slash gives an empty last component: "a/b/" yields "a", "b" and "".
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            ::close(folder);
            return -1;
        }
        // O_NOFOLLOW makes a link fail here; the -1 then ends the next round or is returned. The
        // anchor above is opened without it and may be a link.
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

void removeAt(int folder, const char* name) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // unlinkat removes a folder only when it is empty, so the contents go first. A link to a
    // folder is not S_ISDIR here and takes the plain unlinkat below.
    if (S_ISDIR(status.st_mode)) {
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
            for (const auto& entry : entryNames(inner))
                removeAt(inner, entry.c_str());
            ::close(inner);
        }
        ::unlinkat(folder, name, AT_REMOVEDIR);
        return;
    }
    ::unlinkat(folder, name, 0);
}

bool removeBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative) {
    const auto name = relative.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    const int parent = openBeneath(anchor, relative.parent_path());
    if (parent < 0)
        return false;
    struct stat status {};
    const bool existed = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    removeAt(parent, name.c_str());
    ::close(parent);
    return existed;
}

void forEachEntryBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative,
                         const std::function<void(int folder, const char* name)>& visit) {
    const int folder = openBeneath(anchor, relative);
    if (folder < 0)
        return;
    for (const auto& entry : entryNames(folder))
        visit(folder, entry.c_str());
    ::close(folder);
}

}  // namespace tidewick::SafeRemove
