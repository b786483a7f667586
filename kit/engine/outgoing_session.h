#pragma once
// What an outgoing session reads from the receiver's answer to prepare-upload. The session
// itself (pre-hashing, asking, rounds, pauses and retries) is a part of the engine.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/engine/outgoing_context.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"

namespace tidewick {

// The extension features the receiver accepted; unknown names are ignored.
std::set<TidewickFeature> acceptedFeatures(const LSPrepareUploadResponse& response);
// Per accepted file, the ranges the receiver already holds (malformed pairs dropped, the rest
// merged); files holding nothing get no entry.
std::map<std::string, ByteRangeSet> heldRanges(const LSPrepareUploadResponse& response);

// The files of a send in plan order, cut into groups whose prepare-upload body (as the client
// writes it, `info` included) stays within `limit` bytes: a receiver reads no larger body, so
// a send of very many files goes as several sessions, one after another. A file whose entry
// alone passes the limit still gets a group of its own.
std::vector<SortedFileIDs> prepareUploadGroups(const LSDeviceInfo& info,
                                               const std::vector<OutgoingFile>& files,
                                               std::int64_t limit);

}  // namespace tidewick
