/*
 * Turns the bytes received on a connection into request events and answers questions about a
 * parsed head. nextEvent drives a state machine: a head leads to a body of fixed length, or to
 * rounds of chunk size, chunk data and chunk end followed by trailers, and an end event returns it
 * to the head state. Input made of lines goes through takeUntil, which carries an unfinished line
 * from one appended piece to the next. Body bytes go through takeBody, which reads the queued
 * segments directly. A head is checked in full before its event is given out.
 */
#include "kit/http/http_request.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kit/common/text.h"
#include "kit/http/http_text.h"

namespace tidewick {
namespace {

const char* caseName(HTTPErrorKind kind) {
    switch (kind) {
        case HTTPErrorKind::malformedRequest:
            return "malformedRequest";
        case HTTPErrorKind::headTooLarge:
            return "headTooLarge";
        case HTTPErrorKind::bodyTooLarge:
            return "bodyTooLarge";
        case HTTPErrorKind::connectionClosed:
            return "connectionClosed";
    }
    return "";
}

[[noreturn]] void malformed() {
    throw HTTPError(HTTPErrorKind::malformedRequest);
}

// The offset returned counts from the start of haystack. Both lengths are passed on, so NUL bytes
// in the data do not stop the search.
std::optional<std::size_t> find(ByteView haystack, std::string_view pattern) {
    if (haystack.size() < pattern.size())
        return std::nullopt;
    const void* at = memmem(haystack.data(), haystack.size(), pattern.data(), pattern.size());
    if (!at)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - haystack.data());
}

// Framing must be unambiguous: a body is either chunked or has one agreed length. Anything
// else (both together, a coding other than chunked, lengths that disagree) lets two readers of
// the same bytes see different requests, so it is refused.
void checkFraming(const HTTPRequestHead& head) {
    if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0")
        malformed();
    // Presence is kept apart from isChunked so that a header naming some other coding is refused
    // instead of being taken for a request without a body.
    const bool hasTransferEncoding = head.header("Transfer-Encoding").has_value();
    std::optional<std::int64_t> length;
    bool hasLength = false;
    for (const auto& header : head.headers) {
        if (!http_text::equalsIgnoringCase(header.name, "Content-Length"))
            continue;
        hasLength = true;
        const auto value = http_text::decimalLength(header.value);
        // Repeated lengths are compared as numbers: 5 and 5 pass, 5 and 6 are refused.
        if (!value || (length && *length != *value))
            malformed();
        length = value;
    }
    if (hasTransferEncoding && (!head.isChunked() || hasLength))
        malformed();
}

HTTPRequestHead parseHead(std::string_view bytes) {
    const std::string text = http_text::decodeHeadText(bytes);
    const auto lines = http_text::splitLines(text);
    // Lines end only at CR LF. A NUL, or a CR or LF on its own, is read differently by other
    // parsers (as an end of line, or the end of the text), so the head is refused.
    for (const auto line : lines) {
        // The explicit length 3 keeps the NUL in the set. Built from the bare literal, the view
        // would stop at the NUL and be empty, and the test would match nothing.
        if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
            malformed();
    }
    std::size_t index = 0;
    // Empty lines ahead of the request line are skipped; a head with nothing else in it is
    // refused.
    while (index < lines.size() && lines[index].empty())
        ++index;
    if (index == lines.size())
        malformed();

    // Exactly three parts between single spaces: readers that split at runs of whitespace
    // and readers that split at each space would see different targets.
    const std::string_view requestLine = lines[index++];
    const auto firstSpace = requestLine.find(' ');
    // Without a first space both positions are npos, so the test below needs to look only at the
    // second one.
    const auto secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos ||
        requestLine.find(' ', secondSpace + 1) != std::string_view::npos)
        malformed();
    const auto method = requestLine.substr(0, firstSpace);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters from position 4.
    const auto target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto version = requestLine.substr(secondSpace + 1);
    if (!http_text::isToken(method) || target.empty() || !http_text::isVisibleText(target) ||
        !version.starts_with("HTTP/"))
        malformed();

    HTTPHeaders headers;
    for (; index < lines.size(); ++index) {
        const auto line = lines[index];
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            malformed();
        // A field name is a token: "Name :", a folded line or other bytes in a name are
        // refused, since other readers would take them for another field or none.
        const auto rawName = line.substr(0, colon);
        if (!http_text::isToken(rawName))
            malformed();
        auto name = std::string(rawName);
        headers.push_back({std::move(name), http_text::trimmed(line.substr(colon + 1))});
    }
    HTTPRequestHead head{std::string(method), std::string(target), std::string(version),
                         std::move(headers)};
    // Checked before the head leaves this function, so readHead can choose the body state from
    // isChunked and contentLength without meeting headers that contradict each other.
    checkFraming(head);
    return head;
}

}  // namespace

HTTPError::HTTPError(HTTPErrorKind kind) : KindError(kind, caseName(kind)) {}

HTTPRequestHead::HTTPRequestHead(std::string method, std::string target, std::string version,
                                 HTTPHeaders headers)
    : method(http_text::uppered(method)),
      target(std::move(target)),
      version(std::move(version)),
      headers(std::move(headers)) {}

std::string HTTPRequestHead::path() const {
    // Without a "?" find gives npos and substr keeps the whole target. The query is cut off before
    // decoding, so an encoded question mark (%3F) stays part of the path.
    const std::string_view raw = std::string_view(target).substr(0, target.find('?'));
    return percentDecoded(raw).value_or(std::string(raw));
}

std::map<std::string, std::string> HTTPRequestHead::query() const {
    std::map<std::string, std::string> items;
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return items;
    auto decode = [](std::string_view text) {
        std::string spaced(text);
        // Done before percent-decoding, so that an encoded plus (%2B) still comes out as a plus
        // and not as a space.
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        return percentDecoded(spaced).value_or(spaced);
    };
    std::string_view rest = std::string_view(target).substr(mark + 1);
    // For "a=1&&b&a=2" the empty item is skipped, b gets an empty value and the second a replaces
    // the first, so the result is a = "2" and b = "".
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (item.empty())
            continue;
        // Only the first "=" separates: "k=a=b" gives the key "k" and the value "a=b". Without
        // one, the whole item is the key.
        const auto equals = item.find('=');
        auto key = decode(item.substr(0, equals));
        if (key.empty())
            continue;
        items.insert_or_assign(std::move(key), equals == std::string_view::npos
                                                   ? std::string()
                                                   : decode(item.substr(equals + 1)));
    }
    return items;
}

std::optional<std::string> HTTPRequestHead::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (http_text::equalsIgnoringCase(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> HTTPRequestHead::contentLength() const {
    const auto value = header("Content-Length");
    if (!value)
        return std::nullopt;
    // Reading the first line is enough for a parsed head, since checkFraming has refused lengths
    // that disagree.
    return http_text::decimalLength(*value);
}

bool HTTPRequestHead::isChunked() const {
    std::vector<std::string> codings;
    for (const auto& field : headers) {
        if (http_text::equalsIgnoringCase(field.name, "Transfer-Encoding"))
            http_text::appendListElements(field.value, codings);
    }
    // The lines are gathered into one list first, so a second coding on a line of its own is
    // noticed just like one after a comma.
    return codings.size() == 1 && codings[0] == "chunked";
}

bool HTTPRequestHead::expectsContinue() const {
    const auto expect = header("Expect");
    return version == "HTTP/1.1" && expect &&
           http_text::equalsIgnoringCase(*expect, "100-continue");
}

bool HTTPRequestHead::keepAlive() const {
    // The default depends on the version: HTTP/1.0 closes unless the header asks for keep-alive,
    // any other version stays open unless the header says close.
    const auto connection = http_text::lowered(header("Connection").value_or(""));
    if (version == "HTTP/1.0")
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

void HTTPRequestParser::append(Bytes bytes) {
    // An empty segment must not be queued: takeBody would make an empty body event of it, and
    // events promise a body that is never empty.
    if (bytes.empty())
        return;
    buffered_ += bytes.size();
    segments_.push_back(std::move(bytes));
}

void HTTPRequestParser::consume(std::size_t count) {
    // The count must stay within the front segment, and callers pass at most what is left of it. A
    // segment that is used up is dropped at once, so offset_ points at an unread byte whenever the
    // queue is not empty.
    offset_ += count;
    buffered_ -= count;
    if (!segments_.empty() && offset_ == segments_.front().size()) {
        segments_.pop_front();
        offset_ = 0;
    }
}

// Looks for `pattern` in the carried line start and the appended pieces. Found: `line` gets the
// bytes before it and everything through the pattern is consumed. Not found: the pending bytes
// become the carried line start, unless they are more than `pendingLimit` (tooLong).
HTTPRequestParser::Scan HTTPRequestParser::takeUntil(std::string_view pattern,
                                                     std::size_t pendingLimit, std::string& line) {
    while (!segments_.empty()) {
        const Bytes& segment = segments_.front();
        const ByteView rest(segment.data() + offset_, segment.size() - offset_);
        if (!carry_.empty()) {
            // The pattern may start in the carried bytes and end in this piece.
            const std::size_t before = std::min(carry_.size(), pattern.size() - 1);
            const std::size_t after = std::min(rest.size(), pattern.size() - 1);
            // Each side gives at most pattern.size() - 1 bytes. The longest pattern used here has
            // 4 bytes, so at most 6 of the 8 are filled.
            std::array<std::uint8_t, 8> window{};
            std::copy(carry_.end() - static_cast<std::ptrdiff_t>(before), carry_.end(),
                      window.begin());
            std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(after),
                      window.begin() + static_cast<std::ptrdiff_t>(before));
            const auto at = find(ByteView(window.data(), before + after), pattern);
            if (at && *at < before) {
                // before - *at is the number of pattern bytes already carried. With "\r\n\r" at
                // the end of the carry and "\n" at the start of the piece, before is 3 and *at is
                // 0: three bytes are cut from the carry and 4 - 3 = 1 is consumed.
                line.assign(carry_.begin(),
                            carry_.end() - static_cast<std::ptrdiff_t>(before - *at));
                carry_.clear();
                lineChecked_ = 0;
                consume(pattern.size() - (before - *at));
                return Scan::found;
            }
        }
        // Searched after the window, because a match that begins in the carried bytes comes
        // earlier than one inside this piece.
        if (const auto at = find(rest, pattern)) {
            line.assign(carry_.begin(), carry_.end());
            line.append(reinterpret_cast<const char*>(rest.data()), *at);
            carry_.clear();
            lineChecked_ = 0;
            consume(*at + pattern.size());
            return Scan::found;
        }
        // The limit is for input without a terminator. While another segment is queued the pattern
        // may still be in it, so the test waits for the last one. Callers that also limit
        // terminated text measure it themselves.
        if (segments_.size() == 1 && carry_.size() + rest.size() > pendingLimit) {
            return Scan::tooLong;
        }
        // Once carried, these bytes are not searched again, apart from the last pattern.size() - 1
        // that go into the window.
        carry_.insert(carry_.end(), rest.begin(), rest.end());
        consume(rest.size());
    }
    return carry_.size() > pendingLimit ? Scan::tooLong : Scan::needMore;
}

// Lines end only at CR LF. A bare CR or LF in the unterminated line or head is refused at once
// rather than when its terminator never comes: other readers would already have ended a line
// there.
void HTTPRequestParser::refuseBareLineEnds() {
    // Called after needMore, when takeUntil has moved everything unread into the carry, so this
    // view covers all the pending bytes.
    const std::string_view pending(reinterpret_cast<const char*>(carry_.data()), carry_.size());
    if (http_text::findBareLineEnd(pending, lineChecked_) != std::string_view::npos)
        malformed();
    // A final CR is looked at again with the byte after it.
    lineChecked_ = pending.empty() ? 0 : pending.size() - 1;
}

// Takes at most `remaining` bytes, and only from the front segment, so a body spread over several
// segments comes out as several events. Callers make sure that buffered_ is above 0, as a front
// segment must exist. The carry is empty in the body states, because takeUntil clears it when it
// finds a line end.
Bytes HTTPRequestParser::takeBody(std::int64_t remaining) {
    Bytes& segment = segments_.front();
    const std::size_t available = segment.size() - offset_;
    // Compared in 64 bits before the cast, so a large length is not cut down to a narrower size_t.
    const std::size_t count = static_cast<std::uint64_t>(remaining) < available
                                  ? static_cast<std::size_t>(remaining)
                                  : available;
    // Only a segment that is untouched and wanted in full can be moved out. This path does not go
    // through consume, so it lowers buffered_ itself; offset_ is already 0.
    if (offset_ == 0 && count == segment.size()) {
        Bytes whole = std::move(segment);
        segments_.pop_front();
        buffered_ -= count;
        return whole;
    }
    const auto first = segment.begin() + static_cast<std::ptrdiff_t>(offset_);
    // The segment also holds bytes from before or after this piece. With offset_ at 40, 100 bytes
    // in the segment and 25 remaining, bytes 40 to 64 are copied and offset_ becomes 65.
    Bytes piece(first, first + static_cast<std::ptrdiff_t>(count));
    consume(count);
    return piece;
}

std::optional<HTTPRequestParser::Event> HTTPRequestParser::readHead() {
    std::string text;
    switch (takeUntil("\r\n\r\n", maxHeadSize, text)) {
        case Scan::needMore:
            refuseBareLineEnds();
            return std::nullopt;
        case Scan::tooLong:
            throw HTTPError(HTTPErrorKind::headTooLarge);
        case Scan::found:
            break;
    }
    // takeUntil limits only a head whose end has not been found, so a complete one is measured
    // here.
    if (text.size() > maxHeadSize)
        throw HTTPError(HTTPErrorKind::headTooLarge);
    auto head = parseHead(text);
    // The state changes only after parseHead has accepted the text. When the caller gets the head
    // event, the next call already reads the body.
    if (head.isChunked()) {
        state_ = State::chunkSize;
    } else {
        state_ = State::fixedBody;
        // A request without a length gets 0, so its next event is the end.
        remaining_ = std::max<std::int64_t>(head.contentLength().value_or(0), 0);
    }
    return Event::makeHead(std::move(head));
}

std::optional<HTTPRequestParser::Event> HTTPRequestParser::readChunkSize() {
    std::string line;
    switch (takeUntil("\r\n", maxChunkLine, line)) {
        case Scan::needMore:
            refuseBareLineEnds();
            return std::nullopt;
        // malformed() does not return, so this case does not run on into the next.
        case Scan::tooLong:
            malformed();
        case Scan::found:
            break;
    }
    // The line was cut at the first CR LF pair, so a CR or LF still in it stands alone.
    if (line.find_first_of("\r\n") != std::string::npos)
        malformed();
    // Extensions after ";" are ignored.
    const auto size = http_text::chunkSize(line);
    if (!size)
        malformed();
    // Size 0 marks the last chunk: no data follows, only the trailer section, whose byte count
    // starts afresh.
    if (*size == 0) {
        state_ = State::trailers;
        trailerBytes_ = 0;
    } else {
        state_ = State::chunkData;
        remaining_ = *size;
    }
    // A size line is no event of its own, so parsing goes straight on. The new state is chunkData
    // or trailers, and neither calls back into this method, so the calls do not nest deeper with
    // the number of chunks.
    return nextEvent();
}

std::optional<HTTPRequestParser::Event> HTTPRequestParser::nextEvent() {
    switch (state_) {
        case State::head:
            return readHead();
        case State::fixedBody: {
            // Tested before the buffer, so the end is reported without waiting for bytes of the
            // next request.
            if (remaining_ == 0) {
                state_ = State::head;
                return Event::makeEnd();
            }
            if (buffered_ == 0)
                return std::nullopt;
            auto piece = takeBody(remaining_);
            remaining_ -= static_cast<std::int64_t>(piece.size());
            return Event::makeBody(std::move(piece));
        }
        case State::chunkSize:
            return readChunkSize();
        case State::chunkData: {
            if (buffered_ == 0)
                return std::nullopt;
            auto piece = takeBody(remaining_);
            remaining_ -= static_cast<std::int64_t>(piece.size());
            if (remaining_ == 0)
                state_ = State::chunkDataEnd;
            return Event::makeBody(std::move(piece));
        }
        case State::chunkDataEnd: {
            if (buffered_ < 2)
                return std::nullopt;
            // The CR and the LF may lie in different segments, so the front segment is looked up
            // again after each consume.
            for (char expected : {'\r', '\n'}) {
                if (segments_.front()[offset_] != static_cast<std::uint8_t>(expected))
                    malformed();
                consume(1);
            }
            state_ = State::chunkSize;
            return readChunkSize();
        }
        case State::trailers: {
            // Trailer lines are skipped unread, but the section is bounded like a head so that a
            // line that never ends cannot grow the buffer without limit.
            std::string line;
            while (true) {
                // The subtraction cannot wrap: the check at the bottom of the loop throws as soon
                // as trailerBytes_ passes maxHeadSize.
                const auto scan = takeUntil("\r\n", maxHeadSize - trailerBytes_, line);
                if (scan == Scan::needMore) {
                    refuseBareLineEnds();
                    return std::nullopt;
                }
                if (scan == Scan::tooLong)
                    throw HTTPError(HTTPErrorKind::headTooLarge);
                if (line.find_first_of("\r\n") != std::string::npos)
                    malformed();
                // An empty line closes the section. A body without trailers meets it on the first
                // pass.
                if (line.empty()) {
                    state_ = State::head;
                    return Event::makeEnd();
                }
                // The 2 stands for the CR LF that takeUntil removed: "A: 1" counts as 6 bytes.
                trailerBytes_ += line.size() + 2;
                if (trailerBytes_ > maxHeadSize)
                    throw HTTPError(HTTPErrorKind::headTooLarge);
            }
        }
    }
    return std::nullopt;
}

}  // namespace tidewick
