// Sending to a receiver that speaks only LocalSend v2, written here in Python from the public
// protocol, over HTTPS and with encryption off: every file must arrive byte for byte, one
// upload request per file, without any of the extension's blocks or routes.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>

#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/upload_test_support.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

// Takes the folder to write into, the log path and, for TLS, a certificate and key. Port 0 lets
// the system pick a free port, so the script prints the real one with its pid and flushes, or the
// line could stay in the pipe's buffer. Requests run on separate threads, hence the lock around
// the log. The log gets one JSON object per line: a path entry for each POST, a prepare entry with
// the announced request, and a badHash entry when a body does not match its announced sha256.
constexpr const char* kPlainReceiverScript = R"PY(
import hashlib, http.server, json, os, ssl, sys, threading, urllib.parse

root, log_path = sys.argv[1:3]
lock = threading.Lock()
sessions = {}

def log(entry):
    with lock, open(log_path, "a") as out:
        out.write(json.dumps(entry) + "\n")

# HTTP/1.0 answers without Content-Length: each ends when the receiver closes the connection,
# over TLS without close_notify, as Python's ssl sockets do.
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def answer(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        log({"path": url.path, "query": query, "length": length})
        if url.path == "/api/localsend/v2/prepare-upload":
            request = json.loads(body)
            log({"prepare": request})
            files = {fid: "token-" + fid for fid in request["files"]}
            sessions["s1"] = request["files"]
            return self.answer(200, {"sessionId": "s1", "files": files})
        if url.path == "/api/localsend/v2/upload":
            entry = sessions.get(query.get("sessionId"), {}).get(query.get("fileId"))
            if entry is None or query.get("token") != "token-" + query["fileId"]:
                return self.answer(403, {"message": "Invalid token"})
            target = os.path.join(root, entry["fileName"])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(body)
            if entry.get("sha256") and hashlib.sha256(body).hexdigest() != entry["sha256"]:
                log({"badHash": entry["fileName"]})
            return self.answer(200)
        if url.path == "/api/localsend/v2/cancel":
            return self.answer(200)
        return self.answer(404, {"message": "Not found"})

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
)PY";

// A line that is not valid JSON throws and fails the test. A log that was never created gives an
// empty list, which the comparison of paths then catches.
std::vector<nlohmann::json> readLog(const std::filesystem::path& path) {
    std::vector<nlohmann::json> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        entries.push_back(nlohmann::json::parse(line));
    return entries;
}

// The parameter is the scheme, so the same test body runs once over TLS and once in the clear.
class PlainReceiver : public ::testing::TestWithParam<LSScheme> {};

TEST_P(PlainReceiver, FilesArriveWholeOverTheOneRequestPerFileRoad) {
    const bool tls = GetParam() == LSScheme::https;
    testing::ScratchFolder folder("plain");
    const auto source = folder.path() / "source" / "album";
    const auto received = folder.path() / "received";
    std::filesystem::create_directories(received);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // 3 MiB and 17 bytes is 3,145,745: large enough to need many reads, and no multiple of a round
    // buffer size, so the last read is a short one.
    std::string big(3 * 1'048'576 + 17, '\0');
    for (auto& c : big)
        c = static_cast<char>(random());
    // Holds no file, so nothing in the file list can stand for it. The test later expects it not
    // to arrive.
    std::filesystem::create_directories(source / "nested" / "empty");
    testing::writeFile(source / "big.bin", big);
    testing::writeFile(source / "nested" / "note.txt", "hello");
    // An empty file must still get its own upload request and exist at the receiver.
    testing::writeFile(source / "zero.txt", "");
    std::filesystem::create_symlink("note.txt", source / "nested" / "link");
    testing::writeFile(folder.path() / "receiver.py", kPlainReceiverScript);

    const auto identity = testing::TestIdentity::make(folder.path());
    // The script turns TLS on when it finds more than two arguments, so the certificate and key
    // are added for https alone.
    testing::BackgroundCommand receiver(
        "python3 " + (folder.path() / "receiver.py").string() + " " + received.string() + " " +
        (folder.path() / "log.jsonl").string() +
        (tls ? " " + identity.certFile.string() + " " + identity.keyFile.string() : ""));
    // The script prints this line once its socket is listening, so the client can connect as soon
    // as it has been read.
    std::istringstream started(receiver.readLine());
    std::int64_t port = 0;
    pid_t pid = 0;
    ASSERT_TRUE(started >> port >> pid);

    Runtime runtime(2);
    auto client = std::make_shared<NWLocalSendClient>(runtime.executor());
    auto engine = TransferEngine::make(
        runtime.executor(), testing::testIdentity(), ReceiveSettings{},
        std::make_shared<TrustedDeviceStore>(), std::make_shared<testing::RecordingServer>(), nullptr,
        client, [] { return std::vector<NetworkInterface>{}; }, TransferEngine::Configuration{});
    Peer peer = testing::receivingPeer();
    peer.port = port;
    peer.scheme = GetParam();
    if (tls)
        peer.fingerprint = identity.fingerprint;  // held to the certificate it shows
    // Sending the folder itself makes the announced names start with "album/", which the paths
    // checked below rely on. The last argument is the PIN, expected again in the query of the
    // prepare request.
    auto id = runBlocking(runtime.executor(), engine->send({source}, peer, "4321"));
    // The send hands back an id while the transfer may still be running, so the store is polled
    // until the state is no longer active. A snapshot that is not there yet counts as not settled.
    ASSERT_TRUE(testing::eventually([&] {
        auto s = runBlocking(runtime.executor(), engine->store()->snapshot(id));
        return s && !s->state.isActive();
    }));
    // Read before runtime.stop(), because the store is queried through the runtime's executor.
    auto snapshot = *runBlocking(runtime.executor(), engine->store()->snapshot(id));
    ::kill(pid, SIGTERM);
    // The script serves forever, so it has to be signalled before this call.
    receiver.finish();
    runtime.stop();

    EXPECT_EQ(snapshot.state.kind, TransferState::Kind::finished) << snapshot.state.reason;
    for (const auto& file : snapshot.files)
        EXPECT_EQ(file.state.kind, TransferFileState::Kind::done) << file.name << ": " << file.state.reason;
    EXPECT_EQ(snapshot.warnings.size(), 1U);  // the link cannot travel without folder trees
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of random bytes. The
    // name is enough to find the file.
    for (const auto* name : {"album/big.bin", "album/nested/note.txt", "album/zero.txt"})
        EXPECT_TRUE(testing::readFile(received / name) ==
                    testing::readFile(folder.path() / "source" / name))
            << name;
    // The receiver creates only the parent folders of files it is sent.
    EXPECT_FALSE(std::filesystem::exists(received / "album/nested/empty"));

    std::vector<std::string> paths;
    for (const auto& entry : readLog(folder.path() / "log.jsonl")) {
        // Written when the body's digest differs from the announced one, so this checks the
        // announced sha256 as well as the bytes.
        EXPECT_FALSE(entry.contains("badHash")) << entry.dump();
        if (entry.contains("prepare")) {
            for (const auto& [fileID, file] : entry["prepare"]["files"].items())
                EXPECT_FALSE(file.contains("tidewick")) << file.dump();
            // Prepare entries have no path, so they must be skipped before entry["path"] is read.
            continue;
        }
        paths.push_back(entry["path"]);
        if (entry["path"] == "/api/localsend/v2/prepare-upload") {
            EXPECT_EQ(entry["query"]["pin"], "4321");
        }
    }
    // One prepare, then one upload for each of the three files, and nothing else: a request to any
    // other route would be logged too and break the equality. The uploads share one path, so their
    // order among themselves does not matter.
    std::vector<std::string> expected{"/api/localsend/v2/prepare-upload"};
    expected.insert(expected.end(), 3, "/api/localsend/v2/upload");
    EXPECT_EQ(paths, expected);
}

INSTANTIATE_TEST_SUITE_P(Schemes, PlainReceiver, ::testing::Values(LSScheme::https, LSScheme::http),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace tidewick
