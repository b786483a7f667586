/*
 * Tests the incremental HTTP/1.x request parser and the views derived from a request head. Input
 * goes through feed(), which appends it in pieces, pulls events until the parser wants more bytes,
 * and gathers them into an Outcome that can be compared. sameAtEverySplit() builds on it to
 * require the same Outcome however the bytes are cut. Tables of handwritten requests cover
 * grammar, framing and size limits, and requests captured from curl and Python are replayed the
 * same way. Refusals surface as HTTPError thrown while the parser is being fed or pulled.
 */
#include "kit/http/http_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <variant>

#include "kit/common/tests/test_paths.h"
#include "kit/http/localsend.h"
#include "kit/http/tests/loopback.h"

namespace tidewick {
namespace {

using Event = HTTPRequestParser::Event;
using Kind = Event::Kind;

// One request as the parser reported it, with its body pieces joined.
struct Request {
    HTTPRequestHead head;
    std::string body;
    friend bool operator==(const Request&, const Request&) = default;
};

struct Outcome {
    std::vector<Request> requests;  // complete requests
    // Empty when the parser raised nothing, which also holds for input that merely stops too
    // early.
    std::optional<HTTPErrorKind> error;
    bool midRequest = false;  // bytes of an unfinished request were seen
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Feeds `input` in the given pieces, pulling events after each one.
Outcome feed(std::string_view input, const std::vector<std::size_t>& cuts) {
    HTTPRequestParser parser;
    Outcome outcome;
    std::optional<Request> current;
    std::size_t start = 0;
    auto pieces = cuts;
    // Cuts are end offsets into `input` and must be in ascending order. The input's size is added
    // as the last one, so an empty list feeds everything in one piece.
    pieces.push_back(input.size());
    try {
        for (auto cut : pieces) {
            parser.append(asBytes(input.substr(start, cut - start)));
            start = cut;
            // One append can complete several events, or even several requests, so events are
            // pulled until nullopt says that more bytes are needed.
            while (auto event = parser.nextEvent()) {
                switch (event->kind) {
                    case Kind::head:
                        // A new head may come only after the previous request's end event.
                        EXPECT_FALSE(current.has_value());
                        current = Request{event->head, ""};
                        break;
                    case Kind::body:
                        EXPECT_FALSE(event->body.empty());
                        // Piece boundaries depend on how the input was cut. Joining the pieces
                        // makes the results of different cuts comparable.
                        current->body += toString(event->body);
                        break;
                    case Kind::end:
                        outcome.requests.push_back(std::move(*current));
                        current.reset();
                        break;
                }
            }
        }
    } catch (const HTTPError& error) {
        // Feeding stops at the first error, but requests completed before it stay in the outcome.
        outcome.error = error.kind();
    }
    // Must be computed after the loop, also when an error ended it. A head still waiting for its
    // terminator doesn't count: the input ending in "Host: x\r" further down is expected to equal
    // Outcome{}, with midRequest false.
    outcome.midRequest = current.has_value() || !parser.isIdle();
    return outcome;
}

Outcome whole(std::string_view input) {
    return feed(input, {});
}

std::vector<std::size_t> everyByte(std::size_t size) {
    // Gives 1 to size - 1; feed() adds the final cut itself. Sizes 0 and 1 have no inner position
    // and give an empty list.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

std::vector<std::size_t> randomCuts(std::size_t size, std::mt19937& random) {
    std::vector<std::size_t> cuts;
    // With fewer than two bytes there is no inner position, and the distribution below would get a
    // lower bound above its upper one, which is undefined.
    if (size < 2)
        return cuts;
    std::uniform_int_distribution<std::size_t> position(1, size - 1);
    const auto count = std::uniform_int_distribution<int>(1, 12)(random);
    for (int i = 0; i < count; ++i)
        cuts.push_back(position(random));
    // feed() takes cut - start as an unsigned length, so a cut below the previous one would wrap
    // around. Duplicates are harmless: they append an empty piece.
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Whole, byte by byte and in random pieces, the input must give the same requests.
Outcome sameAtEverySplit(std::string_view input) {
    const auto reference = whole(input);
    EXPECT_EQ(feed(input, everyByte(input.size())), reference) << "byte by byte";
    // The seed is fixed, so a failing round number can be reproduced with the same standard
    // library.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(feed(input, randomCuts(input.size(), random)), reference) << "round " << round;
    }
    // Agreement between the splits says nothing about correctness, so callers still compare this
    // result with what they expect.
    return reference;
}

// Shorthand for expected heads. Lower-case methods come out in upper case, as the "get" head in
// DerivedViews shows.
HTTPRequestHead head(std::string method, std::string target, HTTPHeaders headers = {},
                     std::string version = "HTTP/1.1") {
    return {std::move(method), std::move(target), std::move(version), std::move(headers)};
}

TEST(HTTPRequestParser, EventsInOrder) {
    HTTPRequestParser parser;
    parser.append(asBytes("POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(parser.nextEvent(), Event::makeHead(head("POST", "/u", {{"Content-Length", "5"}})));
    // Once its head is out, the request keeps the parser busy until the end event has been pulled.
    EXPECT_FALSE(parser.isIdle());
    EXPECT_EQ(parser.nextEvent(), Event::makeBody(toBytes("hello")));
    EXPECT_EQ(parser.nextEvent(), Event::makeEnd());
    EXPECT_TRUE(parser.isIdle());
    EXPECT_EQ(parser.nextEvent(), std::nullopt);
    EXPECT_EQ(parser.bufferedCount(), 0u);

    // No body: head, then end; the pipelined request after it follows.
    parser.append(asBytes("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET"));
    EXPECT_EQ(parser.nextEvent()->kind, Kind::head);
    EXPECT_EQ(parser.nextEvent(), Event::makeEnd());
    EXPECT_EQ(parser.nextEvent()->head.target, "/b");
    EXPECT_EQ(parser.nextEvent(), Event::makeEnd());
    EXPECT_EQ(parser.nextEvent(), std::nullopt);
    // The three bytes of the unfinished "GET" stay buffered for the next append, and appending
    // nothing leaves them untouched.
    EXPECT_EQ(parser.bufferedCount(), 3u);
    parser.append(Bytes{});
    EXPECT_EQ(parser.bufferedCount(), 3u);
}

TEST(HTTPRequestParser, BodyPiecesAreMovedNotCopied) {
    HTTPRequestParser parser;
    parser.append(asBytes("PUT /f HTTP/1.1\r\nContent-Length: 6\r\n\r\n"));
    // Pulling the head first leaves the parser's buffer empty, so the next append can take over
    // the piece's storage instead of joining it to older bytes.
    ASSERT_EQ(parser.nextEvent()->kind, Kind::head);
    Bytes piece = toBytes("abcdef");
    // The address is taken before the move, as `piece` may no longer be read for it afterwards.
    const auto* storage = piece.data();
    parser.append(std::move(piece));
    const auto body = parser.nextEvent();
    ASSERT_EQ(body->kind, Kind::body);
    EXPECT_EQ(body->body.data(), storage);  // the same buffer, handed on
}

TEST(HTTPRequestParser, GrammarTable) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because one input contains a NUL byte. That row
        // passes an explicit length, and its literal is split after \0 so that the following 2
        // isn't read as part of the octal escape.
        std::string input;
        std::optional<HTTPErrorKind> error;
        std::vector<Request> requests;
    };
    const auto malformed = HTTPErrorKind::malformedRequest;
    // Some rows need a second look. "05" is a valid length of 5, and the chunk size "A ;x" is 10,
    // since a space is allowed before an extension but not directly before the line's end.
    // 8000000000000000 in hex is 2^63, one more than an int64 holds. In the Latin-1 row the byte
    // E9 becomes the UTF-8 pair C3 A9, while the trailing A0, a no-break space, is trimmed.
    const Case cases[] = {
        {"lower-case method", "get /x HTTP/1.1\r\n\r\n", {}, {{head("GET", "/x"), ""}}},
        {"leading CR LF", "\r\nGET / HTTP/1.1\r\n\r\n", {}, {{head("GET", "/"), ""}}},
        {"empty head", "\r\n\r\n", malformed, {}},
        {"four pieces", "GET /a b HTTP/1.1\r\n\r\n", malformed, {}},
        {"not HTTP", "GET / FTP/1.0\r\n\r\n", malformed, {}},
        {"header value trims",
         "GET / HTTP/1.1\r\nHost: \t a:b  \r\n\r\n",
         {},
         {{head("GET", "/", {{"Host", "a:b"}}), ""}}},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", malformed, {}},
        {"tab before the colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", malformed, {}},
        {"folded header line", "GET / HTTP/1.1\r\nA: 1\r\n B: 2\r\n\r\n", malformed, {}},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", {}, {{head("GET", "/", {}, "HTTP/1.0"), ""}}},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", malformed, {}},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", malformed, {}},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", malformed, {}},
        {"lower-case version", "GET / http/1.1\r\n\r\n", malformed, {}},
        {"folded line without colon", "GET / HTTP/1.1\r\nA: 1\r\n x\r\n\r\n", malformed, {}},
        {"empty header name", "GET / HTTP/1.1\r\n: v\r\n\r\n", malformed, {}},
        {"bare LF in a value", "GET / HTTP/1.1\r\nA: 1\n2\r\n\r\n", malformed, {}},
        {"bare CR in a value", "GET / HTTP/1.1\r\nA: 1\r2\r\n\r\n", malformed, {}},
        {"NUL in a value",
         std::string("GET / HTTP/1.1\r\nA: 1\0"
                     "2\r\n\r\n",
                     27),
         malformed,
         {}},
        {"bare LF ends the value", "GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\r\n", malformed, {}},
        {"duplicate headers kept",
         "GET / HTTP/1.1\r\nX-A: 1\r\nX-A: 2\r\n\r\n",
         {},
         {{head("GET", "/", {{"X-A", "1"}, {"X-A", "2"}}), ""}}},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", malformed, {}},
        {"two numbers", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", malformed, {}},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", malformed, {}},
        {"leading zeros in a length",
         "POST / HTTP/1.1\r\nContent-Length: 05\r\n\r\nabcde",
         {},
         {{head("POST", "/", {{"Content-Length", "05"}}), "abcde"}}},
        {"zero length",
         "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         {},
         {{head("POST", "/", {{"Content-Length", "0"}}), ""}}},
        {"chunked with extension and trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\nX-T: "
         "1\r\n\r\n",
         {},
         {{head("POST", "/", {{"Transfer-Encoding", "chunked"}}), "Wiki"}}},
        {"upper-case hex size, space before an extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nA ;x\r\n0123456789\r\n0\r\n\r\n",
         {},
         {{head("POST", "/", {{"Transfer-Encoding", "chunked"}}), "0123456789"}}},
        {"signed hex size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+a\r\n0123456789\r\n0\r\n\r\n",
         malformed,
         {}},
        {"0x prefix",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n",
         malformed,
         {}},
        {"space before the size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n 3\r\nabc\r\n0\r\n\r\n",
         malformed,
         {}},
        {"space after the size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3 \r\nabc\r\n0\r\n\r\n",
         malformed,
         {}},
        {"size beyond int64",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
         malformed,
         {}},
        {"line starting with ;",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;3\r\nabc\r\n0\r\n\r\n",
         malformed,
         {}},
        {"negative chunk",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
         malformed,
         {}},
        {"bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", malformed, {}},
        {"empty chunk line",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
         malformed,
         {}},
        {"data ends without CR",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\nx",
         malformed,
         {}},
        {"Latin-1 head",
         "GET / HTTP/1.1\r\nX: caf\xE9\xA0\r\n\r\n",
         {},
         {{head("GET", "/", {{"X", "caf\xC3\xA9"}}), ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = sameAtEverySplit(c.input);
        EXPECT_EQ(outcome.error, c.error);
        // Refused rows expect an empty list even where the head was fine, because a request is
        // recorded at its end event and a bad chunk prevents that.
        EXPECT_EQ(outcome.requests, c.requests);
    }
}

// Heads that other readers could take for something else are refused, and a bare CR or LF is
// refused as soon as it arrives, not when a terminator that never comes would have.
TEST(HTTPRequestParser, HeadsOtherReadersCouldReadOtherwiseAreRefused) {
    // The request line must be three parts with exactly one space between them, and field names
    // must be plain tokens. Lengths are digits only, so "-0" is refused although its value would
    // be zero. In the last row, a reader that accepted the bare LF as the end of the trailers
    // would take "GET /other" for a second request.
    const std::pair<const char*, std::string> cases[] = {
        {"plus length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde"},
        {"minus zero length", "POST / HTTP/1.1\r\nContent-Length: -0\r\n\r\n"},
        {"two spaces after the method", "GET  /x HTTP/1.1\r\n\r\n"},
        {"two spaces before the version", "GET /x  HTTP/1.1\r\n\r\n"},
        {"space before the method", " GET /x HTTP/1.1\r\n\r\n"},
        {"space after the version", "GET /x HTTP/1.1 \r\n\r\n"},
        {"tab between the parts", "GET\t/x HTTP/1.1\r\n\r\n"},
        {"tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n"},
        {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n"},
        {"method not a token", "G(T / HTTP/1.1\r\n\r\n"},
        {"Latin-1 byte in a field name", "GET / HTTP/1.1\r\nX\xE9: 1\r\n\r\n"},
        {"UTF-8 in a field name", "GET / HTTP/1.1\r\nX\xC3\xA9: 1\r\n\r\n"},
        {"separator in a field name", "GET / HTTP/1.1\r\nX(a): 1\r\n\r\n"},
        {"slash in a field name", "GET / HTTP/1.1\r\nContent/Length: 1\r\n\r\n"},
        {"lines end in bare LF", "GET / HTTP/1.1\nHost: x\n\n"},
        {"lines end in bare CR", "GET / HTTP/1.1\rHost: x\r\r"},
        {"bare LF after a leading line", "\r\n\nGET / HTTP/1.1\r\n\r\n"},
        {"bare LF in a chunk extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;a\nb\r\nWiki\r\n0\r\n\r\n"},
        {"bare LF ends the trailers",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\nGET /other HTTP/1.1\r\n"},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        // The refusal has to come at each split, including those that put a CR and the byte after
        // it into different pieces.
        EXPECT_EQ(sameAtEverySplit(input).error, HTTPErrorKind::malformedRequest);
    }
    // A final CR may still be followed by its LF.
    EXPECT_EQ(sameAtEverySplit("GET / HTTP/1.1\r\nHost: x\r"), Outcome{});
}

// Framing that two readers could disagree on is refused (400) rather than guessed.
TEST(HTTPRequestParser, AmbiguousFramingIsRefused) {
    // The flag says whether the framing is accepted. Repeating Content-Length is fine while the
    // values agree, but repeating chunked is not, because both lines together then name two
    // codings. Empty list elements are skipped, so ", chunked," still names a single coding.
    const std::pair<const char*, bool> cases[] = {
        {"Transfer-Encoding: Chunked\r\nContent-Length: abc", false},
        {"Transfer-Encoding: chunked\r\nContent-Length: 4", false},
        {"Transfer-Encoding: gzip", false},
        {"Content-Length: 4\r\nContent-Length: 5", false},
        {"Content-Length: 4\r\ncontent-length: x", false},
        {"Content-Length: 4\r\nContent-Length: 4", true},
        {"Transfer-Encoding: gzip, chunked", false},
        {"Transfer-Encoding: chunked, identity", false},
        {"Transfer-Encoding: xchunkedx", false},
        {"Transfer-Encoding: chunked;q=1", false},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity", false},
        {"Transfer-Encoding: ", false},
        {"Transfer-Encoding: chunked", true},
        {"transfer-encoding:  chunked ", true},
        {"Transfer-Encoding: , chunked,", true},
    };
    for (const auto& [headers, accepted] : cases) {
        const std::string text = headers;
        // Chooses a body that fits the framing, which matters for the accepted rows: a mismatch
        // there would raise an error of its own. The search is case-sensitive, so the "Chunked"
        // row gets the plain body, but that row is refused for its headers anyway.
        const bool chunked = text.find("chunked") != std::string::npos;
        const auto outcome = whole("POST / HTTP/1.1\r\n" + text + "\r\n\r\n" +
                                   (chunked ? "4\r\nabcd\r\n0\r\n\r\n" : "abcd"));
        EXPECT_EQ(!outcome.error.has_value(), accepted) << headers;
        // A refused row must fail as malformedRequest, not with some other kind of error.
        EXPECT_TRUE(accepted || outcome.error == HTTPErrorKind::malformedRequest) << headers;
    }
}

TEST(HTTPRequestParser, Limits) {
    using Limit = HTTPErrorKind;
    // Feeds `input` in a single append and returns the error kind. nullopt means no error, whether
    // the request was finished or is still waiting for bytes. `chunked` works as a switch: above
    // zero, the input is read as the body of a chunked request.
    auto pending = [](std::string input, std::size_t chunked = 0) {
        HTTPRequestParser parser;
        if (chunked > 0) {
            parser.append(asBytes("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
            // The head is pulled first, so the limits below are measured on the body bytes alone.
            EXPECT_EQ(parser.nextEvent()->kind, Kind::head);
        }
        parser.append(asBytes(input));
        try {
            while (auto event = parser.nextEvent()) {
            }
            return std::optional<Limit>();
        } catch (const HTTPError& error) {
            return std::optional<Limit>(error.kind());
        }
    };
    // Without a terminator, 32768 bytes may wait for more, and one byte more fails.
    EXPECT_EQ(pending(std::string(32768, 'a')), std::nullopt);
    EXPECT_EQ(pending(std::string(32769, 'a')), Limit::headTooLarge);
    // 32768 bytes before the terminator are accepted, 32769 are not.
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    // Pads the header value so that request line and header together come to exactly 32768 bytes.
    const std::string atLimit = line + std::string(32768 - line.size(), 'v');
    EXPECT_EQ(pending(atLimit + "\r\n\r\n"), std::nullopt);
    EXPECT_EQ(pending(atLimit + "v\r\n\r\n"), Limit::headTooLarge);
    // A call that sees too much before the terminator fails, even if it would have followed.
    EXPECT_EQ(pending(atLimit + "\r\n\r"), Limit::headTooLarge);

    // A chunk size line that hasn't ended yet may grow to 1024 bytes.
    EXPECT_EQ(pending(std::string(1024, '0'), 1), std::nullopt);
    EXPECT_EQ(pending(std::string(1025, '0'), 1), Limit::malformedRequest);
    // The 1024 bound applies to a line still waiting for its end. Here the line arrives complete
    // in one append, and 2000 leading zeros before the 3 don't change its value.
    EXPECT_EQ(pending(std::string(2000, '0') + "3\r\nabc\r\n0\r\n\r\n", 1), std::nullopt);

    // The trailer section is bounded like a head, so a trailer that never ends cannot grow
    // the buffer without limit.
    EXPECT_EQ(pending("0\r\n" + std::string(32768, 't'), 1), std::nullopt);
    // The "0\r\n" that opens the trailer section isn't counted, so the limit falls at the same
    // 32768 bytes as for a head.
    EXPECT_EQ(pending("0\r\n" + std::string(32769, 't'), 1), Limit::headTooLarge);
    // Each line is short and complete at 17 bytes; only their sum, 2000 * 17 = 34,000, exceeds
    // 32768. That shows the limit covers the section as a whole and not a single line.
    std::string trailers = "0\r\n";
    for (int i = 0; i < 2000; ++i)
        trailers += "X-Trailer: 1234\r\n";  // 34,000 bytes of lines
    EXPECT_EQ(pending(trailers + "\r\n", 1), Limit::headTooLarge);
    EXPECT_EQ(pending("0\r\nX-T: 1\r\nX-U: 2\r\n\r\n", 1), std::nullopt);
}

TEST(HTTPRequestHead, DerivedViews) {
    // The path loses its query and has its escapes decoded. When an escape is broken, cut short or
    // not UTF-8 once decoded, the text stays as it was written. A plus sign remains a plus here,
    // unlike in a query.
    EXPECT_EQ(head("GET", "/a%20b?x=1").path(), "/a b");
    EXPECT_EQ(head("GET", "/a%zzb").path(), "/a%zzb");
    EXPECT_EQ(head("GET", "/a%").path(), "/a%");
    EXPECT_EQ(head("GET", "/a%ff").path(), "/a%ff");  // not UTF-8
    EXPECT_EQ(head("GET", "/a+b").path(), "/a+b");

    // The last of two equal names wins, a name without "=" has an empty value, and a pair with an
    // empty name is dropped. "c=d=e" splits at its first "=". In "%41+%2B" the plus must become a
    // space before the escapes are decoded, or the plus that comes from %2B would turn into a
    // space too, giving "A  " instead of "A +".
    const auto query = head("GET", "/p?a=1&a=2&b&=x&c=d=e&e=%41+%2B").query();
    EXPECT_EQ(query, (std::map<std::string, std::string>{
                         {"a", "2"}, {"b", ""}, {"c", "d=e"}, {"e", "A +"}}));
    EXPECT_TRUE(head("GET", "/p?").query().empty());
    EXPECT_TRUE(head("GET", "/p").query().empty());
    // A broken escape stays as written while the plus beside it still becomes a space.
    EXPECT_EQ(head("GET", "/p?k=%zz+1").query().at("k"), "%zz 1");

    // This head is built directly and not by the parser, so the blanks around 12 are still there
    // and contentLength() has to cope with them itself. Header lookup ignores case and returns the
    // first match, so "x-A" finds "1".
    const auto h = head("get", "/", {{"X-A", "1"}, {"x-a", "2"}, {"Content-Length", " 12\t"}});
    EXPECT_EQ(h.method, "GET");
    EXPECT_EQ(h.header("x-A"), "1");
    EXPECT_EQ(h.header("missing"), std::nullopt);
    EXPECT_EQ(h.contentLength(), 12);
    EXPECT_FALSE(h.isChunked());
    // Chunked is the one coding of all Transfer-Encoding lines together, compared as a token.
    EXPECT_TRUE(head("POST", "/", {{"Transfer-Encoding", " CHUNKED"}}).isChunked());
    EXPECT_FALSE(head("POST", "/", {{"Transfer-Encoding", "gzip, CHUNKED"}}).isChunked());
    EXPECT_FALSE(head("POST", "/", {{"Transfer-Encoding", "xchunkedx"}}).isChunked());
    EXPECT_FALSE(
        head("POST", "/", {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}})
            .isChunked());

    // Only an HTTP/1.1 client waits for "100 Continue".
    EXPECT_TRUE(head("PUT", "/", {{"Expect", "100-Continue"}}).expectsContinue());
    EXPECT_FALSE(head("PUT", "/", {{"Expect", "100-continue"}}, "HTTP/1.0").expectsContinue());
    EXPECT_FALSE(head("PUT", "/", {{"Expect", "200-ok"}}).expectsContinue());
    EXPECT_FALSE(head("PUT", "/").expectsContinue());

    struct KeepAlive {
        const char* version;
        // Empty means that the request has no Connection header at all.
        std::optional<const char*> connection;
        bool expected;
    };
    // HTTP/1.0 closes unless asked to stay open, and later versions stay open unless asked to
    // close. The header is read as a list in any letter case, and "close" wins when both words
    // appear. HTTP/2 can be tried here because the head doesn't go through the parser, which
    // refuses "HTTP/2.0".
    const KeepAlive cases[] = {
        {"HTTP/1.0", std::nullopt, false}, {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.1", "Close", false},      {"HTTP/1.1", std::nullopt, true},
        {"HTTP/2", std::nullopt, true},    {"HTTP/1.1", "keep-alive, close", false},
    };
    for (const auto& c : cases) {
        HTTPHeaders headers;
        if (c.connection)
            headers.push_back({"Connection", *c.connection});
        EXPECT_EQ(head("GET", "/", headers, c.version).keepAlive(), c.expected) << c.version;
    }
}

// Real requests written by curl and by Python's http.client, captured on a loopback listener
// and replayed: the same requests come out however the bytes are cut.
class CapturedRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes running at the same time out of each other's
        // folders. Within one process the tests reuse the name, as TearDown removes the folder
        // after each.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tidewick-http-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        // Binary mode keeps line ends untouched. The stream is a temporary that closes at the end
        // of this statement, so the content is in the file before a command reads it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path folder_;
};

TEST_F(CapturedRequests, CurlPlainGet) {
    const auto raw = testing::captureRequests(
        "curl -s -o /dev/null 'http://127.0.0.1:{PORT}/api/localsend/v2/info?fingerprint=ab%20c'",
        1);
    const auto outcome = sameAtEverySplit(toString(raw));
    ASSERT_EQ(outcome.requests.size(), 1u);
    const auto& request = outcome.requests[0].head;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(lsRouteFromPath(request.path()), LSRoute::info);
    EXPECT_EQ(request.query().at("fingerprint"), "ab c");
    // Just the prefix is compared, since the rest of curl's user agent changes with the installed
    // version.
    EXPECT_TRUE(request.header("user-agent")->starts_with("curl/"));
    EXPECT_TRUE(request.keepAlive());
}

TEST_F(CapturedRequests, CurlDataBinary) {
    std::ifstream fixture(testing::testDataDir() + "/localsend_prepare_upload.json");
    // Stream buffer iterators copy each byte, whitespace included. The extra parentheses keep the
    // line from being parsed as a function declaration.
    const std::string json((std::istreambuf_iterator<char>(fixture)), {});
    const auto file = write("prepare.json", json);
    // --data-binary sends the file unchanged, where plain -d would strip line breaks and make the
    // comparison with `json` fail.
    const auto raw = testing::captureRequests(
        "curl -s -o /dev/null -H 'Content-Type: application/json' --data-binary @" + file.string() +
            " http://127.0.0.1:{PORT}/api/localsend/v2/prepare-upload",
        1);
    const auto outcome = sameAtEverySplit(toString(raw));
    ASSERT_EQ(outcome.requests.size(), 1u);
    EXPECT_EQ(outcome.requests[0].head.method, "POST");
    EXPECT_EQ(outcome.requests[0].head.contentLength(), static_cast<std::int64_t>(json.size()));
    EXPECT_EQ(outcome.requests[0].body, json);
    // Decoding the parsed body carries the check through to the LocalSend message, whose fixture
    // offers two files.
    EXPECT_EQ(decodeJson<LSPrepareUploadRequest>(outcome.requests[0].body).files.size(), 2u);
}

TEST_F(CapturedRequests, CurlChunkedUpload) {
    std::string content(150000, '\0');
    std::mt19937 random(3);
    // Random bytes will include CR, LF and NUL, so the body comes out right only if chunks are
    // measured by their size and not searched for line ends.
    for (auto& c : content)
        c = static_cast<char>(random());
    const auto file = write("upload.bin", content);
    // Uploading from standard input with -T - gives curl no length to announce and makes the
    // method PUT. The empty "Expect:" removes that header, so curl doesn't hold back the body
    // while waiting for a "100 Continue".
    const auto raw = testing::captureRequests(
        "curl -s -o /dev/null -H 'Transfer-Encoding: chunked' -H 'Expect:' -T - "
        "http://127.0.0.1:{PORT}/api/localsend/v2/upload?token=t < " +
            file.string(),
        1);
    const auto text = toString(raw);
    // Several chunks, so chunk boundaries are crossed at many cut points.
    ASSERT_GT(std::count(text.begin(), text.end(), '\n'), 4);
    // The input is over 150,000 bytes long, so it is compared at 30 random cuttings and one fine
    // regular one instead of byte by byte.
    const auto reference = whole(text);
    ASSERT_EQ(reference.requests.size(), 1u);
    EXPECT_EQ(reference.requests[0].head.method, "PUT");
    EXPECT_TRUE(reference.requests[0].head.isChunked());
    EXPECT_EQ(reference.requests[0].body, content);
    std::mt19937 cuts(11);
    for (int round = 0; round < 30; ++round) {
        EXPECT_EQ(feed(text, randomCuts(text.size(), cuts)), reference);
    }
    std::vector<std::size_t> small;
    // The cuts fall at 1, 3, 7, 8, 10, 14, 15 and so on: after the first byte, pieces of 2, 4 and
    // 1 bytes repeat. Chunk size lines and their CR LF pairs are thus cut at varying places.
    for (std::size_t i = 1; i < text.size(); i += 1 + i % 7)
        small.push_back(i);
    EXPECT_EQ(feed(text, small), reference);
}

TEST_F(CapturedRequests, PythonPipelined) {
    const auto raw = testing::captureRequests(
        "/usr/bin/python3 " + testing::testDataDir() + "/pipelined_client.py {PORT}", 3);
    // Three requests arrive on one connection as a single run of bytes, so each must end exactly
    // where the next begins.
    const auto outcome = sameAtEverySplit(toString(raw));
    ASSERT_EQ(outcome.requests.size(), 3u);
    EXPECT_EQ(outcome.requests[0].head.query(),
              (std::map<std::string, std::string>{{"fingerprint", "ab c"}, {"x", "1 2"}}));
    EXPECT_EQ(lsRouteFromPath(outcome.requests[1].head.path()), LSRoute::register_);
    EXPECT_EQ(decodeJson<LSDeviceInfo>(outcome.requests[1].body).alias, "Py");
    EXPECT_EQ(tidewickRouteFromPath(outcome.requests[2].head.path()), TidewickRoute::finish);
    // The last request is chunked, and its two parts must come out joined without any of the chunk
    // framing.
    EXPECT_TRUE(outcome.requests[2].head.isChunked());
    EXPECT_EQ(outcome.requests[2].body, "chunk-one;chunk-two");
    // Nothing may remain open after the third end event.
    EXPECT_FALSE(outcome.midRequest);
}

}  // namespace
}  // namespace tidewick
