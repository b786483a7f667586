/*
 * Queues outgoing bytes, feeds them to an asynchronous link one piece at a time, and provides such
 * a link over a non-blocking socket watched by Qt notifiers. write() cuts and queues, pump() hands
 * over the front piece, and the link's completion calls pump() again until the queue is empty. The
 * socket link turns notifier events into delegate calls: the first writable event settles the
 * connect, later ones move the current write along, and readable events bring data or the end.
 * Once isClosed_ is set it is never cleared, so a channel object serves for one open.
 */
#include "app/bluetooth/rfcomm_byte_channel.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

namespace tidewick::app {

// --- the channel ---

RFCOMMByteChannel::RFCOMMByteChannel(std::unique_ptr<RFCOMMLink> link) : link_(std::move(link)) {}

RFCOMMByteChannel::~RFCOMMByteChannel() {
    // Whoever drops the channel is done with it: the link must not outlive it open.
    close();
}

void RFCOMMByteChannel::open(std::uint8_t channelID) {
    if (isClosed_ || hasChannel_)
        return;
    // Set before the link is asked, so a second open() returns early. When the link refuses at
    // once, onOpen runs from inside open() itself.
    hasChannel_ = true;
    const int code = link_->openAsync(channelID, this);
    if (code != 0) {
        hasChannel_ = false;
        isClosed_ = true;
        if (onOpen)
            onOpen(code);
    }
}

void RFCOMMByteChannel::linkOpenComplete(int status) {
    if (isClosed_)
        return;
    if (status != 0) {
        isClosed_ = true;
        hasChannel_ = false;
        if (onOpen)
            onOpen(status);
        return;
    }
    isOpen_ = true;
    if (onOpen)
        onOpen(0);
}

// Call this after onOpen(0). Earlier, the piece goes straight to a link that is still connecting;
// the socket link refuses it with -ENOTCONN, and that refusal closes the channel.
void RFCOMMByteChannel::write(ByteView bytes) {
    if (isClosed_ || !hasChannel_)
        return;
    // The lower bound keeps the loop advancing, the upper one fits writeAsync's 16-bit length.
    // With an MTU of 127, 300 bytes become pieces of 127, 127 and 46.
    const std::size_t piece = static_cast<std::size_t>(std::clamp(link_->mtu(), 1, 0xFFFF));
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto end = std::min(bytes.size(), at + piece);
        pending_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    pump();
}

void RFCOMMByteChannel::pump() {
    if (writing_ || isClosed_ || !hasChannel_ || pending_.empty())
        return;
    // The piece gets its own heap object because the link keeps the raw pointer while the queue
    // changes. The object's address doubles as the write's tag.
    inFlight_ = std::make_unique<Bytes>(std::move(pending_.front()));
    pending_.pop_front();
    if (inFlight_->empty())
        inFlight_->push_back(0);
    writing_ = true;
    const int code =
        link_->writeAsync(inFlight_->data(), static_cast<std::uint16_t>(inFlight_->size()), inFlight_.get());
    // A refused write has no completion to wait for, so the buffer is freed here and the owner
    // hears onClose, possibly while still inside write().
    if (code != 0) {
        inFlight_.reset();
        writing_ = false;
        shutDownWithNotification();
    }
}

void RFCOMMByteChannel::linkWriteComplete(void* tag, int status) {
    // Runs even after close(), so a late completion still frees its buffer; a tag that does not
    // match leaves the current one alone.
    if (tag != nullptr && tag == inFlight_.get())
        inFlight_.reset();
    writing_ = false;
    if (isClosed_)
        return;
    if (status != 0) {
        shutDownWithNotification();
        return;
    }
    pump();
}

void RFCOMMByteChannel::linkData(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return;
    // The bytes belong to the link only for this call (the socket link passes a stack buffer). The
    // view given to onData is likewise good only until onData returns.
    const Bytes copy(data, data + length);
    if (!isClosed_ && onData)
        onData(copy);
}

void RFCOMMByteChannel::linkClosed() {
    if (isClosed_)
        return;
    const bool wasOpen = isOpen_;
    hasChannel_ = false;
    isClosed_ = true;
    pending_.clear();
    if (wasOpen) {
        if (onClose)
            onClose();
    } else if (onOpen) {
        // An owner still waiting for the open always hears once.
        onOpen(kRFCOMMNotOpen);
    }
}

void RFCOMMByteChannel::shutDownWithNotification() {
    if (isClosed_)
        return;
    // Closing comes first, so an owner that calls close() or write() from onClose finds the
    // channel already closed and nothing happens.
    shutDown();
    if (onClose)
        onClose();
}

void RFCOMMByteChannel::shutDown() {
    isClosed_ = true;
    pending_.clear();
    if (hasChannel_) {
        // The delegate is cleared before closing so that the link has nobody to call back while it
        // shuts down.
        link_->clearDelegate();
        link_->closeChannel();
        hasChannel_ = false;
    }
}

void RFCOMMByteChannel::close() {
    if (isClosed_)
        return;
    shutDown();
}

// --- the socket link ---

struct RFCOMMSocketLink::State {
    int fd = -1;
    bool connecting = false;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    // The write in flight.
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t sent = 0;
    void* tag = nullptr;
    bool inFlight = false;

    // Can be called repeatedly: released notifiers are null and fd is -1 afterwards. Notifiers are
    // disabled before the descriptor closes, or the event loop would go on watching a number the
    // system may reuse.
    void closeSocket() {
        // Notifiers may be closed from inside their own signal: let the event loop delete them.
        for (auto* notifier : {&readable, &writable}) {
            if (*notifier) {
                (*notifier)->setEnabled(false);
                (*notifier).release()->deleteLater();
            }
        }
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

RFCOMMSocketLink::RFCOMMSocketLink(std::string address, Connector connect, int mtu)
    : address_(std::move(address)), connect_(std::move(connect)), mtu_(mtu),
      state_(std::make_shared<State>()) {}

RFCOMMSocketLink::~RFCOMMSocketLink() {
    delegate_ = nullptr;
    state_->closeSocket();
}

int RFCOMMSocketLink::openAsync(std::uint8_t channelID, Delegate* delegate) {
    if (state_->fd >= 0)
        return -EALREADY;
    const int fd = connect_(address_, channelID);
    if (fd < 0)
        return fd;
    delegate_ = delegate;
    state_->fd = fd;
    state_->connecting = true;
    state_->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // A new notifier starts enabled, and a connecting socket turns writable when the connect
    // succeeds or fails. Reading waits until the connect has succeeded.
    state_->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    state_->readable->setEnabled(false);
    // State owns the notifiers, so a strong pointer in their handlers would form a cycle. Locking
    // it keeps State alive through a handler even if a delegate call destroys the link, which is
    // why those calls come last.
    std::weak_ptr<State> weak = state_;

    QObject::connect(state_->writable.get(), &QSocketNotifier::activated, state_->writable.get(), [this, weak] {
        auto state = weak.lock();
        if (!state || state->fd < 0)
            return;
        if (state->connecting) {
            int error = 0;
            socklen_t size = sizeof(error);
            if (::getsockopt(state->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            state->connecting = false;
            // An idle connected socket is nearly always writable, so leaving this on would wake
            // the event loop without end.
            state->writable->setEnabled(false);
            if (error != 0) {
                state->closeSocket();
                if (delegate_)
                    delegate_->linkOpenComplete(-error);
                return;
            }
            state->readable->setEnabled(true);
            if (delegate_)
                delegate_->linkOpenComplete(0);
            return;
        }
        if (!state->inFlight) {
            state->writable->setEnabled(false);
            return;
        }
        while (state->sent < state->length) {
            // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of a SIGPIPE that would
            // end the process. A partial send resumes at `sent`: after 600 of 1013 bytes, the next
            // try offers 413.
            const ssize_t n = ::send(state->fd, state->data + state->sent, state->length - state->sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                state->sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;  // the radio has not caught up yet
            const int error = n < 0 ? errno : EPIPE;
            state->inFlight = false;
            state->writable->setEnabled(false);
            if (delegate_)
                delegate_->linkWriteComplete(state->tag, -error);
            return;
        }
        // Cleared before the delegate is told, because the channel starts its next write from
        // inside that call and would otherwise get -EBUSY.
        state->inFlight = false;
        state->writable->setEnabled(false);
        if (delegate_)
            delegate_->linkWriteComplete(state->tag, 0);
    });

    QObject::connect(state_->readable.get(), &QSocketNotifier::activated, state_->readable.get(), [this, weak] {
        auto state = weak.lock();
        if (!state || state->fd < 0)
            return;
        std::uint8_t buffer[65536];
        const ssize_t n = ::recv(state->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            if (delegate_)
                delegate_->linkData(buffer, static_cast<std::size_t>(n));
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // The device hung up or the link broke. A write still in flight is simply never
        // completed: the channel is finished either way.
        state->inFlight = false;
        state->closeSocket();
        if (delegate_)
            delegate_->linkClosed();
    });
    return 0;
}

int RFCOMMSocketLink::writeAsync(const std::uint8_t* data, std::uint16_t length, void* tag) {
    auto& state = *state_;
    if (state.fd < 0 || state.connecting)
        return -ENOTCONN;
    if (state.inFlight)
        return -EBUSY;
    state.data = data;
    state.length = length;
    state.sent = 0;
    state.tag = tag;
    state.inFlight = true;
    // The completion comes from the event loop, never from inside this call.
    state.writable->setEnabled(true);
    return 0;
}

// Drops a write in flight without completing it and does not call the delegate.
void RFCOMMSocketLink::closeChannel() {
    state_->inFlight = false;
    state_->closeSocket();
}

RFCOMMSocketLink::Connector RFCOMMSocketLink::bluetoothConnector() {
    return [](const std::string& address, std::uint8_t channelID) -> int {
        static const std::regex shape("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}");
        if (!std::regex_match(address, shape) || channelID == 0 || channelID > 30)
            return -EINVAL;
        const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
        if (fd < 0)
            return -errno;
        sockaddr_rc remote{};
        remote.rc_family = AF_BLUETOOTH;
        str2ba(address.c_str(), &remote.rc_bdaddr);
        remote.rc_channel = channelID;
        // EINPROGRESS is the normal answer of a non-blocking connect; the outcome arrives later
        // through the writable notifier.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS) {
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            return -error;
        }
        return fd;
    };
}

}  // namespace tidewick::app
