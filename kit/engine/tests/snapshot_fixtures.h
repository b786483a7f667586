/*
 * Builds file and transfer snapshots from fixed sample values, so that a test names only the
 * fields it cares about and leaves the rest to the defaults.
 */
#pragma once
// Small builders for snapshots in tests.

#include <string>
#include <utility>
#include <vector>

#include "kit/engine/transfer_snapshot.h"

namespace tidewick::testing {

// Nothing is derived or checked: a state that does not fit the transferred count is built just as
// it was given.
inline TransferFileSnapshot file(std::string id, std::string name, std::int64_t size,
                                 std::int64_t transferred = 0,
                                 TransferFileState state = TransferFileState::queued(),
                                 bool verified = false) {
    TransferFileSnapshot result;
    result.id = std::move(id);
    result.name = std::move(name);
    result.size = size;
    result.mimeType = "application/octet-stream";
    result.transferred = transferred;
    result.state = std::move(state);
    result.verified = verified;
    return result;
}

inline TransferSnapshot snapshot(TransferState state, std::vector<TransferFileSnapshot> files = {},
                                 TransferDirection direction = TransferDirection::outgoing,
                                 std::string alias = "Laptop") {
    TransferSnapshot result;
    // Fresh on each call, so several snapshots can go into one store. A test that needs the id
    // reads it from the result.
    result.id = Uuid::random();
    result.direction = direction;
    result.peer.fingerprint = "ab12";
    result.peer.alias = std::move(alias);
    result.peer.host = "192.168.1.20";
    result.state = std::move(state);
    result.files = std::move(files);
    result.startedAt = timestampFromUnix(1'700'000'000.0);
    return result;
}

}  // namespace tidewick::testing
