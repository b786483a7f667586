#pragma once
// Deleting inside folders that another process of the user can write into (the shared
// container, the outbox): a folder below the trusted anchor that was replaced by a symbolic
// link is never followed, so a delete can never reach what the link points at.

#include <filesystem>
#include <functional>

namespace tidewick::SafeRemove {

// Opens the folder `anchor`/`relative` for reading; every component of `relative` must be a
// real folder, not a link. Gives -1 when it cannot. The caller closes the descriptor.
int openBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative);

// Removes the entry `name` of the open folder `folder`, with everything in it when it is a
// folder; a link is removed itself, never followed. Failures are ignored.
void removeAt(int folder, const char* name);

// Removes `anchor`/`relative` (a file, a link or a folder tree) without following any link
// below the anchor. False when nothing was removed.
bool removeBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative);

// Calls `visit` with each entry name of `anchor`/`relative` (opened as in openBeneath) and the
// folder's descriptor, for use with the *at calls. Nothing when it cannot be opened.
void forEachEntryBeneath(const std::filesystem::path& anchor, const std::filesystem::path& relative,
                         const std::function<void(int folder, const char* name)>& visit);

}  // namespace tidewick::SafeRemove
