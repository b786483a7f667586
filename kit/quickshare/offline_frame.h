#pragma once
// The connection-level messages of Quick Share: connection request and response, payload
// transfers, keep-alives and the disconnection, with their exact wire bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

struct QSConnectionRequest {
    std::string endpointID;
    std::string endpointName;
    Bytes endpointInfo;
    std::vector<std::int64_t> mediums;
    bool operator==(const QSConnectionRequest&) const = default;
};

enum class QSPayloadType { unknown = 0, bytes = 1, file = 2, stream = 3 };
enum class QSPayloadControlEvent { unknown = 0, payloadError = 1, payloadCanceled = 2, payloadReceivedAck = 3 };

struct QSPayloadHeader {
    std::int64_t id = 0;
    QSPayloadType type = QSPayloadType::unknown;
    std::int64_t totalSize = 0;
    bool isSensitive = false;
    std::optional<std::string> fileName;
    std::optional<std::int64_t> lastModifiedMillis;
    bool operator==(const QSPayloadHeader&) const = default;
};

struct QSPayloadChunk {
    // The sessions send 1 on the final, empty chunk of a payload.
    static constexpr std::int32_t lastChunkFlag = 1;
    std::int32_t flags = 0;
    std::int64_t offset = 0;
    Bytes body;
    bool operator==(const QSPayloadChunk&) const = default;
};

struct QSPayloadTransfer {
    enum class PacketType { unknown = 0, data = 1, control = 2, payloadAck = 3 };
    PacketType packetType = PacketType::unknown;
    QSPayloadHeader header;
    std::optional<QSPayloadChunk> chunk;
    std::optional<QSPayloadControlEvent> controlEvent;
    bool operator==(const QSPayloadTransfer&) const = default;
};

struct QSOfflineFrame {
    struct ConnectionResponse {
        bool accepted = false;
        bool operator==(const ConnectionResponse&) const = default;
    };
    struct KeepAlive {
        bool ack = false;
        bool operator==(const KeepAlive&) const = default;
    };
    struct Unhandled {
        std::int64_t type = 0;
        bool operator==(const Unhandled&) const = default;
    };
    struct Disconnection {
        bool operator==(const Disconnection&) const = default;
    };
    using Value = std::variant<QSConnectionRequest, ConnectionResponse, QSPayloadTransfer, KeepAlive,
                               Unhandled, Disconnection>;

    Value value;

    // The operating-system type written in every connection response.
    static constexpr std::uint64_t osType = 4;

    // Reads one offline frame; throws QSProtoError.
    static QSOfflineFrame fromData(ByteView data);
    Bytes serialized() const;

    bool operator==(const QSOfflineFrame&) const = default;
};

}  // namespace tidewick
