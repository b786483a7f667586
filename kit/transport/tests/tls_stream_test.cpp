/*
 * Tests the TLS stream over real TCP connections on the loopback address, with certificates made
 * for each test. Client and server run as two coroutines on one executor, joined with &&, because
 * a handshake needs both ends to make progress at the same time. runOnce drives the combined
 * coroutine and hands its result back to the test, where most expectations are checked.
 * connectPair serves the tests that need one connection, while connectOnce takes contexts from
 * outside so that sessions can carry over from one connection to the next.
 */
#include "kit/transport/tls_stream.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <numeric>

#include "kit/common/runtime.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

// Holding the streams by pointer lets a Pair be moved out of the coroutine while the streams stay
// where they are.
struct Pair {
    std::unique_ptr<TLSStream> server;
    std::unique_ptr<TLSStream> client;
};

// A connected loopback pair; the server side in TLS with `identity`, the client with `check`.
asio::awaitable<Pair> connectPair(const testing::TestIdentity& identity,
                                  PeerCertificateCheck check) {
    // Both ends run on the caller's executor. The identity comes by reference and must live until
    // this coroutine has finished; the tests pass the fixture's.
    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free port, which the connect below reads back from
    // local_endpoint.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(executor);
    // Accept and connect are awaited together. Connect yields no value, so the result is just the
    // accepted socket.
    auto accepted = co_await (acceptor.async_accept(asio::use_awaitable) &&
                              client.async_connect(acceptor.local_endpoint(), asio::use_awaitable));
    Pair pair;
    pair.server = std::make_unique<TLSStream>(
        std::move(accepted), TLSContext::server(identity.keyPEM, identity.certificateDER));
    // Only TCP is connected here. Callers must still run both handshakes, side by side.
    pair.client =
        std::make_unique<TLSStream>(std::move(client), TLSContext::client(), std::move(check));
    co_return pair;
}

class TLSStreamTest : public ::testing::Test {
protected:
    // Must stay above identity, whose initializer writes the key and certificate files into this
    // folder.
    testing::TempFolder folder;
    testing::TestIdentity identity = testing::TestIdentity::make(folder.path());
};

// Covers no pin, a matching pin, the same pin in upper case, and one that matches no certificate.
// Only the last may fail, and it must fail in the client's handshake.
TEST_F(TLSStreamTest, PinsAreComparedIgnoringCaseAndTheLeafIsObserved) {
    struct Case {
        std::optional<std::string> pin;
        bool passes;
    };
    std::string upper = identity.fingerprint;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(c));
    const Case cases[] = {{std::nullopt, true},
                          {identity.fingerprint, true},
                          {upper, true},
                          {std::string(64, '0'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin.value_or("no pin"));
        std::optional<std::string> observed;
        int observations = 0;
        // Writes to locals of the loop body, so each case starts with a count of zero and nothing
        // observed.
        PeerCertificateCheck check{c.pin, [&](const std::optional<std::string>& fingerprint) {
                                       observed = fingerprint;
                                       ++observations;
                                   }};
        auto outcome = runOnce([&]() -> asio::awaitable<std::string> {
            auto pair = co_await connectPair(identity, std::move(check));
            // The server's handshake may fail too when the client turns the certificate down. An
            // exception leaving this coroutine would make && cancel the client side and rethrow,
            // and the client's own result would be lost.
            auto serverSide = [&]() -> asio::awaitable<void> {
                try {
                    co_await pair.server->handshake();
                } catch (const std::exception&) {
                }
            };
            auto clientSide = [&]() -> asio::awaitable<std::string> {
                try {
                    co_await pair.client->handshake();
                    // Turns the result into text, so that a failed expectation can print the TLS
                    // error. Exceptions of another type are not caught here and fail the test.
                    co_return "ok";
                } catch (const TLSStreamError& error) {
                    co_return std::string("tls: ") + error.what();
                }
            };
            auto both = co_await (serverSide() && clientSide());
            co_return both;
        }());
        EXPECT_EQ(outcome == "ok", c.passes) << outcome;
        // Holds for the refused pin as well: the observer is told exactly once, whether or not the
        // certificate passes.
        EXPECT_EQ(observations, 1);
        // The observer gets the certificate's real fingerprint, not the pin or its upper-case
        // spelling.
        EXPECT_EQ(observed, identity.fingerprint);
    }
}

TEST_F(TLSStreamTest, MovesLargeBodiesBothWaysAndSeesTheEnd) {
    // 8 MiB plus 13 bytes is 512 full records of 16 KiB and a short tail, so the end doesn't fall
    // on a record boundary.
    Bytes payload(8 * 1024 * 1024 + 13);
    // The values wrap after 255, so the pattern repeats every 256 bytes; index 249 holds 0.
    std::iota(payload.begin(), payload.end(), std::uint8_t{7});
    // Many peers end what they send by closing TCP without close_notify (an HTTP/1.0 answer
    // without Content-Length, say): that is the end of the stream as well, not an error.
    for (const bool closeNotify : {true, false}) {
        SCOPED_TRACE(closeNotify ? "close_notify" : "TCP close only");
        auto received = runOnce([&]() -> asio::awaitable<Bytes> {
            // The empty check sets neither a pin nor an observer.
            auto pair = co_await connectPair(identity, {});
            co_await (pair.server->handshake() && pair.client->handshake());
            EXPECT_EQ(pair.client->protocolVersion(), "TLSv1.3");
            auto send = [&]() -> asio::awaitable<void> {
                co_await pair.client->writeAll(payload);
                // The two branches end the stream at different levels: shutdownSend within TLS,
                // the other by closing only the sending half of the TCP connection.
                if (closeNotify)
                    pair.client->shutdownSend();
                else
                    pair.client->socket().shutdown(tcp::socket::shutdown_send);
            };
            auto receive = [&]() -> asio::awaitable<Bytes> {
                Bytes all;
                std::vector<std::uint8_t> buffer(1 << 20);
                // readSome returns 0 at the end of the stream, which ends the loop; in both cases
                // it must do so without throwing.
                while (auto n = co_await pair.server->readSome(buffer))
                    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
                co_return all;
            };
            // The two must overlap: writeAll may have to wait until the other end reads, so
            // sending first and receiving afterwards could hang.
            co_return co_await (send() && receive());
        }());
        EXPECT_EQ(received, payload);
    }
}

// Request and answer on one connection, as HTTP goes: each message must arrive whole while its
// writer waits for the answer. The writer holds records back for fuller segments and the
// reader takes several records per read, so a tail left in the kernel or bytes OpenSSL read
// ahead but nobody asked for would stall the exchange. Sizes around the 16 KiB record.
TEST_F(TLSStreamTest, EachMessageArrivesWholeBeforeItsAnswer) {
    // The list runs from a single byte through exactly one record, one byte more, and three
    // records plus one (49,153 bytes) to 1 MiB plus 5. Both coroutines walk it in the same order,
    // which is how the server knows where a message ends.
    const std::size_t sizes[] = {1, 16'384, 16'385, 3 * 16'384 + 1, (1 << 20) + 5};
    auto answered = runOnce([&]() -> asio::awaitable<bool> {
        auto pair = co_await connectPair(identity, {});
        co_await (pair.server->handshake() && pair.client->handshake());
        auto ask = [&]() -> asio::awaitable<bool> {
            for (const auto size : sizes) {
                Bytes message(size);
                // The first byte is the low byte of the size, and the values count up and wrap.
                // For 1 MiB plus 5 the message starts with 5 and ends with 9.
                std::iota(message.begin(), message.end(), static_cast<std::uint8_t>(size));
                co_await pair.client->writeAll(message);
                std::array<std::uint8_t, 1> answer;
                // The answer repeats the message's last byte, so a match shows that the server
                // read through to the end before it answered.
                if (co_await pair.client->readSome(answer) != 1 || answer[0] != message.back())
                    co_return false;
            }
            co_return true;
        };
        auto answer = [&]() -> asio::awaitable<void> {
            for (const auto size : sizes) {
                // Smaller than a record: what else OpenSSL holds waits for the next read.
                std::array<std::uint8_t, 1000> buffer;
                std::size_t got = 0;
                std::uint8_t last = 0;
                while (got < size) {
                    // Asks for no more than is left of this message, so got can't run past size.
                    // With full reads, 16,385 bytes take sixteen reads of 1000 and one of 385.
                    const auto n = co_await pair.server->readSome(
                        std::span(buffer).first(std::min(buffer.size(), size - got)));
                    // The stream ended in the middle of a message; leave without an answer instead
                    // of looping on zero-byte reads.
                    if (n == 0)
                        co_return;
                    got += n;
                    last = buffer[n - 1];
                }
                // The view points at a local variable, which stays alive in the coroutine's frame
                // until the write completes.
                co_await pair.server->writeAll(ByteView(&last, 1));
            }
        };
        asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::seconds(20));
        // Whichever side finishes first cancels the other. Index 0 is the exchange and index 1 the
        // timer, so a stall shows up as a failed test after 20 seconds instead of a hang.
        auto outcome = co_await ((ask() && answer()) || deadline.async_wait(asio::use_awaitable));
        co_return outcome.index() == 0 && std::get<0>(outcome);
    }());
    EXPECT_TRUE(answered);
}

TEST_F(TLSStreamTest, CancelAbortsAPendingRead) {
    auto aborted = runOnce([&]() -> asio::awaitable<bool> {
        auto pair = co_await connectPair(identity, {});
        co_await (pair.server->handshake() && pair.client->handshake());
        // The short delay lets the read below start and suspend before cancel is called.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        auto cancelLater = [&]() -> asio::awaitable<void> {
            co_await timer.async_wait(asio::use_awaitable);
            pair.server->cancel();
        };
        // The client sends nothing after the handshake, so the read has no data to return with.
        // Only operation_aborted counts as success; another error code or a normal return gives
        // false.
        auto read = [&]() -> asio::awaitable<bool> {
            std::array<std::uint8_t, 16> buffer;
            try {
                co_await pair.server->readSome(buffer);
            } catch (const std::system_error& error) {
                co_return error.code() == asio::error::operation_aborted;
            }
            co_return false;
        };
        auto both = co_await (cancelLater() && read());
        co_return both;
    }());
    EXPECT_TRUE(aborted);
}

// One connection from a shared client context to a shared server context: the server says
// one byte so that the client takes in the session tickets that come after the handshake.
struct TLSConnectionOutcome {
    // Set once the handshake has passed and the server's byte has arrived. A refused connection
    // leaves this and resumed at false.
    bool connected = false;
    bool resumed = false;
    int observations = 0;
    std::optional<std::string> observed;
};

TLSConnectionOutcome connectOnce(std::shared_ptr<TLSContext> server,
                                 std::shared_ptr<TLSContext> client,
                                 std::optional<std::string> pin, std::string peer) {
    // Lives outside the coroutine because the observer fills it in during the handshake, even when
    // the connection is then refused.
    TLSConnectionOutcome outcome;
    return runOnce([&]() -> asio::awaitable<TLSConnectionOutcome> {
        auto executor = co_await asio::this_coro::executor;
        tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket socket(executor);
        auto accepted =
            co_await (acceptor.async_accept(asio::use_awaitable) &&
                      socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable));
        TLSStream serverSide(std::move(accepted), server);
        PeerCertificateCheck check{pin, [&](const std::optional<std::string>& fingerprint) {
                                       outcome.observed = fingerprint;
                                       ++outcome.observations;
                                   }};
        // peer is the name under which the client looks for an earlier session.
        TLSStream clientSide(std::move(socket), client, std::move(check), peer);
        // Swallows handshake failures, which are expected when the client refuses the certificate,
        // and closes in either case so that the client isn't left waiting for the byte.
        auto serve = [&]() -> asio::awaitable<void> {
            try {
                co_await serverSide.handshake();
                const std::uint8_t one = 1;
                co_await serverSide.writeAll(ByteView(&one, 1));
            } catch (const std::exception&) {
            }
            serverSide.close();
        };
        auto connect = [&]() -> asio::awaitable<void> {
            try {
                co_await clientSide.handshake();
                std::array<std::uint8_t, 1> byte;
                outcome.connected = co_await clientSide.readSome(byte) == 1;
                // Asked only after a successful read, while the stream is still open.
                outcome.resumed = clientSide.resumedSession();
            } catch (const TLSStreamError&) {
            }
            clientSide.close();
        };
        co_await (serve() && connect());
        co_return outcome;
    }());
}

TEST_F(TLSStreamTest, ClientsResumeSessionsPerPeerAndStillCheckThePin) {
    auto server = TLSContext::server(identity.keyPEM, identity.certificateDER);
    // One client context serves all the connections below, since it carries the sessions from one
    // call to the next. A new context for each call would have nothing to resume.
    auto client = TLSContext::client();
    // The first connection has no session to offer, so it makes a full handshake and leaves one
    // for the next call.
    auto first = connectOnce(server, client, identity.fingerprint, "phone:53317");
    EXPECT_TRUE(first.connected);
    EXPECT_FALSE(first.resumed);
    auto again = connectOnce(server, client, identity.fingerprint, "phone:53317");
    EXPECT_TRUE(again.connected);
    EXPECT_TRUE(again.resumed);
    // A resumed session shows no certificate, yet the observer hears the remembered one.
    EXPECT_EQ(again.observations, 1);
    EXPECT_EQ(again.observed, identity.fingerprint);

    // Another peer, or the same one under another pin, starts afresh; so does a stream
    // without a peer name.
    EXPECT_FALSE(connectOnce(server, client, identity.fingerprint, "tablet:53317").resumed);
    // Here the peer is known but the pin is missing, so a session obtained under a pin isn't
    // reused without one.
    EXPECT_FALSE(connectOnce(server, client, std::nullopt, "phone:53317").resumed);
    EXPECT_FALSE(connectOnce(server, client, identity.fingerprint, "").resumed);

    // The device came back with another identity at the same address: its server cannot take
    // the old session, and the full handshake meets the pin.
    auto other = testing::TestIdentity::make(folder.path(), "other");
    auto impostor = TLSContext::server(other.keyPEM, other.certificateDER);
    auto refused = connectOnce(impostor, client, identity.fingerprint, "phone:53317");
    EXPECT_FALSE(refused.connected);
    // The observer hears the new certificate's fingerprint even though the pin turns it down.
    EXPECT_EQ(refused.observed, other.fingerprint);
}

// The first key is valid but belongs to another certificate, and the second isn't PEM at all. Both
// must be refused when the context is built, before there is a connection.
TEST_F(TLSStreamTest, RefusesAMismatchedKey) {
    auto other = testing::TestIdentity::make(folder.path(), "other");
    EXPECT_THROW(TLSContext::server(other.keyPEM, identity.certificateDER), TLSStreamError);
    EXPECT_THROW(TLSContext::server("not a key", identity.certificateDER), TLSStreamError);
}

}  // namespace
}  // namespace tidewick
