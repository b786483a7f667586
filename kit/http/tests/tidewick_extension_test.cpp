/*
 * Checks the JSON coding of the Tidewick extension records, the choice of features two devices
 * share, and the path of the finish route. The records differ in how they treat bad input:
 * TidewickInfo replaces a broken field with its default, while the file info, session answer and
 * upload reply refuse a value of the wrong type. Feature names are kept as plain strings when
 * decoded and matched to known features when asked about, which lets names from other devices pass
 * through unharmed. The tests share no state and build their records from literals.
 */
#include "kit/http/tidewick_extension.h"

#include <gtest/gtest.h>

namespace tidewick {
namespace {

TEST(TidewickFeatures, RawValuesAndNegotiation) {
    EXPECT_EQ(allCases<TidewickFeature>().size(), 5u);
    EXPECT_EQ(fromRaw<TidewickFeature>("ranges"), TidewickFeature::ranges);
    EXPECT_EQ(fromRaw<TidewickFeature>("Ranges"), std::nullopt);
    EXPECT_EQ(decodeJson<TidewickFeature>(R"("verify")"), TidewickFeature::verify);
    // Decoding a single feature is strict. Tolerance for unknown names comes from TidewickInfo,
    // which stores its list as strings.
    EXPECT_THROW(decodeJson<TidewickFeature>(R"("future")"), JsonError);

    const auto current = TidewickInfo::current();
    EXPECT_EQ(current.features,
              (std::vector<std::string>{"resume", "ranges", "verify", "tree", "pairing"}));
    EXPECT_TRUE(current.hasTransferExtensions());
    // Pairing isn't a transfer feature, so a device that offers nothing else has no transfer
    // extensions.
    EXPECT_FALSE(TidewickInfo::make(1, "", {TidewickFeature::pairing}).hasTransferExtensions());
    EXPECT_FALSE(current.isEmpty());
    // A version number on its own doesn't make the info count as filled.
    EXPECT_TRUE((TidewickInfo{.version = 4}).isEmpty());
}

TEST(TidewickInfoCoding, UnknownFeaturesPassThrough) {
    const auto info = decodeJson<TidewickInfo>(R"({"features":["resume","future"]})");
    EXPECT_EQ(info.features, (std::vector<std::string>{"resume", "future"}));
    EXPECT_TRUE(info.supports(TidewickFeature::resume));
    EXPECT_FALSE(info.supports(TidewickFeature::tree));
    TidewickInfo other{.features = {"future", "resume"}};
    // The result holds known features, so "future" drops out although both sides list it. The two
    // lists have different orders, which doesn't matter for the match.
    EXPECT_EQ(info.intersection(other), (std::vector<TidewickFeature>{TidewickFeature::resume}));
    // The unknown name is written back in its place, and the version missing from the input
    // appears as its default, 1.
    EXPECT_EQ(Json(info), parseJson(R"({"version":1,"features":["resume","future"]})"));

    // Removal takes out both copies of "resume", ignores "ranges", which isn't in the list, and
    // keeps the unknown name and the order of the rest.
    TidewickInfo mixed{.features = {"resume", "future", "resume", "tree"}};
    EXPECT_EQ(mixed.removing({TidewickFeature::resume, TidewickFeature::ranges}).features,
              (std::vector<std::string>{"future", "tree"}));
    // pairing never takes part in the transfer intersection.
    EXPECT_TRUE(TidewickInfo::current().intersection(TidewickInfo::current()).size() == 4);
}

TEST(TidewickInfoCoding, LenientPerField) {
    struct Case {
        const char* text;
        TidewickInfo expected;
    };
    const TidewickAuth auth{1700000000, "00112233445566778899aabbccddeeff", std::string(64, 'a')};
    // An expected value of {} means that each bad field fell back to its default. An auth block
    // with just a nonce is dropped whole, since its other parts are missing. The version 2.0 is a
    // whole number and is taken as 2; 2.5 isn't and gives the default.
    const Case cases[] = {
        {R"({"features":"resume"})", {}},
        {R"({})", {}},
        {R"({"version":null,"deviceID":7,"features":null,"auth":{"nonce":"x"}})", {}},
        {R"({"version":3,"deviceID":"D","features":[],"auth":{"timestamp":1700000000,"nonce":"00112233445566778899aabbccddeeff","mac":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})",
         {3, "D", {}, auth}},
        {R"({"version":2.0})", {.version = 2}},
        {R"({"version":2.5})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeJson<TidewickInfo>(c.text), c.expected) << c.text;
    // The leniency covers the fields, not the outer shape: a string or an array in place of the
    // object is still an error.
    EXPECT_THROW(decodeJson<TidewickInfo>(R"("x")"), JsonError);
    EXPECT_THROW(decodeJson<TidewickInfo>(R"([])"), JsonError);

    // An empty device ID is left out; an empty feature list is still written.
    EXPECT_EQ(Json(TidewickInfo{}), parseJson(R"({"version":1,"features":[]})"));
    const TidewickInfo signedInfo{3, "D", {"tree"}, auth};
    EXPECT_EQ(decodeJson<TidewickInfo>(Json(signedInfo).dump()), signedInfo);
    // Decoded directly, the auth block refuses a timestamp given as a string. It is the
    // surrounding info that turns such a failure into an absent block.
    EXPECT_THROW(decodeJson<TidewickAuth>(R"({"timestamp":"1","nonce":"n","mac":"m"})"), JsonError);
}

TEST(TidewickFileInfoCoding, Rules) {
    // An unknown or empty kind is read as file, so a new kind from another device doesn't fail the
    // entry. A kind that isn't a string throws, as do wrong types in xattrs and key.
    EXPECT_EQ(decodeJson<TidewickFileInfo>(R"({"kind":"symlink"})").kind, TidewickItemKind::file);
    EXPECT_EQ(decodeJson<TidewickFileInfo>(R"({"kind":""})").kind, TidewickItemKind::file);
    EXPECT_EQ(decodeJson<TidewickFileInfo>(R"({"kind":"link","link":"../a"})").kind,
              TidewickItemKind::link);
    EXPECT_THROW(decodeJson<TidewickFileInfo>(R"({"kind":3})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickFileInfo>(R"({"xattrs":{"a":1}})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickFileInfo>(R"({"key":false})"), JsonError);

    const auto bare = decodeJson<TidewickFileInfo>("{}");
    EXPECT_EQ(bare, TidewickFileInfo{});
    // The kind itself stays unset when absent and resolvedKind() supplies file. That is why the
    // bare record is written back as "{}" and not with an invented kind.
    EXPECT_EQ(bare.resolvedKind(), TidewickItemKind::file);
    EXPECT_EQ(Json(bare).dump(), "{}");

    const TidewickFileInfo full{TidewickItemKind::folder, "t", {{{"user.x", "AAEC"}}}, "k"};
    EXPECT_EQ(decodeJson<TidewickFileInfo>(Json(full).dump()), full);
    // The fallback to file belongs to decoding; the plain lookup still reports an unknown name as
    // no value.
    EXPECT_EQ(fromRaw<TidewickItemKind>("symlink"), std::nullopt);
}

TEST(TidewickSessionAnswerCoding, Rules) {
    // Version and features are both required, and the features must be strings. Names that aren't
    // known are accepted, as the answer further down shows.
    EXPECT_THROW(decodeJson<TidewickSessionAnswer>(R"({"version":1})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickSessionAnswer>(R"({"features":[]})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickSessionAnswer>(R"({"version":1,"features":[1]})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickSessionAnswer>(
                     R"({"version":1,"features":[],"received":{"a":[[1.5,2]]}})"),
                 JsonError);

    // Pairs that describe no range are skipped: [5] has one number, [-1,4] starts below zero and
    // [7,7] is empty. The remaining [0,10] and [10,20] touch and join into 0 to 20. A fractional
    // bound, as above, fails the whole answer instead.
    const auto answer = decodeJson<TidewickSessionAnswer>(
        R"({"version":1,"features":["resume","future"],)"
        R"("received":{"f":[[0,10],[5],[-1,4],[7,7],[10,20]],"g":[]}})");
    EXPECT_TRUE(answer.enabled(TidewickFeature::resume));
    EXPECT_FALSE(answer.enabled(TidewickFeature::ranges));
    EXPECT_EQ(answer.receivedRanges("f"), ByteRangeSet({{0, 20}}));
    EXPECT_TRUE(answer.receivedRanges("g").isEmpty());
    // An unknown file and an answer without received ranges both give an empty set, so callers
    // needn't check for presence first.
    EXPECT_TRUE(answer.receivedRanges("missing").isEmpty());
    EXPECT_TRUE(TidewickSessionAnswer{}.receivedRanges("f").isEmpty());

    // An empty map is still written; an absent one is not.
    EXPECT_EQ(Json(TidewickSessionAnswer::make(1, {}, TidewickSessionAnswer::ReceivedPairs{})),
              parseJson(R"({"version":1,"features":[],"received":{}})"));
    EXPECT_EQ(Json(TidewickSessionAnswer::make(1, {TidewickFeature::verify})),
              parseJson(R"({"version":1,"features":["verify"]})"));
}

// The ranges of all files together are bounded like one set's.
TEST(TidewickSessionAnswerCoding, RangeCountIsBounded) {
    // Builds an answer with two files of perFile ranges each. The ranges are [0,1], [3,4], [6,7]
    // and so on; the gaps keep them from joining, so the number of ranges stays what was asked
    // for.
    auto answer = [](std::size_t perFile) {
        std::string text = R"({"version":1,"features":["ranges"],"received":{)";
        for (const char* file : {"a", "b"}) {
            // The text ends in "{" just before the first file, so the comma goes in front of the
            // second one.
            if (text.back() != '{')
                text += ",";
            text += std::string("\"") + file + "\":[";
            for (std::size_t i = 0; i < perFile; ++i)
                text += (i ? ",[" : "[") + std::to_string(i * 3) + "," + std::to_string(i * 3 + 1) + "]";
            text += "]";
        }
        return text + "}}";
    };
    const std::size_t half = ByteRangeSet::maxDecodedRanges / 2;
    EXPECT_EQ(decodeJson<TidewickSessionAnswer>(answer(half)).receivedRanges("b").ranges().size(),
              half);
    // One more range per file pushes the total over the limit, though neither file exceeds it
    // alone. The refusal therefore shows that the count runs across files.
    EXPECT_THROW(decodeJson<TidewickSessionAnswer>(answer(half + 1)), JsonError);
}

TEST(TidewickUploadReplyCoding, Rules) {
    // Unset fields are left out, so a reply carries just what applies to it.
    EXPECT_EQ(Json(TidewickUploadReply{.needBytes = 42}).dump(), R"({"needBytes":42})");
    // The unknown key "x" is ignored, while the two checks below refuse known keys with values of
    // the wrong type.
    EXPECT_EQ(decodeJson<TidewickUploadReply>(R"({"received":5,"verified":true,"x":1})"),
              (TidewickUploadReply{.received = 5, .verified = true}));
    EXPECT_THROW(decodeJson<TidewickUploadReply>(R"({"verified":"yes"})"), JsonError);
    EXPECT_THROW(decodeJson<TidewickUploadReply>(R"({"received":"5"})"), JsonError);
}

TEST(TidewickRoutes, Paths) {
    EXPECT_EQ(path(TidewickRoute::finish), "/api/tidewick/v1/finish");
    // Same matching as for the LocalSend routes: extra trailing slashes are accepted, but case and
    // further segments count. The name "finish" under the LocalSend prefix isn't this route.
    const std::pair<const char*, std::optional<TidewickRoute>> cases[] = {
        {"/api/tidewick/v1/finish", TidewickRoute::finish},
        {"/api/tidewick/v1/finish//", TidewickRoute::finish},
        {"/api/tidewick/v1/Finish", std::nullopt},
        {"/api/tidewick/v1/finish/x", std::nullopt},
        {"/api/tidewick/v1/", std::nullopt},
        {"/api/localsend/v2/finish", std::nullopt},
    };
    for (const auto& [text, route] : cases)
        EXPECT_EQ(tidewickRouteFromPath(text), route) << text;
    EXPECT_EQ(TidewickStatus::insufficientStorage, 507);
    EXPECT_EQ(TidewickNames::sidecarSuffix, ".tidewick-partial.json");
}

}  // namespace
}  // namespace tidewick
