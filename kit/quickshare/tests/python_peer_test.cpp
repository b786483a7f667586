// UKEY2 and the secure channel against an independent peer written in Python with its own
// protobuf encoding and the `cryptography` package, over a real socket pair, in both roles.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/common/encoding.h"
#include "kit/common/json.h"
#include "kit/common/tests/test_paths.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/secure_channel.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/quickshare/ukey2_handshake.h"

// posix_spawnp gets this process's environment unchanged, so the interpreter sees the same
// variables as the test.
extern char** environ;

namespace tidewick {
namespace {

// Owns our end of a socket pair and the Python process at the other end. The constructor starts
// the process, the destructor closes the socket and reaps it, and QSFrameReader does the framing
// in both directions.
class PythonPeer {
public:
    PythonPeer(const std::string& python, const std::string& role, const std::string& mode) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        ours_ = pair[0];
        const std::string script = testing::sourceDir() + "/kit/quickshare/tests/ukey2_peer.py";
        // The child inherits pair[1] under the same descriptor number, so passing that number as
        // text is enough for the script to find its socket.
        const std::string fd = std::to_string(pair[1]);
        std::vector<std::string> args{python, script, role, fd, mode};
        // These pointers lead into the strings in `args`, so `args` must stay alive and unchanged
        // until the spawn call has returned. The array has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child must not keep a copy of our end. If it did, closing ours_ in this process
        // would not give the script an end of file.
        posix_spawn_file_actions_addclose(&actions, ours_);
        const int status = ::posix_spawnp(&child_, python.c_str(), &actions, nullptr, argv.data(), environ);
        // Our copy of the child's end goes too once the spawn is done; while it stayed open, the
        // child's exit would not show up in receive() as a closed connection.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        if (status != 0)
            throw std::runtime_error("could not start " + python);
    }

    ~PythonPeer() {
        ::close(ours_);
        // Without this guard a child_ of -1 would make kill() signal every process the user may
        // signal. WNOHANG gives 0 while the child still runs; only then is it terminated and
        // waited for, so no zombie stays behind.
        if (child_ > 0) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == 0) {
                ::kill(child_, SIGTERM);
                ::waitpid(child_, &status, 0);
            }
        }
    }

    // The whole framed message must go out in one call; a short count fails the test. MSG_NOSIGNAL
    // turns a vanished peer into an error result here, where SIGPIPE would end the whole test
    // program. A failed ASSERT leaves only this method, not the calling test.
    void send(ByteView frame) {
        const Bytes framed = QSFrameReader::framed(frame);
        ASSERT_EQ(::send(ours_, framed.data(), framed.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(framed.size()));
    }

    // The next frame, waiting at most 20 s so that a broken peer fails the test, not hangs it.
    Bytes receive() {
        while (true) {
            // Buffered data comes first because one read can bring several frames or just part of
            // one. Polling first could wait for bytes that have already arrived.
            if (auto frame = reader_.nextFrame())
                return *frame;
            pollfd wait{ours_, POLLIN, 0};
            if (::poll(&wait, 1, 20'000) != 1)
                throw std::runtime_error("the Python peer sent nothing");
            std::uint8_t buffer[65536];
            const ssize_t count = ::read(ours_, buffer, sizeof buffer);
            // A peer that hangs up makes poll() return 1 and read() return 0, so its exit is
            // reported at once and not after the timeout.
            if (count <= 0)
                throw std::runtime_error("the Python peer closed the connection");
            reader_.append(ByteView(buffer, static_cast<std::size_t>(count)));
        }
    }

    // Reads the script's closing report, which is plain JSON in a frame and not sealed by the
    // channel. An "error" entry fails the test but the report is still returned, so the caller's
    // own comparisons also show.
    Json result() {
        const Bytes frame = receive();
        Json json = Json::parse(toString(frame));
        EXPECT_FALSE(json.contains("error")) << json.dump();
        return json;
    }

private:
    int ours_ = -1;
    pid_t child_ = -1;
    QSFrameReader reader_;
};

class QSPythonPeer : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = testing::qsPython();
        // A skip in SetUp keeps the test body from running, so no test starts a PythonPeer with an
        // empty interpreter name.
        if (python_.empty())
            GTEST_SKIP() << "no Python with the cryptography package (Debian python3-cryptography)";
    }

    // Both ends agree, and each opens what the other sealed.
    static void expectAgreement(PythonPeer& peer, const QSHandshakeResult& result, bool weAreServer) {
        // The order follows the script's: it seals first, then opens our message, then reports.
        // Both ends derive their keys from the same next secret, and `weAreServer` decides which
        // half of them is used for sending.
        QSSecureChannel channel(QSSessionKeys::fromNextSecret(result.nextSecret, weAreServer));
        EXPECT_EQ(toString(channel.decrypt(peer.receive())), "sealed by python");
        peer.send(channel.encrypt(asBytes("sealed by c++")));
        const Json found = peer.result();
        EXPECT_EQ(found.value("auth", ""), hexString(result.authString));
        EXPECT_EQ(found.value("next", ""), hexString(result.nextSecret));
        EXPECT_EQ(found.value("pin", ""), derivePIN(result.authString));
        EXPECT_EQ(found.value("opened", ""), "sealed by c++");
        // The fallback 0 differs from the expected 1, so a report without this entry fails.
        // Numbers start at 1 and one message went each way.
        EXPECT_EQ(found.value("sequence", 0), 1);
    }

    // We are the server; the Python client spoils its finished message as `mode` says.
    void expectFinishedRefused(const std::string& mode, const QSHandshakeError& expected) {
        PythonPeer peer(python_, "client", mode);
        auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
        peer.send(server.handleClientInit(peer.receive(), randomByteData(32)));
        // Received outside the try block, which then holds only the call under test.
        const Bytes finished = peer.receive();
        try {
            server.handleClientFinished(finished);
            ADD_FAILURE() << "a client finished of mode " << mode << " was accepted";
        } catch (const QSHandshakeError& error) {
            EXPECT_EQ(error, expected);
        }
        // The peer's report is read after the refusal as well, so that trouble on the Python side
        // is not hidden by the expected exception.
        peer.result();
    }

    std::string python_;
};

TEST_F(QSPythonPeer, WeAreTheServer) {
    PythonPeer peer(python_, "client", "normal");
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    // The inner receive() finishes before send() starts: client init in, server init out.
    // handleClientFinished() relies on this step having been done on the same server object.
    peer.send(server.handleClientInit(peer.receive(), randomByteData(32)));
    const QSHandshakeResult result = server.handleClientFinished(peer.receive());
    expectAgreement(peer, result, true);
}

TEST_F(QSPythonPeer, WeAreTheClient) {
    PythonPeer peer(python_, "server", "normal");
    // One constant object holds both outgoing messages. The finished message exists before the
    // server answers, because in UKEY2 the client init already commits to its hash.
    const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), randomByteData(32));
    peer.send(client.clientInitBytes);
    const QSHandshakeResult result = client.handleServerInit(peer.receive());
    // Reached only when handleServerInit() accepted the server's message, since it throws
    // otherwise.
    peer.send(client.clientFinishedBytes);
    expectAgreement(peer, result, false);
}

TEST_F(QSPythonPeer, AChangedClientFinishedBreaksTheCommitment) {
    // The client init arrived intact and carries the hash of the true finished message, so the
    // altered one no longer matches it.
    expectFinishedRefused("tamper-finished", QSHandshakeError::commitmentMismatch());
}

TEST_F(QSPythonPeer, PointsOffTheCurveAreBadPublicKeysInBothRoles) {
    expectFinishedRefused("off-curve", QSHandshakeError::badPublicKey());
    {
        PythonPeer peer(python_, "server", "off-curve");
        const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), randomByteData(32));
        peer.send(client.clientInitBytes);
        const Bytes serverInit = peer.receive();
        try {
            client.handleServerInit(serverInit);
            ADD_FAILURE() << "an off-curve point was accepted";
        } catch (const QSHandshakeError& error) {
            EXPECT_EQ(error, QSHandshakeError::badPublicKey());
        }
        peer.result();
    }
}

TEST_F(QSPythonPeer, AReplayedFrameIsRefusedAndChangesNothing) {
    PythonPeer peer(python_, "client", "replay");
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    peer.send(server.handleClientInit(peer.receive(), randomByteData(32)));
    const QSHandshakeResult result = server.handleClientFinished(peer.receive());
    QSSecureChannel channel(QSSessionKeys::fromNextSecret(result.nextSecret, true));
    EXPECT_EQ(toString(channel.decrypt(peer.receive())), "sealed by python");
    try {
        // The script sends three frames after the handshake: a message, the same message again,
        // and a new one. They must be read in this order.
        channel.decrypt(peer.receive());
        ADD_FAILURE() << "a replayed frame was opened";
    } catch (const QSCryptoError& error) {
        // The first argument is the number the channel expected, the second the one it got: after
        // message 1 it waits for 2 and receives 1 again.
        EXPECT_EQ(error, QSCryptoError::badSequenceNumber(2, 1));
    }
    EXPECT_EQ(channel.receiveSequence, 1);
    // This opens only because the refusal left the counter at 1, which makes number 2 the next one
    // due.
    EXPECT_EQ(toString(channel.decrypt(peer.receive())), "after the replay");
    peer.send(channel.encrypt(asBytes("sealed by c++")));
    EXPECT_EQ(peer.result().value("opened", ""), "sealed by c++");
}

}  // namespace
}  // namespace tidewick
