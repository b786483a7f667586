/*
 * Turns control requests, devices and events into JSON and back, cuts received bytes into lines,
 * and reduces an ended transfer to an exit code and a sentence. A value to send goes through its
 * to_json and then encodeJson, which adds the line feed; on the other side LineBuffer takes that
 * feed off again before the line is parsed and handed to from_json. The name tables serve both
 * directions, so the text written for an enumerator is also the text that is matched when reading.
 */
#include "kit/automation/control_messages.h"

#include <algorithm>
#include <array>

namespace tidewick {

namespace {

// The row count is part of the type: a new command needs its row here and a higher count.
constexpr RawTable<ControlRequest::Command, 3> kCommands{{
    {ControlRequest::Command::send, "send"},
    {ControlRequest::Command::devices, "devices"},
    {ControlRequest::Command::ping, "ping"},
}};

constexpr RawTable<ControlEvent::Kind, 6> kEventKinds{{
    {ControlEvent::Kind::status, "status"},
    {ControlEvent::Kind::progress, "progress"},
    {ControlEvent::Kind::devices, "devices"},
    {ControlEvent::Kind::pong, "pong"},
    {ControlEvent::Kind::finished, "finished"},
    {ControlEvent::Kind::error, "error"},
}};

// In ascending order, 0 to 8 with no gap, which is the range exitCodeFromRaw accepts.
constexpr std::array<CLIExitCode, 9> kExitCodes{
    CLIExitCode::success,        CLIExitCode::failed,      CLIExitCode::usage,
    CLIExitCode::deviceNotFound, CLIExitCode::declined,    CLIExitCode::timedOut,
    CLIExitCode::cancelled,      CLIExitCode::unavailable, CLIExitCode::noSpace,
};

}  // namespace

std::string_view rawValue(ControlRequest::Command command) {
    return raw_table::text(kCommands, command, "ping");
}

template <>
std::optional<ControlRequest::Command> fromRaw<ControlRequest::Command>(std::string_view text) {
    return raw_table::match(kCommands, text);
}

void to_json(Json& json, const ControlRequest& request) {
    json = Json::object();
    json["command"] = std::string(rawValue(request.command));
    putOptional(json, "device", request.device);
    // Written even when the list is empty, because from_json requires the key.
    json["paths"] = request.paths;
    putOptional(json, "text", request.text);
    json["wait"] = request.wait;
    putOptional(json, "acceptTimeout", request.acceptTimeout);
}

void from_json(const Json& json, ControlRequest& request) {
    request.command = rawFromJson<ControlRequest::Command>(
        required<Json>(json, "command"), "command");
    request.device = optional<std::string>(json, "device");
    request.paths = required<std::vector<std::string>>(json, "paths");
    request.text = optional<std::string>(json, "text");
    // Like the paths, this key must be present: a request that carries only a text still has to
    // state both.
    request.wait = required<bool>(json, "wait");
    request.acceptTimeout = optional<double>(json, "acceptTimeout");
}

void to_json(Json& json, const ControlDevice& device) {
    json = Json::object();
    json["alias"] = device.alias;
    putOptional(json, "model", device.model);
    json["host"] = device.host;
    json["fingerprint"] = device.fingerprint;
    json["trusted"] = device.trusted;
}

void from_json(const Json& json, ControlDevice& device) {
    device.alias = required<std::string>(json, "alias");
    device.model = optional<std::string>(json, "model");
    device.host = required<std::string>(json, "host");
    device.fingerprint = required<std::string>(json, "fingerprint");
    device.trusted = required<bool>(json, "trusted");
}

std::optional<CLIExitCode> exitCodeFromRaw(std::int32_t value) {
    // The range test is enough because the enumerators run without a gap: 8 gives noSpace, while
    // -1 and 9 give nullopt. A code added after noSpace must also move this bound, or it would be
    // refused.
    if (value < 0 || value > rawValue(CLIExitCode::noSpace))
        return std::nullopt;
    return static_cast<CLIExitCode>(value);
}

template <>
std::span<const CLIExitCode> allCases<CLIExitCode>() {
    return kExitCodes;
}

std::string_view rawValue(ControlEvent::Kind kind) {
    return raw_table::text(kEventKinds, kind, "status");
}

template <>
std::optional<ControlEvent::Kind> fromRaw<ControlEvent::Kind>(std::string_view text) {
    return raw_table::match(kEventKinds, text);
}

bool ControlEvent::isFinal() const {
    // Leaves status and progress as the kinds after which more events follow.
    return kind == Kind::devices || kind == Kind::pong || kind == Kind::finished ||
           kind == Kind::error;
}

ControlEvent ControlEvent::error(std::string message, CLIExitCode code) {
    ControlEvent event;
    event.kind = Kind::error;
    event.message = std::move(message);
    event.exitCode = rawValue(code);
    return event;
}

void to_json(Json& json, const ControlEvent& event) {
    json = Json::object();
    json["kind"] = std::string(rawValue(event.kind));
    putOptional(json, "message", event.message);
    putOptional(json, "fraction", event.fraction);
    putOptional(json, "exitCode", event.exitCode);
    // An empty list is still written, as [], so a reader can tell "no devices" from an event that
    // carries no list.
    if (event.devices) {
        Json devices = Json::array();
        for (const auto& device : *event.devices)
            devices.push_back(device);
        json["devices"] = std::move(devices);
    }
}

void from_json(const Json& json, ControlEvent& event) {
    event.kind = rawFromJson<ControlEvent::Kind>(required<Json>(json, "kind"), "event kind");
    event.message = optional<std::string>(json, "message");
    event.fraction = optional<double>(json, "fraction");
    // Taken as a plain number without a range check; exitCodeFromRaw is what maps it to a known
    // code.
    event.exitCode = optional<std::int32_t>(json, "exitCode");
    event.devices = optional<std::vector<ControlDevice>>(json, "devices");
}

Bytes ControlLine::encodeJson(const Json& json) {
    // The writer escapes control characters, so the line never holds a raw line feed.
    auto bytes = toBytes(writeJson(json, JsonStyle::sorted));
    bytes.push_back('\n');
    return bytes;
}

// With "ab" pending, the bytes "c", feed, "de" give the line "abc" and leave "de" pending. Two
// feeds in a row give an empty line.
std::vector<Bytes> LineBuffer::append(std::span<const std::uint8_t> data) {
    // What was pending holds no line feed: only the new bytes are searched.
    const auto searched = pending_.size();
    pending_.insert(pending_.end(), data.begin(), data.end());
    std::vector<Bytes> lines;
    // Taken after the insert, which may move the storage and invalidate earlier iterators.
    auto start = pending_.begin();
    for (auto feed = std::find(start + static_cast<std::ptrdiff_t>(searched), pending_.end(), '\n');
         feed != pending_.end(); feed = std::find(start, pending_.end(), '\n')) {
        lines.emplace_back(start, feed);
        start = feed + 1;
    }
    // One erase after the loop moves the unfinished rest to the front once, not once for each
    // line. With no feed found, start is still the beginning and nothing is erased.
    pending_.erase(pending_.begin(), start);
    // Measured on the rest only: exactly maxLineBytes may stay pending, one byte more throws. The
    // pending bytes are kept when it throws, so a caller should give up the stream.
    if (pending_.size() > ControlLine::maxLineBytes)
        throw Overflow();
    return lines;
}

std::optional<TransferOutcome> TransferOutcome::fromSnapshot(const TransferSnapshot& snapshot) {
    using Kind = TransferState::Kind;
    const auto count = [](const auto& files) { return static_cast<std::int64_t>(files.size()); };
    // Has no default, so that a compiler can warn when a new state kind is not handled; the return
    // after the switch covers values outside the enumeration.
    switch (snapshot.state.kind) {
    case Kind::waitingForAcceptance:
    case Kind::transferring:
        return std::nullopt;
    case Kind::finished:
        return TransferOutcome{Sent{count(snapshot.completedFiles())}};
    case Kind::finishedWithErrors:
        return TransferOutcome{Partial{count(snapshot.completedFiles()), count(snapshot.failedFiles())}};
    case Kind::declined:
        return TransferOutcome{Declined{}};
    case Kind::cancelled:
        return TransferOutcome{Cancelled{}};
    case Kind::failed:
        return TransferOutcome{Failed{snapshot.state.reason}};
    }
    return std::nullopt;
}

CLIExitCode TransferOutcome::exitCode() const {
    if (std::holds_alternative<Sent>(value))
        return CLIExitCode::success;
    if (std::holds_alternative<Declined>(value))
        return CLIExitCode::declined;
    if (std::holds_alternative<Cancelled>(value))
        return CLIExitCode::cancelled;
    // Partial ends here together with Failed: 3 files sent out of 5 still counts as a failure.
    return CLIExitCode::failed;
}

bool TransferOutcome::isSuccess() const {
    return std::holds_alternative<Sent>(value);
}

// isText changes only the wording for Sent. Partial{3, 2} gives "Sent 3 of 5 files to ...; 2
// failed.", and the last return is reached only for Cancelled.
std::string TransferOutcome::message(std::string_view name, bool isText) const {
    const std::string who(name);
    if (const auto* sent = std::get_if<Sent>(&value)) {
        if (isText)
            return "Sent the text to " + who + ".";
        if (sent->files == 1)
            return "Sent 1 file to " + who + ".";
        return "Sent " + std::to_string(sent->files) + " files to " + who + ".";
    }
    if (const auto* partial = std::get_if<Partial>(&value)) {
        // Counts come from one snapshot's file list, so the sum cannot overflow.
        return "Sent " + std::to_string(partial->sent) + " of " +
               std::to_string(partial->sent + partial->failed) + " files to " + who + "; " +
               std::to_string(partial->failed) + " failed.";
    }
    if (const auto* failed = std::get_if<Failed>(&value))
        return "Couldn't send to " + who + ": " + failed->reason;
    if (std::holds_alternative<Declined>(value))
        return who + " declined.";
    return "The transfer to " + who + " was cancelled.";
}

}  // namespace tidewick
