// A live browser link on loopback, read by a plain blocking HTTP client in this process: one
// 1 GiB shared file, and the streamed zip of 1,000 files of 1 MiB, each beside a plain read()
// of the same bytes and beside a bare sendfile(2) server on loopback (the ceiling of the socket
// path), in the same run. Counters: bytes per second, and the process's resident memory (the
// link and the client's 1 MiB buffer) after the transfers, and at its peak.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "bench/bench_support.h"
#include "kit/browserlink/secrets.h"
#include "kit/browserlink/server.h"
#include "kit/common/json.h"

namespace {
namespace fs = std::filesystem;
using namespace tidewick;

// Each benchmark builds its file list and any server before its timed loop, then adds up the bytes
// that plainRead(), fetch() or a LiveShareLink download returns and reports the sum as throughput.
// Both servers run on a thread of their own and hand their port to fetch(), so the link and the
// bare socket are measured with identical client work. The link's constructor also opens the
// download session, which later requests reuse. The many-file cases share one folder, created on
// first use and removed at process exit.
constexpr int kManyFiles = 1'000;
constexpr std::size_t kManyFileSize = 1 << 20;

// Owns the folder on disk: destroying an instance deletes the whole tree, so a copy would delete
// it a second time, or too early. Removal errors are swallowed because a destructor must not
// throw.
struct ManyFilesFolder {
    fs::path path;
    ~ManyFilesFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// 1,000 files of 1 MiB in memory-backed storage, beside the 1 GiB body.
const fs::path& manyFilesFolder() {
    // The static runs the lambda once, on the first call, and its destructor removes the folder at
    // normal exit. Callers trigger that first call before their timed loop, so writing the files
    // is not measured.
    static const ManyFilesFolder made = [] {
        // The process id keeps two simultaneous runs from sharing, and then deleting, the same
        // folder.
        const fs::path folder = bench::bodyFile().parent_path() / ("tidewick-bench-many-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::vector<char> block(kManyFileSize);
        for (int i = 0; i < kManyFiles; ++i) {
            // One byte per 4096-byte step changes from file to file. As j is a multiple of 256,
            // the stored value is just i modulo 256: file 300 gets 44 at each of its 256 marked
            // positions, the same as file 44.
            for (std::size_t j = 0; j < block.size(); j += 4096)
                block[j] = static_cast<char>(i + j);
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.bin", i);
            std::ofstream(folder / name, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // The returned object is constructed directly in the static, without a temporary whose
        // destructor would delete the folder just filled.
        return ManyFilesFolder{folder};
    }();
    return made.path;
}

// The name format must match the one used when writing, f0000.bin to f0999.bin, or the paths point
// at nothing.
std::vector<fs::path> manyFiles() {
    std::vector<fs::path> files;
    for (int i = 0; i < kManyFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.bin", i);
        files.push_back(manyFilesFolder() / name);
    }
    return files;
}

// Takes the field with its colon, such as "VmRSS:". stod() skips the padding and stops before the
// unit, so a line reading 204800 kB gives 200. Returns 0 when no line starts with the field.
double residentMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

// One request on a fresh connection; the body is read into a 1 MiB buffer and dropped (or kept
// when `keep` is given). Returns the body length.
std::uint64_t fetch(std::uint16_t port, const std::string& method, const std::string& target,
                    std::string* keep = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Allocated once per thread and reused by later calls, so repeated fetches neither pay for the
    // allocation nor add to resident memory.
    static thread_local std::vector<char> buffer(1 << 20);
    std::string head;
    std::uint64_t body = 0;
    std::uint64_t length = 0;
    while (true) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        // The header phase lasts until the blank line has arrived, possibly over several reads.
        // The first read may already carry body bytes, so these are split off below instead of
        // being lost.
        if (length == 0 && head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer.data(), static_cast<std::size_t>(got));
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            // The 16 skipped characters are the header name, colon and space; the match is
            // case-sensitive, so a server read by this client has to spell the header exactly this
            // way.
            const auto at = head.find("Content-Length: ");
            length = std::stoull(head.substr(at + 16));
            // Whatever follows the four-byte blank line is body: with 1000 bytes received and the
            // blank line at 96, 900 bytes count.
            body = head.size() - end - 4;
            if (keep)
                keep->assign(head.substr(end + 4));
        } else {
            body += static_cast<std::uint64_t>(got);
            if (keep)
                keep->append(buffer.data(), static_cast<std::size_t>(got));
        }
        // Stops on the announced length rather than on end of stream, since a server may keep the
        // connection open after its answer.
        if (length != 0 && body >= length)
            break;
    }
    ::close(fd);
    // A connection that closes early, or a body longer than announced, fails the run instead of
    // giving a misleading rate.
    if (body != length)
        throw std::runtime_error("short body");
    return body;
}

// A share link over `files` on 127.0.0.1 with its own network thread, and a download session.
class LiveShareLink {
public:
    // Everything here, including the request that opens the session, happens before the caller's
    // timed loop starts.
    explicit LiveShareLink(const std::vector<fs::path>& files) {
        thread_ = std::thread([this] { context_.run(); });
        auto queue = std::make_shared<AsioLinkQueue>(context_.get_executor());
        engine_ = BrowserLinkEngine::make(BrowserLinkMode::share, "Bench", BrowserLinkFileCatalog::files(files),
                                          {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false},
                                          "/tmp", BrowserLinkSecrets::token(24), queue,
                                          BrowserLinkEngine::uploadChunkSize, wallClockNow);
        server_ = std::make_shared<BrowserLinkServer>(engine_, BrowserLinkInterface{"lo", "127.0.0.1", "255.0.0.0"},
                                                      context_.get_executor());
        // The start callback captures this local by reference, which holds because the constructor
        // blocks on the future until the result is set.
        std::promise<BrowserLinkServer::Result> started;
        server_->start([&](BrowserLinkServer::Result result) { started.set_value(std::move(result)); });
        const auto url = std::get<std::string>(started.get_future().get());
        port_ = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        std::string answer;
        fetch(port_, "POST", engine_->path() + "api/localsend/v2/prepare-download", &answer);
        const Json prepared = Json::parse(answer);
        session_ = prepared["sessionId"];
        firstFileID_ = prepared["files"].begin().key();
    }
    // The network thread uses context_, so it must be joined before any member is destroyed.
    // Stopping the context makes run() return even if handlers are still pending.
    ~LiveShareLink() {
        server_->stop();
        work_.reset();
        context_.stop();
        thread_.join();
    }
    std::uint64_t downloadFirstFile() {
        return fetch(port_, "GET",
                     engine_->path() + "api/localsend/v2/download?sessionId=" + session_ + "&fileId=" + firstFileID_);
    }
    std::uint64_t downloadZip() { return fetch(port_, "GET", engine_->path() + "api/zip?sessionId=" + session_); }

private:
    // Declared first so that it is destroyed last, after the server, engine and work guard that
    // use its executor.
    asio::io_context context_;
    // Without this guard run() could return at once, because the thread starts before anything has
    // been queued on the context.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
    std::thread thread_;
    std::shared_ptr<BrowserLinkEngine> engine_;
    std::shared_ptr<BrowserLinkServer> server_;
    std::uint16_t port_ = 0;
    std::string session_;
    std::string firstFileID_;
};

// The ceiling of loopback TCP here: a bare server that answers any request with the files'
// bytes through sendfile(2), read by the same client as the link.
class PlainSocketServer {
public:
    explicit PlainSocketServer(std::vector<fs::path> files) : files_(std::move(files)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        // The port in the zeroed address is 0, so the kernel picks a free one and getsockname()
        // reads it back into the same structure.
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("listen failed");
        port_ = ntohs(address.sin_port);
        for (const auto& file : files_)
            total_ += fs::file_size(file);
        // Started last: serve() reads listener_, files_ and total_ without a lock, so they must be
        // final by now.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes a blocked accept4() fail, which ends serve(); on Linux,
    // close() alone would not wake it, and the join would hang.
    ~PlainSocketServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    // Handles one client at a time and closes the connection after each answer. The request is
    // read but not examined; all files go out back to back as a single body of total_ bytes.
    void serve() {
        while (true) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total_) + "\r\n\r\n";
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            for (const auto& path : files_) {
                FileHandle file = FileHandle::openForReading(path);
                off_t offset = 0;
                const auto size = static_cast<off_t>(fs::file_size(path));
                // One sendfile() call may send only part of a file, so the loop goes on from the
                // offset the kernel advanced. It gives up on an error, such as a client that has
                // gone, or when nothing more is sent.
                while (offset < size && ::sendfile(client, file.fd(), &offset, static_cast<std::size_t>(size - offset)) > 0) {
                }
            }
            ::close(client);
        }
    }

    std::vector<fs::path> files_;
    std::uint64_t total_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Returns the bytes actually read, the baseline without any socket. DoNotOptimize keeps the
// compiler from treating the unused buffer contents as dead.
std::uint64_t plainRead(const std::vector<fs::path>& files) {
    static thread_local std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (const auto& path : files) {
        FileHandle file = FileHandle::openForReading(path);
        ssize_t got = 0;
        while ((got = ::read(file.fd(), buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
            total += static_cast<std::uint64_t>(got);
        }
    }
    return total;
}

// The peak covers the whole process since its start, so a later benchmark's figure includes those
// that ran before it. Callers invoke this while their link is still alive, so its memory is
// counted.
void reportMemory(benchmark::State& state) {
    state.counters["rss_MiB"] = residentMiB("VmRSS:");
    state.counters["peak_rss_MiB"] = residentMiB("VmHWM:");
}

void BM_PlainReadOneFile(benchmark::State& state) {
    const std::vector<fs::path> files{bench::bodyFile()};
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += plainRead(files);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlainSocketOneFile(benchmark::State& state) {
    PlainSocketServer server({bench::bodyFile()});
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += fetch(server.port(), "GET", "/");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A single session serves all iterations, while each download opens a new connection.
void BM_LinkDownloadOneFile(benchmark::State& state) {
    LiveShareLink link({bench::bodyFile()});
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += link.downloadFirstFile();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    reportMemory(state);
}

void BM_PlainReadManyFiles(benchmark::State& state) {
    const auto files = manyFiles();
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += plainRead(files);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlainSocketManyFiles(benchmark::State& state) {
    PlainSocketServer server(manyFiles());
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += fetch(server.port(), "GET", "/");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The rate counts zip bytes as received, including the archive's own headers, not the sum of the
// file sizes.
void BM_LinkZipManyFiles(benchmark::State& state) {
    LiveShareLink link(manyFiles());
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += link.downloadZip();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    reportMemory(state);
}

}  // namespace

// Real time is needed here because much of the work happens on server threads or in waiting, which
// the main thread's CPU time would miss. The fixed count of four also spares trial runs, each of
// which would set up its server again.
BENCHMARK(BM_PlainReadOneFile)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PlainSocketOneFile)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_LinkDownloadOneFile)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PlainReadManyFiles)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PlainSocketManyFiles)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_LinkZipManyFiles)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
