/*
 * Drives one Object Push session as a state machine: events come in through start, receive, tick,
 * cancel and channelClosed, and the answer is a list of writes, progress notes and a final result
 * for the caller to carry out. The normal path is CONNECT, then for each item a PUT with headers
 * alone followed by body packets, then DISCONNECT. One request is outstanding at a time, so a
 * response is matched to its request by the current phase alone. The ending phases hold a pending
 * result until the peer answers, the deadline passes or the channel closes. File data comes from a
 * stream opened per item and closed on the way out of it.
 */
#include "kit/obex/obex_push_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "kit/common/checked.h"
#include "kit/common/text.h"

namespace tidewick {

namespace {

using Kind = OBEXPushSession::Phase::Kind;

void append(OBEXPushSession::Actions& to, OBEXPushSession::Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Timestamp after(Timestamp now, double seconds) {
    return now + Seconds(seconds);
}

// A Name header is 3 bytes of prefix, two per code unit and a two-byte NUL, so "ab" encodes to 9
// bytes and (9 - 5) / 2 gives 2.
std::int64_t utf16Length(std::string_view text) {
    // The Name header's own encoding is the measure.
    return (OBEXHeader::name(text).encodedLength() - 5) / 2;
}

// The longest run of whole characters from the start of `text` within `room` UTF-16 code units,
// and never less than one character: a single character longer than that (a base with a pile of
// combining marks) is cut between code points instead.
std::string fittedPrefix(std::string_view text, std::int64_t room) {
    // The length grows with the count, so a binary search finds the longest prefix.
    std::size_t low = 0;
    std::size_t high = graphemeCount(text);
    while (low < high) {
        // Rounds up so that low = middle always makes progress; rounding down would loop forever
        // once high is low + 1. With "abcde" and room 3 the middles are 3 (fits) and 4 (too long),
        // which leaves low at 3 and gives "abc".
        const std::size_t middle = low + (high - low + 1) / 2;
        if (utf16Length(truncateGraphemes(text, middle)) <= room)
            low = middle;
        else
            high = middle - 1;
    }
    // Reaching zero with text left means that even the first character is too long, so the code
    // below cuts inside it.
    if (low > 0 || text.empty())
        return truncateGraphemes(text, low);
    std::size_t end = 0;
    std::int64_t units = 0;
    // The body runs once before the room is tested, which is what guarantees at least one code
    // point. The width comes from the lead byte alone, so the text must already be valid UTF-8. A
    // four-byte sequence counts as two units because UTF-16 writes it as a surrogate pair.
    do {
        const auto lead = static_cast<unsigned char>(text[end]);
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += width == 4 ? 2 : 1;
        end += width;
    } while (end < text.size() &&
             units + (static_cast<unsigned char>(text[end]) >= 0xF0 ? 2 : 1) <= room);
    return std::string(text.substr(0, std::min(end, text.size())));
}

}  // namespace

// MARK: file stream

OBEXFileStream::OBEXFileStream(const std::filesystem::path& path)
    : handle_(FileHandle::openForReading(path)) {}

// Keeps reading until upTo bytes are in or the file ends, because a single read may return less
// than asked. A result shorter than upTo therefore means end of file, and sendNextBodyPacket
// relies on that.
Bytes OBEXFileStream::read(std::int64_t upTo) {
    Bytes out;
    if (upTo <= 0 || !handle_)
        return out;
    // The caller asks for one packet's worth; the buffer grows only as the file gives bytes.
    constexpr std::int64_t kStep = 1 << 20;
    while (static_cast<std::int64_t>(out.size()) < upTo) {
        const std::size_t have = out.size();
        const auto want =
            static_cast<std::size_t>(std::min(upTo - static_cast<std::int64_t>(have), kStep));
        out.resize(have + want);
        const ssize_t got = ::read(handle_.fd(), out.data() + have, want);
        if (got < 0) {
            // Drops the space that was not filled, so a retry after an interrupting signal starts
            // again from the same size.
            out.resize(have);
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        out.resize(have + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    return out;
}

void OBEXFileStream::close() {
    handle_.reset();
}

// MARK: session

OBEXPushSession::OBEXPushSession(std::vector<OBEXPushItem> items, std::uint16_t maxPacketLength,
                                 Timeouts timeouts, OpenStream openStream)
    : items_(std::move(items)),
      outcomes_(items_.size(), OBEXFileOutcome::pending()),
      proposedMaxPacketLength_(std::max(maxPacketLength, OBEXConnectFields::minimumPacketLength)),
      timeouts_(timeouts),
      openStream_(std::move(openStream)) {}

OBEXPushSession::~OBEXPushSession() {
    closeStream();
}

std::optional<std::int64_t> OBEXPushSession::currentIndex() const {
    if (phase_.kind == Kind::awaitingAcceptance || phase_.kind == Kind::sending)
        return phase_.index;
    return std::nullopt;
}

std::int64_t OBEXPushSession::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& item : items_)
        total = saturatingAdd(total, item.size);
    return total;
}

// Tells the caller when tick is next due. Each request written replaces the previous deadline, so
// ask again after every event.
std::optional<Timestamp> OBEXPushSession::deadline() const {
    if (isFinished())
        return std::nullopt;
    return pendingDeadline_;
}

// Works once, from idle; a later call returns no actions and leaves the running session alone.
OBEXPushSession::Actions OBEXPushSession::start(Timestamp now) {
    if (phase_.kind != Kind::idle)
        return {};
    phase_ = Phase::connecting();
    pendingDeadline_ = after(now, timeouts_.connect);
    return {OBEXPushAction::write(OBEXRequest::makeConnect(proposedMaxPacketLength_).encoded()),
            OBEXPushAction::progress()};
}

// Takes bytes cut at any point, since the reader keeps a partial packet for the next call. A bad
// packet length fails the whole call, so packets ahead of it in the same bytes are not handled
// either.
OBEXPushSession::Actions OBEXPushSession::receive(ByteView bytes, Timestamp now) {
    if (isFinished())
        return {};
    std::vector<Bytes> packets;
    try {
        packets = reader_.append(bytes);
    } catch (const OBEXDecodingError&) {
        return finish(
            OBEXPushResult::failed(OBEXPushError::of(OBEXPushError::Kind::protocolError)));
    }
    Actions actions;
    for (const auto& packet : packets) {
        // An earlier packet of this batch may have ended the session; what follows it is dropped.
        if (isFinished())
            break;
        std::optional<OBEXResponse> response;
        try {
            // The phase is read anew for each packet, because handling the one before may have
            // left connecting, and only the answer to CONNECT is decoded with connect fields.
            response = OBEXResponse::decode(packet, phase_.kind == Kind::connecting);
        } catch (const OBEXDecodingError&) {
            append(actions, finish(OBEXPushResult::failed(
                                OBEXPushError::of(OBEXPushError::Kind::protocolError))));
            break;
        }
        append(actions, handleResponse(*response, now));
    }
    return actions;
}

OBEXPushSession::Actions OBEXPushSession::handleResponse(const OBEXResponse& response,
                                                         Timestamp now) {
    switch (phase_.kind) {
        case Kind::idle:
        case Kind::finished:
            return {};
        case Kind::connecting: {
            // A refused CONNECT leaves no OBEX connection to close, so the session finishes at
            // once without a DISCONNECT.
            if (!response.code.isSuccess()) {
                closeStream();
                const auto result =
                    OBEXPushResult::failed(OBEXPushError::connectRefused(response.code));
                phase_ = Phase::finished(result);
                pendingDeadline_.reset();
                return {OBEXPushAction::progress(), OBEXPushAction::finish(result)};
            }
            const std::uint16_t peerMaximum = response.connect
                                                  ? response.connect->maxPacketLength
                                                  : OBEXConnectFields::minimumPacketLength;
            // The smaller of both limits wins, but never below 255. With 4096 proposed, a peer
            // giving 1024 yields 1024, and a peer giving 100 yields 255.
            maxPacketLength_ = std::max(std::min(peerMaximum, proposedMaxPacketLength_),
                                        OBEXConnectFields::minimumPacketLength);
            const auto id = response.header(OBEXHeaderID::connectionID);
            connectionID_ = id ? id->uint32Value() : std::nullopt;
            return startFile(0, now);
        }
        case Kind::awaitingAcceptance:
        case Kind::sending:
            return handlePutResponse(response.code, phase_.index, now);
        case Kind::aborting:
        case Kind::disconnecting:
            // In an ending phase any response, whatever its code, releases the stored result.
            return finish(pendingResult_);
    }
    return {};
}

// The Connection ID goes in front of the other headers, where OBEX requires it, and is left out
// when the peer gave none.
std::vector<OBEXHeader> OBEXPushSession::baseHeaders() const {
    if (connectionID_)
        return {OBEXHeader::connectionID(*connectionID_)};
    return {};
}

// Running past the last index is how a session completes, so an empty item list still goes through
// CONNECT and DISCONNECT. Completed does not mean that every file was taken: refused ones are told
// apart in outcomes_.
OBEXPushSession::Actions OBEXPushSession::startFile(std::int64_t index, Timestamp now) {
    if (index >= static_cast<std::int64_t>(items_.size()))
        return beginDisconnect(OBEXPushResult::completed(), now);
    const auto& item = items_[static_cast<std::size_t>(index)];
    try {
        // A missing opener, a null stream and an exception all end in readFailed. This happens
        // before the PUT is written, so the peer never hears of a file that could not be opened,
        // but the whole session ends, not just this item.
        stream_ = openStream_ ? openStream_(index) : nullptr;
    } catch (...) {
        stream_.reset();
    }
    if (!stream_)
        return beginDisconnect(OBEXPushResult::failed(OBEXPushError::readFailed(item.name)), now);
    // These four describe the current file only. receiverAccepted_ is deliberately not among them:
    // once set, it holds for the rest of the session.
    queuedInFile_ = 0;
    unacknowledged_ = 0;
    finalSent_ = false;
    fileAccepted_ = false;

    auto headers = baseHeaders();
    headers.push_back(OBEXHeader::name(fittedName(item)));
    headers.push_back(OBEXHeader::type(item.mimeType));
    // A size the header cannot hold (4 GiB and more) is sent without it.
    if (item.size >= 0 && item.size <= 0xFFFF'FFFFLL)
        headers.push_back(OBEXHeader::length(static_cast<std::uint32_t>(item.size)));
    if (item.modified)
        headers.push_back(OBEXHeader::time(*item.modified));

    phase_ = receiverAccepted_ ? Phase::sending(index) : Phase::awaitingAcceptance(index);
    // The acceptance limit applies even when the phase is already sending, because this file has
    // not been accepted yet.
    pendingDeadline_ = after(now, timeouts_.acceptance);
    const OBEXRequest put{OBEXOpcode::put, std::move(headers), std::nullopt};
    return {OBEXPushAction::write(put.encoded()), OBEXPushAction::progress()};
}

// Finds the longest name that lets the first PUT fit into one packet. The 3 is opcode and packet
// length, and the first 5 is the Length header, reserved even if it is not sent. With maximum 255,
// type "text/plain" (14 bytes), a Connection ID (5) and a time (19), fixed is 46 and room is (255
// - 46 - 5) / 2 = 102 units.
std::string OBEXPushSession::fittedName(const OBEXPushItem& item) const {
    std::int64_t fixed = 3 + OBEXHeader::type(item.mimeType).encodedLength() + 5;
    if (connectionID_)
        fixed += 5;
    if (item.modified)
        fixed += OBEXHeader::time(*item.modified).encodedLength();
    // The Name header takes 3 bytes, two per UTF-16 code unit and two for the final NUL.
    const std::int64_t room = (maxPacketLength_ - fixed - 5) / 2;
    if (utf16Length(item.name) <= room)
        return item.name;

    // Must come before any cutting, since fittedPrefix steps by lead bytes.
    const std::string name = sanitizeUtf8(item.name);
    std::string_view stem = name;
    std::string_view suffix;
    // A dot at the very start or end does not begin an extension, so ".profile" and "notes." are
    // all stem. With room 10, "holidayphotos.jpeg" keeps ".jpeg" and five units of stem:
    // "holid.jpeg".
    if (const auto dot = name.rfind('.');
        dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        stem = std::string_view(name).substr(0, dot);
        suffix = std::string_view(name).substr(dot);
    }
    // The extension stays whole while one character of the stem fits beside it; otherwise the
    // whole name is cut from its end.
    if (!suffix.empty() && utf16Length(truncateGraphemes(stem, 1)) + utf16Length(suffix) <= room)
        return fittedPrefix(stem, room - utf16Length(suffix)) + std::string(suffix);
    return fittedPrefix(name, room);
}

// Sends the next piece of the file, called after each continue. A 500-byte file at maximum 255
// without Connection ID has room 255 - 3 - 3 = 249 and goes out as 249, 249 and a final 2. An
// empty file skips reading and sends one final packet with an empty End-of-Body.
OBEXPushSession::Actions OBEXPushSession::sendNextBodyPacket(std::int64_t index, Timestamp now) {
    const auto& item = items_[static_cast<std::size_t>(index)];
    auto headers = baseHeaders();
    const std::int64_t baseLength = connectionID_ ? 5 : 0;
    const std::int64_t room = maxPacketLength_ - baseLength - 3 - OBEXHeader::bodyOverhead;
    const std::int64_t remaining = item.size - queuedInFile_;

    Bytes chunk;
    if (remaining > 0) {
        const std::int64_t wanted = std::min(remaining, room);
        bool ok = stream_ != nullptr;
        if (ok) {
            try {
                chunk = stream_->read(wanted);
                // A short read means the file no longer holds the size announced in the headers.
                // The PUT is already under way, so it is aborted rather than followed by a
                // DISCONNECT.
                ok = static_cast<std::int64_t>(chunk.size()) == wanted;
            } catch (...) {
                ok = false;
            }
        }
        if (!ok)
            return beginAbort(OBEXPushResult::failed(OBEXPushError::readFailed(item.name)), now);
    }
    queuedInFile_ += static_cast<std::int64_t>(chunk.size());
    // Assigned, not added: the previous packet was acknowledged before this one was built.
    unacknowledged_ = static_cast<std::int64_t>(chunk.size());

    OBEXOpcode opcode = OBEXOpcode::put;
    // When the rest fits exactly, this packet is the final one, so no empty packet has to follow.
    if (room < remaining) {
        headers.push_back(OBEXHeader::body(std::move(chunk)));
    } else {
        finalSent_ = true;
        opcode = OBEXOpcode::putFinal;
        headers.push_back(OBEXHeader::endOfBody(std::move(chunk)));
    }
    pendingDeadline_ = after(now, fileAccepted_ ? timeouts_.response : timeouts_.acceptance);
    const OBEXRequest put{opcode, std::move(headers), std::nullopt};
    return {OBEXPushAction::write(put.encoded()), OBEXPushAction::progress()};
}

// Settles the outstanding PUT packet. Continue is valid only before the final packet and success
// only after it; either one out of place is a protocol error. A refusal is accepted at any point
// of the file.
OBEXPushSession::Actions OBEXPushSession::handlePutResponse(OBEXResponseCode code,
                                                            std::int64_t index, Timestamp now) {
    const auto protocolError =
        OBEXPushResult::failed(OBEXPushError::of(OBEXPushError::Kind::protocolError));
    if (code == OBEXResponseCode::continue_) {
        if (finalSent_)
            return finish(protocolError);
        // The first PUT carries headers only, so a continue for it acknowledges no data and does
        // not count as acceptance. The first acknowledged body byte does.
        if (unacknowledged_ > 0) {
            receiverAccepted_ = true;
            fileAccepted_ = true;
        }
        acknowledgedBytes_ += unacknowledged_;
        unacknowledged_ = 0;
        phase_ = receiverAccepted_ ? Phase::sending(index) : Phase::awaitingAcceptance(index);
        return sendNextBodyPacket(index, now);
    }
    if (code.isSuccess()) {
        if (!finalSent_)
            return finish(protocolError);
        receiverAccepted_ = true;
        fileAccepted_ = true;
        acknowledgedBytes_ += unacknowledged_;
        unacknowledged_ = 0;
        outcomes_[static_cast<std::size_t>(index)] = OBEXFileOutcome::sent();
        closeStream();
        // Progress is queued ahead of the next file's actions, so the caller can show this file as
        // sent before the index moves on.
        Actions actions{OBEXPushAction::progress()};
        append(actions, startFile(index + 1, now));
        return actions;
    }

    // A refusal takes back what the peer had acknowledged of this file.
    closeStream();
    // Queued less outstanding is what was counted earlier. With 498 bytes queued and the last 249
    // unanswered, 249 are taken back.
    acknowledgedBytes_ -= queuedInFile_ - unacknowledged_;
    unacknowledged_ = 0;
    outcomes_[static_cast<std::size_t>(index)] = OBEXFileOutcome::rejected(code);
    // Codes that concern this one file move on to the next item; the others end the session, and
    // items not yet started keep their pending outcome.
    switch (code.rawValue) {
        case 0xC0:    // bad request
        case 0xC6:    // not acceptable
        case 0xCB:    // length required
        case 0xCF: {  // unsupported media type: the peer will not take this file, skip it
            Actions actions{OBEXPushAction::progress()};
            append(actions, startFile(index + 1, now));
            return actions;
        }
        case 0xC1:    // unauthorized
        case 0xC3: {  // forbidden: the peer declined the push
            // A refusal after at least one file went through still counts as completed; declined
            // means that nothing was sent.
            const bool anySent = std::any_of(outcomes_.begin(), outcomes_.end(), [](const auto& o) {
                return o.kind == OBEXFileOutcome::Kind::sent;
            });
            return beginDisconnect(
                anySent ? OBEXPushResult::completed() : OBEXPushResult::declined(), now);
        }
        case 0xCD:  // request entity too large
        case 0xE0:  // database full
            return beginDisconnect(
                OBEXPushResult::failed(OBEXPushError::of(OBEXPushError::Kind::notEnoughSpace)),
                now);
        default:
            return beginDisconnect(OBEXPushResult::failed(OBEXPushError::peerError(code)), now);
    }
}

// For a PUT still in progress; between files beginDisconnect is the one to use.
OBEXPushSession::Actions OBEXPushSession::beginAbort(OBEXPushResult result, Timestamp now) {
    return beginEnding(Phase::aborting(), OBEXOpcode::abort, timeouts_.abort, std::move(result),
                       now);
}

OBEXPushSession::Actions OBEXPushSession::beginDisconnect(OBEXPushResult result, Timestamp now) {
    return beginEnding(Phase::disconnecting(), OBEXOpcode::disconnect, timeouts_.disconnect,
                       std::move(result), now);
}

// Common path for both endings. The result is only stored here and reaches the caller later
// through finish, so a write and a progress note come first. The stream is closed straight away
// because no more file data will be read.
OBEXPushSession::Actions OBEXPushSession::beginEnding(Phase phase, OBEXOpcode opcode,
                                                      double timeout, OBEXPushResult result,
                                                      Timestamp now) {
    closeStream();
    phase_ = std::move(phase);
    pendingResult_ = std::move(result);
    pendingDeadline_ = after(now, timeout);
    const OBEXRequest request{opcode, baseHeaders(), std::nullopt};
    return {OBEXPushAction::write(request.encoded()), OBEXPushAction::progress()};
}

OBEXPushSession::Actions OBEXPushSession::finish(OBEXPushResult result) {
    // Together with the finished phase set below, this keeps the finish action from being
    // delivered twice.
    if (isFinished())
        return {};
    closeStream();
    phase_ = Phase::finished(result);
    pendingDeadline_.reset();
    return {OBEXPushAction::progress(), OBEXPushAction::finish(std::move(result))};
}

// Before a connection stands there is nothing to abort, so the session finishes without writing.
// Once it is ending or finished, a cancel changes nothing and the result already chosen stays.
OBEXPushSession::Actions OBEXPushSession::cancel(Timestamp now) {
    switch (phase_.kind) {
        case Kind::awaitingAcceptance:
        case Kind::sending:
            return beginAbort(OBEXPushResult::cancelled(), now);
        case Kind::idle:
        case Kind::connecting:
            return finish(OBEXPushResult::cancelled());
        default:
            return {};
    }
}

OBEXPushSession::Actions OBEXPushSession::channelClosed() {
    return endInterrupted(OBEXPushError::Kind::connectionLost);
}

// A deadline equal to now counts as passed. Calling early or after the end is harmless and returns
// no actions.
OBEXPushSession::Actions OBEXPushSession::tick(Timestamp now) {
    const auto due = deadline();
    if (!due || now < *due)
        return {};
    return endInterrupted(phase_.kind == Kind::awaitingAcceptance ? OBEXPushError::Kind::notAnswered
                                                                  : OBEXPushError::Kind::timedOut);
}

// While ending, the outcome is already decided, so silence or a lost channel does not replace it:
// a completed push whose DISCONNECT goes unanswered is still reported as completed. In other
// unfinished phases the given error becomes the result.
OBEXPushSession::Actions OBEXPushSession::endInterrupted(OBEXPushError::Kind error) {
    switch (phase_.kind) {
        case Kind::finished:
            return {};
        case Kind::aborting:
        case Kind::disconnecting:
            return finish(pendingResult_);
        default:
            return finish(OBEXPushResult::failed(OBEXPushError::of(error)));
    }
}

// May be called repeatedly, as several exits overlap: dropping the pointer makes the next call do
// nothing.
void OBEXPushSession::closeStream() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

}  // namespace tidewick
