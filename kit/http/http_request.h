#pragma once
// HTTP/1.1 request heads and the incremental request parser of one connection.
//
// The parser is sans-I/O: the connection owner appends the bytes it receives and pulls events
// (head, body pieces, end) until the parser needs more. Body bytes leave in the pieces in which
// they were appended: a piece that is handed out whole is moved, never copied, and no body
// byte is copied more than once on its way through.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/encoding.h"
#include "kit/common/error.h"

namespace tidewick {

enum class HTTPErrorKind { malformedRequest, headTooLarge, bodyTooLarge, connectionClosed };

// The message layer's error. It has no user text: the server answers 431 or 400 with an empty
// body, the client reports its own error. what() names the case for logs and tests.
class HTTPError : public KindError<HTTPErrorKind> {
public:
    explicit HTTPError(HTTPErrorKind kind);
    friend bool operator==(const HTTPError& a, const HTTPError& b) { return a.kind() == b.kind(); }
};

struct HTTPHeader {
    std::string name{};
    std::string value{};
    friend bool operator==(const HTTPHeader&, const HTTPHeader&) = default;
};
using HTTPHeaders = std::vector<HTTPHeader>;

struct HTTPRequestHead {
    std::string method{};   // upper case
    std::string target{};   // as received: path and optional query, not decoded
    std::string version{};  // as received, e.g. "HTTP/1.1"
    HTTPHeaders headers{};  // arrival order, duplicates kept, names as received

    HTTPRequestHead() = default;
    // Upper-cases the method; keeps the rest unchanged.
    HTTPRequestHead(std::string method, std::string target, std::string version,
                    HTTPHeaders headers);

    // The target up to "?", percent-decoded (the raw text when decoding fails; "+" stays).
    std::string path() const;
    // Query items: "+" is a space, then percent-decoded; empty keys skipped; last wins.
    std::map<std::string, std::string> query() const;
    // The first header with this name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    // "Content-Length" as decimal digits; absent when missing or not such a number.
    std::optional<std::int64_t> contentLength() const;
    // The codings of every "Transfer-Encoding" line, read as one comma list, are exactly
    // "chunked" (any other list is refused by the parser).
    bool isChunked() const;
    bool keepAlive() const;
    // An HTTP/1.1 request with "Expect: 100-continue": the client waits for an interim
    // "100 Continue" before it sends the body.
    bool expectsContinue() const;

    friend bool operator==(const HTTPRequestHead&, const HTTPRequestHead&) = default;
};

class HTTPRequestParser {
public:
    struct Event {
        enum class Kind { head, body, end };
        Kind kind = Kind::end;
        HTTPRequestHead head{};  // for head
        Bytes body{};            // for body: never empty

        static Event makeHead(HTTPRequestHead head) { return {Kind::head, std::move(head), {}}; }
        static Event makeBody(Bytes body) { return {Kind::body, {}, std::move(body)}; }
        static Event makeEnd() { return {Kind::end, {}, {}}; }
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The longest head, and the longest trailer section of a chunked body.
    static constexpr std::size_t maxHeadSize = 32768;
    // The longest chunk-size line that may stay unterminated.
    static constexpr std::size_t maxChunkLine = 1024;

    // Adds received bytes; the buffer is kept as it is, not copied.
    void append(Bytes bytes);
    void append(ByteView bytes) { append(Bytes(bytes.begin(), bytes.end())); }

    // The next event, or nullopt when more bytes are needed. Throws HTTPError; after a failure
    // the owner feeds the parser nothing more.
    std::optional<Event> nextEvent();

    // Bytes received and not yet consumed.
    std::size_t bufferedCount() const { return carry_.size() + buffered_; }
    // In a body of known length, the bytes of it not received yet; nullopt elsewhere (a head,
    // a chunked body), where how much belongs to the request is not known in advance.
    std::optional<std::int64_t> fixedBodyBytesToCome() const {
        if (state_ != State::fixedBody)
            return std::nullopt;
        return std::max<std::int64_t>(remaining_ - static_cast<std::int64_t>(buffered_), 0);
    }
    // Between requests (or before the first one), whatever is buffered.
    bool isIdle() const { return state_ == State::head; }

private:
    enum class State { head, fixedBody, chunkSize, chunkData, chunkDataEnd, trailers };
    enum class Scan { found, needMore, tooLong };

    Scan takeUntil(std::string_view pattern, std::size_t pendingLimit, std::string& line);
    void consume(std::size_t count);
    void refuseBareLineEnds();
    Bytes takeBody(std::int64_t remaining);
    std::optional<Event> readHead();
    std::optional<Event> readChunkSize();

    // Appended pieces not yet consumed; `offset_` bytes of the front one are consumed.
    std::deque<Bytes> segments_{};
    std::size_t offset_ = 0;
    std::size_t buffered_ = 0;
    // The start of an unterminated line (or head) that spans appended pieces.
    Bytes carry_{};
    // How far the carried bytes were checked for bare line ends.
    std::size_t lineChecked_ = 0;
    State state_ = State::head;
    std::int64_t remaining_ = 0;
    std::size_t trailerBytes_ = 0;
};

}  // namespace tidewick
