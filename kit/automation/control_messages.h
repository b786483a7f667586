#pragma once
// The messages of the local control channel between the command-line tool and the running
// application: one JSON object per line each way (sorted keys, "/" not escaped), the tool's exit
// codes, the line codec and the buffer that cuts a byte stream into lines, and the outcome of a
// finished transfer as an exit code and a one-line text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {

struct ControlRequest {
    enum class Command { send, devices, ping };

    Command command = Command::ping;
    std::optional<std::string> device{};  // as the user named it
    std::vector<std::string> paths;     // absolute file paths
    std::optional<std::string> text{};    // sent instead of files
    bool wait = false;                  // wait for the transfer to end
    std::optional<double> acceptTimeout{};  // seconds the receiver has to accept

    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

std::string_view rawValue(ControlRequest::Command command);
template <>
std::optional<ControlRequest::Command> fromRaw<ControlRequest::Command>(std::string_view text);
void to_json(Json& json, const ControlRequest& request);
void from_json(const Json& json, ControlRequest& request);

struct ControlDevice {
    std::string alias;
    std::optional<std::string> model{};
    std::string host;
    std::string fingerprint;
    bool trusted = false;

    friend bool operator==(const ControlDevice&, const ControlDevice&) = default;
};

void to_json(Json& json, const ControlDevice& device);
void from_json(const Json& json, ControlDevice& device);

// The process exit codes of the command-line tool.
enum class CLIExitCode : std::int32_t {
    success = 0,
    failed = 1,
    usage = 2,
    deviceNotFound = 3,
    declined = 4,
    timedOut = 5,
    cancelled = 6,
    unavailable = 7,
    noSpace = 8,  // the device lacked free space for longer than --timeout
};

constexpr std::int32_t rawValue(CLIExitCode code) { return static_cast<std::int32_t>(code); }
std::optional<CLIExitCode> exitCodeFromRaw(std::int32_t value);
template <>
std::span<const CLIExitCode> allCases<CLIExitCode>();

struct ControlEvent {
    enum class Kind { status, progress, devices, pong, finished, error };

    Kind kind = Kind::status;
    std::optional<std::string> message{};  // for the user
    std::optional<double> fraction{};      // progress from 0 to 1
    std::optional<std::int32_t> exitCode{};  // the tool's exit status
    std::optional<std::vector<ControlDevice>> devices{};

    // The last event of an answer: devices, pong, finished and error.
    bool isFinal() const;

    static ControlEvent error(std::string message, CLIExitCode code);

    friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};

std::string_view rawValue(ControlEvent::Kind kind);
template <>
std::optional<ControlEvent::Kind> fromRaw<ControlEvent::Kind>(std::string_view text);
void to_json(Json& json, const ControlEvent& event);
void from_json(const Json& json, ControlEvent& event);

struct ControlLine {
    // The longest unterminated line a reader keeps.
    static constexpr std::size_t maxLineBytes = 4'194'304;

    // The value as one JSON object with sorted keys and "/" unescaped, then a line feed.
    template <typename T>
    static Bytes encode(const T& value) {
        Json json = value;
        return encodeJson(json);
    }
    static Bytes encodeJson(const Json& json);

    // One line without its line feed; JsonError when it is not a valid T.
    template <typename T>
    static T decode(std::span<const std::uint8_t> line) {
        return decodeJson<T>(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
    }
};

// Cuts a byte stream into lines at line feeds. Carriage returns are kept.
class LineBuffer {
public:
    class Overflow : public Error {
    public:
        enum class Kind { lineTooLong };
        Overflow() : Error("The line is too long.") {}
        Kind kind() const { return Kind::lineTooLong; }
    };

    // The complete lines the bytes finish, in order. Throws Overflow when more than
    // ControlLine::maxLineBytes stay unterminated; the lines of this call are then dropped.
    std::vector<Bytes> append(std::span<const std::uint8_t> data);

    const Bytes& pending() const { return pending_; }

private:
    Bytes pending_;
};

// How a transfer ended, for the command line and the automation actions.
struct TransferOutcome {
    struct Sent {
        std::int64_t files = 0;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    struct Partial {
        std::int64_t sent = 0;
        std::int64_t failed = 0;
        friend bool operator==(const Partial&, const Partial&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Declined {
        friend bool operator==(const Declined&, const Declined&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    std::variant<Sent, Partial, Failed, Declined, Cancelled> value;

    // nullopt while the transfer still runs.
    static std::optional<TransferOutcome> fromSnapshot(const TransferSnapshot& snapshot);

    CLIExitCode exitCode() const;
    bool isSuccess() const;
    std::string message(std::string_view name, bool isText) const;

    friend bool operator==(const TransferOutcome&, const TransferOutcome&) = default;
};

}  // namespace tidewick
