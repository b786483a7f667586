/*
 * Decides, under a file lock, whether this process becomes the listening application or hands its
 * arguments to the one already listening. claim checks the folder, builds one JSON line and tries
 * forward; only when nobody is there does it call listen. From then on the event loop drives the
 * listener: accept registers each connection, readFrom gathers its line, answers "ok", drops the
 * connection and emits received. Connections are keyed by descriptor, with a serial that tells
 * apart two uses of the same number.
 */
#include "app/core/single_instance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_file.h"
#include "platform/xdg.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

// How long the application gives a connection to send its one message.
constexpr int singleInstanceReadMillis = 5000;

// Fills in a Unix socket address, or gives false when the path has no room for its closing zero
// byte. On Linux sun_path holds 108 bytes, so 107 is the longest path that fits.
bool singleInstanceAddress(const fs::path& file, sockaddr_un& address) {
    const auto& text = file.native();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// The folder is ours alone: a real folder (no link), owned by this user, closed to others.
bool privateFolderOfOurs(const fs::path& folder) {
    // lstat does not follow a link, so a link to a folder fails S_ISDIR. The mask finds any right
    // of group or others: 0750 leaves 050 and is refused, 0700 leaves 0.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Compares the user ID that the kernel recorded for the other end. Both sides ask: the start
// before it sends its arguments, the listener before it reads.
bool singleInstancePeerIsUs(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::getuid();
}

bool singleInstanceWrite(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL
        // turns a peer that has gone into an error return; otherwise SIGPIPE could end the
        // process.
        const auto wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// One held lock file: two starts at the same moment decide one after the other.
struct SingleInstanceLock {
    explicit SingleInstanceLock(const fs::path& file)
        : fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the lock. The file itself stays: if it were removed, a
    // waiting start and a new one could each lock a different file of the same name.
    ~SingleInstanceLock() {
        if (fd >= 0)
            ::close(fd);
    }
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    int fd;
};

}  // namespace

SingleInstance::SingleInstance(fs::path socketFile, int replyMillis, QObject* parent)
    : QObject(parent), socketFile_(std::move(socketFile)), replyMillis_(replyMillis) {}

SingleInstance::~SingleInstance() {
    for (auto& [fd, connection] : connections_) {
        // The notifier goes before its descriptor is closed, so it never watches a closed or
        // reused number.
        connection.notifier.reset();
        ::close(fd);
    }
    acceptNotifier_.reset();
    // Only a process that listens removes the socket file; a start that forwarded its arguments
    // leaves the running application's socket alone.
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(socketFile_.c_str());
    }
}

fs::path SingleInstance::defaultSocketFile() {
    auto runtime = platform::runtimeDirectory();
    if (runtime.empty())
        runtime = fs::temp_directory_path() / ("tidewick-" + std::to_string(::getuid()));
    return runtime / "tidewick" / "app.socket";
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments,
                                           const QString& workingDirectory) {
    const auto folder = socketFile_.parent_path();
    if (auto failure = platform::makePrivateFolders(folder)) {
        error_ = QString::fromStdString(failure->text());
        return Role::failed;
    }
    // A folder of ours that others may enter is closed first; anyone else's is refused.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    // Reads the folder afresh, so a chmod that did not work ends in failure here.
    if (!privateFolderOfOurs(folder)) {
        error_ = QStringLiteral("%1 is not a private folder of this user")
                     .arg(QString::fromStdString(folder.string()));
        return Role::failed;
    }
    QJsonObject object;
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    object.insert(QStringLiteral("directory"), workingDirectory);
    // Compact JSON escapes line breaks inside strings, so the only newline is the one added at the
    // end, and the reader can take it as the end of the message.
    auto message = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
    if (message.size() > messageLimit) {
        error_ = QStringLiteral("too many arguments to hand to the running application");
        return Role::failed;
    }
    // Held until claim returns, through both forward and listen: a second start waits here and
    // then finds the first one's socket listening.
    SingleInstanceLock lock(socketFile_.string() + ".lock");
    switch (forward(message)) {
        case Forwarding::handed:
            return Role::forwarded;
        case Forwarding::unanswered:
            // Someone listens there: taking the socket over would make two applications.
            error_ = QStringLiteral("the running application did not take the arguments");
            return Role::busy;
        case Forwarding::nobody:
            break;
    }
    return listen() ? Role::primary : Role::failed;
}

// Connects, sends the message and waits for the answer. `nobody` lets claim go on to listen;
// `unanswered` means a connection was made but no "ok" came, and then the socket must not be taken
// over.
SingleInstance::Forwarding SingleInstance::forward(const std::string& message) {
    sockaddr_un address{};
    if (!singleInstanceAddress(socketFile_, address))
        return Forwarding::nobody;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Forwarding::nobody;
    // A missing socket file, or one left behind with no listener, fails here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Forwarding::nobody;
    }
    bool handed = false;
    if (singleInstancePeerIsUs(fd) && singleInstanceWrite(fd, message)) {
        // The application answers "ok" once it has the arguments.
        pollfd wait{fd, POLLIN, 0};
        char reply[3] = {};
        // The wait also covers an application that listens but has not reached its event loop yet:
        // the kernel queues the connection and the bytes until then. A listener that closes
        // without answering makes recv return 0, which counts as unanswered.
        if (::poll(&wait, 1, replyMillis_) == 1)
            handed = ::recv(fd, reply, 3, MSG_WAITALL) == 3 && std::memcmp(reply, "ok\n", 3) == 0;
    }
    ::close(fd);
    return handed ? Forwarding::handed : Forwarding::unanswered;
}

bool SingleInstance::listen() {
    sockaddr_un address{};
    if (!singleInstanceAddress(socketFile_, address)) {
        error_ = QStringLiteral("the socket path is too long");
        return false;
    }
    // Nobody answered while we hold the lock: what is there is left from a crash.
    struct stat info {};
    if (::lstat(socketFile_.c_str(), &info) == 0)
        ::unlink(socketFile_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // bind creates the file with the rights the umask leaves: 0777 without 0177 is 0600, so it is
    // never open to others, even before the chmod. The umask belongs to the whole process and is
    // put back at once.
    const auto mask = ::umask(0177);
    const bool bound =
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::chmod(socketFile_.c_str(), 0600) != 0 || ::listen(listener_, 8) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(listener_);
        // Back to -1, so the destructor does not close the descriptor again.
        listener_ = -1;
        return false;
    }
    acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

void SingleInstance::accept() {
    // One activation may stand for several waiting connections; the loop takes them until the
    // non-blocking accept4 has no more.
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (!singleInstancePeerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        auto& connection = connections_[fd];
        const auto serial = connection.serial = ++nextSerial_;
        connection.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(connection.notifier.get(), &QSocketNotifier::activated, this,
                [this, fd] { readFrom(fd); });
        // A start that connects and then says nothing is let go.
        QTimer::singleShot(singleInstanceReadMillis, this, [this, fd, serial] {
            // The kernel reuses descriptor numbers. If descriptor 12 served serial 1 and now
            // serves serial 2, the timer of serial 1 finds another serial and leaves the new
            // connection alone.
            auto open = connections_.find(fd);
            if (open != connections_.end() && open->second.serial == serial)
                drop(fd);
        });
    }
}

void SingleInstance::drop(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    it->second.notifier.reset();
    connections_.erase(it);
    ::close(fd);
}

// Runs at each activation and adds to the connection's buffer until a newline arrives; a message
// in several pieces therefore takes several calls.
void SingleInstance::readFrom(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    auto& buffer = it->second.buffer;
    char chunk[16384];
    for (;;) {
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A closed connection (0 bytes), a read error or a message above the limit ends the
        // connection without an answer, which the waiting start sees as unanswered.
        if (got <= 0 || buffer.size() + static_cast<std::size_t>(got) > messageLimit) {
            drop(fd);
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (buffer.find('\n') != std::string::npos)
            break;
    }
    const auto line = buffer.substr(0, buffer.find('\n'));
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
    QStringList arguments;
    QString directory;
    // Both fields must be there with the right types. An empty arguments array is well formed and
    // still reaches received; one entry that is not a string spoils the whole message.
    bool wellFormed = parseError.error == QJsonParseError::NoError && document.isObject() &&
                      document.object().value(QStringLiteral("arguments")).isArray() &&
                      document.object().value(QStringLiteral("directory")).isString();
    if (wellFormed) {
        for (const auto& value : document.object().value(QStringLiteral("arguments")).toArray()) {
            if (!value.isString()) {
                wellFormed = false;
                break;
            }
            arguments << value.toString();
        }
        directory = document.object().value(QStringLiteral("directory")).toString();
    }
    // The answer goes out and the connection is closed before the signal, so the waiting start is
    // not held up by whatever the receivers do.
    if (wellFormed)
        singleInstanceWrite(fd, "ok\n");
    drop(fd);
    if (wellFormed)
        emit received(arguments, directory);
}

}  // namespace tidewick::app
