#pragma once
// What an outgoing session reads from the receiver's answer to prepare-upload. The session
// itself (pre-hashing, asking, rounds, pauses and retries) is a part of the engine.

#include <map>
#include <set>
#include <string>

#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"

namespace tidewick {

// The extension features the receiver accepted; unknown names are ignored.
std::set<TidewickFeature> acceptedFeatures(const LSPrepareUploadResponse& response);
// Per accepted file, the ranges the receiver already holds (malformed pairs dropped, the rest
// merged); files holding nothing get no entry.
std::map<std::string, ByteRangeSet> heldRanges(const LSPrepareUploadResponse& response);

}  // namespace tidewick
