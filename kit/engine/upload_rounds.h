#pragma once
// One upload round of an outgoing transfer, file by file: the whole-file road, the folder and
// link entries, the one retry after a checksum mismatch, and the state a transfer ends in.
// The round runner itself is a member of the engine (it reads the engine's contexts).

#include <asio.hpp>

#include <string>
#include <vector>

#include "kit/engine/outgoing_context.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/http/byte_range_set.h"

namespace tidewick {

// An entry that carries no data: an empty folder or a symbolic link.
bool isMarkerEntry(const OutgoingFile& file);

// Sends one file of a round; never throws. `received` are the ranges the receiver holds.
asio::awaitable<FileOutcome> uploadFile(OutgoingFile file, std::string token,
                                        std::vector<ByteRange> received, UploadEnvironment env);

// The whole file as one request.
asio::awaitable<FileOutcome> uploadWholeFile(OutgoingFile file, std::string token,
                                             UploadEnvironment env);

// The state an outgoing transfer ends in once its last round is over: finished when every
// file that was not skipped is done, finished with errors when some are done or some failed,
// failed "Nothing was sent" otherwise.
void finalOutgoingState(TransferSnapshot& snapshot);

}  // namespace tidewick
