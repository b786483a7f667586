// Prepare-upload: who may send, how the sender proved itself, the one-session slot, the
// decision, and the session (new or resumed) with its tokens and the ranges already held.

#include <algorithm>
#include <chrono>

#include "kit/common/json_members.h"
#include "kit/common/text.h"
#include "kit/foundations/host_address.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/receive/receive_path_planner.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trust_crypto.h"
#include "kit/trust/trusted_device_store.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {

namespace {

// A prepare-upload body must arrive within this, however steadily it trickles in: a sender
// that holds it open would otherwise keep a connection and the route busy for ever.
constexpr auto kPrepareBodyDeadline = std::chrono::seconds(60);

// Copies what the sender announced. The count of bytes transferred keeps its default, and accepted
// fills it in itself for a text message, which is done as soon as it is stored.
TransferFileSnapshot snapshotFileOf(const LSFile& file, TransferFileState state) {
    TransferFileSnapshot snapshot;
    snapshot.id = file.id;
    snapshot.name = file.fileName;
    snapshot.size = file.size;
    snapshot.mimeType = file.fileType;
    snapshot.state = std::move(state);
    return snapshot;
}

// Walks transferFeatures rather than the set, so the texts come out in the order of that list and
// a feature outside it is not written.
std::vector<std::string> featureTexts(const std::set<TidewickFeature>& features) {
    std::vector<std::string> texts;
    for (auto feature : transferFeatures)
        if (features.contains(feature))
            texts.emplace_back(rawValue(feature));
    return texts;
}

// The request read from its body, each announced file made a record as soon as it is read: the
// parsed tree of every file at once is several times the size of the text.
LSPrepareUploadRequest readRequest(const Bytes& body) {
    LSPrepareUploadRequest request;
    JsonMemberSink sink;
    // Drops what has been gathered when the parser begins again, so that files of an abandoned
    // reading do not mix with those of the next.
    sink.startOver = [&request] { request.files.clear(); };
    sink.take = [&request](std::string key, Json value) {
        auto file = jsonValue<LSFile>(value);
        // Frees this file's parsed tree before the record is stored, so the trees do not pile up
        // beside the records.
        value = Json();
        // The sender writes its keys in order: each goes at the end. The last of a name wins.
        request.files.insert_or_assign(request.files.end(), std::move(key), std::move(file));
    };
    // The parser reads the body in place through a view, so body must stay alive and unchanged
    // until this returns.
    const auto document = parseJsonHandingOver(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), "files", sink);
    request.info = required<LSDeviceInfo>(document, "info");
    // The members went to the sink, but the key itself is still checked here: a missing "files" is
    // a malformed body, while an empty object passes and is answered with "No files" by
    // prepareUploadNow.
    const auto* files = jsonMember(document, "files");
    if (!files)
        throw JsonError("Missing key \"files\"");
    if (!files->is_object())
        throw JsonError("\"files\": not an object");
    return request;
}

// The answer to a session's prepare-upload as sorted JSON, written token by token from the
// session's files: a token map, a tree of it, its sorted copy and its text grown as it is
// written would each cost a send of many files a few hundred bytes per file at once. The same
// bytes as `HTTPResponse::json` writes of the `LSPrepareUploadResponse`.
HTTPResponse answerWith(const std::string& sessionID,
                        const std::map<std::string, ReceiveFile>& files,
                        const std::optional<TidewickSessionAnswer>& block) {
    // The keys are written by hand, so their sorted order rests on the order of these calls:
    // files, sessionId, tidewick. One file "a" with token "t" and no block gives
    // {"files":{"a":"t"},"sessionId":"..."}.
    auto text = writtenExactly([&](const auto& append) {
        append(R"({"files":{)");
        appendSortedMembers(append, files, [](const ReceiveFile& file) -> const std::string& {
            return file.token;
        });
        append(R"(},"sessionId":)");
        append(writeJson(Json(sessionID), JsonStyle::sorted));
        // Without a block the key is left out altogether rather than written as null, which is
        // what a sender with no agreed features gets.
        if (block) {
            append(R"(,"tidewick":)");
            append(writeJson(Json(*block), JsonStyle::sorted));
        }
        append("}");
    });
    return HTTPResponse{
        200, {{"Content-Type", "application/json"}}, HTTPResponse::DataBody{std::move(text)}};
}

TidewickSessionAnswer::ReceivedPairs::mapped_type pairsOf(const ByteRangeSet& ranges) {
    TidewickSessionAnswer::ReceivedPairs::mapped_type pairs;
    for (const auto& range : ranges.ranges())
        pairs.push_back({range.start, range.end});
    return pairs;
}

}  // namespace

// False when the file has no block or its block names no kind, so a plain file does not match even
// TidewickItemKind::file. Use resolvedKind, as sessionAnswer does, where a missing kind has to
// count.
bool LocalSendReceiver::isItemKind(const LSFile& file, TidewickItemKind kind) {
    return file.tidewick && file.tidewick->kind && *file.tidewick->kind == kind;
}

// An empty value counts as absent: "pin=" leads to "PIN required" and not to a wrong guess
// recorded by the limiters.
std::optional<std::string> LocalSendReceiver::nonEmptyQueryValue(
    const std::map<std::string, std::string>& query, const std::string& key) {
    auto it = query.find(key);
    if (it == query.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

// Returns the features that the sender offers and this side supports, or nullopt when extensions
// are off, the sender has none, or nothing is shared. It also edits the request, removing the
// fields that belong to features not agreed, so later code can act on a field's presence without
// asking about features again.
std::optional<std::set<TidewickFeature>> LocalSendReceiver::agreeFeatures(
    LSPrepareUploadRequest& request, bool extensions) {
    std::optional<std::set<TidewickFeature>> features;
    if (extensions && request.info.tidewick && request.info.tidewick->hasTransferExtensions()) {
        const auto own = TidewickInfo::current();
        std::set<TidewickFeature> agreed;
        for (auto feature : transferFeatures) {
            const auto& offered = request.info.tidewick->features;
            if (std::find(offered.begin(), offered.end(), rawValue(feature)) != offered.end() &&
                own.supports(feature))
                agreed.insert(feature);
        }
        if (!agreed.empty())
            features = std::move(agreed);
    }
    const bool tree = features && features->contains(TidewickFeature::tree);
    const bool resume = features && features->contains(TidewickFeature::resume);
    for (auto& [id, file] : request.files) {
        if (!file.tidewick)
            continue;
        // Without tree a folder or link entry loses its kind and is handled from here on as an
        // ordinary file.
        if (!tree) {
            file.tidewick->kind.reset();
            file.tidewick->link.reset();
            file.tidewick->xattrs.reset();
        }
        // Without resume the key goes too, so the duplicate key check and the search for partial
        // files pass this file by.
        if (!resume)
            file.tidewick->key.reset();
        // A block with nothing left in it is dropped, which leaves the file looking the same as
        // one from a sender without extensions.
        if (*file.tidewick == TidewickFileInfo{})
            file.tidewick.reset();
    }
    return features;
}

// Entries that are not links pass. A link needs a target, and that target must resolve from the
// folder the link sits in; a name that cannot be split into components counts as a refusal, not an
// error.
bool LocalSendReceiver::isAcceptableLink(const LSFile& file) {
    if (!isItemKind(file, TidewickItemKind::link))
        return true;
    if (!file.tidewick->link)
        return false;
    try {
        auto parts = ReceivePathPlanner::components(file.fileName);
        // Removes the link's own name, leaving its folder: "a/b/link" resolves its target from a,
        // b.
        parts.pop_back();
        return ReceivePathPlanner::resolveLink(*file.tidewick->link, parts).has_value();
    } catch (const PathError&) {
        return false;
    }
}

// Moves the work onto the strand, where session_, paused_ and the slot are used without locks.
// self keeps the receiver alive until the answer is ready, and body is held by reference, so the
// caller must keep it until then.
asio::awaitable<HTTPResponse> LocalSendReceiver::prepareUpload(HTTPRequestHead head,
                                                               HTTPBodyReader& body,
                                                               std::string remoteHost) {
    auto self = shared_from_this();
    auto work = prepareUploadNow(std::move(head), body, std::move(remoteHost));
    co_return co_await onStrand(std::move(work));
}

// The steps run from cheap to costly: size, body, names, PIN limits, proof, visibility, then the
// slot. Returns before the slot is taken have nothing to undo. Once it is held, a path that
// answers without setting up a session must call releaseSlotNow, or the next sender would find the
// receiver occupied.
asio::awaitable<HTTPResponse> LocalSendReceiver::prepareUploadNow(HTTPRequestHead head,
                                                                  HTTPBodyReader& body,
                                                                  std::string remoteHost) {
    // This form is the key for the PIN limiter and is what the host checks for resuming compare,
    // so both see one spelling of an address.
    const auto host = HostAddress::normalize(remoteHost);

    // A head that declares more than the limit is answered before a byte of the body is read;
    // the connection closes with the body unread.
    const auto declared = head.contentLength();
    if (declared && *declared > config_.maxJSONBody)
        co_return HTTPResponse::fromStatus(400, "Invalid body");
    // Held from the moment a body is known to be large until it has been parsed. The lambda takes
    // the slot at most once, so it can be called again for later pieces.
    InFlightLimit::Slot largeBody;
    auto holdsLargeBody = [&] {
        if (!largeBody)
            largeBody = InFlightLimit::tryTake(largeBodies_);
        return largeBody != nullptr;
    };
    // A body declared as large needs its slot before reading starts. One that does not declare its
    // length is caught in the loop, when it grows past the same bound.
    if (declared && *declared > largeBodyBytes && !holdsLargeBody())
        co_return HTTPResponse::fromStatus(409, "Blocked by another session");
    // A chunked body is read into a piece of the server's before its length is known.
    const std::int64_t piece = !declared && head.isChunked() ? largeBodyBytes : 0;
    // A claim on the byte budget held in bodyBytes_. A declared length is claimed in full up
    // front; otherwise the claim grows as pieces arrive.
    auto bodyBytes = bodyBytes_->claim();
    if (!bodyBytes.growTo(declared.value_or(piece)))
        co_return HTTPResponse::fromStatus(409, "Blocked by another session");

    // The body, whole, within the size limit and the deadline.
    Bytes bytes;
    // Two ways to fail with different answers: unreadable is the sender's fault and gives 400,
    // crowded means no room at present and gives 409.
    bool readable = true;
    bool crowded = false;
    try {
        const auto started = std::chrono::steady_clock::now();
        // A negative setting becomes 0 first, since casting it straight to an unsigned type would
        // turn it into a huge limit.
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(config_.maxJSONBody, 0));
        while (auto next = co_await body.next()) {
            // Written as a subtraction so that no sum can overflow, and the first test keeps the
            // subtraction from wrapping. With a limit of 100 and 70 bytes held, a piece of 40 is
            // refused (70 > 60) and one of 30 is taken (70 > 70 is false). The time runs from
            // before the first piece, so a steady trickle does not extend it.
            if (next->size() > limit || bytes.size() > limit - next->size() ||
                std::chrono::steady_clock::now() - started > kPrepareBodyDeadline) {
                readable = false;
                break;
            }
            const auto grown = bytes.size() + next->size();
            // For a chunked body the claim covers the server's piece as well as the bytes kept
            // here: with a piece of 1000 and 300 bytes gathered it is 1300.
            if ((grown > static_cast<std::size_t>(largeBodyBytes) && !holdsLargeBody()) ||
                !bodyBytes.growTo(piece + static_cast<std::int64_t>(grown))) {
                crowded = true;
                break;
            }
            if (bytes.empty()) {
                // The server's piece itself, when it is the whole body: no copy of it.
                bytes = std::move(*next);
                // Room for the rest is made once, so the inserts that follow do not reallocate and
                // copy what is already here.
                if (declared && *declared > static_cast<std::int64_t>(bytes.size()))
                    bytes.reserve(static_cast<std::size_t>(*declared));  // within the limit
            } else {
                bytes.insert(bytes.end(), next->begin(), next->end());
            }
        }
    } catch (...) {
        // A failure of the reader, such as a broken connection, is treated as an unreadable body.
        readable = false;
    }
    if (crowded)
        co_return HTTPResponse::fromStatus(409, "Blocked by another session");
    if (!readable)
        co_return HTTPResponse::fromStatus(400, "Invalid body");
    LSPrepareUploadRequest request;
    try {
        request = readRequest(bytes);
    } catch (...) {
        co_return HTTPResponse::fromStatus(400, "Invalid body");
    }
    // The text is freed before the slot and the claim are given back, so the budget does not count
    // memory as free while it is still in use. All of it goes before the waits below, which can
    // last as long as the user takes to decide.
    bytes = Bytes();
    largeBody.reset();
    bodyBytes.reset();
    if (request.files.empty())
        co_return HTTPResponse::fromStatus(400, "No files");

    // Has to come before the checks below, which look at the links and keys it may remove. A link
    // from a sender without tree is then judged by its name alone.
    const auto features = agreeFeatures(request, config_.extensions);
    for (const auto& [id, file] : request.files)
        if (!ReceivePathPlanner::peerComponents(file.fileName) || !isAcceptableLink(file))
            co_return HTTPResponse::fromStatus(400, "Invalid file name");
    {
        // A resume key names one file: two files under one key would write one partial file.
        std::set<std::string_view> keys;
        for (const auto& [id, file] : request.files)
            if (file.tidewick && file.tidewick->key && !keys.insert(*file.tidewick->key).second)
                co_return HTTPResponse::fromStatus(400, "Invalid body");
    }

    // A copy, because the coroutine waits several times below and the settings may change
    // meanwhile. The whole request is judged, and its session set up, by one set of values.
    const ReceiveSettings settings = settings_;
    {
        const auto at = now();
        // The limits are tested before any proof is examined, so a blocked host gets 429 even with
        // the right PIN. The key "*" is shared by all hosts, which makes guesses spread over many
        // addresses count together.
        const bool blocked = pinLimiter_.isBlocked(host, at);
        if (globalPINLimiter_.isBlocked("*", at) || blocked)
            co_return HTTPResponse::fromStatus(429, "Too many attempts");
    }

    // How the sender proved itself.
    auto verification = SenderVerification::none;
    const auto query = head.query();
    const auto givenPIN = nonEmptyQueryValue(query, "pin");
    std::optional<std::string> configuredPIN;
    if (settings.pin && !settings.pin->empty())
        configuredPIN = settings.pin;
    // Compared in constant time so that the time taken does not reveal how much of a guess was
    // right. False when no PIN is configured.
    const bool pinMatches =
        givenPIN && configuredPIN && TrustCrypto::constantTimeEqual(*givenPIN, *configuredPIN);
    bool wrongPIN = false;
    bool pinRequired = false;
    if (pairing_) {
        // The signature is tried first, and a valid one settles the matter: a PIN sent along with
        // it is not looked at and cannot count as a wrong guess.
        const auto signature = co_await pairing_->verifySignedSender(request);
        if (signature == UploadAuthentication::Result::valid) {
            verification = SenderVerification::tidewickPair;
        } else {
            const bool openCode = (co_await pairing_->liveCode()).has_value();
            // A given PIN may be the configured one or the open pairing code, tried in that order.
            // It counts as wrong only when there was something to match; with neither a code nor a
            // configured PIN it is ignored and the sender stays unverified.
            if (givenPIN) {
                if (pinMatches)
                    verification = SenderVerification::pin;
                else if (openCode && co_await pairing_->acceptCodeAsPIN(*givenPIN, request.info))
                    verification = SenderVerification::pin;
                else if (openCode || configuredPIN)
                    wrongPIN = true;
            } else if (configuredPIN || openCode) {
                // An open pairing code is enough to demand a PIN, even when none is configured.
                pinRequired = true;
            }
        }
    } else if (givenPIN) {
        // Without a pairing service there are no signatures or codes, so the configured PIN is the
        // sole proof.
        if (pinMatches)
            verification = SenderVerification::pin;
        else if (configuredPIN)
            wrongPIN = true;
    } else if (configuredPIN) {
        pinRequired = true;
    }
    if (pinRequired)
        co_return HTTPResponse::fromStatus(401, "PIN required");
    // Only a wrong guess is recorded. A request without a PIN has already returned above, so a
    // sender that first asks and then prompts its user uses up no attempts.
    if (wrongPIN) {
        pinLimiter_.recordFailure(host, now());
        globalPINLimiter_.recordFailure("*", now());
        co_return HTTPResponse::fromStatus(401, "Wrong PIN");
    }
    // Either proof makes a sender verified, but only a signature lets it take up a transfer from a
    // different host, since a PIN is not tied to the fingerprint.
    const bool verified = verification != SenderVerification::none;
    const bool signedSender = verification == SenderVerification::tidewickPair;

    // The fingerprint in the body is only a claim: where only trusted devices may send, a
    // sender must also prove it (signature or PIN), or anyone copying a trusted device's
    // announced fingerprint would pass.
    if (visibility_) {
        const bool trustedOnly = visibility_->effectiveMode() == VisibilityMode::trustedOnly;
        if (!visibility_->mayRequestTransfer(request.info.fingerprint) ||
            (trustedOnly && !verified))
            co_return HTTPResponse::fromStatus(403, "Not accepting from this device");
    }

    // Must run before the slot is asked for: the sender's own live session still holds it, and the
    // sender would otherwise be blocked by itself.
    co_await pauseIfReturning(request, features, host, signedSender);

    {
        auto self = shared_from_this();
        // Lets the wait for the slot find out that this sender has hung up. It refers to body,
        // which must therefore outlive the wait.
        Departure gone = [&body] { return body.peerHasLeft(); };
        auto registrar = [self, gone](Resume<bool> resume) { self->acquireSlotNow(resume, gone); };
        const bool holds = co_await suspend<bool>(std::move(registrar));
        if (!holds)
            co_return HTTPResponse::fromStatus(409, "Blocked by another session");
    }

    // Name, model and fingerprint are the sender's own claims from the body, while the host comes
    // from the connection. A missing device type is taken as desktop.
    TransferPeer peer;
    peer.fingerprint = request.info.fingerprint;
    peer.alias = request.info.alias;
    peer.deviceModel = request.info.deviceModel;
    peer.deviceType = request.info.deviceType.value_or(LSDeviceType::desktop);
    peer.host = host;

    // A resumed transfer was accepted earlier, so it skips the decision below and keeps the slot
    // for its session.
    if (auto resumed = co_await resumePaused(request, peer, host, features, signedSender))
        co_return std::move(*resumed);

    // Marked before the lookup, so that device reflects the sighting.
    trust_->markSeen(request.info.fingerprint, std::nullopt, now());
    const auto device = trust_->device(request.info.fingerprint);

    // The announced files stay where they are; the name order is a list of them.
    std::vector<const LSFile*> sorted;
    sorted.reserve(request.files.size());
    for (const auto& [id, file] : request.files)
        sorted.push_back(&file);
    // Stable, so files whose names compare equal stay in the order of their IDs.
    std::stable_sort(sorted.begin(), sorted.end(), [](const LSFile* a, const LSFile* b) {
        return localizedStandardCompare(a->fileName, b->fileName) < 0;
    });

    IncomingRequest incoming;
    incoming.id = Uuid::random();
    incoming.sender = peer;
    // Folders are not offered for choosing; accepted takes them along when at least one file is
    // chosen.
    for (const auto* file : sorted)
        if (!isItemKind(*file, TidewickItemKind::folder))
            incoming.files.push_back(
                {file->id, file->fileName, file->size, file->fileType, file->preview});
    // Trusted only when the sender proved the fingerprint it claims.
    incoming.isTrusted = device.has_value() && verified;
    incoming.verification = verification;
    incoming.expiresAt = now() + Seconds(config_.decisionTimeout);

    IncomingDecision decision;
    // The policy sees the proof as well as the stored device. When it does not accept by itself,
    // the coroutine waits here for the user with the slot held.
    if (TrustPolicy::shouldAutoAccept(settings.autoAccept, device, verification)) {
        decision = IncomingDecision::acceptAll(incoming);
    } else {
        decision = co_await awaitDecision(std::move(incoming));
    }
    incoming = IncomingRequest{};  // the decision holds what the session needs of it
    if (!decision.isAccept()) {
        releaseSlotNow();
        co_return HTTPResponse::fromStatus(403, "Rejected");
    }
    Acceptance acceptance{std::move(request), features, settings,          verification,
                          std::move(peer),    host,     std::move(sorted), std::move(decision)};
    co_return co_await accepted(std::move(acceptance));
}

// A sender whose own live session is still held, coming back with the same files, has that
// session paused first so that it can take it up again. Only the session's own host or a
// signed sender may do that: a claimed fingerprint alone must not take over a transfer.
asio::awaitable<void> LocalSendReceiver::pauseIfReturning(
    const LSPrepareUploadRequest& request, const std::optional<std::set<TidewickFeature>>& features,
    const std::string& host, bool signedSender) {
    // Failing one of these tests is not a refusal: the live session is left alone and the request
    // goes on to wait for the slot like any other.
    if (!features || !features->contains(TidewickFeature::resume) || !session_)
        co_return;
    // Both sides of the match need resume: this request, tested above, and the session when it was
    // set up.
    if (session_->sender.fingerprint != request.info.fingerprint ||
        !session_->features.contains(TidewickFeature::resume))
        co_return;
    if (session_->senderHost != host && !signedSender)
        co_return;
    if (!canResume(request.files, session_->files))
        co_return;
    co_await pauseSessionNow(false);
}

// Called with the slot held. nullopt leaves the paused entry where it was and the request goes on
// as a new one; an answer means that session_ is already in place.
asio::awaitable<std::optional<HTTPResponse>> LocalSendReceiver::resumePaused(
    const LSPrepareUploadRequest& request, const TransferPeer& peer, const std::string& host,
    const std::optional<std::set<TidewickFeature>>& features, bool signedSender) {
    if (!features || !features->contains(TidewickFeature::resume))
        co_return std::nullopt;
    auto it = paused_.find(request.info.fingerprint);
    if (it == paused_.end())
        co_return std::nullopt;
    // The same rule as in pauseIfReturning: the entry's own host, or a signature.
    if (it->second.sender.host != host && !signedSender)
        co_return std::nullopt;
    if (!canResume(request.files, it->second.files))
        co_return std::nullopt;
    // From here until session_ is assigned nothing waits, so other work on the strand cannot find
    // the transfer in neither place.
    PausedSession entry = std::move(it->second);
    paused_.erase(it);

    // Partial files are matched by resume key and not by file ID. A file without a key carries
    // nothing over from the paused session.
    std::map<std::string, std::shared_ptr<PartialFile>> carried;
    for (const auto& [id, file] : entry.files)
        if (file.partial && file.dto.tidewick && file.dto.tidewick->key)
            carried[*file.dto.tidewick->key] = file.partial;

    Session session;
    // The session ID and the file tokens are new, while the transfer ID stays, so the store goes
    // on with the same snapshot. Settings and folder come from the paused session, not the current
    // settings, so the remaining files land beside the earlier ones.
    session.protocolID = Uuid::random().lowercased();
    session.transferID = entry.transferID;
    session.senderHost = host;
    session.sender = peer;
    session.settings = entry.settings;
    session.overrideFolder = entry.overrideFolder;
    session.lastActivity = now();
    session.features = *features;
    for (const auto& [id, dto] : request.files) {
        ReceiveFile file;
        file.dto = dto;
        file.token = makeToken();
        if (dto.tidewick && dto.tidewick->key)
            if (auto found = carried.find(*dto.tidewick->key); found != carried.end())
                file.partial = found->second;
        session.files[id] = std::move(file);
    }
    const auto protocolID = session.protocolID;
    // The block and the answer read the session's files, so both are made before the session is
    // moved away below.
    auto block = sessionAnswer(session.files, session.features, peer, session.settings,
                               session.overrideFolder);
    std::set<std::string> ids;
    for (const auto& [id, file] : session.files)
        ids.insert(id);
    auto answer = answerWith(protocolID, session.files, block);
    session_ = std::move(session);

    // Holds copies, since the store applies it after this code has handed it over. Files already
    // done stay done: with "a" done and "b" interrupted, both announced again, only "b" goes back
    // to queued.
    TransferStore::Mutation change = [peer, ids](TransferSnapshot& snapshot) {
        snapshot.peer = peer;
        snapshot.pause.reset();
        snapshot.files.changeWhere(
            [&](const TransferFileSnapshot& file) {
                return ids.contains(file.id) && file.state.kind != TransferFileState::Kind::done;
            },
            [](TransferFileSnapshot& file) { file.state = TransferFileState::queued(); });
    };
    co_await store_->update(entry.transferID, std::move(change));
    startWatchdogNow();
    co_return answer;
}

// Runs with the slot held and ends in one of two ways: session_ is set and the upload answer
// returned, or the slot is released with a 204 because there is nothing to upload.
asio::awaitable<HTTPResponse> LocalSendReceiver::accepted(Acceptance acceptance) {
    auto& decision = acceptance.decision;
    // An unproved fingerprint is not remembered even if the user asked for it, since it could
    // belong to another device.
    if (decision.alwaysAcceptFromSender && acceptance.verification != SenderVerification::none)
        rememberSenderNow(acceptance.peer, acceptance.verification);

    const auto at = now();
    // The preview already holds the text, so the message is stored as a finished transfer and no
    // session is made. Without a preview it is received like any other file. Taking begin() relies
    // on the caller having turned away an empty list.
    if (acceptance.request.isTextMessage()) {
        const auto& entry = acceptance.request.files.begin()->second;
        if (entry.preview) {
            TransferSnapshot snapshot;
            snapshot.id = Uuid::random();
            snapshot.direction = TransferDirection::incoming;
            snapshot.peer = acceptance.peer;
            snapshot.state = TransferState::finished();
            auto file = snapshotFileOf(entry, TransferFileState::done());
            file.transferred = entry.size;
            snapshot.files.push_back(std::move(file));
            snapshot.startedAt = at;
            snapshot.finishedAt = at;
            snapshot.text = entry.preview;
            co_await store_->insert(std::move(snapshot));
            releaseSlotNow();
            co_return HTTPResponse::fromStatus(204);
        }
    }

    // A folder entry is taken with any chosen file; the snapshot lists no folders.
    auto isChosen = [&decision](const LSFile& file) {
        return decision.fileIDs.contains(file.id) ||
               (!decision.fileIDs.empty() && isItemKind(file, TidewickItemKind::folder));
    };
    auto& announced = acceptance.request.files;
    // An acceptance that picks none of the announced entries leaves nothing to send, so the sender
    // gets 204 instead of an empty session.
    if (std::none_of(announced.begin(), announced.end(),
                     [&isChosen](const auto& entry) { return isChosen(entry.second); })) {
        releaseSlotNow();
        co_return HTTPResponse::fromStatus(204);
    }

    TransferSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.direction = TransferDirection::incoming;
    snapshot.peer = acceptance.peer;
    snapshot.state = TransferState::transferring();
    auto listed = [](const LSFile* entry) { return !isItemKind(*entry, TidewickItemKind::folder); };
    snapshot.files.reserve(static_cast<std::size_t>(
        std::count_if(acceptance.sorted.begin(), acceptance.sorted.end(), listed)));
    // Files that were not chosen are listed too, as skipped, so the snapshot shows all the files
    // offered.
    for (const auto* entry : acceptance.sorted)
        if (listed(entry))
            snapshot.files.push_back(snapshotFileOf(*entry, isChosen(*entry)
                                                                ? TransferFileState::queued()
                                                                : TransferFileState::skipped()));
    acceptance.sorted = {};  // it points into the announced files, taken apart below
    snapshot.startedAt = at;
    // A folder picked with the decision is used as it is. Otherwise the sender's alias may add a
    // subfolder: alias "Phone" gives "Phone" under the save folder, and an alias that leaves no
    // usable name gives "Unknown Device".
    if (decision.saveFolder) {
        snapshot.saveFolder = decision.saveFolder;
    } else {
        auto folder = acceptance.settings.saveFolder;
        if (acceptance.settings.subfolderPerDevice)
            folder /= ReceivePathPlanner::sanitizeComponent(acceptance.peer.alias)
                          .value_or("Unknown Device");
        snapshot.saveFolder = folder;
    }

    // Each chosen entry moves from the request into the session, and the request lets go of it
    // at once: every file is held once, not twice. Both lists are in the order of the IDs.
    Session session;
    session.protocolID = Uuid::random().lowercased();
    for (auto it = announced.begin(); it != announced.end();) {
        // The iterator moves on before its entry is taken out, as extracting invalidates iterators
        // to that entry. One that was not chosen is freed at the end of this pass.
        auto entry = announced.extract(it++);
        if (!isChosen(entry.mapped()))
            continue;
        ReceiveFile file;
        file.token = makeToken();
        file.dto = std::move(entry.mapped());
        session.files.insert_or_assign(session.files.end(), std::move(entry.key()),
                                       std::move(file));
    }
    // Frees the IDs. isChosen reads this set, so it must not be called after this.
    decision.fileIDs = {};
    session.transferID = snapshot.id;
    session.senderHost = acceptance.host;
    session.sender = acceptance.peer;
    session.settings = acceptance.settings;
    session.overrideFolder = decision.saveFolder;
    session.lastActivity = at;
    session.features = acceptance.features.value_or(std::set<TidewickFeature>{});
    auto block = sessionAnswer(session.files, session.features, session.sender, session.settings,
                               session.overrideFolder);
    auto answer = answerWith(session.protocolID, session.files, block);
    // In place before the answer leaves, so an upload that follows at once finds it.
    session_ = std::move(session);
    co_await store_->insert(std::move(snapshot));
    startWatchdogNow();
    co_return answer;
}

// Builds the block that tells the sender what was agreed and which bytes are already held. nullopt
// when no feature was agreed, which keeps the block out of the answer.
std::optional<TidewickSessionAnswer> LocalSendReceiver::sessionAnswer(
    const std::map<std::string, ReceiveFile>& files, const std::set<TidewickFeature>& features,
    const TransferPeer& sender, const ReceiveSettings& settings,
    const std::optional<std::filesystem::path>& overrideFolder) const {
    if (features.empty())
        return std::nullopt;
    TidewickSessionAnswer::ReceivedPairs received;
    if (features.contains(TidewickFeature::resume)) {
        for (const auto& [id, file] : files) {
            // Only items that resolve to a file can have partial data; folders and links are
            // passed over.
            if (file.dto.tidewick && file.dto.tidewick->resolvedKind() != TidewickItemKind::file)
                continue;
            // A partial file carried over from a paused session is the authority on its own
            // ranges, so the disk is not searched even when it holds nothing yet.
            if (file.partial) {
                auto ranges = file.partial->received();
                if (!ranges.isEmpty())
                    received[id] = pairsOf(ranges);
                continue;
            }
            auto parts = ReceivePathPlanner::peerComponents(file.dto.fileName);
            if (!parts)
                continue;
            auto folder = settings.baseFolder(file.dto, sender.alias, overrideFolder);
            // Adds the folders of the name and leaves out its last part: "a/b/c.txt" looks in a/b.
            // Writing i + 1 < size avoids the wrap that size - 1 would have on an empty list.
            for (std::size_t i = 0; i + 1 < parts->size(); ++i)
                folder /= (*parts)[i];
            if (auto ranges = PartialFile::resumableRanges(folder, sender.fingerprint, file.dto,
                                                           config_.partialMaxAge, config_.clock))
                received[id] = pairsOf(*ranges);
        }
    }
    // With no ranges to report the field is left unset, not sent as an empty map.
    std::optional<TidewickSessionAnswer::ReceivedPairs> carried;
    if (!received.empty())
        carried = std::move(received);
    TidewickSessionAnswer answer;
    answer.version = 1;
    answer.features = featureTexts(features);
    answer.received = std::move(carried);
    return answer;
}

// Creates or updates the trust record so that this sender is accepted automatically from now on.
// It does not test the proof itself: accepted does so before calling.
void LocalSendReceiver::rememberSenderNow(const TransferPeer& peer,
                                          SenderVerification verification) {
    auto record = trust_->device(peer.fingerprint);
    if (!record) {
        TrustedDevice fresh;
        fresh.fingerprint = peer.fingerprint;
        fresh.alias = peer.alias;
        fresh.deviceModel = peer.deviceModel;
        fresh.deviceType = peer.deviceType;
        fresh.addedAt = now();
        record = std::move(fresh);
    }
    const auto given =
        TrustPolicy::alwaysAcceptVerification(verification).value_or(TrustVerification::none);
    // The cases run none < pin < tidewickPair: a weaker proof never lowers a record.
    if (given >= record->verification) {
        // Example: a record at tidewickPair whose sender now gives a PIN keeps its level and its
        // identityChanged mark, though alias, autoAccept and lastSeen below are still updated. A
        // changed identity is thus cleared only by a proof at least as strong as the one on
        // record.
        record->verification = given;
        record->identityChanged = false;
    }
    record->alias = peer.alias;
    record->autoAccept = true;
    record->lastSeen = now();
    trust_->trust(*record);
}

// Goes through perform, whereas accepted calls rememberSenderNow directly because it already runs
// on the strand. The peer is moved into the closure, so nothing of the caller's is referred to
// when it runs.
asio::awaitable<void> LocalSendReceiver::rememberSender(TransferPeer peer,
                                                        SenderVerification verification) {
    auto body = [this, peer = std::move(peer), verification] {
        rememberSenderNow(peer, verification);
    };
    co_await perform(std::move(body));
}

}  // namespace tidewick
