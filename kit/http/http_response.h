#pragma once
// HTTP/1.1 responses: the value a request handler gives the server, and the client's reader of
// one response on a connection that carries exactly one request.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/common/bytes.h"
#include "kit/common/json.h"
#include "kit/http/http_request.h"

namespace tidewick {

struct HTTPResponse {
    struct DataBody {
        Bytes bytes{};
        friend bool operator==(const DataBody&, const DataBody&) = default;
    };
    // `length` bytes of the file from `offset`; the server streams them from disk.
    struct FileBody {
        std::filesystem::path file{};
        std::int64_t offset = 0;
        std::int64_t length = 0;
        friend bool operator==(const FileBody&, const FileBody&) = default;
    };
    struct EmptyBody {
        friend bool operator==(const EmptyBody&, const EmptyBody&) = default;
    };
    using Body = std::variant<EmptyBody, DataBody, FileBody>;

    int status = 200;
    HTTPHeaders headers{};
    Body body{};

    // With a message: a JSON body {"message": text} ("/" escaped, compact). Without: no headers,
    // no body.
    static HTTPResponse fromStatus(int status, std::optional<std::string> message = std::nullopt);
    // Any value with a JSON coding, written with sorted keys and "/" unescaped; a value that
    // fails to encode gives status 500 with no body.
    template <typename T>
    static HTTPResponse json(const T& value, int status = 200) {
        try {
            const Json encoded = value;
            return jsonText(writeJson(encoded, JsonStyle::sorted), status);
        } catch (...) {
            return HTTPResponse{500, {}, EmptyBody{}};
        }
    }

    std::int64_t bodyLength() const;
    Bytes bodyData() const;
    static std::string_view reasonPhrase(int status);
    // The status line and header lines; Content-Length and Connection are added when the
    // handler did not set them.
    Bytes serializedHead(bool keepAlive) const;

    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;

private:
    static HTTPResponse jsonText(const std::string& text, int status);
};

// Reads one response; the body is held whole in memory, at most `maxBody` bytes, unless it is
// streamed to a sink.
class HTTPResponseParser {
public:
    // Takes the body's bytes as they are read, in order, with the answer's status; the
    // response then comes with an empty body, and no size limit applies. May throw, which the
    // parser passes on.
    using BodySink = std::function<void(int status, ByteView bytes)>;

    struct Response {
        int status = 0;
        std::map<std::string, std::string> headers{};  // names lower-cased, last wins
        Bytes body{};
        friend bool operator==(const Response&, const Response&) = default;
    };

    static constexpr std::size_t maxBody = 33554432;
    static constexpr std::size_t maxHeadSize = 32768;

    // Adds bytes; gives the response once it is complete. Throws HTTPError.
    std::optional<Response> append(ByteView bytes);
    // The peer has closed: completes the response or throws HTTPError.
    std::optional<Response> finish();
    const std::optional<Response>& response() const { return response_; }
    // Streams the body to `sink` from now on; set before the first append.
    void streamBodyTo(BodySink sink) { sink_ = std::move(sink); }
    // True once a complete answer leaves the connection fit for another request: HTTP/1.1,
    // its end marked by a length (or a status without a body), nothing read past it, and no
    // "Connection: close".
    bool allowsReuse() const;

private:
    std::optional<Response> step(bool final);
    // After the head, with a sink: hands on what the buffer holds of the body and keeps only
    // what is not yet complete (part of a chunk-size line or of a chunk's CR LF).
    std::optional<Response> stream(bool final);
    enum class Chunked { complete, incomplete };
    Chunked decodeChunked(bool final);

    Bytes buffer_{};
    std::optional<int> status_{};
    std::map<std::string, std::string> headers_{};
    std::size_t bodyStart_ = 0;
    std::optional<Response> response_{};
    bool http11_ = false;
    bool ended_ = false;  // the answer ended where its head said, with nothing after it
    // Incremental chunked decoding: where the next size line starts, and what is decoded.
    std::size_t chunkCursor_ = 0;
    Bytes decoded_{};
    BodySink sink_{};
    std::int64_t streamed_ = 0;  // body bytes handed to the sink
    // A streamed chunked body: data bytes left in the current chunk, 0 while its closing CR LF
    // is due, -1 while a size line is.
    std::int64_t chunkLeft_ = -1;
};

}  // namespace tidewick
