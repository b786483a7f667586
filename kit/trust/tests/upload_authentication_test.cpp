/*
 * Tests how an upload request is signed with a pair key and how the receiver judges it. `sign`
 * puts a timestamp, nonce and mac into the request's `auth`; `verify` recomputes the mac and
 * checks the time. verifyPairedSender adds the device store, which supplies the key, and the
 * memory of used nonces, which stops replays. `absent` means there was nothing to check, `invalid`
 * that a check failed. On the sending side, signForPairedDevice decides whether to sign at all.
 */
#include "kit/trust/upload_authentication.h"

#include <gtest/gtest.h>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

using Result = UploadAuthentication::Result;

const Timestamp kSignedAt = timestampFromUnix(1'700'000'000.0);
const std::string kSender = "sender-fp";
const std::string kReceiver = "receiver-fp";
// Thirty-two equal bytes, shared by both sides except where a case passes another key.
const Bytes kKey = Bytes(32, 0x42);

// An unsigned request with one file. It sets info.tidewick because `auth` is stored inside it.
LSPrepareUploadRequest makeRequest() {
    LSPrepareUploadRequest request;
    request.info.alias = "Sender";
    request.info.fingerprint = kSender;
    request.info.port = 53317;
    request.info.tidewick = TidewickInfo::current();
    LSFile file;
    file.id = "1";
    file.fileName = "a.txt";
    file.size = 10;
    file.fileType = "text/plain";
    file.preview = "hello";
    // The map key is the file's own id; the cases below look the file up as "1".
    request.files.emplace(file.id, file);
    return request;
}

// The time and nonce are fixed by default, so a test can send the same request twice or change
// just one of the two.
LSPrepareUploadRequest signedRequest(Timestamp at = kSignedAt,
                                     std::string nonce = "0123456789abcdef0123456789abcdef") {
    return UploadAuthentication::sign(makeRequest(), kKey, kReceiver, at, std::move(nonce));
}

TEST(UploadAuthentication, SignAndVerifyTable) {
    // The request here has had no info.tidewick set, so there is no place for `auth` and it comes
    // back unchanged.
    EXPECT_EQ(UploadAuthentication::sign(LSPrepareUploadRequest{}, kKey, kReceiver, kSignedAt, "n"),
              LSPrepareUploadRequest{});
    EXPECT_EQ(UploadAuthentication::verify(makeRequest(), kKey, kReceiver, kSignedAt), Result::absent);
    // Timestamps are whole seconds, cut off and not rounded: 1000.9 becomes 1000.
    EXPECT_EQ(signedRequest(timestampFromUnix(1000.9)).info.tidewick->auth->timestamp, 1000);

    // `edit` runs after signing, so each row shows what a change on the way does to the result.
    struct Case {
        const char* name;
        std::function<void(LSPrepareUploadRequest&)> edit;
        Bytes key = kKey;
        std::string receiver = kReceiver;
        double skew = 0;  // verifier's clock minus the signer's
        Result expected;
    };
    auto noEdit = [](LSPrepareUploadRequest&) {};
    // The clock may differ by 300 s either way, that limit included; 301 is refused. The mac
    // covers both fingerprints, the set of files and each file's name, size, type and sha256, and
    // its hex digits may be in either case. Dropping `auth` gives absent and not invalid.
    const std::vector<Case> cases = {
        {"as signed", noEdit, kKey, kReceiver, 0, Result::valid},
        {"upper-case mac",
         [](auto& r) { r.info.tidewick->auth->mac = ascii::uppercased(r.info.tidewick->auth->mac); },
         kKey, kReceiver, 0, Result::valid},
        {"300 s late", noEdit, kKey, kReceiver, 300, Result::valid},
        {"300 s early", noEdit, kKey, kReceiver, -300, Result::valid},
        {"301 s late", noEdit, kKey, kReceiver, 301, Result::invalid},
        {"301 s early", noEdit, kKey, kReceiver, -301, Result::invalid},
        {"another key", noEdit, Bytes(32, 0x43), kReceiver, 0, Result::invalid},
        {"another receiver", noEdit, kKey, "someone-else", 0, Result::invalid},
        {"another sender", [](auto& r) { r.info.fingerprint = "x"; }, kKey, kReceiver, 0,
         Result::invalid},
        {"alias, port and preview are not covered",
         [](auto& r) {
             // These three can differ from what was signed without any effect on the result, so a
             // valid mac says nothing about them.
             r.info.alias = "Other";
             r.info.port = 1;
             r.files["1"].preview = "changed";
         },
         kKey, kReceiver, 0, Result::valid},
        {"size changed", [](auto& r) { r.files["1"].size = 11; }, kKey, kReceiver, 0,
         Result::invalid},
        {"name changed", [](auto& r) { r.files["1"].fileName = "b.txt"; }, kKey, kReceiver, 0,
         Result::invalid},
        {"type changed", [](auto& r) { r.files["1"].fileType = "x/y"; }, kKey, kReceiver, 0,
         Result::invalid},
        {"sha256 added", [](auto& r) { r.files["1"].sha256 = "ab"; }, kKey, kReceiver, 0,
         Result::invalid},
        {"file added",
         [](auto& r) {
             // A copy with its own id, so that the added entry is consistent and only the change
             // in the set of files is tested.
             auto extra = r.files["1"];
             extra.id = "2";
             r.files.emplace("2", extra);
         },
         kKey, kReceiver, 0, Result::invalid},
        {"file removed", [](auto& r) { r.files.clear(); }, kKey, kReceiver, 0, Result::invalid},
        {"auth dropped", [](auto& r) { r.info.tidewick->auth.reset(); }, kKey, kReceiver, 0,
         Result::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = signedRequest();
        c.edit(request);
        // The skew is added to the signing time to give the verifier's clock; 301 makes the
        // request 301 s old.
        EXPECT_EQ(UploadAuthentication::verify(request, c.key, c.receiver, kSignedAt + Seconds(c.skew)),
                  c.expected);
    }
    // A correct mac over an empty nonce is still refused.
    EXPECT_EQ(UploadAuthentication::verify(signedRequest(kSignedAt, ""), kKey, kReceiver, kSignedAt),
              Result::invalid);
}

// Starts each test with a store in memory that knows the sender as a paired device, under an old
// alias, and with no nonces seen.
class PairedSenderTest : public ::testing::Test {
protected:
    PairedSenderTest() {
        TrustedDevice device;
        device.fingerprint = kSender;
        device.alias = "Old name";
        device.addedAt = kSignedAt;
        device.verification = TrustVerification::tidewickPair;
        // The store holds the key as base64 text, which has to decode to kKey for a mac to match.
        device.pairKey = base64Encode(kKey);
        store.trust(device);
    }
    TrustedDeviceStore store;
    SeenNonces seen;
};

TEST_F(PairedSenderTest, ReplaysAreRefusedForTheReplayWindow) {
    auto request = signedRequest();
    EXPECT_EQ(verifyPairedSender(request, store, kReceiver, kSignedAt, seen), Result::valid);
    EXPECT_EQ(store.device(kSender)->alias, "Sender");  // seen, with its current alias
    // At 299 s the timestamp alone would still pass, so this refusal can only come from the
    // remembered nonce.
    EXPECT_EQ(verifyPairedSender(request, store, kReceiver, kSignedAt + Seconds(299), seen),
              Result::invalid);

    // A bad mac never enters the memory.
    auto forged = signedRequest(kSignedAt, "ffffffffffffffffffffffffffffffff");
    // Swaps the first digit for one that surely differs: '0' becomes '1', and anything else
    // becomes '0'.
    forged.info.tidewick->auth->mac[0] = forged.info.tidewick->auth->mac[0] == '0' ? '1' : '0';
    EXPECT_EQ(verifyPairedSender(forged, store, kReceiver, kSignedAt, seen), Result::invalid);
    EXPECT_EQ(seen.size(), 1u);

    // Another sender may use the same nonce.
    TrustedDevice other = *store.device(kSender);
    // The copy keeps the pair key, so the second request differs only in its sender. Nonces are
    // therefore remembered per sender.
    other.fingerprint = "other-fp";
    store.trust(other);
    auto fromOther = makeRequest();
    fromOther.info.fingerprint = "other-fp";
    fromOther = UploadAuthentication::sign(fromOther, kKey, kReceiver, kSignedAt,
                                           "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(verifyPairedSender(fromOther, store, kReceiver, kSignedAt, seen), Result::valid);

    // Entries are pruned once 600 s old, by the next good request.
    auto later = signedRequest(kSignedAt + Seconds(600), "abababababababababababababababab");
    EXPECT_EQ(verifyPairedSender(later, store, kReceiver, kSignedAt + Seconds(600), seen),
              Result::valid);
    // Both earlier entries are 600 s old by now and are gone, leaving only the new one. 600 s is
    // the full width of the accepted span, from 300 s early to 300 s late.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(PairedSenderTest, OnlyPairedDevicesWithKeysCanBeValid) {
    auto request = signedRequest();
    // The pair key stays in the record and the mac is still right, but a device that is merely
    // pinned is not checked with it.
    store.update(kSender, [](TrustedDevice& d) { d.verification = TrustVerification::pin; });
    EXPECT_EQ(verifyPairedSender(request, store, kReceiver, kSignedAt, seen), Result::absent);
    store.update(kSender, [](TrustedDevice& d) {
        d.verification = TrustVerification::tidewickPair;
        // A key that does not decode counts as no key, so the result is absent and not invalid.
        d.pairKey = "not base64!";
    });
    EXPECT_EQ(verifyPairedSender(request, store, kReceiver, kSignedAt, seen), Result::absent);
    store.forget(kSender);
    EXPECT_EQ(verifyPairedSender(request, store, kReceiver, kSignedAt, seen), Result::absent);
    // None of the three requests was valid, so no nonce was remembered.
    EXPECT_TRUE(seen.empty());
}

TEST_F(PairedSenderTest, SigningForAPeerNeedsHttpsAndAPairKey) {
    // The same record under the receiver's fingerprint, so that both ends hold kKey.
    TrustedDevice receiver = *store.device(kSender);
    receiver.fingerprint = kReceiver;
    store.trust(receiver);
    auto request = makeRequest();
    auto signedOne = signForPairedDevice(request, kReceiver, LSScheme::https, store, kSignedAt);
    ASSERT_TRUE(signedOne.info.tidewick->auth);
    EXPECT_EQ(signedOne.info.tidewick->auth->nonce.size(), 32u);
    EXPECT_EQ(UploadAuthentication::verify(signedOne, kKey, kReceiver, kSignedAt), Result::valid);
    // No nonce is passed in, so each call makes its own; with a repeated one, the receiver would
    // refuse the second upload as a replay.
    EXPECT_NE(signForPairedDevice(request, kReceiver, LSScheme::https, store, kSignedAt)
                  .info.tidewick->auth->nonce,
              signedOne.info.tidewick->auth->nonce);
    // Over plain http, or to a device that is not in the store, the request goes out unsigned and
    // otherwise unchanged; this is not treated as an error.
    EXPECT_EQ(signForPairedDevice(request, kReceiver, LSScheme::http, store, kSignedAt), request);
    EXPECT_EQ(signForPairedDevice(request, "unknown", LSScheme::https, store, kSignedAt), request);
}

}  // namespace
}  // namespace tidewick
