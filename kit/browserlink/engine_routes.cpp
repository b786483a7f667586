// Routing of the link's requests and the access rules common to them: the secret path, expiry,
// visitors, the cross-site check for writes, the PIN, link states, the page and prepare-download
// with its per-visitor approval.

#include <algorithm>
#include <cctype>

#include "kit/browserlink/engine.h"
#include "kit/browserlink/messages.h"
#include "kit/browserlink/page.h"
#include "kit/browserlink/secrets.h"

namespace tidewick {

namespace {

// Every request enters at route, which compares the first path segment with the token, finds or
// creates the visitor's record, checks writes for their origin, and then dispatches on the mode,
// the method and the remaining segments. PIN checks come before any body is read, and work that
// needs the body continues in callbacks holding the engine weakly but the exchange and visitor
// strongly. linkState turns the visitor's access and snapshot_ into one verdict, which the page,
// prepareDownload and prepareUpload all consult. A download by a visitor still pending is parked
// as a waiter on that visitor's record and resumed with the access decided by then.
std::string lowerCasedRouteText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The four-iterator form of std::equal also compares lengths, so {"api", "zip", "x"} does not
// match {"api", "zip"}.
bool routeSegmentsAre(const std::vector<std::string>& segments, std::initializer_list<std::string_view> expected) {
    return std::equal(segments.begin(), segments.end(), expected.begin(), expected.end());
}

}  // namespace

// The secret token is part of the path, so no-referrer matters here: it keeps the browser from
// passing the page's address on when a link is followed. Each call builds a new list, which
// servePage extends with its own header.
HTTPExchange::Headers BrowserLinkEngine::standardHeaders(std::string contentType) {
    return {{"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Content-Type", std::move(contentType)}};
}

void BrowserLinkEngine::refuse(HTTPExchange& exchange, int status) {
    // Only 404 and 403 have texts of their own; whatever other status is passed gets the text for
    // 405.
    const std::string_view body = status == 404 ? "Not Found" : status == 403 ? "Forbidden" : "Method Not Allowed";
    const bool close = status != 405 && exchange.bodyRemaining() > 0;
    exchange.respond(status, standardHeaders("text/plain; charset=utf-8"), toBytes(body), close);
}

// True means the 413 has already been sent and the caller must simply return. A body of exactly
// the maximum size still passes.
bool BrowserLinkEngine::refuseLargeControlBody(HTTPExchange& exchange) {
    if (exchange.bodyRemaining() <= maximumControlBodySize)
        return false;
    answerJSON(exchange, 413, "Too large", std::nullopt, true);
    return true;
}

// Must stay static, because body callbacks call it when they hold no engine. A missing reason
// leaves the member out instead of writing null, and if building the text throws, the status still
// goes out with an empty object.
void BrowserLinkEngine::answerJSON(HTTPExchange& exchange, int status, std::string message,
                                   std::optional<std::string> reason, bool close) {
    std::string body;
    try {
        Json json = Json::object();
        json["message"] = std::move(message);
        if (reason)
            json["reason"] = std::move(*reason);
        body = browserLinkJson(json);
    } catch (...) {
        body = "{}";
    }
    exchange.respond(status, standardHeaders("application/json"), toBytes(body), close);
}

void BrowserLinkEngine::route(std::shared_ptr<HTTPExchange> exchange) {
    const BLRequestHead& head = exchange->head();
    // The empty test has to come before front(). A stopped engine, an empty path and a wrong token
    // all get the same 404, and none of them leaves a visitor record behind.
    if (stopped_ || head.pathSegments.empty() ||
        !BrowserLinkSecrets::constantTimeEquals(head.pathSegments.front(), token_)) {
        refuse(*exchange, 404);
        return;
    }
    // Done before any handler runs, because linkState reads snapshot_.isExpired and has no clock
    // of its own.
    expireIfDue();
    // From here on paths are compared without the token: token/api/zip leaves {"api", "zip"}.
    const std::vector<std::string> rest(head.pathSegments.begin() + 1, head.pathSegments.end());
    auto visitor = identifyVisitor(*exchange);
    // HEAD counts as a read, so it skips the cross-site check and may fetch the page like GET.
    const bool isRead = head.method == "GET" || head.method == "HEAD";
    if (!isRead && !passesCrossSiteCheck(head)) {
        refuse(*exchange, 403);
        return;
    }
    // No further segment and one empty segment both mean the page itself.
    if (rest.empty() || (rest.size() == 1 && rest.front().empty())) {
        if (isRead)
            servePage(*exchange, *visitor);
        else
            refuse(*exchange, 405);
        return;
    }
    const std::string& method = head.method;
    // Each mode knows only its own paths. A path of the other mode, or a known path with the wrong
    // method, falls through to the 404 at the end.
    if (mode_ == BrowserLinkMode::share) {
        if ((method == "POST" || method == "GET") &&
            routeSegmentsAre(rest, {"api", "localsend", "v2", "prepare-download"})) {
            // The PIN before the body: without it nobody gets to hold a connection with a body.
            if (!checkPIN(*exchange, *visitor) || refuseLargeControlBody(*exchange))
                return;
            // The answer waits until the body has been drained. If the body breaks off, or the
            // engine has gone by then, nothing is sent.
            exchange->discardBody([weak = weak_from_this(), exchange, visitor](bool reachedEnd) {
                auto self = weak.lock();
                if (self && reachedEnd)
                    self->prepareDownload(exchange, visitor);
            });
            return;
        }
        if ((method == "GET" || method == "HEAD") && routeSegmentsAre(rest, {"api", "localsend", "v2", "download"})) {
            serveDownload(exchange);
            return;
        }
        if (method == "GET" && routeSegmentsAre(rest, {"api", "zip"})) {
            serveZip(exchange);
            return;
        }
        if (method == "GET" && rest.size() == 2 && rest[0] == "thumb") {
            serveThumbnail(*exchange, rest[1]);
            return;
        }
    } else {
        if (method == "POST" && routeSegmentsAre(rest, {"api", "upload", "prepare"})) {
            // Tested on the outstanding length before anything is collected, since collectBody
            // hands over the whole announcement in one piece.
            if (exchange->bodyRemaining() > maximumAnnouncementSize) {
                answerJSON(*exchange, 413, "Too large", std::nullopt, true);
                return;
            }
            // Of the upload requests this is the one that asks for the PIN; the later ones name a
            // batch, which lookUpBatch matches against the visitor.
            if (!checkPIN(*exchange, *visitor))
                return;
            exchange->collectBody([weak = weak_from_this(), exchange, visitor](std::optional<Bytes> body) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!body)
                    answerJSON(*exchange, 413, "Too large", std::nullopt, true);
                else
                    self->prepareUpload(*exchange, *visitor, *body);
            });
            return;
        }
        // The fourth segment is the batch ID that prepareUpload handed out as requestId.
        if (method == "GET" && rest.size() == 4 && rest[0] == "api" && rest[1] == "upload" && rest[2] == "request") {
            answerUploadRequest(exchange, *visitor, rest[3]);
            return;
        }
        if (method == "PUT" && routeSegmentsAre(rest, {"api", "upload", "chunk"})) {
            receiveChunk(exchange, visitor);
            return;
        }
        if (method == "GET" && routeSegmentsAre(rest, {"api", "upload", "status"})) {
            const auto& query = exchange->head().query;
            const auto session = query.find("session");
            // lookUpBatch has already answered with 404 when it returns null, so there is no else
            // branch.
            if (auto batch = lookUpBatch(session == query.end() ? std::nullopt : std::optional(session->second),
                                         *visitor, *exchange))
                sendUploadState(*batch, *exchange);
            return;
        }
        if (method == "POST" && routeSegmentsAre(rest, {"api", "upload", "cancel"})) {
            if (refuseLargeControlBody(*exchange))
                return;
            exchange->discardBody([weak = weak_from_this(), exchange, visitor](bool reachedEnd) {
                auto self = weak.lock();
                if (self && reachedEnd)
                    self->cancelUploadRequest(*exchange, *visitor);
            });
            return;
        }
    }
    refuse(*exchange, 404);
}

// Visitors are told apart by remote address alone. Two browsers behind one address therefore share
// the approval, the PIN failures and the uploads.
std::shared_ptr<BrowserLinkEngine::Visitor> BrowserLinkEngine::identifyVisitor(const HTTPExchange& exchange) {
    const std::string id = exchange.remoteAddress();
    const std::string name = BrowserLinkUserAgent::deviceName(exchange.head().header("user-agent"));
    if (const auto found = visitors_.find(id); found != visitors_.end()) {
        auto& visitor = found->second;
        // A later request may supply the name the first one lacked, but a name once known is not
        // replaced.
        if (visitor->name == "Unknown Device" && name != "Unknown Device") {
            visitor->name = name;
            schedulePublish();
        }
        return visitor;
    }
    auto visitor = std::make_shared<Visitor>();
    visitor->id = id;
    visitor->name = name;
    // Decided once, when the visitor is first seen. In receive mode askFirst does not touch
    // access; there prepareUpload applies it to each batch.
    visitor->access = mode_ == BrowserLinkMode::share && options_.askFirst ? Access::pending : Access::allowed;
    visitor->firstSeen = now_();
    visitors_[id] = visitor;
    schedulePublish();
    return visitor;
}

// Requests without these headers pass, as clients other than browsers often send neither. An
// Origin without a Host fails, since there is nothing to compare it with.
bool BrowserLinkEngine::passesCrossSiteCheck(const BLRequestHead& head) const {
    if (const auto site = head.header("sec-fetch-site")) {
        const std::string value = lowerCasedRouteText(*site);
        if (value == "cross-site" || value == "same-site")
            return false;
    }
    const auto origin = head.header("origin");
    if (!origin)
        return true;
    const auto host = head.header("host");
    if (!host)
        return false;
    // Host PC:8080 matches a plain http origin of pc:8080; an https origin or the literal null
    // does not.
    return lowerCasedRouteText(*origin) == "http://" + lowerCasedRouteText(*host);
}

// False means the answer is already sent. A correct PIN does not lift a block: access stays as it
// is, and linkState refuses the visitor afterwards.
bool BrowserLinkEngine::checkPIN(HTTPExchange& exchange, Visitor& visitor) {
    if (!options_.pin)
        return true;
    std::optional<std::string> offered;
    // The query wins whenever it has a pin member, even an empty one; the header is read only when
    // the member is absent.
    if (const auto query = exchange.head().query.find("pin"); query != exchange.head().query.end())
        offered = query->second;
    else
        offered = exchange.head().header("x-tidewick-pin");
    if (offered && !offered->empty() &&
        BrowserLinkSecrets::constantTimeEquals(*offered, *options_.pin)) {
        visitor.pinFailures = 0;
        return true;
    }
    // Checked before the body is read: what of it already came goes, the rest is never read.
    exchange.dropArrivedBody();
    // A missing or empty PIN only prompts for one and is not counted as a failure.
    if (!offered || offered->empty()) {
        answerJSON(exchange, 401, "PIN required", "pin");
        return false;
    }
    ++visitor.pinFailures;
    // The count runs across requests until a correct PIN resets it: wrong tries one to four get
    // 401, the fifth blocks the visitor and gets 403.
    if (visitor.pinFailures < 5) {
        answerJSON(exchange, 401, "Invalid PIN", "pin-wrong");
        return false;
    }
    visitor.access = Access::blocked;
    schedulePublish();
    answerJSON(exchange, 403, "Blocked", "blocked");
    return false;
}

// The order sets which verdict wins: blocked, then expired, then used. Callers compare the texts,
// so changing one means changing them too. A pending visitor still counts as ready.
BrowserLinkEngine::LinkState BrowserLinkEngine::linkState(const Visitor& visitor) const {
    if (visitor.access == Access::blocked)
        return {"blocked", 403};
    if (stopped_ || snapshot_.isExpired)
        return {"expired", 410};
    // On a link for one use, the visitor who claimed it stays ready while the others get used.
    if (options_.expiry == BrowserLinkExpiry::once && snapshot_.claimedBy && *snapshot_.claimedBy != visitor.id)
        return {"used", 410};
    return {"ready", 200};
}

void BrowserLinkEngine::servePage(HTTPExchange& exchange, const Visitor& visitor) {
    const LinkState state = linkState(visitor);
    // The same nonce must reach both the policy header and the rendered page, or the browser would
    // refuse what the nonce is meant to admit.
    const std::string nonce = BrowserLinkSecrets::sessionID();
    // The page is told only whether a PIN is set, not the PIN. It is rendered for refused states
    // too, under their 403 or 410.
    const BrowserLinkPage::Config config{std::string(rawValue(mode_)), path(), macName_, state.text,
                                         options_.pin.has_value(), chunkSize_};
    auto headers = standardHeaders("text/html; charset=utf-8");
    headers.emplace_back("Content-Security-Policy", BrowserLinkPage::contentSecurityPolicy(nonce));
    exchange.respond(state.status, std::move(headers), toBytes(BrowserLinkPage::render(config, nonce)));
}

void BrowserLinkEngine::prepareDownload(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor) {
    const LinkState state = linkState(*visitor);
    if (state.text == "blocked") {
        answerJSON(*exchange, 403, "Blocked", "blocked");
        return;
    }
    if (state.text == "expired") {
        answerJSON(*exchange, 410, "Expired", "expired");
        return;
    }
    if (state.text == "used") {
        answerJSON(*exchange, 410, "Already used", "used");
        return;
    }
    // Blocked was answered above, so whoever is not allowed here is pending.
    if (visitor->access == Access::allowed) {
        grantDownload(*exchange, *visitor);
        return;
    }
    waitForAccess(visitor, [weak = weak_from_this(), exchange, visitor](Access access) {
        auto self = weak.lock();
        if (!self)
            return;
        // The link may have stopped or expired during the wait, and that outranks whatever was
        // decided about the visitor.
        if (self->stopped_ || self->snapshot_.isExpired) {
            answerJSON(*exchange, 410, "Expired", "expired");
            return;
        }
        switch (access) {
        case Access::allowed:
            // Runs the whole check again, because another visitor may have claimed a link for one
            // use during the wait.
            self->prepareDownload(exchange, visitor);
            break;
        case Access::blocked:
            answerJSON(*exchange, 403, "Blocked", "blocked");
            break;
        case Access::pending:
            // Reached when the wait timed out without a decision.
            answerJSON(*exchange, 202, "Waiting", "waiting");
            break;
        }
    });
}

// Waiters are found by ID, as their positions shift when others leave. The stored step holds the
// visitor that stores it, so each waiter must be taken out at some point or the record would never
// be freed; the timer sees to that if nobody else did.
void BrowserLinkEngine::waitForAccess(const std::shared_ptr<Visitor>& visitor, Resume resume) {
    const std::uint64_t waiterID = ++waiterCounter_;
    visitor->waiters.emplace_back(waiterID, std::move(resume));
    queue_->postAfter(accessWaitTimeout, [weakVisitor = std::weak_ptr(visitor), waiterID] {
        auto held = weakVisitor.lock();
        if (!held)
            return;
        if (auto resumeStep = takeWaiter(held->waiters, waiterID))
            (*resumeStep)(held->access);
    });
}

void BrowserLinkEngine::grantDownload(HTTPExchange& exchange, Visitor& visitor) {
    // Kept on the record, so asking again returns the same session.
    if (!visitor.sessionID)
        visitor.sessionID = BrowserLinkSecrets::sessionID();
    // The claim is made when a download is granted, not when the page is opened, so merely looking
    // does not use up the link.
    if (options_.expiry == BrowserLinkExpiry::once && !snapshot_.claimedBy) {
        snapshot_.claimedBy = visitor.id;
        schedulePublish();
    }
    LocalSendPrepareDownloadResponse response;
    response.info = {macName_, "2.1", "Linux", "desktop", fingerprint_, true};
    response.sessionId = *visitor.sessionID;
    for (const BrowserLinkFile& file : files_) {
        LocalSendDownloadFile entry;
        entry.id = file.id;
        // The relative path goes out as the name, so files keep their place in subfolders.
        entry.fileName = file.relativePath;
        entry.size = file.size;
        entry.fileType = file.mimeType;
        entry.metadata = LocalSendDownloadFile::Metadata{browserLinkModifiedText(file.modified)};
        const auto thumbnail = thumbnails_.find(file.id);
        // An empty stored thumbnail counts as none.
        entry.thumbnail = thumbnail != thumbnails_.end() && !thumbnail->second.empty();
        response.files[file.id] = std::move(entry);
    }
    std::string body;
    try {
        Json json;
        to_json(json, response);
        body = browserLinkJson(json);
    } catch (...) {
        body = "{}";
    }
    exchange.respond(200, standardHeaders("application/json"), toBytes(body));
}

}  // namespace tidewick
