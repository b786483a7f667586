#pragma once
// Everything the interface learns about the transfer core arrives as one of these events,
// fanned out by the engine's EventHub.

#include <variant>
#include <vector>

#include "kit/engine/engine_status.h"
#include "kit/common/event_hub.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/foundations/peer.h"
#include "kit/common/uuid.h"
#include "kit/http/localsend.h"

namespace tidewick {

struct EngineEvent {
    enum class Kind { peers, transfer, transferRemoved, status, requestExpired };

    struct Peers {
        std::vector<Peer> peers;  // the whole list, sorted by alias then fingerprint
        friend bool operator==(const Peers&, const Peers&) = default;
    };
    struct Transfer {
        TransferSnapshot snapshot;
        friend bool operator==(const Transfer&, const Transfer&) = default;
    };
    struct TransferRemoved {
        Uuid id;
        friend bool operator==(const TransferRemoved&, const TransferRemoved&) = default;
    };
    struct Status {
        EngineStatus status;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct RequestExpired {
        Uuid requestID;  // of an IncomingRequest
        friend bool operator==(const RequestExpired&, const RequestExpired&) = default;
    };

    // Alternatives in the order of `Kind`.
    std::variant<Peers, Transfer, TransferRemoved, Status, RequestExpired> payload;

    static EngineEvent peers(std::vector<Peer> peers) { return {Peers{std::move(peers)}}; }
    static EngineEvent transfer(TransferSnapshot snapshot) {
        return {Transfer{std::move(snapshot)}};
    }
    static EngineEvent transferRemoved(Uuid id) { return {TransferRemoved{id}}; }
    static EngineEvent status(EngineStatus status) { return {Status{std::move(status)}}; }
    static EngineEvent requestExpired(Uuid requestID) { return {RequestExpired{requestID}}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    // The payload of that case, or null for another case.
    const std::vector<Peer>* peerList() const {
        auto* value = std::get_if<Peers>(&payload);
        return value ? &value->peers : nullptr;
    }
    const TransferSnapshot* transferSnapshot() const {
        auto* value = std::get_if<Transfer>(&payload);
        return value ? &value->snapshot : nullptr;
    }
    const Uuid* removedTransferID() const {
        auto* value = std::get_if<TransferRemoved>(&payload);
        return value ? &value->id : nullptr;
    }
    const EngineStatus* engineStatus() const {
        auto* value = std::get_if<Status>(&payload);
        return value ? &value->status : nullptr;
    }
    const Uuid* expiredRequestID() const {
        auto* value = std::get_if<RequestExpired>(&payload);
        return value ? &value->requestID : nullptr;
    }

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

using EngineEventHub = EventHub<EngineEvent>;

}  // namespace tidewick
