/*
 * Builds the head of outgoing responses and parses incoming ones. append and finish both run step,
 * which reads the head once and then the body, by chunks, by length or up to the close of the
 * connection. Without a sink the body is gathered into the response; with one, stream passes the
 * bytes on as they come and removes them from the buffer. finish means that no more bytes will
 * come: it completes a body that ends with the connection and turns an unfinished one into an
 * error. A finished response is stored and returned again by later calls.
 */
#include "kit/http/http_response.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/text.h"
#include "kit/http/http_text.h"

namespace tidewick {
namespace {

// A CR, LF or NUL inside a header line would end the line early and let the rest of a value
// be read as further headers or as the body; they are dropped.
std::string headerSafe(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            result += c;
    }
    return result;
}

// The search begins at `from`, but the offset returned counts from the start of haystack, so
// callers use it on the buffer directly.
std::optional<std::size_t> findPattern(ByteView haystack, std::size_t from,
                                       std::string_view pattern) {
    // The first test keeps the subtraction in the second from wrapping.
    if (from > haystack.size() || haystack.size() - from < pattern.size())
        return std::nullopt;
    const void* at =
        memmem(haystack.data() + from, haystack.size() - from, pattern.data(), pattern.size());
    if (!at)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - haystack.data());
}

[[noreturn]] void malformedAnswer() {
    throw HTTPError(HTTPErrorKind::malformedRequest);
}

}  // namespace

HTTPResponse HTTPResponse::fromStatus(int status, std::optional<std::string> message) {
    if (!message)
        return HTTPResponse{status, {}, EmptyBody{}};
    Json object = Json::object();
    object["message"] = *message;
    Bytes body;
    // If the message cannot be written as JSON, the status is still answered, with a body of zero
    // bytes.
    try {
        body = toBytes(writeJson(object, JsonStyle::platformDefault));
    } catch (...) {
        body.clear();
    }
    return HTTPResponse{status, {{"Content-Type", "application/json"}}, DataBody{std::move(body)}};
}

HTTPResponse HTTPResponse::jsonText(const std::string& text, int status) {
    return HTTPResponse{status, {{"Content-Type", "application/json"}}, DataBody{toBytes(text)}};
}

// This is the value sent as Content-Length when the headers do not set one. A file body reports
// its stored length; the file is not opened here.
std::int64_t HTTPResponse::bodyLength() const {
    if (const auto* data = std::get_if<DataBody>(&body)) {
        return static_cast<std::int64_t>(data->bytes.size());
    }
    if (const auto* file = std::get_if<FileBody>(&body))
        return file->length;
    return 0;
}

// Only a body held in memory is returned. A file body gives empty bytes here even when bodyLength
// is above 0.
Bytes HTTPResponse::bodyData() const {
    if (const auto* data = std::get_if<DataBody>(&body))
        return data->bytes;
    return {};
}

std::string_view HTTPResponse::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // Other codes still get a phrase, so the status line keeps its usual shape.
        default:
            return "Status";
    }
}

Bytes HTTPResponse::serializedHead(bool keepAlive) const {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
    text += reasonPhrase(status);
    text += "\r\n";
    bool hasLength = false;
    bool hasConnection = false;
    for (const auto& header : headers) {
        const auto name = headerSafe(header.name);
        // The cleaned name is compared, since that is what gets sent: a name with a stray CR
        // inside still counts as the header it becomes, and no second one is added.
        hasLength = hasLength || http_text::equalsIgnoringCase(name, "Content-Length");
        hasConnection = hasConnection || http_text::equalsIgnoringCase(name, "Connection");
        text += name + ": " + headerSafe(header.value) + "\r\n";
    }
    // A length set by the caller stands; one is worked out only when there is none. Connection
    // below follows the same rule.
    if (!hasLength)
        text += "Content-Length: " + std::to_string(bodyLength()) + "\r\n";
    if (!hasConnection)
        text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    text += "\r\n";
    return toBytes(text);
}

std::optional<HTTPResponseParser::Response> HTTPResponseParser::append(ByteView bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return step(false);
}

std::optional<HTTPResponseParser::Response> HTTPResponseParser::finish() {
    return step(true);
}

std::optional<HTTPResponseParser::Response> HTTPResponseParser::step(bool final) {
    if (response_)
        return response_;
    // status_ is set once the head has been accepted, so later calls skip this block and go on
    // with the body.
    if (!status_) {
        const auto end = findPattern(buffer_, 0, "\r\n\r\n");
        if (!end) {
            // Without the end of the head, the call waits for more bytes unless none will come or
            // the limit is passed.
            if (final || buffer_.size() > maxHeadSize)
                malformedAnswer();
            return std::nullopt;
        }
        const std::string text =
            sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(buffer_.data()), *end));
        const auto lines = http_text::splitLines(text);

        std::vector<std::string_view> pieces;
        std::string_view statusLine = lines[0];
        // Runs of spaces count as one, and the loop stops after two pieces, so the reason phrase
        // is not looked at: "HTTP/1.1  404 Not Found" gives "HTTP/1.1" and "404".
        while (!statusLine.empty() && pieces.size() < 2) {
            const auto space = statusLine.find(' ');
            auto piece = statusLine.substr(0, space);
            if (!piece.empty())
                pieces.push_back(piece);
            if (space == std::string_view::npos)
                break;
            statusLine.remove_prefix(space + 1);
        }
        // The status is exactly three digits.
        if (pieces.size() < 2 || !pieces[0].starts_with("HTTP/") || pieces[1].size() != 3 ||
            !std::all_of(pieces[1].begin(), pieces[1].end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            malformedAnswer();
        // Three digits were checked above, so the conversion can neither fail nor overflow.
        const int code = std::stoi(std::string(pieces[1]));

        std::map<std::string, std::string> headers;
        std::optional<std::string> length;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string_view::npos)
                continue;
            // Names are stored in lower case, and the lookups further down rely on that.
            auto name = http_text::lowered(ascii::trimSpacesAndTabs(lines[i].substr(0, colon)));
            auto value = http_text::trimmed(lines[i].substr(colon + 1));
            // Lengths that disagree leave the body's end open to two readings.
            if (name == "content-length") {
                // The values are compared as text, so "5" and "05" already disagree.
                if (length && *length != value)
                    malformedAnswer();
                length = value;
            }
            headers.insert_or_assign(std::move(name), std::move(value));
        }
        // A length next to a transfer coding would also give the body two possible ends.
        if (length && headers.contains("transfer-encoding"))
            malformedAnswer();
        // The members are set only after every check on the head has passed.
        status_ = code;
        http11_ = pieces[0] == "HTTP/1.1";
        headers_ = std::move(headers);
        // Counted in the raw buffer, not in `text`, whose length sanitizing may have changed. With
        // the blank line found at 40, the body starts at 44.
        bodyStart_ = *end + 4;
    }
    // Streaming branches off before the maxBody test, which is for bodies held in memory.
    if (sink_)
        return stream(final);

    // These are raw bytes, so the size lines of a chunked body count towards the limit too.
    const std::size_t available = buffer_.size() - bodyStart_;
    if (available > maxBody)
        throw HTTPError(HTTPErrorKind::bodyTooLarge);
    const auto bodyBegin = buffer_.begin() + static_cast<std::ptrdiff_t>(bodyStart_);

    Bytes body;
    const int status = *status_;
    if (status == 204 || status == 304 || (status >= 100 && status <= 199)) {
        // No body, whatever follows.
        ended_ = available == 0;
    } else if (auto coding = headers_.find("transfer-encoding");
               coding != headers_.end() &&
               http_text::lowered(coding->second).find("chunked") != std::string::npos) {
        if (decodeChunked(final) == Chunked::incomplete)
            return std::nullopt;
        body = std::move(decoded_);
    } else if (auto length = headers_.find("content-length");
               length != headers_.end() && parseInt64(length->second).value_or(-1) >= 0) {
        // The branch condition has already shown that the value parses and is not negative.
        const auto expected = static_cast<std::size_t>(*parseInt64(length->second));
        if (available < expected) {
            if (final)
                throw HTTPError(HTTPErrorKind::connectionClosed);
            return std::nullopt;
        }
        body.assign(bodyBegin, bodyBegin + static_cast<std::ptrdiff_t>(expected));
        // With a length of 5 and 7 bytes available, the body gets 5 and the 2 extra bytes make
        // ended_ false, which rules out reuse.
        ended_ = available == expected;
    } else {
        // With neither a coding nor a usable length, only the close of the connection marks the
        // end, so the body waits for finish.
        if (!final)
            return std::nullopt;
        body.assign(bodyBegin, buffer_.end());
    }
    // headers_ is copied, not moved, because allowsReuse still reads it afterwards.
    response_ = Response{status, headers_, std::move(body)};
    return response_;
}

bool HTTPResponseParser::allowsReuse() const {
    // Reuse needs a finished HTTP/1.1 response whose last byte was also the last one received. A
    // Connection header can then still rule it out.
    if (!response_ || !http11_ || !ended_)
        return false;
    auto connection = headers_.find("connection");
    return connection == headers_.end() ||
           http_text::lowered(connection->second).find("close") == std::string::npos;
}

// Passes on what the buffer holds and keeps only what cannot be used yet, such as half a size
// line. For chunked bodies chunkLeft_ remembers the position between calls: negative means a size
// line is due, above 0 is the data still to come, and 0 means the CR LF after the data is due.
std::optional<HTTPResponseParser::Response> HTTPResponseParser::stream(bool final) {
    const int status = *status_;
    std::size_t at = bodyStart_;
    // Moves `at` forward along with the bytes passed on. A count of 0 returns early, so the sink
    // is not called with an empty view.
    auto handOn = [&](std::size_t count) {
        if (count == 0)
            return;
        sink_(status, ByteView(buffer_).subspan(at, count));
        streamed_ += static_cast<std::int64_t>(count);
        at += count;
    };
    bool complete = false;
    if (status == 204 || status == 304 || (status >= 100 && status <= 199)) {
        complete = true;
    } else if (auto coding = headers_.find("transfer-encoding");
               coding != headers_.end() &&
               http_text::lowered(coding->second).find("chunked") != std::string::npos) {
        while (!complete) {
            if (chunkLeft_ < 0) {
                const auto lineEnd = findPattern(buffer_, at, "\r\n");
                if (!lineEnd) {
                    if (buffer_.size() - at > maxHeadSize)
                        malformedAnswer();
                    break;
                }
                const auto size = http_text::chunkSize(std::string_view(
                    reinterpret_cast<const char*>(buffer_.data() + at), *lineEnd - at));
                if (!size)
                    malformedAnswer();
                at = *lineEnd + 2;
                // Trailers after the last chunk are not read.
                complete = *size == 0;
                // For the last chunk this stores 0, but `complete` ends the loop before that could
                // be taken for a CR LF that is due.
                chunkLeft_ = *size;
            } else if (chunkLeft_ > 0) {
                // With 10 bytes left in the chunk and 4 in the buffer, 4 are passed on, chunkLeft_
                // becomes 6 and the loop stops until more arrive.
                const auto count = std::min<std::size_t>(static_cast<std::size_t>(chunkLeft_),
                                                         buffer_.size() - at);
                handOn(count);
                chunkLeft_ -= static_cast<std::int64_t>(count);
                if (chunkLeft_ > 0)
                    break;
            } else {
                // Both bytes must be there before either is checked; a lone CR stays in the buffer
                // for the next call.
                if (buffer_.size() - at < 2)
                    break;
                if (buffer_[at] != '\r' || buffer_[at + 1] != '\n')
                    malformedAnswer();
                at += 2;
                chunkLeft_ = -1;
            }
        }
    } else if (auto length = headers_.find("content-length");
               length != headers_.end() && parseInt64(length->second).value_or(-1) >= 0) {
        const auto expected = *parseInt64(length->second);
        // streamed_ includes earlier calls, so bytes past the length do not reach the sink: with
        // 10 expected, 7 streamed and 5 in the buffer, 3 are passed on.
        handOn(static_cast<std::size_t>(std::min<std::int64_t>(
            expected - streamed_, static_cast<std::int64_t>(buffer_.size() - at))));
        complete = streamed_ == expected;
    } else {
        handOn(buffer_.size() - at);
        complete = final;
    }
    // Removes exactly what was read. The unread rest moves down to bodyStart_, where the next call
    // begins.
    buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(bodyStart_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    if (complete) {
        // The body stays empty here because its bytes have already gone to the sink.
        response_ = Response{status, headers_, {}};
        return response_;
    }
    if (final)
        throw HTTPError(HTTPErrorKind::connectionClosed);
    return std::nullopt;
}

// Decodes as far as the buffer allows and remembers where it stopped, which gives the same
// result as decoding again from the start on every call.
HTTPResponseParser::Chunked HTTPResponseParser::decodeChunked(bool final) {
    const ByteView all(buffer_);
    while (true) {
        // chunkCursor_ counts from bodyStart_ and moves only past whole chunks, so a chunk that is
        // still incomplete is read again from its size line.
        const std::size_t lineStart = bodyStart_ + chunkCursor_;
        const auto lineEnd = findPattern(all, lineStart, "\r\n");
        if (!lineEnd)
            break;
        const auto size = http_text::chunkSize(std::string_view(
            reinterpret_cast<const char*>(all.data() + lineStart), *lineEnd - lineStart));
        if (!size)
            malformedAnswer();
        // The body is complete at the size line itself; trailers after it are not waited for.
        if (*size == 0)
            return Chunked::complete;
        const std::size_t dataStart = *lineEnd + 2;
        const std::size_t following = all.size() - dataStart;
        // The size is compared with the bytes at hand before it is added to an offset, so a huge
        // value cannot overflow. A chunk of 5 needs 7 following bytes: its data and the CR LF.
        if (static_cast<std::uint64_t>(*size) > following ||
            following - static_cast<std::size_t>(*size) < 2) {
            break;
        }
        const std::size_t dataEnd = dataStart + static_cast<std::size_t>(*size);
        if (all[dataEnd] != '\r' || all[dataEnd + 1] != '\n')
            malformedAnswer();
        const auto first = all.begin() + static_cast<std::ptrdiff_t>(dataStart);
        decoded_.insert(decoded_.end(), first, first + static_cast<std::ptrdiff_t>(*size));
        // With bodyStart_ at 40 and a first chunk "5\r\nhello\r\n", dataStart is 43 and the cursor
        // becomes 43 + 5 + 2 - 40 = 10, the full length of that chunk.
        chunkCursor_ = dataStart + static_cast<std::size_t>(*size) + 2 - bodyStart_;
    }
    // The loop was left in the middle of a chunk, which is an error once no more bytes can come.
    if (final)
        throw HTTPError(HTTPErrorKind::connectionClosed);
    return Chunked::incomplete;
}

}  // namespace tidewick
