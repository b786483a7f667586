#include "kit/trust/pairing_messages.h"

#include <gtest/gtest.h>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/trust/tests/test_support.h"
#include "kit/trust/upload_authentication.h"

namespace tidewick {
namespace {

LSFile file(std::string id, std::string name, std::int64_t size, std::string type,
            std::optional<std::string> sha256 = std::nullopt) {
    LSFile f;
    f.id = std::move(id);
    f.fileName = std::move(name);
    f.size = size;
    f.fileType = std::move(type);
    f.sha256 = std::move(sha256);
    return f;
}

std::map<std::string, LSFile> fixtureFiles() {
    std::map<std::string, LSFile> files;
    for (auto f : {file("b", "Zoë/notes.txt", 12, "text/plain", std::string(64, 'a')),
                   file("a", "photo.jpg", 5'000'000'000, "image/jpeg"),
                   file("10", "x|y", -3, "application/octet-stream", "")}) {
        files.emplace(f.id, f);
    }
    files["b"].preview = "not covered";
    return files;
}

TEST(PairingMessages, LayoutIsLabelThenLinesWithoutTrailingFeed) {
    EXPECT_EQ(pairRequestMessage("A", "B", "N"),
              std::string(AuthenticationLabel::pairRequest) + "\nA\nB\nN");
    EXPECT_EQ(pairResponseMessage("A", "B", "N", "K"),
              std::string(AuthenticationLabel::pairResponse) + "\nA\nB\nN\nK");
    EXPECT_EQ(checkMessage("R", "S", "N"), std::string(AuthenticationLabel::check) + "\nR\nS\nN");
    EXPECT_EQ(checkResponseMessage(PairCheckResponse::State::unpaired, "S", "R", "N"),
              std::string(AuthenticationLabel::checkResponse) + "\nunpaired\nS\nR\nN");
    EXPECT_EQ(unpairMessage("R", "S", "N"), std::string(AuthenticationLabel::unpair) + "\nR\nS\nN");
    EXPECT_NE(checkMessage("R", "S", "N"), checkMessage("S", "R", "N"));
}

TEST(PairingMessages, ProofsMatchInAnyCaseAndNothingElse) {
    auto key = toBytes("key");
    auto message = checkMessage("R", "S", "N");
    auto proof = makeProof(key, message);
    ASSERT_EQ(proof.size(), 64u);
    std::string upper = ascii::uppercased(proof);
    EXPECT_TRUE(proofMatches(key, message, proof));
    EXPECT_TRUE(proofMatches(key, message, upper));
    std::string changed = proof;
    changed[10] = changed[10] == '0' ? '1' : '0';
    EXPECT_FALSE(proofMatches(key, message, changed));
    EXPECT_FALSE(proofMatches(key, message, proof + " "));
    EXPECT_FALSE(proofMatches(key, message, ""));
    EXPECT_FALSE(proofMatches(key, checkMessage("S", "R", "N"), proof));
    // An "unpaired" answer proved over "paired" does not pass.
    auto paired =
        makeProof(key, checkResponseMessage(PairCheckResponse::State::paired, "S", "R", "N"));
    EXPECT_FALSE(proofMatches(
        key, checkResponseMessage(PairCheckResponse::State::unpaired, "S", "R", "N"), paired));
}

TEST(PairingMessages, FilesDigestCoversExactlyTheListedFields) {
    auto files = fixtureFiles();
    auto digest = uploadFilesDigest(files);
    EXPECT_EQ(uploadFilesDigest({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto changed = [&](auto edit) {
        auto copy = files;
        edit(copy);
        return uploadFilesDigest(copy) != digest;
    };
    EXPECT_FALSE(changed([](auto& f) { f["a"].preview = "x"; }));
    EXPECT_FALSE(changed([](auto& f) {
        f["a"].metadata = LSFileMetadata{"2024-01-01T00:00:00.000Z", {}};
    }));
    EXPECT_TRUE(changed([](auto& f) { f["a"].size += 1; }));
    EXPECT_TRUE(changed([](auto& f) { f["a"].fileName = "photo2.jpg"; }));
    EXPECT_TRUE(changed([](auto& f) { f["a"].fileType = "image/png"; }));
    EXPECT_TRUE(changed([](auto& f) { f["a"].sha256 = "00"; }));
    EXPECT_TRUE(changed([](auto& f) { f.erase("10"); }));
}

TEST(PairingMessages, BodiesRoundTripWithoutNulls) {
    PairCheckRequest request{"fp", std::nullopt, "n", "p"};
    auto text = writeJson(Json(request), JsonStyle::sorted);
    EXPECT_EQ(text, R"({"fingerprint":"fp","nonce":"n","proof":"p"})");
    EXPECT_EQ(decodeJson<PairCheckRequest>(text), request);
    EXPECT_EQ(decodeJson<PairCheckRequest>(
                  R"({"fingerprint":"fp","alias":null,"nonce":"n","proof":"p","x":1})"),
              request);
    EXPECT_THROW(decodeJson<PairCheckRequest>(R"({"fingerprint":"fp","nonce":"n"})"), JsonError);
    EXPECT_THROW(decodeJson<PairCheckResponse>(R"({"state":"Paired","proof":"p"})"), JsonError);
    EXPECT_EQ(decodeJson<PairCheckResponse>(R"({"state":"unpaired","proof":"p"})").state,
              PairCheckResponse::State::unpaired);
    EXPECT_THROW(decodeJson<PairRequest>(R"({"info":{"alias":"a"},"nonce":"n","proof":"p"})"),
                 JsonError);
}

// A second implementation, in Python from the written rules, must give the same proofs: the
// labels and the layouts are what another device computes.
TEST(PairingMessages, AgreeWithAnIndependentImplementation) {
    const std::string responder =
        "3fa94c0e6b1d2e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f";
    const std::string requester =
        "b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1";
    const std::string nonce = "00112233445566778899aabbccddeeff";
    const auto code = *PairingCode::parse("042 917");
    Bytes keyBytes;
    for (int i = 0; i < 32; ++i)
        keyBytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const auto pairKey = base64Encode(keyBytes);
    const auto files = fixtureFiles();

    LSPrepareUploadRequest upload;
    upload.info.alias = "Sender";
    upload.info.fingerprint = requester;
    upload.info.tidewick = TidewickInfo::current();
    upload.files = files;
    auto signedUpload = UploadAuthentication::sign(upload, keyBytes, responder,
                                                   timestampFromUnix(1'700'000'000.9), nonce);
    ASSERT_TRUE(signedUpload.info.tidewick->auth);

    Json mine = {
        {"pairRequest", makeProof(codeKey(code), pairRequestMessage(responder, requester, nonce))},
        {"pairResponse",
         makeProof(codeKey(code), pairResponseMessage(responder, requester, nonce, pairKey))},
        {"check", makeProof(keyBytes, checkMessage(requester, responder, nonce))},
        {"checkResponsePaired",
         makeProof(keyBytes, checkResponseMessage(PairCheckResponse::State::paired, responder,
                                                  requester, nonce))},
        {"checkResponseUnpaired",
         makeProof(keyBytes, checkResponseMessage(PairCheckResponse::State::unpaired, responder,
                                                  requester, nonce))},
        {"unpair", makeProof(keyBytes, unpairMessage(requester, responder, nonce))},
        {"filesDigest", uploadFilesDigest(files)},
        {"uploadTimestamp", signedUpload.info.tidewick->auth->timestamp},
        {"uploadMac", signedUpload.info.tidewick->auth->mac},
    };

    Json fixture = {{"responder", responder}, {"requester", requester}, {"nonce", nonce},
                    {"code", "042917"},       {"pairKey", pairKey},     {"now", 1'700'000'000.9},
                    {"files", Json::array()}};
    for (const auto& [id, f] : files) {
        Json entry = {
            {"id", f.id}, {"fileName", f.fileName}, {"size", f.size}, {"fileType", f.fileType}};
        if (f.sha256)
            entry["sha256"] = *f.sha256;
        fixture["files"].push_back(entry);
    }
    // Dictionary order differs from the C++ map's on purpose.
    std::reverse(fixture["files"].begin(), fixture["files"].end());

    const char* script = R"PY(
import base64, hashlib, hmac, json, math, sys
f = json.load(open(sys.argv[1]))
LABELS = {"pairRequest": "tidewick.pairrq", "pairResponse": "tidewick.pairrsp",
          "check": "tidewick.chk", "checkResponse": "tidewick.chk.resp",
          "unpair": "tidewick.unpr", "upload": "tidewick.upld"}
assert [len(LABELS[k]) for k in ("pairRequest", "pairResponse", "check", "checkResponse",
                                 "unpair", "upload")] == [15, 16, 12, 17, 13, 13]
def msg(label, *lines): return "\n".join([LABELS[label], *lines]).encode("utf-8")
def proof(key, m): return hmac.new(key, m, hashlib.sha256).hexdigest()
A, B, N = f["responder"], f["requester"], f["nonce"]
code = f["code"].encode("utf-8")
key = base64.b64decode(f["pairKey"], validate=True)
entries = sorted(f["files"], key=lambda e: e["id"])
lines = ["|".join([e["id"], e["fileName"], str(e["size"]), e["fileType"], e.get("sha256", "")])
         for e in entries]
digest = hashlib.sha256("\n".join(lines).encode("utf-8")).hexdigest()
ts = math.trunc(f["now"])
print(json.dumps({
    "pairRequest": proof(code, msg("pairRequest", A, B, N)),
    "pairResponse": proof(code, msg("pairResponse", A, B, N, f["pairKey"])),
    "check": proof(key, msg("check", B, A, N)),
    "checkResponsePaired": proof(key, msg("checkResponse", "paired", A, B, N)),
    "checkResponseUnpaired": proof(key, msg("checkResponse", "unpaired", A, B, N)),
    "unpair": proof(key, msg("unpair", B, A, N)),
    "filesDigest": digest,
    "uploadTimestamp": ts,
    "uploadMac": proof(key, msg("upload", B, A, str(ts), N, digest)),
}))
)PY";
    testing::TempFolder folder;
    testing::writeFile(folder / "fixture.json", asBytes(fixture.dump()));
    testing::writeFile(folder / "messages.py", asBytes(script));
    auto result = testing::runCommand("python3 " + testing::quoted(folder / "messages.py") + " " +
                                      testing::quoted(folder / "fixture.json"));
    ASSERT_EQ(result.status, 0) << result.output;
    auto theirs = parseJson(result.output);
    for (const auto& [name, value] : mine.items())
        EXPECT_EQ(theirs[name], value) << name;
}

TEST(PairingMessages, ErrorTextsNameTheOtherComputer) {
    using K = PairingErrorKind;
    const std::pair<K, std::string_view> cases[] = {
        {K::needsEncryption, "Turn on encryption on both computers to pair them."},
        {K::wrongCode, "That code didn't match. Check the code on the other computer."},
        {K::notPairing, "The other computer isn't showing a code. Click Pair\u2026 on it first."},
        {K::identityMismatch,
         "The other computer's identity didn't match what it announced. Try again on a network "
         "you trust."},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(PairingError(kind).what(), text);
}

}  // namespace
}  // namespace tidewick
