#pragma once
// The client side of Object Push: a list of files pushed to one peer, one PUT per file, inside
// one OBEX connection. A state machine without I/O and without a clock: its owner hands it the
// bytes that arrive, the time and the link's events, and carries out the actions it returns.
// It sends no Target header (the peer's default service) and never pipelines requests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/timestamp.h"
#include "kit/foundations/file_io.h"
#include "kit/obex/obex_packet.h"

namespace tidewick {

struct OBEXPushItem {
    std::string name;                     // offered in the Name header, shortened if needed
    std::int64_t size = 0;                // exactly this many bytes are read and sent
    std::string mimeType;                 // the Type header
    std::optional<Timestamp> modified{};  // the Time header, when present

    friend bool operator==(const OBEXPushItem&, const OBEXPushItem&) = default;
};

// The source of one file's bytes.
class OBEXPushStream {
public:
    virtual ~OBEXPushStream() = default;
    // At most `upTo` bytes from the current position; fewer only at the end. May throw.
    virtual Bytes read(std::int64_t upTo) = 0;
    // Never fails.
    virtual void close() = 0;
};

class OBEXFileStream final : public OBEXPushStream {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit OBEXFileStream(const std::filesystem::path& path);

    // Empty at the end of the file; throws std::system_error on a read error.
    Bytes read(std::int64_t upTo) override;
    void close() override;

private:
    FileHandle handle_;
};

// The byte channel an OBEX client runs over (an RFCOMM channel, a socket).
class OBEXByteChannel {
public:
    virtual ~OBEXByteChannel() = default;
    // Sends the bytes to the peer, in call order.
    virtual void write(ByteView bytes) = 0;
    // Ends the link.
    virtual void close() = 0;
};

// The fate of one file.
struct OBEXFileOutcome {
    enum class Kind { pending, sent, rejected };
    Kind kind = Kind::pending;
    OBEXResponseCode code{0};  // the refusal of `rejected`

    static OBEXFileOutcome pending() { return {}; }
    static OBEXFileOutcome sent() { return {Kind::sent, OBEXResponseCode{0}}; }
    static OBEXFileOutcome rejected(OBEXResponseCode code) { return {Kind::rejected, code}; }

    friend bool operator==(const OBEXFileOutcome&, const OBEXFileOutcome&) = default;
};

// Carried as a value in the session's result, never thrown; the push transfer gives the user's
// text.
struct OBEXPushError {
    enum class Kind {
        connectRefused,  // code: the peer answered CONNECT with something other than success
        peerError,       // code: the peer refused a file with a code that ends the push
        readFailed,      // itemName: opening or reading a file failed or fell short
        notAnswered,     // a deadline passed before the peer accepted any body bytes
        timedOut,        // a deadline passed while connecting or after the peer accepted
        connectionLost,  // the link closed while the push was under way
        notEnoughSpace,  // the peer has no room for a file
        protocolError,   // bytes that are not OBEX, or an answer that does not fit the request
    };
    Kind kind = Kind::protocolError;
    OBEXResponseCode code{0};
    std::string itemName{};

    static OBEXPushError connectRefused(OBEXResponseCode code) { return {Kind::connectRefused, code, {}}; }
    static OBEXPushError peerError(OBEXResponseCode code) { return {Kind::peerError, code, {}}; }
    static OBEXPushError readFailed(std::string name) {
        return {Kind::readFailed, OBEXResponseCode{0}, std::move(name)};
    }
    static OBEXPushError of(Kind kind) { return {kind, OBEXResponseCode{0}, {}}; }

    friend bool operator==(const OBEXPushError&, const OBEXPushError&) = default;
};

struct OBEXPushResult {
    enum class Kind { completed, declined, cancelled, failed };
    Kind kind = Kind::completed;
    OBEXPushError error{};  // the failure of `failed`

    static OBEXPushResult completed() { return {}; }
    static OBEXPushResult declined() { return {Kind::declined, {}}; }
    static OBEXPushResult cancelled() { return {Kind::cancelled, {}}; }
    static OBEXPushResult failed(OBEXPushError error) { return {Kind::failed, std::move(error)}; }

    friend bool operator==(const OBEXPushResult&, const OBEXPushResult&) = default;
};

struct OBEXPushAction {
    enum class Kind {
        write,     // bytes: exactly one packet, to send in list order
        progress,  // the phase, the outcomes or the acknowledged count changed
        finish,    // result: the session is over; close the channel
    };
    Kind kind = Kind::progress;
    Bytes bytes{};
    OBEXPushResult result{};

    static OBEXPushAction write(Bytes bytes) { return {Kind::write, std::move(bytes), {}}; }
    static OBEXPushAction progress() { return {}; }
    static OBEXPushAction finish(OBEXPushResult result) { return {Kind::finish, {}, std::move(result)}; }

    friend bool operator==(const OBEXPushAction&, const OBEXPushAction&) = default;
};

class OBEXPushSession {
public:
    struct Phase {
        enum class Kind {
            idle,                // created, not started
            connecting,          // CONNECT out
            awaitingAcceptance,  // a PUT of `index` out, no body bytes accepted in this connection
            sending,             // a PUT of `index` out, body bytes accepted before
            aborting,            // ABORT out
            disconnecting,       // DISCONNECT out
            finished,            // over with `result`
        };
        Kind kind = Kind::idle;
        std::int64_t index = 0;
        OBEXPushResult result{};

        static Phase idle() { return {}; }
        static Phase connecting() { return {Kind::connecting, 0, {}}; }
        static Phase awaitingAcceptance(std::int64_t index) { return {Kind::awaitingAcceptance, index, {}}; }
        static Phase sending(std::int64_t index) { return {Kind::sending, index, {}}; }
        static Phase aborting() { return {Kind::aborting, 0, {}}; }
        static Phase disconnecting() { return {Kind::disconnecting, 0, {}}; }
        static Phase finished(OBEXPushResult result) { return {Kind::finished, 0, std::move(result)}; }

        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Durations in seconds.
    struct Timeouts {
        double connect = 20;      // the answer to CONNECT
        double acceptance = 180;  // a file's first PUT and its body until the peer takes bytes
        double response = 30;     // each body packet once the peer has taken bytes of the file
        double abort = 1;         // the answer to ABORT
        double disconnect = 3;    // the answer to DISCONNECT

        friend bool operator==(const Timeouts&, const Timeouts&) = default;
    };

    using OpenStream = std::function<std::shared_ptr<OBEXPushStream>(std::int64_t index)>;
    using Actions = std::vector<OBEXPushAction>;

    // The maximum packet length this side proposes.
    static constexpr std::uint16_t defaultMaxPacketLength = 0x7FFF;

    // `maxPacketLength` is raised to 255 when smaller. `openStream` may throw.
    OBEXPushSession(std::vector<OBEXPushItem> items, std::uint16_t maxPacketLength,
                    Timeouts timeouts, OpenStream openStream);
    ~OBEXPushSession();
    OBEXPushSession(const OBEXPushSession&) = delete;
    OBEXPushSession& operator=(const OBEXPushSession&) = delete;

    // Once, when the channel is open.
    Actions start(Timestamp now);
    // Every chunk that arrives on the channel, in order.
    Actions receive(ByteView bytes, Timestamp now);
    // The channel closed or failed by itself.
    Actions channelClosed();
    Actions cancel(Timestamp now);
    // Regularly, so that deadlines fire.
    Actions tick(Timestamp now);

    const std::vector<OBEXPushItem>& items() const { return items_; }
    const Phase& phase() const { return phase_; }
    const std::vector<OBEXFileOutcome>& outcomes() const { return outcomes_; }
    std::int64_t acknowledgedBytes() const { return acknowledgedBytes_; }
    // The largest packet sent: 255 until CONNECT succeeds, then the negotiated value.
    std::int64_t maxPacketLength() const { return maxPacketLength_; }
    std::optional<std::uint32_t> connectionID() const { return connectionID_; }

    std::optional<std::int64_t> currentIndex() const;
    std::int64_t totalBytes() const;
    std::optional<Timestamp> deadline() const;
    bool isFinished() const { return phase_.kind == Phase::Kind::finished; }

private:
    Actions handleResponse(const OBEXResponse& response, Timestamp now);
    Actions startFile(std::int64_t index, Timestamp now);
    Actions sendNextBodyPacket(std::int64_t index, Timestamp now);
    Actions handlePutResponse(OBEXResponseCode code, std::int64_t index, Timestamp now);
    Actions beginAbort(OBEXPushResult result, Timestamp now);
    Actions beginDisconnect(OBEXPushResult result, Timestamp now);
    // Sends `opcode` and waits up to `timeout` for its answer, with `result` to report then.
    Actions beginEnding(Phase phase, OBEXOpcode opcode, double timeout, OBEXPushResult result, Timestamp now);
    Actions finish(OBEXPushResult result);
    // The channel closed or the deadline passed: an abort or a disconnect under way ends with the
    // result it holds, any other phase fails with `error`.
    Actions endInterrupted(OBEXPushError::Kind error);
    std::string fittedName(const OBEXPushItem& item) const;
    std::vector<OBEXHeader> baseHeaders() const;
    void closeStream();

    std::vector<OBEXPushItem> items_;
    Phase phase_{};
    std::vector<OBEXFileOutcome> outcomes_;
    std::int64_t acknowledgedBytes_ = 0;
    std::int64_t maxPacketLength_ = OBEXConnectFields::minimumPacketLength;
    std::optional<std::uint32_t> connectionID_{};
    std::uint16_t proposedMaxPacketLength_;
    Timeouts timeouts_;
    OpenStream openStream_;
    OBEXPacketReader reader_{0xFFFF};
    std::optional<Timestamp> pendingDeadline_{};
    std::shared_ptr<OBEXPushStream> stream_{};
    std::int64_t queuedInFile_ = 0;
    std::int64_t unacknowledged_ = 0;
    bool finalSent_ = false;
    bool receiverAccepted_ = false;
    bool fileAccepted_ = false;
    OBEXPushResult pendingResult_ = OBEXPushResult::completed();
};

}  // namespace tidewick
