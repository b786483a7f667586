#pragma once
// The local control channel: a Unix-domain stream socket through which the command-line tool
// drives the running application. Each connection carries one request line in and event lines
// out until a final event; only processes of the same user are admitted.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/automation/control_messages.h"
#include "kit/common/clock.h"
#include "kit/common/error.h"
#include "kit/common/runtime.h"

// Qt programs define `emit` as a macro; the member of that name must survive their includes.
#pragma push_macro("emit")
#undef emit

namespace tidewick {

class ControlSocketError : public Error {
public:
    enum class Kind { system, pathTooLong, inUse, closed };

    // "<call> failed: <the system's text for the error number>".
    static ControlSocketError system(std::string call, std::int32_t errorNumber);
    static ControlSocketError pathTooLong();
    static ControlSocketError inUse();
    static ControlSocketError closed();

    Kind kind() const { return kind_; }
    const std::string& call() const { return call_; }  // system only
    std::int32_t errorNumber() const { return errorNumber_; }  // system only

    friend bool operator==(const ControlSocketError& a, const ControlSocketError& b) {
        return a.kind_ == b.kind_ && a.call_ == b.call_ && a.errorNumber_ == b.errorNumber_;
    }

private:
    ControlSocketError(Kind kind, std::string message, std::string call = {}, std::int32_t errorNumber = 0)
        : Error(std::move(message)), kind_(kind), call_(std::move(call)), errorNumber_(errorNumber) {}
    Kind kind_;
    std::string call_;
    std::int32_t errorNumber_ = 0;
};

// The longest socket path both sides accept, in bytes.
inline constexpr std::size_t kControlSocketMaxPathBytes = 103;

// One accepted client. Answers are written while it is open; the server closes it when the
// request handler returns.
class ControlConnection {
public:
    using Socket = asio::local::stream_protocol::socket;

    ControlConnection(Socket socket, std::chrono::milliseconds writeTimeout);
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;
    ~ControlConnection();

    // Writes one event line. True when the whole line went out and the connection is still
    // open. Lines of concurrent calls never interleave. A tool that stops reading fails the
    // write once the write time-out has passed, so a handler never blocks for good.
    bool emit(const ControlEvent& event);
    // The same, for callers where `emit` is a macro (Qt).
    bool write(const ControlEvent& event) { return emit(event); }
    bool isOpen() const;

    // Shuts the socket down and releases it; a second call does nothing.
    void close();

private:
    bool writeAll(const Bytes& line);  // called with the lock held

    mutable std::mutex lock_;
    Socket socket_;
    std::chrono::milliseconds writeTimeout_;
    bool open_ = true;
    bool closed_ = false;
};

class ControlSocketServer {
public:
    // Called once per connection, in a task of its own, with the decoded request. It answers
    // with `emit`, the last event a final one, and returns; the server then closes the
    // connection. It must not keep the connection.
    using Handler = std::function<asio::awaitable<void>(ControlRequest, std::shared_ptr<ControlConnection>)>;

    struct Options {
        // A client must send within this time of each read, or it is dropped unanswered.
        Seconds readTimeout{10.0};
        // How long one event line may wait for a tool that does not read.
        std::chrono::milliseconds writeTimeout{10'000};
        std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();
    };

    static constexpr int backlog = 8;
    static constexpr std::size_t readChunkBytes = 65'536;
    static constexpr std::string_view badRequestMessage =
        "Tidewick didn't understand the request. Update the tidewick command.";

    // Touches nothing on disk. Connections and handlers run on `executor`.
    ControlSocketServer(std::filesystem::path path, Handler handler, Executor executor);
    ControlSocketServer(std::filesystem::path path, Handler handler, Executor executor, Options options);
    ControlSocketServer(const ControlSocketServer&) = delete;
    ControlSocketServer& operator=(const ControlSocketServer&) = delete;
    // Stops listening, as `stop()` does.
    ~ControlSocketServer();

    // Creates the folder (0700), replaces a stale socket file, binds (0600) and listens.
    // Does nothing when already listening. Throws ControlSocketError, or
    // std::filesystem::filesystem_error for the folder.
    void start();
    // Stops accepting and removes the socket file; connections being served go on.
    // Call it from a thread that is not one of the executor's.
    void stop();

    const std::filesystem::path& path() const { return path_; }
    bool isListening() const { return listener_ != nullptr; }

    // Whether a peer of this user id may talk to us: only the same real user.
    static bool admits(std::uint32_t peerUser);

private:
    struct Listener;
    struct Shared;

    std::filesystem::path path_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Listener> listener_;
};

// The tool's side: one connection, one request, then events until a final one. Blocking.
class ControlSocketClient {
public:
    // Connects; throws ControlSocketError.
    explicit ControlSocketClient(const std::filesystem::path& path);
    ControlSocketClient(const ControlSocketClient&) = delete;
    ControlSocketClient& operator=(const ControlSocketClient&) = delete;
    ~ControlSocketClient();

    // Writes one request line; a failed write throws ControlSocketError::closed().
    void send(const ControlRequest& request);
    // The next event, or nullopt at the end of the stream. Throws ControlSocketError
    // ("read"), LineBuffer::Overflow, or JsonError for a line that is not an event (the line
    // is consumed all the same).
    std::optional<ControlEvent> nextEvent();

private:
    asio::io_context context_;
    asio::local::stream_protocol::socket socket_;
    LineBuffer buffer_;
    std::vector<Bytes> pending_;
    std::size_t nextPending_ = 0;
};

}  // namespace tidewick

#pragma pop_macro("emit")
