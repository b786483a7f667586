/*
 * Runs one push by handing channel events, ticks and user requests to an OBEX session and carrying
 * out the actions it returns. Those actions meet in perform, which writes to the channel, closes
 * it on a finish and has refresh rebuild the status from the session and publish it. A finished
 * phase is final: attach, fail and cancel test for it first, and perform and refresh leave it as
 * it is. The error factories hold the user's texts, and phaseFor chooses among them when the
 * session fails.
 */
#include "kit/obex/bluetooth_push_transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "kit/common/checked.h"

namespace tidewick {

namespace {

using ErrorKind = BluetoothTransferErrorKind;
using PhaseKind = BluetoothTransferPhase::Kind;
using SessionKind = OBEXPushSession::Phase::Kind;

// A moment before any real date, so the first report is never held back.
constexpr Timestamp kDistantPast = timestampFromUnix(-62'135'769'600.0);
// The window the rate is measured over, and the least span it needs.
constexpr double kRateWindow = 5.0;
// Samples a few milliseconds apart would make the rate jump wildly; the least span also keeps the
// division in refresh away from zero.
constexpr double kRateMinimumSpan = 1.0;

double secondsBetween(Timestamp earlier, Timestamp later) {
    return (later - earlier).count();
}

}  // namespace

// MARK: errors

BluetoothTransferError BluetoothTransferError::unreachable(std::string deviceName) {
    // The name is copied into the text before the return moves it into the error, where name()
    // gives it back. The other factories that take a name keep this order.
    std::string text = "Couldn\u2019t reach " + deviceName +
                       ". Make sure it\u2019s nearby, awake and has Bluetooth on.";
    return {ErrorKind::unreachable, std::move(text), std::move(deviceName)};
}

BluetoothTransferError BluetoothTransferError::noObjectPush(std::string deviceName) {
    std::string text = deviceName + " doesn\u2019t accept files over Bluetooth.";
    return {ErrorKind::noObjectPush, std::move(text), std::move(deviceName)};
}

BluetoothTransferError BluetoothTransferError::notReady(std::string deviceName) {
    std::string text = deviceName +
                       " isn\u2019t ready to receive. On Windows, open Bluetooth settings \u203A "
                       "Send or receive files \u203A Receive files, then try again.";
    return {ErrorKind::notReady, std::move(text), std::move(deviceName)};
}

BluetoothTransferError BluetoothTransferError::notAnswered(std::string deviceName) {
    std::string text =
        deviceName + " didn\u2019t answer. Accept the files on the device, then try again.";
    return {ErrorKind::notAnswered, std::move(text), std::move(deviceName)};
}

BluetoothTransferError BluetoothTransferError::notEnoughSpace(std::string deviceName) {
    std::string text = deviceName + " doesn\u2019t have enough free space.";
    return {ErrorKind::notEnoughSpace, std::move(text), std::move(deviceName)};
}

BluetoothTransferError BluetoothTransferError::peerError(std::string deviceName, std::uint8_t code) {
    // Eight characters leave room to spare: a code of 0xC3 becomes "0xC3", four characters and the
    // closing null.
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02X", unsigned{code});
    std::string text = deviceName + " stopped the transfer (error " + hex.data() + ").";
    return {ErrorKind::peerError, std::move(text), std::move(deviceName), code};
}

// Here name() is a file and not the device, so a caller has to look at the kind before using it.
BluetoothTransferError BluetoothTransferError::readFailed(std::string fileName) {
    std::string text = "Couldn\u2019t read \u201C" + fileName + "\u201D.";
    return {ErrorKind::readFailed, std::move(text), std::move(fileName)};
}

BluetoothTransferError BluetoothTransferError::bluetoothOff() {
    return {ErrorKind::bluetoothOff, "Bluetooth is off. Turn it on in system settings.", {}};
}

BluetoothTransferError BluetoothTransferError::notAuthorized() {
    return {ErrorKind::notAuthorized,
            "Tidewick isn\u2019t allowed to use Bluetooth. Turn it on in system settings.",
            {}};
}

BluetoothTransferError BluetoothTransferError::timedOut() {
    return {ErrorKind::timedOut, "The device stopped responding.", {}};
}

BluetoothTransferError BluetoothTransferError::connectionLost() {
    return {ErrorKind::connectionLost, "The Bluetooth connection was lost.", {}};
}

BluetoothTransferError BluetoothTransferError::protocolError() {
    return {ErrorKind::protocolError, "The device sent something Tidewick didn\u2019t understand.",
            {}};
}

// MARK: status

double BluetoothTransferStatus::fractionCompleted() const {
    // A total of zero leaves nothing to divide by, so the phase alone decides.
    if (totalBytes <= 0)
        return phase.kind == PhaseKind::completed ? 1.0 : 0.0;
    const double fraction = static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
    // A count that runs past the announced total stays at 1: 1,200 of 1,000 bytes would otherwise
    // give 1.2.
    return std::clamp(fraction, 0.0, 1.0);
}

double BluetoothTransferStatus::secondsRemaining() const {
    // More acknowledged than announced counts as nothing left, not as a negative time.
    const std::int64_t left = std::max<std::int64_t>(saturatingSub(totalBytes, completedBytes), 0);
    // Before a rate is measured, 300,000 bytes left give 2 s at the typical 150,000 per second.
    // The floor of 1 covers a stalled push, whose measured rate is 0 and would divide by zero.
    const double rate = std::max(bytesPerSecond.value_or(BluetoothEstimate::typicalBytesPerSecond), 1.0);
    return static_cast<double>(left) / rate;
}

// MARK: transfer

BluetoothPushTransfer::BluetoothPushTransfer(Uuid id, std::string peerName,
                                             BluetoothPeerKind peerKind,
                                             std::vector<OBEXPushItem> items,
                                             double progressInterval,
                                             OBEXPushSession::Timeouts timeouts,
                                             OBEXPushSession::OpenStream openStream,
                                             std::shared_ptr<const Clock> clock)
    : id_(id),
      session_(std::move(items), OBEXPushSession::defaultMaxPacketLength, timeouts,
               std::move(openStream)),
      progressInterval_(progressInterval),
      lastPublished_(kDistantPast),
      clock_(clock ? std::move(clock) : SystemClock::shared()) {
    // The status is filled in before any channel exists, so status() is usable at once; onUpdate
    // isn't set yet, and nothing is published here.
    status_.id = id;
    status_.peerName = std::move(peerName);
    status_.peerKind = peerKind;
    status_.phase = BluetoothTransferPhase::of(PhaseKind::connecting);
    // `items` was moved into the session above, so the sizes and names are read back from there.
    status_.totalBytes = session_.totalBytes();
    for (const auto& item : session_.items())
        status_.fileNames.push_back(item.name);
}

void BluetoothPushTransfer::attach(std::shared_ptr<OBEXByteChannel> channel, Timestamp now) {
    // A push can be cancelled or fail while its channel is still opening. The late channel is
    // closed here, and the session must not start.
    if (status_.phase.isFinished()) {
        if (channel)
            channel->close();
        return;
    }
    // Stored before the session starts, because perform drops writes while channel_ is empty, and
    // the first packet would be lost.
    channel_ = std::move(channel);
    perform(session_.start(now), now);
}

// Needs no finished check of its own: whatever the session returns, perform and refresh keep a
// finished phase.
void BluetoothPushTransfer::channelDidReceive(ByteView bytes, Timestamp now) {
    perform(session_.receive(bytes, now), now);
}

void BluetoothPushTransfer::channelDidClose(Timestamp now) {
    // Let go first, so that writes the session still returns go nowhere and a finish doesn't close
    // a channel that has already closed.
    channel_.reset();
    perform(session_.channelClosed(), now);
}

void BluetoothPushTransfer::fail(BluetoothTransferError error) {
    // The first ending stands: an error reported after completion doesn't turn the push into a
    // failed one.
    if (status_.phase.isFinished())
        return;
    const Timestamp now = clock_->now();
    // The session only has to stop: no ABORT goes out.
    (void)session_.cancel(now);
    // The session's actions were dropped above, so perform won't close the channel on this path.
    closeChannel();
    status_.phase = BluetoothTransferPhase::failed(std::move(error));
    // Reported directly and not through refresh: the byte counts and file lists stay as they were
    // last refreshed.
    lastPublished_ = now;
    if (onUpdate)
        onUpdate(status_);
}

void BluetoothPushTransfer::cancel(Timestamp now) {
    if (status_.phase.isFinished())
        return;
    const bool hadChannel = channel_ != nullptr;
    auto actions = session_.cancel(now);
    // With a channel the session decides when the push is over. It can pass through its aborting
    // phase, shown as sending, until a finish action brings the final phase.
    if (hadChannel) {
        perform(actions, now);
        return;
    }
    // Without a channel there is no one to tell, so the push ends at once; attach closes a channel
    // that opens later.
    status_.phase = BluetoothTransferPhase::of(PhaseKind::cancelled);
    lastPublished_ = now;
    if (onUpdate)
        onUpdate(status_);
}

void BluetoothPushTransfer::tick(Timestamp now) {
    const auto actions = session_.tick(now);
    perform(actions, now);
    // perform refreshes only on progress or finish. A tick without actions refreshes here, so that
    // the rate sinks while the device is silent.
    if (actions.empty() && !status_.phase.isFinished())
        refresh(now);
}

void BluetoothPushTransfer::perform(const OBEXPushSession::Actions& actions, Timestamp now) {
    // One refresh follows the whole batch, so several progress actions give at most one report.
    // Writes alone cause none.
    bool changed = false;
    for (const auto& action : actions) {
        switch (action.kind) {
        case OBEXPushAction::Kind::write:
            if (channel_)
                channel_->write(action.bytes);
            break;
        case OBEXPushAction::Kind::finish:
            // Actions run in order, so a write listed before the finish still reaches the channel,
            // and one listed after it is dropped.
            closeChannel();
            if (!status_.phase.isFinished())
                status_.phase = phaseFor(action.result);
            changed = true;
            break;
        // Only a signal; refresh reads the counts from the session.
        case OBEXPushAction::Kind::progress:
            changed = true;
            break;
        }
    }
    if (changed)
        refresh(now);
}

// The first switch returns for each ending but a failure; the second turns the failure's cause
// into a text, with the peer's name where the text needs one. A refused connection, for example,
// becomes notReady with its advice on receiving.
BluetoothTransferPhase BluetoothPushTransfer::phaseFor(const OBEXPushResult& result) const {
    using ResultKind = OBEXPushResult::Kind;
    using Error = OBEXPushError::Kind;
    switch (result.kind) {
    case ResultKind::completed:
        return BluetoothTransferPhase::of(PhaseKind::completed);
    case ResultKind::declined:
        return BluetoothTransferPhase::of(PhaseKind::declined);
    case ResultKind::cancelled:
        return BluetoothTransferPhase::of(PhaseKind::cancelled);
    case ResultKind::failed:
        break;
    }
    const auto& name = status_.peerName;
    switch (result.error.kind) {
    case Error::connectRefused:
        return BluetoothTransferPhase::failed(BluetoothTransferError::notReady(name));
    case Error::peerError:
        return BluetoothTransferPhase::failed(
            BluetoothTransferError::peerError(name, result.error.code.rawValue));
    case Error::readFailed:
        return BluetoothTransferPhase::failed(
            BluetoothTransferError::readFailed(result.error.itemName));
    case Error::notAnswered:
        return BluetoothTransferPhase::failed(BluetoothTransferError::notAnswered(name));
    case Error::timedOut:
        return BluetoothTransferPhase::failed(BluetoothTransferError::timedOut());
    case Error::connectionLost:
        return BluetoothTransferPhase::failed(BluetoothTransferError::connectionLost());
    case Error::notEnoughSpace:
        return BluetoothTransferPhase::failed(BluetoothTransferError::notEnoughSpace(name));
    // Leaves the switch for the return below, which also catches a kind not listed here.
    case Error::protocolError:
        break;
    }
    return BluetoothTransferPhase::failed(BluetoothTransferError::protocolError());
}

void BluetoothPushTransfer::refresh(Timestamp now) {
    const BluetoothTransferPhase before = status_.phase;
    if (!status_.phase.isFinished()) {
        switch (session_.phase().kind) {
        case SessionKind::idle:
        case SessionKind::connecting:
            status_.phase = BluetoothTransferPhase::of(PhaseKind::connecting);
            break;
        case SessionKind::awaitingAcceptance:
            status_.phase = BluetoothTransferPhase::of(PhaseKind::awaitingAcceptance);
            break;
        // The published phases have no step for aborting or disconnecting, so both still show as
        // sending.
        case SessionKind::sending:
        case SessionKind::aborting:
        case SessionKind::disconnecting:
            status_.phase = BluetoothTransferPhase::of(PhaseKind::sending);
            break;
        // The final phase comes from the finish action's result in perform, since the session's
        // phase alone doesn't say how it ended here.
        case SessionKind::finished:
            break;
        }
    }
    status_.completedBytes = session_.acknowledgedBytes();
    const auto& outcomes = session_.outcomes();
    const auto& items = session_.items();
    // Counted anew each time, so that repeated refreshes don't add a file twice. Outcome i belongs
    // to item i.
    status_.sentFileCount = 0;
    status_.refusedFileNames.clear();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].kind == OBEXFileOutcome::Kind::sent)
            ++status_.sentFileCount;
        else if (outcomes[i].kind == OBEXFileOutcome::Kind::rejected)
            status_.refusedFileNames.push_back(items[i].name);
    }
    if (const auto index = session_.currentIndex())
        status_.currentFileName = items[static_cast<std::size_t>(*index)].name;

    // The sample just added has age 0 and survives the trim. If the oldest one left is 4 s old
    // with 200,000 bytes and 600,000 are acknowledged now, the rate is 100,000 bytes per second.
    samples_.push_back({now, status_.completedBytes});
    while (!samples_.empty() && secondsBetween(samples_.front().time, now) > kRateWindow)
        samples_.pop_front();
    if (!samples_.empty()) {
        const double age = secondsBetween(samples_.front().time, now);
        // With a shorter span the last measured rate stays in place.
        if (age >= kRateMinimumSpan)
            status_.bytesPerSecond =
                static_cast<double>(status_.completedBytes - samples_.front().bytes) / age;
    }
    // perform sets a finished phase before it calls refresh, so `before` already equals it; the
    // second test is what forces that last report out.
    publish(status_.phase != before || status_.phase.isFinished(), now);
}

// With an interval of 0.5 s, an unforced report 0.3 s after the last is held back. status_ is up
// to date all the same, and a later refresh can publish it.
void BluetoothPushTransfer::publish(bool force, Timestamp now) {
    if (!force && secondsBetween(lastPublished_, now) < progressInterval_)
        return;
    lastPublished_ = now;
    if (onUpdate)
        onUpdate(status_);
}

void BluetoothPushTransfer::closeChannel() {
    // channel_ is emptied before close(), so a call that comes back in from there finds no
    // channel; the local pointer keeps the object alive meanwhile.
    if (auto channel = std::move(channel_)) {
        channel_.reset();
        channel->close();
    }
}

}  // namespace tidewick
