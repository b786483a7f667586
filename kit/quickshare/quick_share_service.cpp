/*
 * Receives and sends files over TCP links, keeping its links, listener and pending offer on one
 * asio strand that public calls and discovery callbacks post to. An inbound link starts in
 * accept(), an outbound one in considerResult() once a browsed device matches the offer's QR code;
 * both then go through attach(). From there read() feeds frames to the session, whose output
 * returns through write() and whose events pass through handleEvent() to the tracker. Statuses,
 * requests and advertising states leave through deliver() on a separate executor. A periodic tick
 * enforces the time limits, and close() is where a link leaves the table.
 */
#include "kit/quickshare/quick_share_service.h"

#include <deque>

#include "kit/common/bundle_identifier.h"
#include "kit/common/checked.h"
#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/foundations/host_address.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/inbound_session.h"
#include "kit/quickshare/transfer_tracker.h"

namespace tidewick {

using asio::ip::tcp;

// Draws four characters independently, so repeats are allowed and there are 62^4 = 14,776,336
// possible IDs. The upper bound handed to randomInt is 61, the index of the last character.
std::string makeQuickShareEndpointID() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    for (int i = 0; i < 4; ++i)
        id.push_back(alphabet[static_cast<std::size_t>(randomInt(0, static_cast<std::int64_t>(alphabet.size()) - 1))]);
    return id;
}

// One connection with its session, tracker and timers. The links_ table holds the lasting strong
// reference; callbacks hold weak ones and do nothing once the link is gone.
struct QuickShareService::Link : std::enable_shared_from_this<Link> {
    Link(tcp::socket socket, std::shared_ptr<QSSession> session, QSTransferTracker tracker, Timestamp now)
        : socket(std::move(socket)), session(std::move(session)), tracker(std::move(tracker)),
          started(now), lastActivity(now) {
        // The parameter of the same name has already been moved from, so the member must be read
        // here. Both pointers look into the object that the session member owns, and the one that
        // does not fit the session's type stays null, which is how later code tells the directions
        // apart.
        inbound = dynamic_cast<QSInboundSession*>(this->session.get());
        outbound = dynamic_cast<QSOutboundSession*>(this->session.get());
    }
    tcp::socket socket;
    std::shared_ptr<QSSession> session;
    QSInboundSession* inbound = nullptr;
    QSOutboundSession* outbound = nullptr;
    QSTransferTracker tracker;
    QSFrameReader reader;
    // Set once an offer has been presented. Kept so that a timeout, a cancel or a close can still
    // withdraw or answer it.
    std::shared_ptr<QuickShareIncomingRequest> request;
    // Counts frames that are queued as well as the one being written. It rises in write() and
    // falls when a write completes, so zero means that everything handed over has gone out.
    int writesInFlight = 0;
    std::deque<Bytes> writeQueue;
    bool writing = false;
    // The session wants the link closed, but queued frames may still have to leave; closed means
    // that the socket is already shut and the link is out of the table.
    bool closeRequested = false;
    bool closed = false;
    CancellationToken tickToken;
    int ticks = 0;
    Timestamp started;
    Timestamp lastActivity;
    // When the first byte of the frame still being received arrived.
    std::optional<Timestamp> frameStarted;
    // Set by the Pin event. Until then the link is subject to the handshake limit and, if inbound,
    // may be displaced by a newcomer.
    bool handshakeDone = false;
    std::string host;         // an inbound link's peer address, normalised
    std::uint64_t order = 0;  // an inbound link's place in the order of arrival
    // Set while an offer waits for the user's answer. Its presence also suspends the idle limit.
    std::optional<Timestamp> decisionDeadline;
    std::optional<Timestamp> completionDeadline;
    Bytes readBuffer;
    Uuid id() const { return tracker.status.id; }
};

// An offer whose QR code is on show but which no device has taken up yet. When one does, the
// files, code and status pass on to a Link and this object is dropped.
struct QuickShareService::PendingSend {
    Uuid id;
    std::vector<QSOutgoingFile> files;
    QSQRCode qrCode;
    QuickShareTransferStatus status;
    std::unique_ptr<QSServiceBrowser> browser;
    bool connecting = false;
};

namespace {

// The link's 5-second tick, on the service's strand, until the link's token is cancelled or
// the link or the service is gone (`onTick` gives false).
asio::awaitable<void> quickShareTickLoop(std::shared_ptr<Sleeper> sleeper, CancellationToken token,
                                         std::function<bool()> onTick) {
    for (;;) {
        co_await sleeper->sleep(Seconds(QuickShareService::tickInterval), token);
        if (!onTick())
            co_return;
    }
}

}  // namespace

// The service hands out weak references to itself, which needs a shared_ptr as owner, so instances
// are made here. The Private tag keeps make_shared usable without opening the constructor to other
// callers.
std::shared_ptr<QuickShareService> QuickShareService::create(std::string deviceName,
                                                             std::function<std::filesystem::path()> receiveDirectory,
                                                             Options options) {
    return std::make_shared<QuickShareService>(Private{}, std::move(deviceName), std::move(receiveDirectory),
                                               std::move(options));
}

// advertisedRecord() reads endpointID_ and advertisedInfo_, so both must be initialised before
// advertisedRecord_. C++ follows the order of declaration in the class, not the order of this
// list, so moving those members in the header can break this.
QuickShareService::QuickShareService(Private, std::string deviceName,
                                     std::function<std::filesystem::path()> receiveDirectory,
                                     Options options)
    : options_(std::move(options)),
      strand_(asio::make_strand(options_.executor)),
      receiveDirectory_(std::move(receiveDirectory)),
      endpointID_(makeQuickShareEndpointID()),
      deviceName_(std::move(deviceName)),
      advertisedInfo_(QSEndpointInfo::fromName(deviceName_)),
      advertisedRecord_(advertisedRecord()) {}

QuickShareService::~QuickShareService() {
    // A link's tick loop sleeps on the shared sleeper and would outlive the service there;
    // on a clock that is never advanced it would never end.
    for (const auto& [id, link] : links_)
        link->tickToken.cancel();
}

// Posts rather than runs inline, so the caller returns before the work starts, even when it is
// already on the strand. Work posted in sequence by one thread keeps its order. If the service is
// gone by then, the work is dropped.
template <typename F>
void QuickShareService::onStrand(F work) {
    asio::post(strand_, [weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work(*self);
    });
}

void QuickShareService::setOnRequest(std::function<void(std::shared_ptr<QuickShareIncomingRequest>)> callback) {
    std::lock_guard guard(callbackLock_);
    onRequest_ = std::move(callback);
}
void QuickShareService::setOnUpdate(std::function<void(QuickShareTransferStatus)> callback) {
    std::lock_guard guard(callbackLock_);
    onUpdate_ = std::move(callback);
}
void QuickShareService::setOnAdvertisingStateChange(std::function<void(AdvertisingState)> callback) {
    std::lock_guard guard(callbackLock_);
    onAdvertisingStateChange_ = std::move(callback);
}

// Takes a pointer to the callback member instead of the callback itself, so the slot is read at
// delivery: a value already queued goes to whichever callback is set by then.
template <typename T>
void QuickShareService::deliver(std::function<void(T)> QuickShareService::*callbackSlot, T value) {
    asio::post(options_.deliveryExecutor, [weak = weak_from_this(), callbackSlot, value = std::move(value)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        std::function<void(T)> callback;
        {
            // Only the copy is made under the lock. Calling the callback outside it lets that
            // callback replace itself through a setter without deadlocking.
            std::lock_guard guard(self->callbackLock_);
            callback = (*self).*callbackSlot;
        }
        if (callback)
            callback(std::move(value));
    });
}

void QuickShareService::publish(QuickShareTransferStatus status) {
    deliver(&QuickShareService::onUpdate_, std::move(status));
}

// Repeated states are swallowed, so stopping twice reports off once. Because lastAdvertised_ has
// no lock, this must be called on the strand.
void QuickShareService::publish(AdvertisingState state) {
    if (lastAdvertised_ == state)
        return;
    lastAdvertised_ = state;
    deliver(&QuickShareService::onAdvertisingStateChange_, std::move(state));
}

// The port is left at 0 here; startListener() fills it in on a copy once the socket is bound. The
// first byte of the TXT data is skipped and the rest becomes a single entry, so that data must not
// be empty.
QSServiceRecord QuickShareService::advertisedRecord() const {
    const Bytes txt = advertisedInfo_.txtRecord();
    return {QSEndpointInfo::serviceName(endpointID_),
            std::string(QSEndpointInfo::serviceType),
            0,
            {std::string(txt.begin() + 1, txt.end())}};
}

// --- advertising

void QuickShareService::startAdvertising() {
    onStrand([](QuickShareService& self) {
        self.wantsAdvertising_ = true;
        self.startListener();
    });
}

void QuickShareService::stopAdvertising() {
    onStrand([](QuickShareService& self) {
        self.wantsAdvertising_ = false;
        // Raising the generation makes callbacks of the old acceptor and advertiser that are still
        // queued recognise themselves as stale and return.
        ++self.listenerGeneration_;
        self.advertiser_.reset();
        self.listener_.reset();
        self.port_ = 0;
        self.publish(AdvertisingState{AdvertisingState::Kind::off, std::nullopt});
    });
}

void QuickShareService::setDeviceName(std::string name) {
    onStrand([name = std::move(name)](QuickShareService& self) {
        if (name == self.deviceName_)
            return;
        self.deviceName_ = name;
        self.advertisedInfo_ = QSEndpointInfo::fromName(name);
        self.advertisedRecord_ = self.advertisedRecord();
        // The name is part of the published record, so a running advertiser has to be replaced.
        // The listener goes with it because startListener() returns early while one exists;
        // lastPort_ is kept, so the new one tries the same port first.
        if (self.wantsAdvertising_) {
            ++self.listenerGeneration_;
            self.advertiser_.reset();
            self.listener_.reset();
            self.startListener();
        }
    });
}

// Does nothing when advertising is not wanted or a listener exists, so a delayed retry can call it
// without checking first. With retry set, the starting state is not published again after a
// failure.
void QuickShareService::startListener(bool retry) {
    if (!wantsAdvertising_ || listener_)
        return;
    if (!retry)
        publish(AdvertisingState{AdvertisingState::Kind::starting, std::nullopt});
    auto acceptor = std::make_unique<tcp::acceptor>(strand_);
    // The port we had before first, so phones that remember it still reach us; then any port.
    std::error_code error;
    // If lastPort_ is 50000 and taken, the second pass binds port 0 and the system picks a free
    // one. On the first start lastPort_ is itself 0, so the loop ends after one pass. Each pass
    // needs a new acceptor, as the failed one may already be open.
    for (const std::uint16_t port : {lastPort_, std::uint16_t{0}}) {
        error.clear();
        acceptor = std::make_unique<tcp::acceptor>(strand_);
        const tcp::endpoint endpoint(options_.bindAddress, port);
        acceptor->open(endpoint.protocol(), error);
        if (!error && endpoint.address().is_v6())
            acceptor->set_option(asio::ip::v6_only(false), error);
        if (!error)
            acceptor->bind(endpoint, error);
        if (!error)
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        if (!error || port == 0)
            break;
    }
    if (error) {
        publish(AdvertisingState{AdvertisingState::Kind::failed, QuickShareError::advertisingFailed(error.message())});
        return;
    }
    listener_ = std::move(acceptor);
    // Read back from the socket, since after binding port 0 only the system knows the real number.
    lastPort_ = listener_->local_endpoint().port();
    port_ = lastPort_;
    // Must come before acceptNext() and the advertiser callbacks, which capture this value and
    // compare it later.
    const auto generation = ++listenerGeneration_;
    acceptNext();

    // With no advertiser there is nobody to confirm publication, so listening alone counts as on.
    // Otherwise on is reported when the advertiser calls back.
    if (!options_.discovery.makeAdvertiser) {
        publish(AdvertisingState{AdvertisingState::Kind::on, std::nullopt});
        return;
    }
    advertiser_ = options_.discovery.makeAdvertiser();
    QSServiceRecord record = advertisedRecord_;
    record.port = lastPort_;
    auto weak = weak_from_this();
    advertiser_->publish(
        record,
        [weak, generation] {
            if (auto self = weak.lock())
                self->onStrand([generation](QuickShareService& service) {
                    if (generation == service.listenerGeneration_ && service.listener_)
                        service.publish(AdvertisingState{AdvertisingState::Kind::on, std::nullopt});
                });
        },
        [weak, generation](std::string text) {
            auto self = weak.lock();
            if (!self)
                return;
            self->onStrand([generation, text = std::move(text)](QuickShareService& service) {
                if (generation != service.listenerGeneration_ || !service.listener_)
                    return;
                service.publish(AdvertisingState{AdvertisingState::Kind::failed,
                                                 QuickShareError::advertisingFailed(text)});
                // A listener that cannot be discovered is torn down completely, because
                // startListener() would refuse to run while listener_ is set. The failure is
                // published first and the retry follows after listenerRetryDelay.
                ++service.listenerGeneration_;
                service.advertiser_.reset();
                service.listener_.reset();
                service.port_ = 0;
                // The lambda object dies at the end of this statement while its coroutine is still
                // asleep, so the values are passed as parameters, which live in the coroutine
                // frame, and not as captures. The weak reference keeps the wait from prolonging
                // the service's life.
                asio::co_spawn(
                    service.strand_,
                    [](std::shared_ptr<Sleeper> sleeper, std::weak_ptr<QuickShareService> weakService)
                        -> asio::awaitable<void> {
                        co_await sleeper->sleep(Seconds(listenerRetryDelay));
                        if (auto again = weakService.lock())
                            again->startListener(true);
                    }(service.options_.sleeper, service.weak_from_this()),
                    asio::detached);
            });
        });
}

// Keeps one accept outstanding and renews it after each result, errors included. The chain ends
// when the listener is replaced or removed, because the generation no longer matches.
void QuickShareService::acceptNext() {
    if (!listener_)
        return;
    const auto generation = listenerGeneration_;
    listener_->async_accept([weak = weak_from_this(), generation](std::error_code error, tcp::socket socket) {
        auto self = weak.lock();
        if (!self)
            return;
        // The acceptor lives on the strand, so this runs there and the socket does too.
        if (generation != self->listenerGeneration_ || !self->listener_)
            return;
        if (!error)
            self->accept(std::move(socket));
        self->acceptNext();
    });
}

// --- links

std::shared_ptr<QuickShareService::Link> QuickShareService::oldestInHandshake(const std::string* host) const {
    std::shared_ptr<Link> oldest;
    for (const auto& [id, link] : links_) {
        if (!link->inbound || link->handshakeDone || link->closed || (host && link->host != *host))
            continue;
        if (!oldest || link->order < oldest->order)
            oldest = link;
    }
    return oldest;
}

void QuickShareService::accept(tcp::socket socket) {
    // If the peer's address cannot be read, host stays empty, so all such connections share one
    // per-address allowance.
    std::error_code unknown;
    const auto remote = socket.remote_endpoint(unknown);
    std::string host = unknown ? std::string() : HostAddress::normalize(remote.address().to_string());
    // A newcomer takes the place of the oldest link still in its handshake, of its own address
    // when that holds its share, else of any at the cap: silent connections that are opened
    // again as each is dropped would otherwise keep every phone out. Links past their
    // handshake keep their places; the newcomer is refused then.
    const auto fromHost = std::count_if(links_.begin(), links_.end(), [&host](const auto& entry) {
        return entry.second->inbound && !entry.second->closed && entry.second->host == host;
    });
    std::shared_ptr<Link> displaced;
    bool full = false;
    // The per-address limit is tested first, so an address that has used up its share can displace
    // only its own links, even when the table is full too. Outbound links count towards the
    // overall cap, but oldestInHandshake() never picks them.
    if (fromHost >= maxLinksPerAddress) {
        displaced = oldestInHandshake(&host);
        full = !displaced;
    } else if (links_.size() >= static_cast<std::size_t>(maxInboundLinks)) {
        displaced = oldestInHandshake(nullptr);
        full = !displaced;
    }
    if (full) {
        std::error_code ignored;
        socket.close(ignored);
        return;
    }
    if (displaced) {
        // Failing the session first gives the status a chance to end with the handshake error;
        // close() labels a status that is still unfinished as connectionLost.
        displaced->session->fail(QuickShareError::handshakeFailed());
        close(displaced);
    }
    auto session = std::make_shared<QSInboundSession>(endpointID_, deviceName_,
                                                      QSUkey2Server::fromPrivateKey(P256PrivateKey::generate()));
    session->setLocalEndpointInfo(advertisedInfo_);
    QuickShareTransferStatus status;
    status.id = Uuid::random();
    status.direction = QuickShareDirection::incoming;
    status.peerName = std::string(QSInboundSession::defaultPeerName);
    status.deviceType = QuickShareDeviceType::phone;
    status.phase = QuickShareTransferPhase::of(QuickShareTransferPhase::Kind::connecting);
    auto link = std::make_shared<Link>(std::move(socket), std::move(session), QSTransferTracker(status), now());
    link->host = std::move(host);
    link->order = ++acceptedCount_;
    // attach() has to precede read(): the first frame may make the session send or raise an event,
    // and both callbacks are installed there.
    attach(link);
    read(link);
}

// Registers the link under its tracker's status ID, the same ID that cancel() looks up. The caller
// must be on the strand.
void QuickShareService::attach(const std::shared_ptr<Link>& link) {
    links_[link->id()] = link;
    linkCount_ = links_.size();
    std::weak_ptr<QuickShareService> weakService = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    // The link owns the session, and the session owns these callbacks. Capturing the link strongly
    // would form a cycle that is never freed, so both ends are locked for each call.
    link->session->output = [weakService, weakLink](Bytes frame) {
        auto self = weakService.lock();
        auto held = weakLink.lock();
        if (self && held)
            self->write(held, std::move(frame));
    };
    link->session->onEvent = [weakService, weakLink](const QSSessionEvent& event) {
        auto self = weakService.lock();
        auto held = weakLink.lock();
        if (self && held)
            self->handleEvent(held, event);
    };
    asio::co_spawn(strand_,
                   quickShareTickLoop(options_.sleeper, link->tickToken,
                                      [weakService, weakLink] {
                                          auto self = weakService.lock();
                                          auto held = weakLink.lock();
                                          if (!self || !held)
                                              return false;
                                          self->tick(held);
                                          return true;
                                      }),
                   asio::detached);
}

// Starts one read and rearms itself from the handler until the link closes, the connection breaks
// or the session finishes.
void QuickShareService::read(const std::shared_ptr<Link>& link) {
    if (link->readBuffer.size() != maxReadSize)
        link->readBuffer.resize(maxReadSize);
    link->socket.async_read_some(
        asio::buffer(link->readBuffer),
        [weakService = weak_from_this(), weakLink = std::weak_ptr<Link>(link)](std::error_code error, std::size_t count) {
            auto self = weakService.lock();
            auto link = weakLink.lock();
            if (!self || !link || link->closed)
                return;
            // Bytes that arrive together with an error are handled before the error is, so a last
            // frame sent just before the peer hangs up still counts.
            if (count > 0) {
                link->lastActivity = self->now();
                link->reader.append(ByteView(link->readBuffer).first(count));
                // One read may hold several frames or only part of one. The loop takes out each
                // complete frame and stops as soon as the session finishes, leaving later frames
                // unread.
                while (!link->session->isFinished) {
                    std::optional<Bytes> frame;
                    try {
                        frame = link->reader.nextFrame();
                    } catch (const QSFrameReadError&) {
                        link->session->fail(QuickShareError::handshakeFailed());
                        break;
                    }
                    if (!frame)
                        break;
                    link->frameStarted.reset();
                    link->session->receiveFrame(*frame);
                }
                // If a read brings one and a half frames, the whole one clears the mark and the
                // remaining half sets it to now. Further pieces of that half do not move it, so a
                // frame that trickles in cannot extend its own time limit.
                if (!link->reader.buffer().empty() && !link->frameStarted)
                    link->frameStarted = self->now();
            }
            // Handling a frame can raise a Close event that closes the link, so this has to be
            // checked again before the socket is touched.
            if (link->closed)
                return;
            if (error) {
                self->closeBroken(link);
                return;
            }
            if (!link->session->isFinished)
                self->read(link);
        });
}

void QuickShareService::write(const std::shared_ptr<Link>& link, Bytes frame) {
    if (link->closed)
        return;
    ++link->writesInFlight;
    link->writeQueue.push_back(std::move(frame));
    if (!link->writing)
        writeNext(link);
}

// Runs one async_write at a time, as overlapping ones on a socket could mix their bytes. The
// buffer points into the front element, which therefore stays queued until the write is done;
// push_back on a deque does not move it.
void QuickShareService::writeNext(const std::shared_ptr<Link>& link) {
    if (link->writeQueue.empty() || link->closed)
        return;
    link->writing = true;
    asio::async_write(link->socket, asio::buffer(link->writeQueue.front()),
                      [weakService = weak_from_this(), weakLink = std::weak_ptr<Link>(link)](std::error_code error, std::size_t) {
        auto self = weakService.lock();
        auto link = weakLink.lock();
        if (!self || !link || link->closed)
            return;
        link->writing = false;
        link->writeQueue.pop_front();
        --link->writesInFlight;
        if (error) {
            self->closeBroken(link);
            return;
        }
        // This completes a Close event that arrived while frames were still queued: the link
        // closes when the last of them has been written.
        if (link->closeRequested && link->writesInFlight == 0) {
            self->close(link);
            return;
        }
        // The next queued frame starts before the pump adds more. If the queue was empty, the
        // first chunk from pump() starts the writing again through write().
        self->writeNext(link);
        if (link->outbound && link->outbound->isSendingFiles)
            self->pump(link);
    });
}

// Tops up the queue to maxWritesInFlight, so a large file is not read into memory faster than the
// socket drains it. Each completed write calls it again; it stops when sendNextChunk() returns
// false.
void QuickShareService::pump(const std::shared_ptr<Link>& link) {
    while (!link->closeRequested && !link->closed && link->writesInFlight < maxWritesInFlight &&
           link->outbound->sendNextChunk()) {
    }
}

// Updates the link's own timers and flags first, then lets the tracker turn the event into a
// status, which is published if it gives one.
void QuickShareService::handleEvent(const std::shared_ptr<Link>& link, const QSSessionEvent& event) {
    if (event.is<QSSessionEvent::Pin>()) {
        link->handshakeDone = true;
    } else if (const auto* offered = event.get<QSSessionEvent::Introduction>()) {
        if (link->inbound)
            presentOffer(link, offered->introduction);
    } else if (event.is<QSSessionEvent::TransferStarted>()) {
        link->decisionDeadline.reset();
    } else if (event.is<QSSessionEvent::Completed>()) {
        // The receiving side does not finish at once: tick() ends the session when this deadline
        // passes, unless it has finished by then.
        if (link->inbound)
            link->completionDeadline = now() + Seconds(completionDelay);
    } else if (event.is<QSSessionEvent::Close>()) {
        link->closeRequested = true;
        // With frames outstanding, the closing is left to the handler in writeNext(). Since
        // close() marks an unfinished status as connectionLost, a session has to report its real
        // outcome before it raises Close.
        if (link->writesInFlight == 0)
            close(link);
    }
    // Only completion reads the saved files; listing them for every chunk would cost a large
    // offer time in the square of its file count.
    std::vector<std::filesystem::path> saved;
    if (event.is<QSSessionEvent::Completed>() && link->inbound && link->inbound->receiver)
        saved = link->inbound->receiver->savedFileURLs();
    if (auto status = link->tracker.apply(event, now(), saved))
        publish(std::move(*status));
    // Sends the first batch of chunks. After that, completed writes keep the transfer going.
    if (event.is<QSSessionEvent::TransferStarted>() && link->outbound && link->outbound->isSendingFiles)
        pump(link);
}

// Builds the request shown to the user and starts the time limit for answering. The texts go to
// the tracker's status as well, so they are copied there before being moved into the request.
void QuickShareService::presentOffer(const std::shared_ptr<Link>& link, const QSIntroduction& introduction) {
    std::vector<QuickShareText> texts;
    for (const auto& text : introduction.texts)
        texts.push_back({text.payloadID, text.title, QuickShareText::kindFrom(text.kind), text.size, std::nullopt});
    link->tracker.status.receivedTexts = texts;
    std::vector<QuickShareFile> files;
    for (const auto& file : introduction.files)
        files.push_back({file.payloadID, file.name, file.size, file.mimeType, QuickShareFile::kindFrom(file.kind)});
    std::weak_ptr<QuickShareService> weakService = weak_from_this();
    std::weak_ptr<QSSession> weakSession = link->session;
    auto request = std::make_shared<QuickShareIncomingRequest>(
        link->id(), link->inbound->peerName, link->inbound->peerDeviceType, link->inbound->pin.value_or(""),
        std::move(files), std::move(texts), [weakService, weakSession](bool accepted) {
            auto self = weakService.lock();
            if (!self)
                return;
            // The answer may come from any thread, so it moves to the strand before touching the
            // session. If the session has gone in the meantime, the answer is dropped. The receive
            // directory is asked for at this point, not when the offer arrives.
            self->onStrand([weakSession, accepted](QuickShareService& service) {
                auto session = std::dynamic_pointer_cast<QSInboundSession>(weakSession.lock());
                if (session)
                    session->respond(accepted, service.receiveDirectory_(), std::nullopt);
            });
        });
    link->request = request;
    link->decisionDeadline = now() + Seconds(decisionLimit);
    deliver(&QuickShareService::onRequest_, std::move(request));
}

// Checks the limits in a fixed order and handles at most one per tick. As they are only looked at
// here, a limit can be overrun by up to one tick.
void QuickShareService::tick(const std::shared_ptr<Link>& link) {
    if (link->closed)
        return;
    ++link->ticks;
    const Timestamp at = now();
    auto& session = *link->session;
    // Sends a keep-alive on every second tick, so every 10 seconds with a 5-second tick, once the
    // session has a channel. An exception while sending is swallowed and the limits below are
    // still checked.
    if (link->ticks % 2 == 0 && session.channel && !session.isFinished) {
        try {
            session.sendFrame(QSOfflineFrame{QSOfflineFrame::KeepAlive{false}});
        } catch (...) {
        }
    }
    // Before the Pin event the other limits do not apply. For an outbound link the time spent
    // connecting counts too, because started is set when the link is created.
    if (!link->handshakeDone) {
        if (unixSeconds(at) - unixSeconds(link->started) > handshakeLimit)
            session.fail(QuickShareError::handshakeFailed());
        return;
    }
    if (link->frameStarted && unixSeconds(at) - unixSeconds(*link->frameStarted) > frameLimit) {
        session.fail(QuickShareError::timedOut());
        return;
    }
    if (link->decisionDeadline && at > *link->decisionDeadline && link->inbound) {
        link->decisionDeadline.reset();
        // Set before respond(), so that it is already in place when the events of that refusal
        // reach the tracker. The responder is taken out of the request first, leaving this refusal
        // as the answer.
        link->tracker.declinedByTimeout = true;
        if (link->request)
            (void)link->request->takeResponder();
        link->inbound->respond(false, receiveDirectory_(), QSShareResponse::timedOut);
        return;
    }
    if (link->completionDeadline && at > *link->completionDeadline && link->inbound) {
        link->completionDeadline.reset();
        if (link->inbound->transferCompleted && !session.isFinished)
            session.finish(std::nullopt);
        return;
    }
    // Only received bytes renew lastActivity; sending does not. The limit is suspended during an
    // open decision, when the delay is the user's and not the peer's.
    if (!link->decisionDeadline && unixSeconds(at) - unixSeconds(link->lastActivity) > idleLimit)
        session.fail(QuickShareError::timedOut());
}

// Calling it again does nothing. Callers must pass a shared_ptr of their own and not a reference
// to the entry in links_, because erase() destroys that entry while the link is still in use
// below.
void QuickShareService::close(const std::shared_ptr<Link>& link) {
    if (link->closed)
        return;
    link->closed = true;
    link->tickToken.cancel();
    std::error_code ignored;
    link->socket.shutdown(tcp::socket::shutdown_both, ignored);
    link->socket.close(ignored);
    links_.erase(link->id());
    linkCount_ = links_.size();
    if (link->request)
        (void)link->request->takeResponder();
    // A status that has already ended keeps its outcome; only one still under way becomes
    // connectionLost, so every link ends with a finished phase.
    if (!link->tracker.status.phase.isFinished()) {
        link->tracker.status.phase = QuickShareTransferPhase::failed(QuickShareError::connectionLost());
        link->tracker.lastPublished = now();
        publish(link->tracker.status);
    }
}

// The session hears of the loss first, so it can report its own ending before close() falls back
// to connectionLost.
void QuickShareService::closeBroken(const std::shared_ptr<Link>& link) {
    if (!link->session->isFinished)
        link->session->handleConnectionClosed();
    close(link);
}

void QuickShareService::cancel(Uuid transferID) {
    onStrand([transferID](QuickShareService& self) { self.cancelOnStrand(transferID); });
}

void QuickShareService::cancelOnStrand(Uuid transferID) {
    if (pendingSend_ && pendingSend_->id == transferID) {
        endOffer(pendingSend_, QuickShareTransferPhase::of(QuickShareTransferPhase::Kind::cancelled));
        return;
    }
    const auto found = links_.find(transferID);
    if (found == links_.end())
        return;
    // Copied, not referenced, because cancelling may close the link and erase this entry.
    const auto link = found->second;
    if (link->inbound) {
        auto& session = *link->inbound;
        // An offer still awaiting its answer is cancelled by declining it, which takes the same
        // route as a refusal by the user.
        if (link->request && !link->request->isAnswered()) {
            link->request->decline();
            return;
        }
        if (session.isFinished)
            return;
        // Partial files go first, then the peer is told if possible. The Cancel frame is queued
        // before finish(), and handleEvent() holds back a Close until queued frames are written,
        // so the frame can still leave.
        session.removePartialFiles();
        try {
            session.sendSharingFrame(QSSharingFrame{QSSharingFrame::Cancel{}});
        } catch (...) {
        }
        session.finish(QSSessionEvent{QSSessionEvent::Cancelled{}});
    } else if (link->outbound) {
        link->outbound->cancel();
    }
}

// --- send offers

QuickShareService::SendOffer QuickShareService::prepareSend(const std::vector<std::filesystem::path>& files) {
    std::vector<QSOutgoingFile> outgoing;
    for (const auto& url : files)
        outgoing.push_back(QSOutgoingFile::fromURL(url));
    if (outgoing.empty())
        throw QuickShareError::unsupportedContent();
    QSQRCode qrCode = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    const Uuid id = Uuid::random();
    // The key sits in the URL fragment, which browsers do not send to the web server.
    SendOffer offer{id, "https://" + options_.qrPageHost + "/qrcode#key=" + base64UrlEncode(qrCode.keyData)};
    onStrand([id, outgoing = std::move(outgoing), qrCode = std::move(qrCode)](QuickShareService& self) mutable {
        self.startOffer(id, std::move(outgoing), std::move(qrCode));
    });
    return offer;
}

// Only one offer can wait for a scan, so a new one cancels the old. A send that has already found
// its device is a link by then and carries on. The file list must not be empty, since front() is
// read; prepareSend() ensures that.
void QuickShareService::startOffer(Uuid id, std::vector<QSOutgoingFile> files, QSQRCode qrCode) {
    if (pendingSend_)
        endOffer(pendingSend_, QuickShareTransferPhase::of(QuickShareTransferPhase::Kind::cancelled));
    QuickShareTransferStatus status;
    status.id = id;
    status.direction = QuickShareDirection::outgoing;
    status.deviceType = QuickShareDeviceType::phone;
    status.phase = QuickShareTransferPhase::of(QuickShareTransferPhase::Kind::waitingForScan);
    std::int64_t total = 0;
    for (const auto& file : files)
        total = saturatingAdd(total, file.size);
    status.totalBytes = total;
    status.fileCount = static_cast<std::int64_t>(files.size());
    status.currentFileName = files.front().name;
    auto offer = std::make_shared<PendingSend>(PendingSend{id, std::move(files), std::move(qrCode), status, nullptr, false});
    pendingSend_ = offer;
    publish(status);
    if (!options_.discovery.makeBrowser)
        return;
    offer->browser = options_.discovery.makeBrowser();
    // The offer owns the browser and the browser holds the callbacks, so a strong reference in
    // them would keep all three alive after the offer ended.
    std::weak_ptr<PendingSend> weakOffer = offer;
    auto weak = weak_from_this();
    offer->browser->start(
        std::string(QSEndpointInfo::serviceType),
        [weak, weakOffer](QSBrowseResult result) {
            if (auto self = weak.lock())
                self->onStrand([weakOffer, result = std::move(result)](QuickShareService& service) {
                    if (auto offer = weakOffer.lock())
                        service.considerResult(offer, result);
                });
        },
        [weak, weakOffer](std::string text) {
            if (auto self = weak.lock())
                self->onStrand([weakOffer, text = std::move(text)](QuickShareService& service) {
                    if (auto offer = weakOffer.lock())
                        service.endOffer(offer, QuickShareTransferPhase::failed(QuickShareError::advertisingFailed(text)));
                });
        });
}

// Takes the pointer by value because callers pass pendingSend_ itself, which is reset below while
// the offer is still needed. The comparison stops a late callback of an earlier offer from ending
// the current one.
void QuickShareService::endOffer(std::shared_ptr<PendingSend> offer, QuickShareTransferPhase phase) {
    if (pendingSend_ != offer)
        return;
    offer->browser.reset();
    pendingSend_.reset();
    auto status = offer->status;
    status.phase = std::move(phase);
    publish(std::move(status));
}

// Decides whether a browsed device is the one that scanned the code. A result that is incomplete,
// unreadable or does not match is skipped, and browsing goes on.
void QuickShareService::considerResult(const std::shared_ptr<PendingSend>& offer, const QSBrowseResult& result) {
    if (pendingSend_ != offer || offer->connecting)
        return;
    if (!QSEndpointInfo::endpointID(result.instanceName))
        return;
    std::optional<QSEndpointInfo> info;
    for (const auto& entry : result.txt) {
        if (!entry.starts_with("n="))
            continue;
        // Drops the two characters of the prefix, so "n=AbCd" decodes "AbCd". Only the first such
        // entry is looked at.
        const auto bytes = base64URLDecoded(std::string_view(entry).substr(2));
        if (!bytes)
            return;
        try {
            info = QSEndpointInfo::fromData(*bytes);
        } catch (const std::exception&) {
            return;
        }
        break;
    }
    if (!info)
        return;
    const auto match = offer->qrCode.match(*info);
    if (!match)
        return;
    std::string peerName;
    if (const auto* named = std::get_if<QSQRCodeMatch::Name>(&match->value))
        peerName = named->name;
    else
        peerName = info->name.value_or(std::string(QSInboundSession::defaultPeerName));
    // From here the link stands for the transfer. The offer is cleared directly and not through
    // endOffer(), which would publish a final phase for a send that is just beginning.
    offer->connecting = true;
    offer->browser.reset();
    pendingSend_.reset();

    auto session = std::make_shared<QSOutboundSession>(
        endpointID_, deviceName_, QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), randomByteData(32)),
        offer->qrCode, offer->files);
    // Starting from the offer's status keeps its ID, so the caller can follow and cancel the
    // transfer with the ID from prepareSend().
    QSTransferTracker tracker(offer->status);
    const auto type = info->deviceType == QuickShareDeviceType::unknown ? QuickShareDeviceType::phone : info->deviceType;
    auto link = std::make_shared<Link>(tcp::socket(strand_), std::move(session), std::move(tracker), now());
    if (auto status = link->tracker.apply(QSSessionEvent{QSSessionEvent::PeerInfo{peerName, type}}, now(), {}))
        publish(std::move(*status));
    attach(link);
    connectOutbound(link, result.host, result.port);
}

// Expects the host as a numeric address, since make_address does not resolve names; anything else
// fails as host_unreachable.
void QuickShareService::connectOutbound(const std::shared_ptr<Link>& link, std::string host, std::uint16_t port) {
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    auto onConnected = [weakService = weak_from_this(), weakLink = std::weak_ptr<Link>(link)](std::error_code error) {
        auto self = weakService.lock();
        auto link = weakLink.lock();
        // The link may have been closed while connecting, for example by the handshake limit, and
        // then must not be started.
        if (!self || !link || link->closed)
            return;
        if (error) {
            self->closeBroken(link);
            return;
        }
        link->outbound->start();
        if (!link->closed)
            self->read(link);
    };
    if (error) {
        // Posted, so that a bad address is reported after this call returns, along the same path
        // as a failed connection.
        asio::post(strand_, [onConnected] { onConnected(std::make_error_code(std::errc::host_unreachable)); });
        return;
    }
    link->socket.async_connect(tcp::endpoint(address, port), std::move(onConnected));
}

}  // namespace tidewick
