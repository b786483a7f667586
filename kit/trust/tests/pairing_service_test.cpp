/*
 * Runs pairing services against each other in one process and checks the codes, keys, stored
 * records, events and errors that result. The fixture gives two sides, A and B, their own stores,
 * services and event subscriptions, and lets them share one io_context, one hand-set clock and one
 * in-memory transport. Calls started by a service travel through the transport to the service
 * registered for the peer's host, while `post` hands a request straight to a service, so a test
 * can send things the pairing client would not. Each coroutine runs to its end before the next
 * statement, so the order of a test body is the order the services see. Transport switches and the
 * clock keep their values until the test changes them.
 */
#include "kit/trust/pairing_service.h"

#include <gtest/gtest.h>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/http/transport.h"
#include "kit/trust/trust_crypto.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {
namespace {

using Kind = PairingErrorKind;
using Event = PairingService::Event;

// Tests move time by assigning offsets from this instant, so expiry and rate limits can be checked
// at their exact edges without waiting.
const Timestamp kStart = timestampFromUnix(1'800'000'000.0);

// Runs the coroutine to completion on the calling thread and returns its value. An exception that
// ends the coroutine comes out of `future.get()`, which is what lets `pairError` catch it.
template <typename T>
T await(asio::io_context& context, asio::awaitable<T> work) {
    auto future = spawnFuture(context.get_executor(), std::move(work));
    // `run()` leaves the context stopped once it is out of work. Without this restart, the second
    // call on the same context would return at once and the coroutine would not run.
    context.restart();
    context.run();
    return future.get();
}

// Routes each POST to the service registered under the host, as the network would.
class LoopTransport : public TidewickTransport {
public:
    struct Host {
        PairingService* service;
        std::string fingerprint;  // of the certificate it presents
    };
    // Keyed by the host string of the peer being called. An entry holds a raw service pointer, so
    // the service has to outlive any post made to its host.
    std::map<std::string, Host> hosts;
    // The same address is reported whichever side is calling, so failures counted per host fall on
    // this one address for all traffic through the transport.
    std::string remoteHost = "10.0.0.1";  // what the answering side sees
    bool reachable = true;
    // When set, the answer is made up here from this status and `forcedBody`, and the target
    // service does not see the request.
    std::optional<int> forcedStatus;
    Bytes forcedBody;
    // Applies to every host while it is set, so reset it before expecting a normal exchange again.
    std::optional<std::string> presentedCertificate;  // instead of the host's own
    std::vector<std::string> paths;

    // Stands in for the network in a fixed order: record the path, test reachability, compare
    // certificates, then answer. A certificate mismatch therefore wins over a forced status. With
    // no expected fingerprint any certificate is accepted, and the caller learns which one it was
    // from the result.
    asio::awaitable<TidewickHTTPResult> tidewickPost(std::string host, std::int64_t, LSScheme,
                                                     std::string path, Bytes body,
                                                     std::optional<std::string> expected,
                                                     double) override {
        // Recorded before the reachability test, so failed attempts count as sent. The reconcile
        // test relies on this when it counts checks.
        paths.push_back(path);
        if (!reachable || !hosts.contains(host))
            throw TransportError::unreachable();
        auto target = hosts.at(host);
        auto presented = presentedCertificate.value_or(target.fingerprint);
        if (expected && !ascii::equalsIgnoringCase(*expected, presented))
            throw PairingError(Kind::identityMismatch);
        TidewickHTTPResult result;
        result.certificateFingerprint = presented;
        if (forcedStatus) {
            result.status = *forcedStatus;
            result.body = forcedBody;
            co_return result;
        }
        HTTPRequestHead head("POST", path, "HTTP/1.1", {});
        DataBodyReader reader(body, 1000);
        auto response = co_await target.service->handle(head, reader, remoteHost);
        result.status = response.status;
        result.body = response.bodyData();
        co_return result;
    }
};

// The scheme is https by default because pairing is refused over plain http. Tests of that refusal
// change the scheme afterwards.
PairingService::Identity identity(std::string fingerprint, std::string alias,
                                  std::string deviceID) {
    PairingService::Identity id;
    id.fingerprint = std::move(fingerprint);
    id.alias = std::move(alias);
    id.deviceModel = "Laptop";
    id.deviceType = LSDeviceType::desktop;
    id.port = 53317;
    id.scheme = LSScheme::https;
    id.deviceID = std::move(deviceID);
    return id;
}

// One side: its store, its service and the events it published.
struct Side {
    // Members are initialised in declaration order, so the store exists before the service that
    // shares it, and the service before the subscription to its events. `id` is copied rather than
    // moved because both the member and the service need it. The clock lambda reads through the
    // pointer, so a later assignment to the fixture's `now` reaches the service.
    Side(asio::io_context& context, PairingService::Identity id, std::string host,
         std::shared_ptr<LoopTransport> transport, const Timestamp* now)
        : id(id),
          host(std::move(host)),
          store(std::make_shared<TrustedDeviceStore>()),
          service(context.get_executor(), store, id, transport, [now] { return *now; }),
          events(service.events().subscribe()) {}

    // This side as the other one discovers it.
    Peer peer() const {
        // Built from the identity given at construction, not from the service. After `setAlias` on
        // the service this still carries the old alias, and a test has to set the new one on the
        // peer itself.
        Peer p;
        p.fingerprint = id.fingerprint;
        p.alias = id.alias;
        p.host = host;
        p.port = id.port;
        p.scheme = id.scheme;
        p.tidewick = id.deviceInfo().tidewick;
        return p;
    }

    PairingService::Identity id;
    std::string host;
    std::shared_ptr<TrustedDeviceStore> store;
    PairingService service;
    EventStream<Event> events;
};

class PairingTest : public ::testing::Test {
protected:
    PairingTest()
        : transport(std::make_shared<LoopTransport>()),
          a(context, identity("aaaa1111", "Alpha", "DEV-A"), "10.0.0.1", transport, &now),
          b(context, identity("bbbb2222", "Beta", "DEV-B"), "10.0.0.2", transport, &now) {
        // The certificate registered for a host equals the fingerprint in that side's identity, so
        // an ordinary post passes the comparison in `tidewickPost`.
        transport->hosts["10.0.0.1"] = {&a.service, "aaaa1111"};
        transport->hosts["10.0.0.2"] = {&b.service, "bbbb2222"};
    }

    template <typename T>
    T run(asio::awaitable<T> work) {
        return await(context, std::move(work));
    }

    // Everything published on `side` since the last call.
    std::vector<Event> events(Side& side) {
        // Ending the stream is what stops the loop below: `next()` hands over what was already
        // published and then yields nothing. On a stream left open the loop would wait for an
        // event that does not come.
        side.service.events().finish();
        std::vector<Event> result;
        auto collect = [&]() -> asio::awaitable<void> {
            while (auto event = co_await side.events.next())
                result.push_back(*event);
        };
        run(collect());
        // The old subscription is finished, so a new one is needed to catch what follows. Each
        // call thus drains the side, and a later call reports only newer events.
        side.events = side.service.events().subscribe();
        return result;
    }

    PairingCode open(Side& side) { return run(side.service.openPairing()).code; }

    // Leaves a Paired event waiting on both sides. Tests that compare events afterwards drain it
    // first or include it in what they expect.
    TrustedDevice pairAtoB() {
        auto code = open(b);
        return run(a.service.pair(b.peer(), code));
    }

    PairingError pairError(Peer peer, PairingCode code) {
        try {
            run(a.service.pair(std::move(peer), std::move(code)));
        } catch (const PairingError& error) {
            return error;
        }
        // Reached only when pairing succeeds. The failure is recorded here, and the returned error
        // merely lets the caller's comparison go on.
        ADD_FAILURE() << "pair did not fail";
        return PairingError(Kind::unavailable);
    }

    HTTPResponse post(Side& side, std::string path, const Json& body, std::string host = "10.0.0.9",
                      std::string method = "POST") {
        auto bytes = toBytes(writeJson(body, JsonStyle::sorted));
        return post(side, std::move(path), bytes, std::move(host), std::move(method));
    }
    // Bypasses the transport, so no path is recorded and no certificate compared. The host is
    // whatever the test claims, and wrong guesses that leave it at the default add up against the
    // same address.
    HTTPResponse post(Side& side, std::string path, const Bytes& body,
                      std::string host = "10.0.0.9", std::string method = "POST") {
        HTTPRequestHead head(method, path, "HTTP/1.1", {});
        DataBodyReader reader(body, 777);
        return run(side.service.handle(head, reader, host));
    }

    // A pair request to B as a device with `info`, proved with `code` unless told otherwise.
    PairRequest pairRequest(const PairingCode& code, LSDeviceInfo info,
                            std::string nonce = "0123456789abcdef0123456789abcdef") {
        PairRequest request;
        request.observedFingerprint = "bbbb2222";
        request.nonce = nonce;
        // The proof ties the code to B's fingerprint, the requester's fingerprint and the nonce.
        // It is computed for "bbbb2222" before the test edits the request, so a test that then
        // changes `observedFingerprint` sends a proof made for the original spelling.
        request.proof =
            makeProof(codeKey(code), pairRequestMessage("bbbb2222", info.fingerprint, nonce));
        // Moved last, because the proof above still reads the fingerprint from `info`.
        request.info = std::move(info);
        return request;
    }

    static HTTPResponse message(int status, std::string text) {
        return HTTPResponse::fromStatus(status, std::move(text));
    }

    // Declaration order matters: both sides take the context's executor, the address of `now` and
    // the transport in their constructors, so these must come first. Destruction runs the other
    // way, so the sides go before what they use.
    asio::io_context context;
    Timestamp now = kStart;
    std::shared_ptr<LoopTransport> transport;
    Side a, b;
};

// Returns a code that is well formed but sure to differ. The first digit goes up by one and 9
// wraps to 0, so 482913 becomes 582913 and 907001 becomes 007001. The result is still all digits,
// so the parse yields a value to dereference.
PairingCode otherCode(const PairingCode& code) {
    auto digits = code.digits();
    digits[0] = digits[0] == '9' ? '0' : static_cast<char>(digits[0] + 1);
    return *PairingCode::parse(digits);
}

// A third device that exists only as data, with no service or store behind it. It is sent in
// requests that the test builds by hand.
LSDeviceInfo requester(std::string fingerprint = "cccc3333") {
    auto id = identity(std::move(fingerprint), "Gamma", "DEV-C");
    return id.deviceInfo();
}

TEST_F(PairingTest, RoutesAnswerBadRequestsPlainly) {
    const Bytes empty;
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", empty, "h", "GET"), HTTPResponse::fromStatus(405));
    // A trailing slash makes a different path, which gets the same 404 as an unknown route.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/", Json::object()), message(404, "Not found"));
    EXPECT_EQ(post(b, "/api/tidewick/v1/other", Json::object()), message(404, "Not found"));
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", toBytes("{not json")), message(400, "Invalid body"));
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/check", Json{{"fingerprint", "x"}}),
              message(400, "Invalid body"));
    // One byte over the 65,536 limit. The answer is the same as for a body that does not decode,
    // so the status does not tell the two cases apart.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Bytes(65'537, ' ')), message(400, "Invalid body"));
    // 65,536 bytes are read whole (and then fail to decode as a request).
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Bytes(65'536, ' ')), message(400, "Invalid body"));
}

TEST_F(PairingTest, PairRouteAnswerTable) {
    auto code = open(b);
    auto noPairing = requester();
    noPairing.tidewick->features = {"resume"};
    auto plain = requester();
    plain.scheme = LSScheme::http;
    auto noBlock = requester();
    noBlock.tidewick.reset();
    struct Case {
        const char* name;
        LSDeviceInfo info;
    };
    // Each case carries a proof made with the right code, so the device info is the only reason to
    // refuse it.
    for (const auto& c :
         {Case{"own fingerprint", requester("bbbb2222")}, Case{"empty fingerprint", requester("")},
          Case{"plain http", plain}, Case{"no pairing feature", noPairing},
          Case{"no extension block", noBlock}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(pairRequest(code, c.info))),
                  message(400, "Invalid device"));
    }
    // Five counted failures would also have used up this host's allowance, and the requests below
    // would get 429 instead of their own answers.
    EXPECT_EQ(run(b.service.liveCode())->failures, 0);  // none of them counted

    // The observed fingerprint may differ in letter case only.
    auto other = pairRequest(code, requester());
    // The code and proof are right and only the observed fingerprint is off by one character, yet
    // the answer is "Wrong code" and the try counts as a failure.
    other.observedFingerprint = "bbbb2223";
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(other)), message(403, "Wrong code"));
    // Here the proof does match the empty nonce, so it is the nonce itself that is refused.
    auto emptyNonce = pairRequest(code, requester(), "");
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(emptyNonce)), message(403, "Wrong code"));
    EXPECT_EQ(run(b.service.liveCode())->failures, 2);

    // The proof was made over the lower-case fingerprint. Acceptance shows that the service does
    // not verify it against the text of `observedFingerprint` exactly as sent.
    auto upper = pairRequest(code, requester());
    upper.observedFingerprint = "BBBB2222";
    auto answer = post(b, "/api/tidewick/v1/pair", Json(upper), "::ffff:10.0.0.7");
    ASSERT_EQ(answer.status, 200);
    auto response = decodeJson<PairResponse>(toString(answer.bodyData()));
    // 32 bytes take 11 base64 groups of four characters, with padding: 44 in all.
    EXPECT_EQ(response.key.size(), 44u);
    EXPECT_EQ(base64Decode(response.key)->size(), 32u);
    EXPECT_EQ(response.info, b.id.deviceInfo());
    // The answer is proved with the same code. It covers both fingerprints, the request's nonce
    // and the new key, so the requester can tell that the key came from a holder of the code and
    // was not replaced on the way.
    EXPECT_TRUE(proofMatches(codeKey(code),
                             pairResponseMessage("bbbb2222", "cccc3333", upper.nonce, response.key),
                             response.proof));
    auto stored = b.store->device("cccc3333");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pairKey, response.key);
    EXPECT_EQ(stored->verification, TrustVerification::tidewickPair);
    EXPECT_EQ(stored->pinnedCertificate, "cccc3333");
    EXPECT_EQ(stored->tidewickDeviceID, "DEV-C");
    EXPECT_TRUE(stored->autoAccept);
    EXPECT_EQ(stored->lastSeen, kStart);
    // Only the success is published. The refusals and the two counted failures above left no
    // events.
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::Paired{*stored}}));
    // The code is spent.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(pairRequest(code, requester("dddd")))),
              message(404, "Not pairing"));
}

// A machine serving plain HTTP never hands out a pair key, which would cross the network
// readable by anyone.
TEST_F(PairingTest, PlainHttpResponderRefusesToPair) {
    auto plainId = b.id;
    plainId.scheme = LSScheme::http;
    Side plain(context, plainId, "10.0.0.3", transport, &now);
    auto code = run(plain.service.openPairing()).code;
    // The copied identity keeps the fingerprint "bbbb2222", so the proof is valid and the scheme
    // is the only thing wrong.
    auto answer = post(plain, "/api/tidewick/v1/pair", Json(pairRequest(code, requester())));
    EXPECT_EQ(answer, message(400, "Invalid device"));
    EXPECT_TRUE(plain.store->all().empty());
    // The refusal does not use up the code.
    EXPECT_TRUE(run(plain.service.isPairingOpen()));
}

TEST_F(PairingTest, WrongGuessesCountPerHostAndAgainstTheCode) {
    // Two limits are at work: five failures per host within a minute, and ten failures in total
    // for one code. The hosts below add 5, then 4, then 1, and the tenth closes the code.
    auto code = open(b);
    auto wrong = pairRequest(otherCode(code), requester());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(wrong), "10.0.0.5"),
                  message(403, "Wrong code"));
    // The sixth from that host is refused before the code is looked at.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(pairRequest(code, requester())), "10.0.0.5"),
              message(429, "Too many attempts"));
    // The same host in another spelling is the same host.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(wrong), "[::ffff:10.0.0.5]"),
              message(429, "Too many attempts"));
    // The two requests answered 429 did not count against the code, so a blocked host cannot go on
    // to use up the code's ten failures.
    EXPECT_EQ(run(b.service.liveCode())->failures, 5);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(wrong), "10.0.0.6"),
                  message(403, "Wrong code"));
    EXPECT_EQ(run(b.service.liveCode())->failures, 9);
    EXPECT_TRUE(events(b).empty());
    // The tenth failure still gets the usual 403. Only the event and the next answer, 404, show
    // that the code is gone.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(wrong), "10.0.0.8"),
              message(403, "Wrong code"));
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::CodeClosed{}}));
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair", Json(pairRequest(code, requester())), "10.0.0.8"),
              message(404, "Not pairing"));

    // A minute after the first failures the host may try again.
    now = kStart + Seconds(60);
    // The old code was closed by its tenth failure, so trying again needs a new one as well as the
    // elapsed minute.
    code = open(b);
    EXPECT_EQ(
        post(b, "/api/tidewick/v1/pair", Json(pairRequest(code, requester())), "10.0.0.5").status,
        200);
}

TEST_F(PairingTest, CodeExpiresAtItsEndAndClosesOnce) {
    auto opened = run(b.service.openPairing());
    EXPECT_EQ(opened.expiresAt, kStart + Seconds(120));
    // The lifetime excludes its end: a millisecond before 120 seconds the code is live, and at
    // exactly 120 it is not.
    now = kStart + Seconds(119.999);
    EXPECT_EQ(run(b.service.activeCode()), opened.code);
    now = kStart + Seconds(120);
    EXPECT_EQ(run(b.service.activeCode()), std::nullopt);
    EXPECT_FALSE(run(b.service.isPairingOpen()));
    // Two calls found the code expired, but the closing is published once.
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::CodeClosed{}}));
    run(b.service.openPairing());
    // Closing by hand is silent, unlike closing through expiry or too many failures, so a listener
    // for CodeClosed does not hear of it.
    run(b.service.closePairing());
    EXPECT_FALSE(run(b.service.isPairingOpen()));
    EXPECT_TRUE(events(b).empty());
}

TEST_F(PairingTest, CodeServesAsPin) {
    auto sender = requester("eeee5555");
    EXPECT_FALSE(run(b.service.acceptCodeAsPIN("123456", sender)));  // no code open
    auto code = open(b);
    // An incomplete code counts as a wrong guess just as a wrong full one does.
    EXPECT_FALSE(run(b.service.acceptCodeAsPIN(code.digits().substr(0, 5), sender)));
    EXPECT_EQ(run(b.service.liveCode())->failures, 1);
    // The code is right but the sender has no fingerprint to store trust under. It is refused
    // without counting a failure, and the code stays open.
    EXPECT_FALSE(run(b.service.acceptCodeAsPIN(code.digits(), requester(""))));
    EXPECT_EQ(run(b.service.liveCode())->failures, 1);

    // A separator between the digits is accepted, for example 482-913 for 482913.
    auto spaced = code.digits().substr(0, 3) + "-" + code.digits().substr(3);
    EXPECT_TRUE(run(b.service.acceptCodeAsPIN(spaced, sender)));
    auto stored = b.store->device("eeee5555");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->verification, TrustVerification::pin);
    EXPECT_TRUE(stored->autoAccept);
    EXPECT_EQ(stored->lastSeen, kStart);
    EXPECT_FALSE(run(b.service.isPairingOpen()));
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::Paired{*stored}}));

    // A paired device stays paired when it uses the code as a PIN.
    auto paired = pairAtoB();
    (void)paired;
    // Now A issues the code and B, already paired with A, enters it. The stored record must keep
    // the stronger kind of trust and not fall back to `pin`.
    code = open(a);
    EXPECT_TRUE(run(a.service.acceptCodeAsPIN(code.description(), b.id.deviceInfo())));
    EXPECT_EQ(a.store->device("bbbb2222")->verification, TrustVerification::tidewickPair);
}

TEST_F(PairingTest, TwoMachinesPairCheckAndUnpair) {
    auto device = pairAtoB();
    EXPECT_EQ(device.fingerprint, "bbbb2222");
    EXPECT_EQ(device.alias, "Beta");
    EXPECT_EQ(device.tidewickDeviceID, "DEV-B");
    EXPECT_EQ(device.pinnedCertificate, "bbbb2222");
    auto mine = b.store->device("aaaa1111");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->pairKey, device.pairKey);  // both sides hold the same key
    EXPECT_EQ(a.store->device("bbbb2222"), device);
    EXPECT_EQ(events(a), (std::vector<Event>{PairingService::Paired{device}}));
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::Paired{*mine}}));

    // Signed uploads pass between them, and only once.
    LSPrepareUploadRequest upload;
    upload.info = a.id.deviceInfo();
    // A signs with the key it shares with B. The same signed request is then verified twice: the
    // first use is valid and the replay is not, although nothing in it changed.
    auto signedUpload = run(a.service.sign(LSPrepareUploadOffer::of(upload), b.peer())).request();
    ASSERT_TRUE(signedUpload.info.tidewick->auth);
    EXPECT_EQ(run(b.service.verifySignedSender(signedUpload)), UploadAuthentication::Result::valid);
    EXPECT_EQ(run(b.service.verifySignedSender(signedUpload)),
              UploadAuthentication::Result::invalid);

    // B renames itself; A's check hears the new alias.
    run(b.service.setAlias("Beta Prime"));
    // The clock moves so that the `lastSeen` written by the check can be told from the one written
    // at pairing.
    now = kStart + Seconds(61);
    auto peerB = b.peer();
    // `peer()` still reports "Beta", so the new alias is set by hand to match what the service now
    // calls itself.
    peerB.alias = "Beta Prime";
    run(a.service.reconcile({peerB}));
    EXPECT_EQ(a.store->device("bbbb2222")->alias, "Beta Prime");
    EXPECT_EQ(a.store->device("bbbb2222")->lastSeen, now);

    // A unpairs while B is reachable: B forgets A at once and says so.
    run(a.service.unpair("bbbb2222", b.peer()));
    EXPECT_FALSE(a.store->device("bbbb2222"));
    // An unpaired record is kept only while the other side has yet to be told. Here B heard at
    // once, so none remains.
    EXPECT_FALSE(a.store->unpairedRecord("bbbb2222"));
    EXPECT_FALSE(b.store->device("aaaa1111"));
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::UnpairedRemotely{"Alpha"}}));
    // A's own unpairing publishes nothing on A. Its Paired event was drained earlier in the test.
    EXPECT_TRUE(events(a).empty());
}

TEST_F(PairingTest, UnpairWhileUnreachableIsDeliveredByALaterReconcile) {
    pairAtoB();
    events(b);
    transport->reachable = false;
    run(a.service.unpair("bbbb2222", b.peer()));
    EXPECT_FALSE(a.store->device("bbbb2222"));
    // The device is forgotten locally at once, whether or not the peer can be reached. This record
    // is what makes a later reconcile deliver the news.
    EXPECT_TRUE(a.store->unpairedRecord("bbbb2222"));
    EXPECT_TRUE(b.store->device("aaaa1111"));

    // The other side answers 403: the record stays for another try.
    transport->reachable = true;
    transport->forcedStatus = 403;
    run(a.service.reconcile({b.peer()}));
    EXPECT_TRUE(a.store->unpairedRecord("bbbb2222"));

    // With the forced answer gone the request reaches B, which confirms. Only then does A drop the
    // record.
    transport->forcedStatus.reset();
    run(a.service.reconcile({b.peer()}));
    EXPECT_FALSE(a.store->unpairedRecord("bbbb2222"));
    EXPECT_FALSE(b.store->device("aaaa1111"));
    EXPECT_EQ(events(b), (std::vector<Event>{PairingService::UnpairedRemotely{"Alpha"}}));

    // Nothing is left to say: the next pass sends nothing.
    transport->paths.clear();
    run(a.service.reconcile({b.peer()}));
    EXPECT_TRUE(transport->paths.empty());
}

TEST_F(PairingTest, UnpairedSideLearnsItFromItsOwnCheck) {
    pairAtoB();
    events(a);
    // B removes A while A cannot be told; A's next check hears "unpaired" and forgets B.
    transport->reachable = false;
    run(b.service.unpair("aaaa1111", a.peer()));
    transport->reachable = true;
    EXPECT_TRUE(b.store->unpairedRecord("aaaa1111"));
    // A still holds the pair key and sends an ordinary check. B answers "unpaired" from the record
    // it kept, and that answer also serves as delivery, so B drops the record.
    run(a.service.reconcile({b.peer()}));
    EXPECT_FALSE(a.store->device("bbbb2222"));
    EXPECT_EQ(events(a), (std::vector<Event>{PairingService::UnpairedRemotely{"Beta"}}));
    EXPECT_FALSE(b.store->unpairedRecord("aaaa1111"));
    // A second identical check finds nothing to answer about.
    PairCheckRequest check{"aaaa1111", std::nullopt, "n", "p"};
    // The proof "p" is not a real one, yet the answer is 404 and not 403: an unknown fingerprint
    // is reported before any proof is looked at.
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/check", Json(check)), message(404, "Unknown device"));
}

TEST_F(PairingTest, CheckAndUnpairRoutesNeedTheKey) {
    pairAtoB();
    auto key = *b.store->device("aaaa1111")->pairKeyData();
    // A proved check marks the asker seen under the alias it gives; a refused one does not.
    now = kStart + Seconds(300);
    PairCheckRequest check{"aaaa1111", "Alpha Renamed", "n1",
                           makeProof(key, checkMessage("aaaa1111", "bbbb2222", "n1"))};
    auto good = post(b, "/api/tidewick/v1/pair/check", Json(check));
    ASSERT_EQ(good.status, 200);
    EXPECT_EQ(b.store->device("aaaa1111")->alias, "Alpha Renamed");
    EXPECT_EQ(b.store->device("aaaa1111")->lastSeen, kStart + Seconds(300));
    // Moved on so that a refused check which wrongly updated `lastSeen` would show 600 seconds
    // instead of 300.
    now = kStart + Seconds(600);
    auto answer = decodeJson<PairCheckResponse>(toString(good.bodyData()));
    EXPECT_EQ(answer.state, PairCheckResponse::State::paired);
    // The fingerprints are in the opposite order from the request: the answering side comes first.
    // The state is part of the message, so an answer cannot be altered from paired to unpaired
    // under the same proof.
    EXPECT_TRUE(proofMatches(key, checkResponseMessage(answer.state, "bbbb2222", "aaaa1111", "n1"),
                             answer.proof));

    auto swapped = check;
    // Uses the right key but names the two devices in reverse. Direction is part of the proof, so
    // one made for the way from B to A does not pass as one from A to B.
    swapped.proof = makeProof(key, checkMessage("bbbb2222", "aaaa1111", "n1"));
    swapped.alias = "Mallory";
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/check", Json(swapped)), message(403, "Bad proof"));
    EXPECT_EQ(b.store->device("aaaa1111")->alias, "Alpha Renamed");
    EXPECT_EQ(b.store->device("aaaa1111")->lastSeen, kStart + Seconds(300));
    // This proof would be good on the check route. Each purpose has its own message, so a captured
    // check cannot be resent to unpair the device.
    PairCheckRequest unpairWrong{"aaaa1111", std::nullopt, "n2",
                                 makeProof(key, checkMessage("aaaa1111", "bbbb2222", "n2"))};
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/unpair", Json(unpairWrong)),
              message(403, "Bad proof"));
    EXPECT_TRUE(b.store->device("aaaa1111"));

    // A device trusted by PIN cannot be unpaired through the route.
    TrustedDevice pinDevice;
    pinDevice.fingerprint = "pin-fp";
    pinDevice.alias = "P";
    pinDevice.verification = TrustVerification::pin;
    // The PIN device gets a real key and, below, a valid unpair proof, so the kind of trust is the
    // only ground left for the 404.
    pinDevice.pairKey = base64Encode(key);
    b.store->trust(pinDevice);
    PairCheckRequest unpairPin{"pin-fp", std::nullopt, "n3",
                               makeProof(key, unpairMessage("pin-fp", "bbbb2222", "n3"))};
    EXPECT_EQ(post(b, "/api/tidewick/v1/pair/unpair", Json(unpairPin)),
              message(404, "Unknown device"));
    EXPECT_TRUE(b.store->device("pin-fp"));
}

TEST_F(PairingTest, PairFailuresMapToTheirErrors) {
    auto code = open(b);
    auto noFeature = b.peer();
    noFeature.tidewick->features = {"resume"};
    // This case and the next are decided from the peer's own data before any request is made, as
    // the empty path list confirms.
    EXPECT_EQ(pairError(noFeature, code), PairingError(Kind::notTidewick));
    auto plainPeer = b.peer();
    plainPeer.scheme = LSScheme::http;
    EXPECT_EQ(pairError(plainPeer, code), PairingError(Kind::needsEncryption));
    EXPECT_TRUE(transport->paths.empty());  // nothing was sent for those

    EXPECT_EQ(pairError(b.peer(), otherCode(code)), PairingError(Kind::wrongCode));
    transport->presentedCertificate = "ffff";
    EXPECT_EQ(pairError(b.peer(), code), PairingError(Kind::identityMismatch));
    transport->presentedCertificate.reset();

    struct Forced {
        int status;
        std::string body;
        PairingError expected;
    };
    const std::string unexpected = "Unexpected answer from the device";
    // The three answers stop at different steps. A 12-byte key is too short, and the second answer
    // names a device other than the one dialled; both count as malformed even though their proofs
    // are bad too. The third has a 16-byte key and the right device, so it gets as far as the
    // proof and fails as an identity mismatch.
    PairResponse shortKey{b.id.deviceInfo(), base64Encode(Bytes(12, 1)), "00"};
    PairResponse otherDevice{requester(), base64Encode(Bytes(32, 1)), "00"};
    PairResponse wrongProof{b.id.deviceInfo(), base64Encode(Bytes(16, 1)), std::string(64, '0')};
    for (const auto& f : std::vector<Forced>{
             {404, "", PairingError(Kind::notPairing)},
             {429, "", PairingError(Kind::tooManyAttempts)},
             {500, "", PairingError::transport(TransportError::http(500).what())},
             {200, "{}", PairingError::transport(unexpected)},
             {200, Json(shortKey).dump(), PairingError::transport(unexpected)},
             {200, Json(otherDevice).dump(), PairingError::transport(unexpected)},
             {200, Json(wrongProof).dump(), PairingError(Kind::identityMismatch)},
         }) {
        SCOPED_TRACE(f.status);
        transport->forcedStatus = f.status;
        transport->forcedBody = toBytes(f.body);
        EXPECT_EQ(pairError(b.peer(), code), f.expected);
    }
    // None of the failures above left a trusted record on A.
    EXPECT_TRUE(a.store->all().empty());
    transport->reachable = false;
    transport->forcedStatus.reset();
    EXPECT_EQ(pairError(b.peer(), code).kind(), Kind::transport);

    // A service without a transport can be built, but pairing from it has to fail with a
    // PairingError instead of using the null pointer.
    PairingService lonely(context.get_executor(), std::make_shared<TrustedDeviceStore>(), a.id,
                          nullptr);
    EXPECT_THROW(run(lonely.pair(b.peer(), code)), PairingError);
}

TEST_F(PairingTest, ReconcileChecksEachPairedPeerAtMostEveryTenMinutes) {
    pairAtoB();
    auto checks = [&] {
        return std::count(transport->paths.begin(), transport->paths.end(),
                          "/api/tidewick/v1/pair/check");
    };
    // Pairing does not count as a check, so the first pass sends one straight away. From there the
    // interval is 600 seconds, edge included: none at 599, one at 600.
    run(a.service.reconcile({b.peer()}));
    now = kStart + Seconds(599);
    run(a.service.reconcile({b.peer()}));
    EXPECT_EQ(checks(), 1);
    now = kStart + Seconds(600);
    run(a.service.reconcile({b.peer()}));
    EXPECT_EQ(checks(), 2);

    // A check that fails on the network is repeated by the very next pass.
    transport->reachable = false;
    now = kStart + Seconds(1200);
    run(a.service.reconcile({b.peer()}));
    transport->reachable = true;
    run(a.service.reconcile({b.peer()}));
    // The unreachable attempt is the third recorded path and the retry the fourth, both at 1200
    // seconds. A failed check therefore does not start a new ten-minute wait.
    EXPECT_EQ(checks(), 4);
    EXPECT_TRUE(a.store->device("bbbb2222"));

    // A certificate other than the pinned one marks the identity as changed.
    transport->presentedCertificate = "ffff";
    // 600 seconds after the last check that succeeded, so another is due.
    now = kStart + Seconds(1800);
    run(a.service.reconcile({b.peer()}));
    EXPECT_TRUE(a.store->device("bbbb2222")->identityChanged);

    // A forged "unpaired" answer changes nothing.
    transport->presentedCertificate.reset();
    // The proof has the usual length but is filler, not made with the pair key, so the claimed
    // state must not be believed and the device stays.
    PairCheckResponse forged{PairCheckResponse::State::unpaired, std::string(64, 'a')};
    transport->forcedStatus = 200;
    transport->forcedBody = toBytes(Json(forged).dump());
    now = kStart + Seconds(2400);
    run(a.service.reconcile({b.peer()}));
    EXPECT_TRUE(a.store->device("bbbb2222"));
}

TEST_F(PairingTest, AnotherFingerprintWithAPairedDeviceIdentifier) {
    pairAtoB();
    // Keeps the device identifier "DEV-B" under a new fingerprint. Its host is not registered with
    // the transport, so a request to it would fail as unreachable.
    auto successor = b.peer();
    successor.fingerprint = "bbbb9999";
    successor.host = "10.0.0.9";

    // While the paired device itself is present, the copy changes nothing.
    run(a.service.reconcile({b.peer(), successor}));
    EXPECT_FALSE(a.store->device("bbbb2222")->identityChanged);

    // Counts change notifications from A's store only, to show when a pass writes to it and when
    // it leaves it alone.
    int saves = 0;
    auto observation = NotificationCenter::defaultCenter().observe(
        std::string(TrustedDeviceStore::didChangeNotification), [&](const void*) { ++saves; },
        a.store.get());
    run(a.service.reconcile({successor}));
    EXPECT_TRUE(a.store->device("bbbb2222")->identityChanged);
    EXPECT_EQ(saves, 1);
    // The mark is already set, so repeating the pass must not save again. Otherwise each discovery
    // of the same peer would notify every observer.
    run(a.service.reconcile({successor}));
    EXPECT_EQ(saves, 1);

    // No record, no unpaired record, no identifier: nothing changes.
    auto stranger = b.peer();
    stranger.fingerprint = "1234";
    // An empty identifier must match no one. Without that rule, unrelated devices that give no
    // identifier could be taken for one another.
    stranger.tidewick->deviceID = "";
    transport->paths.clear();
    run(a.service.reconcile({stranger}));
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(transport->paths.empty());
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// Uses `await` directly because no fixture is involved. It pins down that optional fields start
// unset rather than empty, and that a service built without a transport still answers questions
// about its own state.
TEST(PairingDefaults, RecordsAndServicesStartEmpty) {
    TrustedDevice device;
    EXPECT_EQ(device.deviceModel, std::nullopt);
    EXPECT_EQ(device.deviceType, std::nullopt);
    EXPECT_EQ(device.lastSeen, std::nullopt);
    EXPECT_EQ(device.tidewickDeviceID, std::nullopt);
    EXPECT_EQ(device.pinnedCertificate, std::nullopt);
    EXPECT_EQ(device.pairKey, std::nullopt);
    EXPECT_EQ(VisibilityState{}.everyoneUntil, std::nullopt);
    EXPECT_EQ(TidewickHTTPResult{}.certificateFingerprint, std::nullopt);

    asio::io_context context;
    PairingService service(context.get_executor(), std::make_shared<TrustedDeviceStore>(),
                           identity("f", "A", "D"), nullptr);
    EXPECT_FALSE(await(context, service.isPairingOpen()));
    EXPECT_EQ(await(context, service.liveCode()), std::nullopt);
    EXPECT_EQ(service.events().subscriberCount(), 0u);
}

}  // namespace
}  // namespace tidewick
