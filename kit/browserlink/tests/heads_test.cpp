/*
 * Feeds hand-written request text, header maps and file names to the head parser, the request and
 * response heads and the header value helpers, and compares each outcome with an exact expected
 * value. The parser tests go from raw bytes to a result kind, the consumed length and the decoded
 * head. The later tests build heads directly, so framing, keep-alive and serialization are checked
 * apart from parsing. One test hands an encoded file name to Python, so that an independent reader
 * confirms the format.
 */
#include "kit/browserlink/heads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

using HeadKind = BLHeadParser::Result::Kind;
using ByteRange = BLHeaderValue::ByteRange;

// A literal passed here turns into a std::string first, which stops at a NUL byte, so test texts
// must not hold one.
BLHeadParser::Result parseText(const std::string& text) { return BLHeadParser::parse(asBytes(text)); }

// The head is 14 bytes of request line plus the 4 bytes of CRLF CRLF, hence 18 consumed. The "GET
// /next" behind it must stay uncounted, because it belongs to the following request on the same
// connection.
TEST(BLHeadParserTest, MinimalHeadConsumesItsBlankLine) {
    const auto result = parseText("GET / HTTP/1.1\r\n\r\nGET /next");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.consumed, 18u);
    EXPECT_EQ(result.head.method, "GET");
    // The path "/" gives one empty segment, not an empty list.
    EXPECT_EQ(result.head.pathSegments, std::vector<std::string>{""});
    EXPECT_TRUE(result.head.query.empty());
    EXPECT_TRUE(result.head.headers.empty());
}

// The limit is 16,384 bytes before the blank line. The head built here is exactly that long and
// parses, with 16,384 + 4 = 16,388 bytes consumed; one more "v" tips it over.
TEST(BLHeadParserTest, SizeLimitCountsTheHeadWithoutItsTerminator) {
    EXPECT_EQ(parseText(std::string(16'385, 'a')).kind, HeadKind::tooLarge);
    // At exactly the limit the terminator may still arrive, so the parser asks for more. The text
    // is no valid request line either, which shows that an unfinished line is not judged yet.
    EXPECT_EQ(parseText(std::string(16'384, 'a')).kind, HeadKind::needMoreData);
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    const std::string exact = line + std::string(16'384 - line.size(), 'v');
    const auto result = parseText(exact + "\r\n\r\n");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.consumed, 16'388u);
    EXPECT_EQ(parseText(exact + "v\r\n\r\n").kind, HeadKind::tooLarge);
    EXPECT_EQ(parseText("GET / HT").kind, HeadKind::needMoreData);
}

TEST(BLHeadParserTest, MalformedHeadsAreInvalid) {
    for (const std::string head : {
             "get / HTTP/1.1",          // lower-case method
             "GET  / HTTP/1.1",         // two spaces
             " GET / HTTP/1.1",         // leading space
             "GET / HTTP/1.1 ",         // trailing space
             "GET /",                   // missing version
             "GET / HTTP/2.0",          // unknown version
             "GET http://a/ HTTP/1.1",  // absolute form
             "GET * HTTP/1.1",          // asterisk form
             "\r\nGET / HTTP/1.1",      // stray blank line first
             "GET / HTTP/1.1\r\nNoColon",
             "GET / HTTP/1.1\r\n folded: x",
             "GET / HTTP/1.1\r\nHost : x",  // space before the colon
             "GET / HTTP/1.1\r\n: x",
             "GET / HTTP/1.1\r\nX: a\nY: b",  // bare line feed
             "GET /a\tb HTTP/1.1",            // tab in the target
             "GET / HTTP/1.1\r\nX\xE9: 1",    // field name not a token
             "GET / HTTP/1.1\r\nX(a): 1",
             "GET /%zz HTTP/1.1",
             "GET /%C3 HTTP/1.1",  // escape decodes to invalid UTF-8
             "GET /?a=%zz HTTP/1.1",
         }) {
        // The terminator is added to each row so that the head is complete and only its own fault
        // can decide the result; without it a row could come back as needMoreData.
        EXPECT_EQ(parseText(head + "\r\n\r\n").kind, HeadKind::invalid) << head;
    }
}

// Bare line feeds or carriage returns are refused at once. Such a head has no CRLF CRLF, so
// waiting for one would keep the connection open for nothing.
TEST(BLHeadParserTest, BareLineEndsAreInvalidBeforeAnyTerminator) {
    EXPECT_EQ(parseText("GET / HTTP/1.1\nHost: x\n\n").kind, HeadKind::invalid);
    EXPECT_EQ(parseText("GET / HTTP/1.1\rHost: x\r\r").kind, HeadKind::invalid);
    // A final CR may still be followed by its LF.
    EXPECT_EQ(parseText("GET / HTTP/1.1\r\nHost: x\r").kind, HeadKind::needMoreData);
}

// Repeated fields are joined with ", " in order of arrival, whatever the case of their names, and
// lookup ignores case as well. Spaces and tabs around a value are dropped, and a missing field
// gives nullopt rather than an empty string.
TEST(BLHeadParserTest, HeadersJoinRepeatsAndTrimValues) {
    const auto result = parseText("GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\nX-Pad:\t v \t\r\n\r\n");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.head.header("host"), "a, b");
    EXPECT_EQ(result.head.header("HoSt"), "a, b");
    EXPECT_EQ(result.head.header("x-pad"), "v");
    EXPECT_EQ(result.head.header("absent"), std::nullopt);
}

TEST(BLHeadParserTest, PathAndQueryAreDecoded) {
    // The path is split at slashes before the escapes are decoded, so "a%2Fb" stays one segment
    // that contains a slash. Decoding first would make two segments of it.
    auto result = parseText("GET /%E2%9C%93/a%2Fb HTTP/1.1\r\n\r\n");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.head.pathSegments, (std::vector<std::string>{"\u2713", "a/b"}));

    // In the path, the double slash and the trailing slash each leave an empty segment. In the
    // query, the empty piece between "&&" is skipped, "b=" and "c" both give an empty value, and
    // the second "a" replaces the first. A plus means a space while %2B means a plus, and only the
    // first "=" splits, so "k=b=c" gives "b=c".
    result = parseText("GET /a//b/?a=1&&b=&c&a=2&x+y=%2B&k=b=c HTTP/1.1\r\n\r\n");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.head.pathSegments, (std::vector<std::string>{"a", "", "b", ""}));
    const std::map<std::string, std::string> expected{
        {"a", "2"}, {"b", ""}, {"c", ""}, {"x y", "+"}, {"k", "b=c"}};
    EXPECT_EQ(result.head.query, expected);
}

// The byte E9 alone is not valid UTF-8. It is read as Latin-1 and comes back as the two-byte UTF-8
// form of the same letter, so such a header does not make the head invalid.
TEST(BLHeadParserTest, Latin1HeadBytesAreRead) {
    const auto result = parseText("GET / HTTP/1.1\r\nX-Name: caf\xE9\r\n\r\n");
    ASSERT_EQ(result.kind, HeadKind::complete);
    EXPECT_EQ(result.head.header("x-name"), "caf\u00E9");
}

// Skips the parser, so header values reach the methods as written here, including outer spaces
// that the parser would have trimmed. Keys are given in lower case.
BLRequestHead headWith(std::string version, std::map<std::string, std::string> headers) {
    BLRequestHead head;
    head.method = "GET";
    head.version = std::move(version);
    head.headers = std::move(headers);
    return head;
}

// A length is accepted only as plain digits up to INT64_MAX, with spaces around them allowed.
// Signs are refused even on zero, and 18446744073709551616, which is 2 to the 64th, must not wrap
// to 0. "5, 5" is what two repeated fields join into, and it is invalid although both agree.
TEST(BLRequestHeadTest, BodyFramingAndKeepAlive) {
    using CL = BLRequestHead::ContentLength;
    const struct {
        std::optional<std::string> value;
        CL expected;
    } lengths[] = {
        {std::nullopt, CL::absent()},
        {"  42  ", CL::length(42)},
        {"+7", CL::invalid()},
        {"9223372036854775807", CL::length(INT64_MAX)},
        {"18446744073709551616", CL::invalid()},
        {"4x", CL::invalid()},
        {"-1", CL::invalid()},
        {"-0", CL::invalid()},
        {"", CL::invalid()},
        {"5, 5", CL::invalid()},
    };
    for (const auto& row : lengths) {
        std::map<std::string, std::string> headers;
        // A row without a value leaves the key out altogether, since an absent field and an empty
        // one have different results.
        if (row.value)
            headers["content-length"] = *row.value;
        EXPECT_EQ(headWith("HTTP/1.1", headers).contentLength(), row.expected) << row.value.value_or("<none>");
    }

    // The header is a comma-separated list whose entries are compared without case, so "Chunked"
    // counts after "gzip".
    EXPECT_TRUE(headWith("HTTP/1.1", {{"transfer-encoding", "gzip, Chunked"}}).hasChunkedBody());
    EXPECT_FALSE(headWith("HTTP/1.1", {{"transfer-encoding", "gzip"}}).hasChunkedBody());

    // The default depends on the version: 1.0 closes unless keep-alive is listed, 1.1 stays open
    // unless close is listed.
    EXPECT_FALSE(headWith("HTTP/1.0", {}).wantsKeepAlive());
    EXPECT_TRUE(headWith("HTTP/1.0", {{"connection", "Keep-Alive, Upgrade"}}).wantsKeepAlive());
    EXPECT_TRUE(headWith("HTTP/1.1", {}).wantsKeepAlive());
    EXPECT_FALSE(headWith("HTTP/1.1", {{"connection", "Close"}}).wantsKeepAlive());
}

TEST(BLResponseHeadTest, SetValueAndWireForm) {
    BLResponseHead head{200, {{"Content-Type", "a"}, {"X", "1"}}};
    // Setting removes the old entry whatever its case and appends the new one, which is why "X"
    // now comes first and the new spelling of the name is the one sent.
    head.set("content-type", "x");
    EXPECT_EQ(head.headers, (std::vector<std::pair<std::string, std::string>>{{"X", "1"}, {"content-type", "x"}}));
    EXPECT_EQ(head.value("CONTENT-TYPE"), "x");
    EXPECT_EQ(head.value("missing"), std::nullopt);
    EXPECT_EQ(toString(head.serialized()), "HTTP/1.1 200 OK\r\nX: 1\r\ncontent-type: x\r\n\r\n");
    // A status without a known phrase still gets a complete status line, with the generic word
    // "Status".
    EXPECT_EQ(toString(BLResponseHead{418, {}}.serialized()), "HTTP/1.1 418 Status\r\n\r\n");
    EXPECT_EQ(BLResponseHead::reason(431), "Request Header Fields Too Large");
    EXPECT_EQ(BLResponseHead::reason(507), "Insufficient Storage");
}

// The plain name replaces each character outside ASCII with one underscore, even when it takes two
// bytes, while the encoded name escapes each byte. Quotes, backslashes and control characters are
// replaced as well, because they would break the quoted form.
TEST(BLHeaderValueTest, AttachmentHasAsciiFallbackAndEncodedName) {
    EXPECT_EQ(BLHeaderValue::attachment("\u00DCn\u00EFcode \u00E4.txt"),
              "attachment; filename=\"_n_code _.txt\"; filename*=UTF-8''%C3%9Cn%C3%AFcode%20%C3%A4.txt");
    EXPECT_EQ(BLHeaderValue::attachment("a\"b\\c\x01!#$&+^`|~.txt"),
              "attachment; filename=\"a_b_c_!#$&+^`|~.txt\"; filename*=UTF-8''a%22b%5Cc%01!#$&+^`|~.txt");
}

TEST(BLHeaderValueTest, PythonEmailReadsTheAttachmentName) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    // Python prefers the plain name where browsers prefer the encoded one: give it only the
    // encoded parameter, to check its RFC 5987 form.
    std::string value = BLHeaderValue::attachment("\u00DCn\u00EFcode \u00E4 \U0001F600.txt");
    // Cuts from the plain parameter up to the encoded one, which leaves "attachment;
    // filename*=...".
    value.erase(value.find(" filename=\""), value.find(" filename*") - value.find(" filename=\""));
    ::setenv("TIDEWICK_BL_DISPOSITION", value.c_str(), 1);
    // The value travels in an environment variable because it contains two apostrophes, which
    // would end the shell's quoting around the script.
    const auto result = testing::runCommand(
        "python3 -c 'import os, sys, email.message; m = email.message.Message(); "
        "m[\"Content-Disposition\"] = os.environ[\"TIDEWICK_BL_DISPOSITION\"]; "
        "sys.stdout.write(m.get_filename())'");
    EXPECT_EQ(result.output, "\u00DCn\u00EFcode \u00E4 \U0001F600.txt");
}

// Ends past the body are clipped, so 500-5000 becomes 500 to 999, and a suffix of 200 starts at
// 1000 - 200 = 800. A suffix longer than the body covers all of it but is still a partial answer.
// Reversed, multiple or unreadable ranges fall back to the full body, whereas a leading dash
// without a usable count is unsatisfiable.
TEST(BLHeaderValueTest, RangesOfAThousandByteBody) {
    const struct {
        std::optional<std::string> header;
        ByteRange expected;
    } rows[] = {
        {std::nullopt, ByteRange::full()},
        {"bytes=0-", ByteRange::partial(0, 999)},
        {" Bytes=500-5000 ", ByteRange::partial(500, 999)},
        {"bytes= 2 - 3", ByteRange::partial(2, 3)},
        {"bytes=-200", ByteRange::partial(800, 999)},
        {"bytes=-5000", ByteRange::partial(0, 999)},
        {"bytes=1000-", ByteRange::unsatisfiable()},
        {"bytes=-0", ByteRange::unsatisfiable()},
        {"bytes=-", ByteRange::unsatisfiable()},
        {"bytes=5-1", ByteRange::full()},
        {"bytes=0-1,3-4", ByteRange::full()},
        {"items=0-1", ByteRange::full()},
        {"bytes=x-", ByteRange::full()},
        {"bytes=5", ByteRange::full()},
        {"bytes=-x", ByteRange::unsatisfiable()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BLHeaderValue::byteRange(row.header, 1000), row.expected) << row.header.value_or("<none>");
    // An empty body has no byte to point at, so even "0-" and the suffix forms cannot be
    // satisfied.
    for (const std::string header : {"bytes=0-", "bytes=0-0", "bytes=-1", "bytes=-5000"})
        EXPECT_EQ(BLHeaderValue::byteRange(header, 0), ByteRange::unsatisfiable()) << header;
}

}  // namespace
}  // namespace tidewick
