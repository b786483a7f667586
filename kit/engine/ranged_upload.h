#pragma once
// The resumable road of one large file inside an upload round: only the byte ranges the
// receiver lacks are sent, cut into pieces over several streams when the receiver takes
// ranges and the file is large; then the receiver is asked to finish (and verify) the file.
// A file without an announced digest is hashed from the pieces as the client reads them.

#include <asio.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/engine/outgoing_context.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/engine/upload_streams.h"
#include "kit/http/byte_range_set.h"
#include "kit/receive/in_order_hasher.h"

namespace tidewick {

// Never throws. `received` are the ranges the receiver holds (none on a retry).
asio::awaitable<FileOutcome> uploadResumable(OutgoingFile file, std::string token,
                                             std::vector<ByteRange> received,
                                             UploadEnvironment env);

// One piece over one limiter slot: nothing when it is stored, else the piece's outcome.
asio::awaitable<std::optional<FileOutcome>> uploadPiece(UploadEnvironment env, std::string token,
                                                        OutgoingFile file, ByteRange range,
                                                        std::shared_ptr<ProgressRelay> relay,
                                                        std::shared_ptr<RangeProgress> progress,
                                                        int index,
                                                        LocalSendClient::ReadTap tap = {});

// The pieces `uploadResumable` sends for a file of `size` of which `held` is on the receiver.
std::vector<ByteRange> resumablePieces(const ByteRangeSet& held, std::int64_t size,
                                       const UploadEnvironment& env);

// Of two piece outcomes the more serious (cancelled, sessionGone, failed, needsSpace,
// interrupted); of two of the same kind the first.
FileOutcome moreSerious(const FileOutcome& worst, const FileOutcome& next);

// A relay that stores each count as the file's transferred bytes.
std::shared_ptr<ProgressRelay> fileProgressRelay(const UploadEnvironment& env,
                                                 const std::string& fileID);

}  // namespace tidewick
