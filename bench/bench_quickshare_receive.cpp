// Quick Share receiving a 1 GiB file from a phone over loopback TCP: the whole path of the
// service (framing, opening each sealed chunk, decoding, writing the file). The phone is a
// forked process, so the CPU time measured is ours alone.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/quick_share_service.h"
#include "kit/quickshare/secure_channel.h"
#include "kit/quickshare/ukey2_handshake.h"

namespace {

using namespace tidewick;

// A multiple of benchChunk (2,048 chunks), which the send loop relies on: it sends whole chunks
// and would run past the announced size otherwise.
constexpr std::int64_t benchFileSize = 1'073'741'824;
constexpr std::size_t benchChunk = 524'288;

// --- the phone, in the child process: blocking socket calls, nothing shared with the parent

void phoneWrite(int fd, const Bytes& frame) {
    const Bytes framed = QSFrameReader::framed(frame);
    std::size_t at = 0;
    while (at < framed.size()) {
        // send may take only part of the frame, so the loop goes on from what was taken.
        // MSG_NOSIGNAL turns a closed connection into an error return, and so into exit code 3,
        // instead of a SIGPIPE.
        const ssize_t count = ::send(fd, framed.data() + at, framed.size() - at, MSG_NOSIGNAL);
        if (count <= 0)
            _exit(3);
        at += static_cast<std::size_t>(count);
    }
}

Bytes phoneRead(int fd, QSFrameReader& reader) {
    for (;;) {
        // Ask the reader before the socket: one recv can bring several frames, and the rest wait
        // in the reader. Each call on a connection therefore needs the same reader.
        if (auto frame = reader.nextFrame())
            return *frame;
        std::uint8_t buffer[65536];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            _exit(4);
        reader.append(ByteView(buffer, static_cast<std::size_t>(count)));
    }
}

// Ends in _exit instead of returning, so the child never runs on into the parent's half of the
// benchmark loop.
void runPhone(std::uint16_t port) {
    // The phone stands in for a device; keep its allocator from returning every 512 KiB buffer
    // to the kernel, so that it is not the slower end of the measurement.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        _exit(2);
    QSFrameReader reader;
    QSConnectionRequest request{"BNCH", "Bench phone", QSEndpointInfo::fromName("Bench phone").serialized(), {5}};
    phoneWrite(fd, QSOfflineFrame{request}.serialized());
    const auto ukey2 = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), randomByteData(32));
    phoneWrite(fd, ukey2.clientInitBytes);
    // The handshake is strictly in turn: client init out, server init in, client finished out. The
    // result holds the secret the session keys come from.
    const auto result = ukey2.handleServerInit(phoneRead(fd, reader));
    phoneWrite(fd, ukey2.clientFinishedBytes);
    (void)phoneRead(fd, reader);  // the connection response
    // Still sent in the clear; what follows goes through the channel.
    phoneWrite(fd, QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}}.serialized());
    // false picks the client's side of the keys.
    QSSecureChannel channel(QSSessionKeys::fromNextSecret(result.nextSecret, false));
    auto sendFrame = [&](QSOfflineFrame frame) { phoneWrite(fd, channel.encrypt(frame.serialized())); };
    // Sends one message as two chunks: the whole body at offset 0 with flags 0, then an empty one
    // with flag 1 at the end. A 40-byte message gives offset 0 with 40 bytes, then offset 40 with
    // none.
    auto sendSharing = [&](const QSSharingFrame& frame, std::int64_t id) {
        const Bytes encoded = frame.serialized();
        QSPayloadTransfer transfer{QSPayloadTransfer::PacketType::data,
                                   {id, QSPayloadType::bytes, static_cast<std::int64_t>(encoded.size()), false, {}, {}},
                                   QSPayloadChunk{0, 0, encoded}, std::nullopt};
        sendFrame(QSOfflineFrame{transfer});
        transfer.chunk = QSPayloadChunk{1, static_cast<std::int64_t>(encoded.size()), {}};
        sendFrame(QSOfflineFrame{transfer});
    };
    sendSharing(QSSharingFrame{QSSharingFrame::PairedKeyEncryption{randomByteData(6), randomByteData(72), {}}}, 11);
    sendSharing(QSSharingFrame{QSSharingFrame::PairedKeyResult{QSPairedKeyResult::unable}}, 12);
    QSIntroduction intro;
    // Payload id 77 and the size must match the header of the file chunks below, and the parent
    // looks for the name big.bin in its folder.
    intro.files.push_back({"big.bin", QSFileMetadata::Kind::unknown, 77, benchFileSize, "application/octet-stream", 1});
    sendSharing(QSSharingFrame{intro}, 13);
    // Wait for the answer: the bytes payload that decodes as a response.
    std::map<std::int64_t, Bytes> pending;
    for (bool accepted = false; !accepted;) {
        // Every frame is decrypted, even one that is then skipped, because the channel checks a
        // running sequence number.
        const auto frame = QSOfflineFrame::fromData(channel.decrypt(phoneRead(fd, reader)));
        const auto* transfer = std::get_if<QSPayloadTransfer>(&frame.value);
        if (transfer == nullptr || !transfer->chunk)
            continue;
        // A message can arrive in pieces, so bodies are gathered by payload id until bit 0 of the
        // flags marks the last chunk.
        Bytes& data = pending[transfer->header.id];
        data.insert(data.end(), transfer->chunk->body.begin(), transfer->chunk->body.end());
        if ((transfer->chunk->flags & 1) == 0)
            continue;
        const auto sharing = QSSharingFrame::fromData(data);
        if (const auto* response = std::get_if<QSSharingFrame::Response>(&sharing.value))
            accepted = response->status == QSShareResponse::accept;
    }
    // One random body serves for all chunks, so generating data does not slow the sending.
    const Bytes body = randomByteData(benchChunk);
    QSPayloadTransfer chunk{QSPayloadTransfer::PacketType::data,
                            {77, QSPayloadType::file, benchFileSize, false, std::string("big.bin"), {}},
                            std::nullopt, std::nullopt};
    // Offsets run from 0 to 1,073,217,536; the empty chunk after the loop carries the last-chunk
    // flag at offset 1,073,741,824.
    for (std::int64_t offset = 0; offset < benchFileSize; offset += benchChunk) {
        chunk.chunk = QSPayloadChunk{0, offset, body};
        sendFrame(QSOfflineFrame{chunk});
    }
    chunk.chunk = QSPayloadChunk{1, benchFileSize, {}};
    sendFrame(QSOfflineFrame{chunk});
    sendFrame(QSOfflineFrame{QSOfflineFrame::Disconnection{}});
    ::shutdown(fd, SHUT_WR);
    // Read until the receiver closes. Exiting with unread bytes in the socket could reset the
    // connection and lose file data still on its way.
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    _exit(0);
}

// Covers all threads of this process, the runtime's included, but not the forked phone.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's peak resident memory, in MiB.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The value is in kB and stod stops at the unit: "VmHWM: 51200 kB" gives 50. The mark
        // covers the process's whole life, so earlier work in it counts too.
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

void ReceiveOneGiBFromAPhone(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("tidewick-qs-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        Runtime runtime(2);
        QuickShareService::Options options;
        options.executor = runtime.executor();
        options.deliveryExecutor = asio::make_strand(runtime.executor());
        options.bindAddress = asio::ip::make_address("127.0.0.1");
        auto service = QuickShareService::create("Bench Mac", [&] { return folder; }, options);
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        std::chrono::steady_clock::time_point started;
        service->setOnRequest([&](std::shared_ptr<QuickShareIncomingRequest> request) {
            // The clock starts here, leaving connection and key agreement out of the time; the CPU
            // figure, begun before the fork, includes them.
            started = std::chrono::steady_clock::now();
            request->accept();
        });
        service->setOnUpdate([&](QuickShareTransferStatus status) {
            if (status.phase.isFinished()) {
                std::lock_guard guard(lock);
                done = true;
                changed.notify_all();
            }
        });
        service->startAdvertising();
        // The port must be known before the fork: the child gets a copy of the service but none of
        // the threads that would update it.
        while (service->listeningPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpuBefore = processCPUSeconds();
        const pid_t child = ::fork();
        if (child == 0)
            runPhone(service->listeningPort());
        {
            std::unique_lock guard(lock);
            // The predicate covers a transfer that finishes before this wait begins.
            changed.wait(guard, [&] { return done; });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = processCPUSeconds() - cpuBefore;
        // The phone exits once its connection is closed, so this waits for the service to close
        // it; both times are already taken.
        int status = 0;
        ::waitpid(child, &status, 0);
        state.SetIterationTime(seconds);
        state.counters["MB/s"] = static_cast<double>(benchFileSize) / 1e6 / seconds;
        state.counters["cpu_s"] = cpu;
        state.counters["peak_rss_MiB"] = peakResidentMiB();
        // Read from disk, so a short file shows up beside the expected 1,073,741,824; a missing
        // one throws.
        state.counters["received"] = static_cast<double>(std::filesystem::file_size(folder / "big.bin"));
        // The service goes first, while the runtime and the locals its callbacks hold by reference
        // still exist.
        service.reset();
        runtime.stop();
        std::filesystem::remove_all(folder);
    }
}

}  // namespace

// Manual time makes the reported figure the one passed to SetIterationTime, without setup and
// cleanup.
BENCHMARK(ReceiveOneGiBFromAPhone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
