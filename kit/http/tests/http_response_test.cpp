/*
 * Checks both directions of an HTTP answer: HTTPResponse turning status, headers and body into
 * bytes, and HTTPResponseParser turning bytes back into a response. Table cases go through read,
 * which cuts the input into pieces and reduces the outcome to a response, an error kind or nothing
 * yet. The ResponseInterop tests serve the fixture's answers from a ResponseServer thread to curl
 * and Python, and the last test parses answers from a Python server instead. The server must exist
 * before its client command is built, because the command needs the port the system picked.
 */
#include "kit/http/http_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kit/common/tests/test_paths.h"
#include "kit/http/localsend.h"
#include "kit/http/tests/loopback.h"

namespace tidewick {
namespace {

using Response = HTTPResponseParser::Response;

std::string text(const Bytes& bytes) {
    return toString(bytes);
}

TEST(HTTPResponse, SerializedHead) {
    const HTTPResponse json{
        200, {{"Content-Type", "application/json"}}, HTTPResponse::DataBody{toBytes("{}")}};
    // Content-Length is derived from the body, 2 for the two bytes of {}, and the boolean argument
    // chooses between keep-alive and close.
    EXPECT_EQ(text(json.serializedHead(true)),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
              "2\r\nConnection: keep-alive\r\n\r\n");
    // A 507 gets the plain word Status as its reason phrase, unlike the 206 below, which gets its
    // usual one. An empty body still announces Content-Length: 0, so a client need not wait for
    // the connection to close.
    EXPECT_EQ(text(HTTPResponse{507, {}, {}}.serializedHead(false)),
              "HTTP/1.1 507 Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(text(HTTPResponse{206, {}, {}}.serializedHead(false))
                    .starts_with("HTTP/1.1 206 Partial Content\r\n"));
    // A handler's own Content-Length and Connection are written unchanged and not doubled.
    const HTTPResponse own{200,
                           {{"content-length", "99"}, {"CONNECTION", "upgrade"}},
                           HTTPResponse::DataBody{toBytes("ab")}};
    // Header names are matched without regard to case: content-length: 99 suppresses the computed
    // 2, and CONNECTION: upgrade suppresses the keep-alive that the argument asks for.
    EXPECT_EQ(text(own.serializedHead(true)),
              "HTTP/1.1 200 OK\r\ncontent-length: 99\r\nCONNECTION: upgrade\r\n\r\n");
}

TEST(HTTPResponse, HeaderLinesCannotBeSplit) {
    // A value carrying CR LF (say, a name a peer chose) must not start a header or body of
    // its own.
    const HTTPResponse response{200,
                                {{"X-Name", "a\r\nSet-Cookie: x=1\r\n\r\nbody"},
                                 {"X-\nB", std::string("1\0"
                                                       "2",
                                                       3)}},
                                {}};
    const auto head = text(response.serializedHead(true));
    // CR, LF and NUL are dropped from names as well as values, so the injected text stays on the
    // X-Name line. The second value is built with an explicit length of 3 because a plain C string
    // would end at the NUL; its bytes 1, NUL, 2 come out as 12.
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nX-Name: aSet-Cookie: x=1body\r\nX-B: 12\r\nContent-Length: "
              "0\r\nConnection: keep-alive\r\n\r\n");
    HTTPResponseParser parser;
    const auto parsed = parser.append(asBytes(head));
    // The head announces a zero length, so a single append completes the response and finish is
    // not needed.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->headers.count("set-cookie"), 0u);
}

TEST(HTTPResponse, Constructors) {
    const auto notFound = HTTPResponse::fromStatus(404);
    EXPECT_TRUE(notFound.headers.empty());
    EXPECT_TRUE(std::holds_alternative<HTTPResponse::EmptyBody>(notFound.body));
    EXPECT_NE(text(notFound.serializedHead(true)).find("Content-Length: 0\r\n"), std::string::npos);

    const auto message = HTTPResponse::fromStatus(400, "Invalid body / \"x\"");
    EXPECT_EQ(message.headers, (HTTPHeaders{{"Content-Type", "application/json"}}));
    // The message text is written with its slash escaped as \/, and decoding it on the next line
    // must give back the original string.
    EXPECT_EQ(text(message.bodyData()), R"({"message":"Invalid body \/ \"x\""})");
    EXPECT_EQ(decodeJson<Json>(text(message.bodyData()))["message"], "Invalid body / \"x\"");

    const auto answer = HTTPResponse::json(LSPrepareUploadResponse{"s/1", {{"b", "t"}}, {}}, 200);
    // Here the slash in s/1 stays unescaped, unlike in the message body above. The files key comes
    // before sessionId although sessionId is initialised first, and the empty third member leaves
    // no key.
    EXPECT_EQ(text(answer.bodyData()), R"({"files":{"b":"t"},"sessionId":"s/1"})");
    EXPECT_EQ(answer.headers, (HTTPHeaders{{"Content-Type", "application/json"}}));

    const HTTPResponse file{200, {}, HTTPResponse::FileBody{"/tmp/x", 5, 10}};
    // The length is the 10 given to FileBody, and the test creates no such file. bodyData is empty
    // for a file body, so the sender has to read the range itself, as ResponseServer::bodyBytes
    // does.
    EXPECT_EQ(file.bodyLength(), 10);
    EXPECT_TRUE(file.bodyData().empty());
}

// Feeds the answer in the given pieces; `close` calls finish at the end. A `streamed` body goes
// through a sink and is put back into the response it ends.
std::variant<Response, HTTPErrorKind, std::monostate> read(std::string_view input,
                                                           std::size_t piece, bool close,
                                                           bool streamed = false) {
    HTTPResponseParser parser;
    Bytes body;
    // The sink is set before the first append, so that no body byte can reach the parser while it
    // would still collect the body itself.
    if (streamed)
        parser.streamBodyTo(
            [&body](int, ByteView bytes) { body.insert(body.end(), bytes.begin(), bytes.end()); });
    // Putting the collected bytes back lets the same expected value serve both modes. The check
    // inside first makes sure that the parser kept no copy of a streamed body.
    auto withBody = [&](Response response) {
        if (streamed) {
            EXPECT_TRUE(response.body.empty());
            response.body = body;
        }
        return response;
    };
    try {
        // The step is the piece size, so it must be above zero or the loop would not advance.
        // substr shortens the last piece by itself: 10 bytes in pieces of 4 are fed as 4, 4 and 2.
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // The first complete response ends the feeding. With one-byte pieces, the ! after a
            // five-byte hello is therefore never handed to the parser, while a single large piece
            // does contain it.
            if (auto response = parser.append(asBytes(input.substr(at, piece))))
                return withBody(*response);
        }
        // finish stands for the peer closing the connection: it completes a body that runs to
        // close, and throws for one that is cut short.
        if (close)
            return withBody(*parser.finish());
        // An empty state means the parser neither completed nor failed and is still waiting for
        // bytes.
        return std::monostate{};
    } catch (const HTTPError& error) {
        return error.kind();
    }
}

TEST(HTTPResponseParser, Table) {
    struct Case {
        const char* name;
        std::string input;
        // Whether the peer closes after the input, which decides if finish is called.
        bool close;
        std::variant<Response, HTTPErrorKind, std::monostate> expected;
    };
    const auto malformed = HTTPErrorKind::malformedRequest;
    const auto closed = HTTPErrorKind::connectionClosed;
    // Expected header names are in lower case because the parser folds them; a repeated name keeps
    // its last value, and a line without a colon is skipped. Lengths are stricter: 2 twice is
    // accepted, 2 and 3 is malformed, and so is a length next to chunked. A length of abc or -1 is
    // kept as a header but ignored for framing, so the body xy runs to close. Chunk sizes get no
    // such leniency: +5 and 0x5 are malformed. A chunked body is complete at the 0 line, without
    // waiting for the final blank line.
    const Case cases[] = {
        {"204 ignores what follows", "HTTP/1.1 204 No Content\r\n\r\nxyz", false,
         Response{204, {}, {}}},
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!", false,
         Response{200, {{"content-length", "5"}}, toBytes("hello")}},
        {"short length at close", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, closed},
        {"no reason", "HTTP/1.1 200\r\n\r\n", true, Response{200, {}, {}}},
        {"bad code", "HTTP/1.1 abc OK\r\n\r\n", false, malformed},
        {"not HTTP", "ICY 200 OK\r\n\r\n", false, malformed},
        {"last header wins", "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a: 2\r\nnoise\r\n\r\n", true,
         Response{200, {{"x-a", "2"}}, {}}},
        {"runs to close", "HTTP/1.1 200 OK\r\n\r\nabc", true, Response{200, {}, toBytes("abc")}},
        {"open without close", "HTTP/1.1 200 OK\r\n\r\nabc", false, std::monostate{}},
        {"bad length reads to close", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxy", true,
         Response{200, {{"content-length", "abc"}}, toBytes("xy")}},
        {"negative length reads to close", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nxy", true,
         Response{200, {{"content-length", "-1"}}, toBytes("xy")}},
        {"chunked without final CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", false,
         Response{200, {{"transfer-encoding", "chunked"}}, toBytes("hello")}},
        {"chunk data not followed by CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n", false,
         malformed},
        {"chunk data followed by LF only",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n\n0\r\n\r\n", false,
         malformed},
        {"signed chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", false,
         malformed},
        {"0x chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", false,
         malformed},
        {"equal lengths twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nab", false,
         Response{200, {{"content-length", "2"}}, toBytes("ab")}},
        {"lengths that differ",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, malformed},
        {"length with chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nab\r\n0\r\n\r\n",
         false, malformed},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", true, malformed},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", true, malformed},
        {"signed status", "HTTP/1.1 +200 OK\r\n\r\n", true, malformed},
        {"negative status", "HTTP/1.1 -20 OK\r\n\r\n", true, malformed},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         malformed},
        {"chunk cut at close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         true, closed},
        {"no head at close", "HTTP/1.1 200 OK\r\n", true, malformed},
    };
    for (const auto& c : cases) {
        // One-byte pieces split every CR LF pair and every number, and pieces of four place the
        // cuts at other spots. The outcome must not depend on how the network divided the bytes.
        for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{4}}) {
            EXPECT_EQ(read(c.input, piece, c.close), c.expected) << c.name << " / " << piece;
            EXPECT_EQ(read(c.input, piece, c.close, true), c.expected)
                << c.name << " / " << piece << " streamed";
        }
    }
}

TEST(HTTPResponseParser, ConnectionReuse) {
    struct Case {
        const char* name;
        std::string input;
        bool reusable;
    };
    // Reuse needs a complete HTTP/1.1 answer whose end is known, no Connection: close in any
    // letter case, and nothing left over. In the case with length 1 and body ab, the b would
    // otherwise be taken as the start of the next answer. A chunked answer is refused even when it
    // is complete.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", true},
        {"keep-alive named",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"bytes past the body", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nab", false},
        {"bytes after no body", "HTTP/1.1 204 No Content\r\n\r\nx", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
        {"incomplete", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false},
    };
    for (const auto& c : cases) {
        HTTPResponseParser parser;
        // The whole input goes in at once, so surplus bytes arrive together with the body and the
        // parser can notice them.
        parser.append(toBytes(c.input));
        EXPECT_EQ(parser.allowsReuse(), c.reusable) << c.name;
    }
    HTTPResponseParser toClose;
    toClose.append(toBytes("HTTP/1.1 200 OK\r\n\r\nab"));
    // This answer has no length, so its body ends where the connection does, and there is nothing
    // left to reuse.
    ASSERT_TRUE(toClose.finish());
    EXPECT_FALSE(toClose.allowsReuse());
}

TEST(HTTPResponseParser, Limits) {
    HTTPResponseParser head;
    // A head may grow to exactly 32768 bytes without its closing blank line; the next byte makes
    // append throw.
    EXPECT_EQ(head.append(Bytes(32768, 'a')), std::nullopt);
    EXPECT_THROW(head.append(asBytes("a")), HTTPError);

    const std::string prefix = "HTTP/1.1 204 No Content\r\n\r\n";
    Bytes body(HTTPResponseParser::maxBody, 'b');
    HTTPResponseParser full;
    full.append(asBytes("HTTP/1.1 200 OK\r\n\r\n"));
    // Exactly maxBody bytes are still accepted. Without a length the response stays open until
    // finish.
    EXPECT_EQ(full.append(body), std::nullopt);
    EXPECT_EQ(full.finish()->body.size(), HTTPResponseParser::maxBody);

    body.push_back('b');
    HTTPResponseParser tooLarge;
    Bytes input = toBytes(prefix);
    input.insert(input.end(), body.begin(), body.end());
    try {
        // The head is a 204, which carries no body, yet the bytes after it are still expected to
        // count against the limit: one more than maxBody must fail with bodyTooLarge.
        tooLarge.append(input);
        ADD_FAILURE() << "accepted more than maxBody";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPErrorKind::bodyTooLarge);
    }

    // A streamed body has no limit and the parser holds none of it.
    HTTPResponseParser streaming;
    std::size_t streamed = 0;
    streaming.streamBodyTo([&streamed](int status, ByteView bytes) {
        EXPECT_EQ(status, 200);
        streamed += bytes.size();
    });
    // The declared length lies 4096 bytes above maxBody, so a parser that applied the limit to
    // streamed bodies would fail here.
    const auto large = HTTPResponseParser::maxBody + 4096;
    streaming.append(
        asBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large) + "\r\n\r\n"));
    const Bytes piece(1 << 20, 'p');
    // The last piece is cut to large - fed, so the input stops exactly at the declared length.
    // first only narrows the view; the 1 MiB block is not copied again.
    for (std::size_t fed = 0; fed < large; fed += piece.size())
        streaming.append(ByteView(piece).first(std::min(piece.size(), large - fed)));
    ASSERT_TRUE(streaming.response());
    EXPECT_TRUE(streaming.response()->body.empty());
    EXPECT_EQ(streamed, large);

    // A complete parser keeps giving its response.
    HTTPResponseParser done;
    const auto first = done.append(asBytes("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz"));
    // Bytes that arrive after completion change nothing: the body stays z, and finish returns the
    // same response too.
    EXPECT_EQ(done.append(asBytes("more")), first);
    EXPECT_EQ(done.finish(), first);
}

// Serves HTTPResponse values on 127.0.0.1 to a fixed number of connections, reading requests
// with the kit's own parser.
class ResponseServer {
public:
    using Respond = std::function<HTTPResponse(const HTTPRequestHead&)>;

    // Port 0 lets the system choose a free port. The acceptor is bound and listening before the
    // thread starts, so port is valid and a client can connect as soon as the constructor returns.
    ResponseServer(Respond respond, int connections)
        : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
          respond_(std::move(respond)),
          connections_(connections) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ResponseServer() {
        // Unblock an accept that a failed client never reached.
        for (int i = served_; i < connections_; ++i) {
            // Each poke socket closes at the end of its loop pass, so serve sees its read fail and
            // goes on to the next connection. Without this, join would wait for a client that
            // never comes.
            asio::io_context other;
            asio::ip::tcp::socket poke(other);
            asio::error_code ignored;
            poke.connect(acceptor_.local_endpoint(), ignored);
        }
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    // Handles one connection after another with blocking calls. They take an error_code so that a
    // client going away does not throw on this thread, which would end the whole test process.
    void serve() {
        for (; served_ < connections_; ++served_) {
            asio::ip::tcp::socket socket(context_);
            asio::error_code error;
            acceptor_.accept(socket, error);
            if (error)
                return;
            // The parser lives as long as the connection, not the request, because one read may
            // end in the middle of a request or hold the start of the next one.
            HTTPRequestParser parser;
            std::optional<HTTPRequestHead> head;
            std::array<std::uint8_t, 4096> buffer{};
            bool open = true;
            while (open) {
                const auto count = socket.read_some(asio::buffer(buffer), error);
                // End of stream arrives as an error as well, so this is the normal way out once a
                // kept-alive client hangs up.
                if (error)
                    break;
                parser.append(ByteView(buffer.data(), count));
                while (auto event = parser.nextEvent()) {
                    if (event->kind == HTTPRequestParser::Event::Kind::head)
                        head = event->head;
                    // The answer waits for the end event, so the request body has been consumed
                    // before anything is written. The head was saved from its own earlier event.
                    if (event->kind != HTTPRequestParser::Event::Kind::end)
                        continue;
                    const auto response = respond_(*head);
                    // The same value sets the Connection header and decides whether to stop
                    // reading, so the server does what it announced.
                    const bool keepAlive = head->keepAlive();
                    asio::write(socket, asio::buffer(response.serializedHead(keepAlive)), error);
                    // asio::buffer only points at the bytes. The temporary from bodyBytes lives
                    // until this blocking write returns; an asynchronous write would need it
                    // stored.
                    asio::write(socket, asio::buffer(bodyBytes(response)), error);
                    if (!keepAlive)
                        open = false;
                }
            }
            socket.close(error);
        }
    }

    // Reads just the range of a file body: offset 5 and length 10 of 0123456789abcdefghij give
    // 56789abcde. The file must hold at least offset plus length bytes.
    static Bytes bodyBytes(const HTTPResponse& response) {
        if (const auto* file = std::get_if<HTTPResponse::FileBody>(&response.body)) {
            std::ifstream in(file->file, std::ios::binary);
            in.seekg(file->offset);
            Bytes bytes(static_cast<std::size_t>(file->length));
            in.read(reinterpret_cast<char*>(bytes.data()), file->length);
            return bytes;
        }
        return response.bodyData();
    }

    // Declared before the acceptor because members are built in declaration order and the acceptor
    // needs a live context.
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    Respond respond_;
    int connections_;
    // Counts connections that are finished, not merely accepted; the destructor pokes once for
    // each one still owed.
    int served_ = 0;
    std::thread thread_;
};

class ResponseInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from overwriting or
        // removing each other's file.
        file_ = std::filesystem::temp_directory_path() /
                ("tidewick-response-" + std::to_string(::getpid()) + ".bin");
        // The temporary stream closes at the end of this statement, so the 20 bytes are written
        // out before a server opens the file.
        std::ofstream(file_, std::ios::binary) << "0123456789abcdefghij";
    }
    // Runs after the test body, whose local server has by then joined its thread, so no answer is
    // still reading the file.
    void TearDown() override { std::filesystem::remove(file_); }

    // Runs on the server thread, and CurlReadsHeadAndBody also calls it directly to build the
    // expected answer. It only reads file_, which SetUp has set before.
    HTTPResponse respond(const HTTPRequestHead& head) const {
        const auto path = head.path();
        if (path == "/json") {
            return HTTPResponse::json(LSPrepareUploadResponse{"s", {{"f/1", "t"}}, {}});
        }
        if (path == "/message")
            return HTTPResponse::fromStatus(403, "Declined / no");
        if (path == "/empty")
            return HTTPResponse::fromStatus(204);
        if (path == "/file")
            return HTTPResponse{206, {}, HTTPResponse::FileBody{file_, 5, 10}};
        return HTTPResponse::fromStatus(404);
    }

    std::filesystem::path file_;
};

TEST_F(ResponseInterop, CurlReadsHeadAndBody) {
    ResponseServer server([this](const HTTPRequestHead& head) { return respond(head); }, 1);
    const auto output = testing::commandOutput(testing::withPort(
        "curl -sS -i http://127.0.0.1:{PORT}/json; echo \"exit=$?\"", server.port()));
    const auto expected = respond(HTTPRequestHead("GET", "/json", "HTTP/1.1", {}));
    // With -i curl prints the head as received before the body, so the output can be compared byte
    // for byte with what HTTPResponse produces. The true matches a request that does not ask for
    // the connection to be closed.
    EXPECT_EQ(output, text(expected.serializedHead(true)) + text(expected.bodyData()) + "exit=0\n");
}

TEST_F(ResponseInterop, CurlReusesTheKeptAliveConnection) {
    ResponseServer server([this](const HTTPRequestHead& head) { return respond(head); }, 1);
    const auto output = testing::commandOutput(testing::withPort(
        "curl -sS -o /dev/null -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' "
        "http://127.0.0.1:{PORT}/file http://127.0.0.1:{PORT}/empty "
        "http://127.0.0.1:{PORT}/message",
        server.port()));
    // One connection carries all three: every answer was framed exactly.
    EXPECT_EQ(output, "206 1\n204 0\n403 0\n");
}

TEST_F(ResponseInterop, PythonReadsEveryBodyKind) {
    ResponseServer server([this](const HTTPRequestHead& head) { return respond(head); }, 1);
    const auto output = testing::commandOutput(
        testing::withPort("/usr/bin/python3 " + testing::testDataDir() +
                              "/keepalive_client.py {PORT} /json /file /empty /message /missing",
                          server.port()));
    std::vector<Json> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(parseJson(line));
    // Stops the test when an answer is missing, since the lines below index all five; the raw
    // output is shown to explain why.
    ASSERT_EQ(answers.size(), 5u) << output;
    EXPECT_EQ(answers[0]["status"], 200);
    EXPECT_EQ(
        decodeJson<LSPrepareUploadResponse>(answers[0]["body"].get<std::string>()).files.at("f/1"),
        "t");
    EXPECT_EQ(answers[1]["status"], 206);
    EXPECT_EQ(answers[1]["reason"], "Partial Content");
    EXPECT_EQ(answers[1]["body"], "56789abcde");
    EXPECT_EQ(answers[2]["status"], 204);
    EXPECT_EQ(answers[2]["body"], "");
    EXPECT_EQ(answers[3]["status"], 403);
    EXPECT_EQ(answers[3]["body"], R"({"message":"Declined \/ no"})");
    EXPECT_EQ(answers[4]["status"], 404);
    EXPECT_EQ(answers[4]["body"], "");
}

// Real answers from Python's HTTP server, read in small pieces by the response parser.
TEST(ResponseParserInterop, ReadsRealAnswers) {
    // The loop below opens three connections, matching the 3 passed here.
    FILE* server = popen(
        ("/usr/bin/python3 " + testing::testDataDir() + "/answering_server.py 3").c_str(), "r");
    ASSERT_NE(server, nullptr);
    char line[32] = {};
    // Blocks until the script prints its first line, which holds the port to connect to.
    ASSERT_NE(fgets(line, sizeof line, server), nullptr);
    const auto port = static_cast<unsigned short>(std::stoi(line));

    // As UTF-8 the greeting takes 9 bytes, since ü and ß need two each, which makes 3009 bytes in
    // all. At 97 bytes a read the body alone needs at least 32 reads.
    std::string expectedBody = "Grüße /" + std::string(3000, 'x');
    for (const char* path : {"/length", "/chunked", "/close"}) {
        SCOPED_TRACE(path);
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket, asio::buffer(std::string("GET ") + path +
                                         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        HTTPResponseParser parser;
        std::optional<Response> response;
        std::array<std::uint8_t, 97> buffer{};  // odd pieces cross every boundary
        while (!response) {
            asio::error_code error;
            const auto count = socket.read_some(asio::buffer(buffer), error);
            if (error) {
                // The read also fails at end of stream, and finish then completes a body that has
                // no other end mark. Answers framed by length or chunks leave the loop through
                // append instead.
                response = parser.finish();
                break;
            }
            response = parser.append(ByteView(buffer.data(), count));
        }
        ASSERT_TRUE(response);
        EXPECT_EQ(text(response->body), expectedBody);
        EXPECT_EQ(response->status, std::string(path) == "/close" ? 201 : 200);
        if (std::string(path) == "/chunked") {
            // The header is still reported although the body has already been freed of its chunk
            // framing.
            EXPECT_EQ(response->headers.at("transfer-encoding"), "chunked");
        }
        if (std::string(path) == "/length") {
            EXPECT_EQ(response->headers.at("content-type"), "application/json");
        }
    }
    // pclose waits for the child process, so this returns only once the Python server has exited.
    pclose(server);
}

}  // namespace
}  // namespace tidewick
