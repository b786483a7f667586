#pragma once
// Everything the interface learns about the transfer core arrives as one of these events,
// fanned out by the engine's EventHub.

#include <memory>
#include <variant>
#include <vector>

#include "kit/common/event_hub.h"
#include "kit/common/uuid.h"
#include "kit/engine/engine_status.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/foundations/peer.h"
#include "kit/http/localsend.h"

namespace tidewick {

struct EngineEvent {
    enum class Kind { peers, transfer, transferRemoved, status, requestExpired };

    struct Peers {
        // The whole list, sorted by alias then fingerprint: one immutable value shared by
        // every subscriber, never copied per event.
        std::shared_ptr<const std::vector<Peer>> peers =
            std::make_shared<const std::vector<Peer>>();
        friend bool operator==(const Peers& a, const Peers& b) {
            return a.peers == b.peers || *a.peers == *b.peers;
        }
    };
    struct Transfer {
        // One immutable value shared by the store and every subscriber: a finished transfer
        // is held once however many lists show it.
        std::shared_ptr<const TransferSnapshot> snapshot;
        friend bool operator==(const Transfer& a, const Transfer& b) {
            return a.snapshot == b.snapshot || *a.snapshot == *b.snapshot;
        }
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

    static EngineEvent peers(std::vector<Peer> peers) {
        return peerSnapshot(std::make_shared<const std::vector<Peer>>(std::move(peers)));
    }
    static EngineEvent peerSnapshot(std::shared_ptr<const std::vector<Peer>> peers) {
        return {Peers{std::move(peers)}};
    }
    static EngineEvent transfer(TransferSnapshot snapshot) {
        return sharedTransfer(std::make_shared<const TransferSnapshot>(std::move(snapshot)));
    }
    static EngineEvent sharedTransfer(std::shared_ptr<const TransferSnapshot> snapshot) {
        return {Transfer{std::move(snapshot)}};
    }
    static EngineEvent transferRemoved(Uuid id) { return {TransferRemoved{id}}; }
    static EngineEvent status(EngineStatus status) { return {Status{std::move(status)}}; }
    static EngineEvent requestExpired(Uuid requestID) { return {RequestExpired{requestID}}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    // The payload of that case, or null for another case.
    const std::vector<Peer>* peerList() const {
        auto* value = std::get_if<Peers>(&payload);
        return value ? value->peers.get() : nullptr;
    }
    const TransferSnapshot* transferSnapshot() const {
        auto* value = std::get_if<Transfer>(&payload);
        return value ? value->snapshot.get() : nullptr;
    }
    // The same snapshot, to keep without a copy.
    std::shared_ptr<const TransferSnapshot> sharedTransferSnapshot() const {
        auto* value = std::get_if<Transfer>(&payload);
        return value ? value->snapshot : nullptr;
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

    // Each peer list is whole, so a newer one makes an undelivered older one worthless.
    static bool supersedes(const EngineEvent& buffered, const EngineEvent& incoming) {
        return buffered.kind() == Kind::peers && incoming.kind() == Kind::peers;
    }
};

using EngineEventHub = EventHub<EngineEvent>;

}  // namespace tidewick
