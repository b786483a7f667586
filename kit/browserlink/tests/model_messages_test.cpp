/*
 * Checks the data the browser link shares with its page: batch progress and states, the raw texts
 * of modes and expiries, and the JSON of download answers and upload announcements. Outgoing JSON
 * is compared byte for byte, decoded again and also read by Python. Incoming JSON is decoded from
 * literal text, with a list of malformed variants that must throw.
 */
#include <gtest/gtest.h>

#include "kit/browserlink/messages.h"
#include "kit/browserlink/model.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

using BatchState = BrowserLinkUploadBatch::State;

// Sets the received count directly instead of adding up arrivals, so a row can hold states that
// disagree with the sizes, such as 25 bytes received of 10. The files get the ids c0, c1 and so
// on.
BrowserLinkUploadBatch batchOf(std::vector<std::uint64_t> sizes, std::uint64_t received, BatchState state) {
    BrowserLinkUploadBatch batch;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        batch.files.push_back(BrowserLinkIncomingFile::fromClientID("c" + std::to_string(i), "f", sizes[i]));
    batch.bytesReceived = received;
    batch.state = std::move(state);
    return batch;
}

// With a total of zero the fraction cannot come from a division, so the state decides: 1.0 when
// finished, otherwise 0.0. Elsewhere 10 of 40 bytes gives 0.25, and 25 of 10 is capped at 1.0. The
// sum of UINT64_MAX and 5 stays at UINT64_MAX; wrapping round would give a total of 4.
TEST(BrowserLinkModelTest, BatchProgress) {
    const struct {
        std::vector<std::uint64_t> sizes;
        std::uint64_t received;
        BatchState state;
        std::uint64_t total;
        double fraction;
    } rows[] = {
        {{}, 0, BatchState::waiting(), 0, 0.0},
        {{}, 0, BatchState::receiving(), 0, 0.0},
        {{}, 0, BatchState::finished(), 0, 1.0},
        {{0, 0}, 0, BatchState::receiving(), 0, 0.0},
        {{0, 0}, 0, BatchState::finished(), 0, 1.0},
        {{10, 30}, 10, BatchState::receiving(), 40, 0.25},
        {{10}, 25, BatchState::receiving(), 10, 1.0},
        {{UINT64_MAX, 5}, 0, BatchState::receiving(), UINT64_MAX, 0.0},
    };
    for (const auto& row : rows) {
        const auto batch = batchOf(row.sizes, row.received, row.state);
        EXPECT_EQ(batch.totalBytes(), row.total);
        EXPECT_DOUBLE_EQ(batch.fractionCompleted(), row.fraction);
    }
    EXPECT_TRUE(BatchState::waiting().isActive());
    EXPECT_TRUE(BatchState::receiving().isActive());
    EXPECT_FALSE(BatchState::failed("x").isActive());
    EXPECT_FALSE(BatchState::finished().isActive());
    // Two failed states are equal only when their messages are, so a changed message counts as a
    // changed state.
    EXPECT_NE(BatchState::failed("a"), BatchState::failed("b"));
    EXPECT_EQ(BatchState::failed("a"), BatchState::failed("a"));
}

TEST(BrowserLinkModelTest, RawTextsAreExact) {
    EXPECT_EQ(fromRaw<BrowserLinkMode>("share"), BrowserLinkMode::share);
    EXPECT_EQ(fromRaw<BrowserLinkMode>("receive"), BrowserLinkMode::receive);
    EXPECT_EQ(fromRaw<BrowserLinkExpiry>("tenMinutes"), BrowserLinkExpiry::tenMinutes);
    // Raw texts match exactly: other case, a space at either end or an empty text gives nullopt,
    // not a default.
    for (const char* text : {"Share", " share", "tenminutes", "once ", ""}) {
        EXPECT_EQ(fromRaw<BrowserLinkMode>(text), std::nullopt) << text;
        EXPECT_EQ(fromRaw<BrowserLinkExpiry>(text), std::nullopt) << text;
    }
    // The order of the cases is checked too, not just their number.
    const auto cases = allCases<BrowserLinkExpiry>();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(BrowserLinkExpiryRules::id(cases[0]), "once");
    EXPECT_EQ(BrowserLinkExpiryRules::id(cases[2]), "untilClosed");
    EXPECT_EQ(BrowserLinkExpiryRules::tenMinuteInterval.count(), 600.0);

    const BrowserLinkSnapshot empty;
    EXPECT_TRUE(empty.visitors.empty() && empty.uploads.empty() && empty.downloadCounts.empty());
    EXPECT_FALSE(empty.isExpired);
    EXPECT_FALSE(empty.expiresAt || empty.claimedBy);
    // A visitor is identified by its address, so the id is all that address() needs.
    EXPECT_EQ(BrowserLinkVisitor{.id = "10.0.0.2"}.address(), "10.0.0.2");
}

LocalSendPrepareDownloadResponse sampleAnswer() {
    LocalSendPrepareDownloadResponse answer;
    answer.info = {"Mac", "2.1", "Mac", "desktop", "FINGERPRINT", true};
    answer.sessionId = "SESSION";
    LocalSendDownloadFile file;
    file.id = "f1";
    file.fileName = "Photos/a.jpg";
    file.size = 5;
    file.fileType = "image/jpeg";
    file.metadata = LocalSendDownloadFile::Metadata{browserLinkModifiedText(timestampFromUnix(1'704'164'645.9))};
    file.thumbnail = false;
    answer.files["f1"] = file;
    return answer;
}

TEST(BrowserLinkMessagesTest, PrepareDownloadAnswerBytes) {
    const LocalSendPrepareDownloadResponse answer = sampleAnswer();
    const std::string text = browserLinkJson(answer);
    // Keys come out in alphabetical order at each level, there are no spaces, and slashes are
    // written as "\/". A change to any of these alters the bytes even though the JSON means the
    // same.
    EXPECT_EQ(text,
              R"({"files":{"f1":{"fileName":"Photos\/a.jpg","fileType":"image\/jpeg","id":"f1",)"
              R"("metadata":{"modified":"2024-01-02T03:04:05Z"},"size":5,"thumbnail":false}},)"
              R"("info":{"alias":"Mac","deviceModel":"Mac","deviceType":"desktop","download":true,)"
              R"("fingerprint":"FINGERPRINT","version":"2.1"},"sessionId":"SESSION"})");
    EXPECT_EQ(decodeJson<LocalSendPrepareDownloadResponse>(text), answer);
    // A file without a hash must not mention one at all, not even as null.
    EXPECT_EQ(text.find("sha256"), std::string::npos);

    LocalSendPrepareDownloadResponse none = answer;
    none.files.clear();
    // An empty file list is still written as an object, so a reader can rely on the key being
    // there.
    EXPECT_NE(browserLinkJson(none).find(R"("files":{})"), std::string::npos);
    // Non-ASCII text stays UTF-8.
    none.info.alias = "K\u00FCche";
    EXPECT_NE(browserLinkJson(none).find("K\u00FCche"), std::string::npos);
}

TEST(BrowserLinkMessagesTest, PythonReadsTheAnswer) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    const std::string text = browserLinkJson(sampleAnswer());
    // The JSON is placed between single quotes on the command line, which keeps its backslashes
    // and double quotes intact. This works only while the sample answer contains no apostrophe.
    const auto result = testing::runCommand("python3 -c 'import json, sys; d = json.loads(sys.argv[1]); "
                                            "print(d[\"files\"][\"f1\"][\"fileName\"], d[\"files\"][\"f1\"][\"fileType\"])' '" +
                                            text + "'");
    EXPECT_EQ(result.output, "Photos/a.jpg image/jpeg\n");
}

// Unknown keys are ignored, and lastModified may be null or left out. Sizes must keep all 64 bits:
// UINT64_MAX would not survive a detour through a double. A size written as 7.0 is whole and
// therefore accepted as 7.
TEST(BrowserLinkMessagesTest, UploadAnnouncementDecoding) {
    const auto request = decodeJson<BrowserLinkPrepareUploadRequest>(
        R"({"files":[{"id":"c1","name":"a.txt","size":5,"lastModified":null,"extra":1},)"
        R"({"id":"c2","name":"b","size":18446744073709551615},)"
        R"({"id":"c3","name":"c","size":7.0,"lastModified":1700000000123}],"other":true})");
    ASSERT_EQ(request.files.size(), 3u);
    EXPECT_EQ(request.files[0].lastModified, std::nullopt);
    EXPECT_EQ(request.files[1].size, UINT64_MAX);
    EXPECT_EQ(request.files[2].size, 7u);
    EXPECT_EQ(request.files[2].lastModified, 1'700'000'000'123.0);
    // Encoding the decoded request and decoding it again must lose nothing, including the missing
    // dates and the largest size.
    EXPECT_EQ(decodeJson<BrowserLinkPrepareUploadRequest>(browserLinkJson(request)), request);

    // Each text breaks one rule: a missing or wrongly typed field, or a size that is negative,
    // fractional, quoted or one above UINT64_MAX. Each must throw JsonError and not decode to a
    // default value.
    for (const char* bad : {
             R"({})",
             R"({"files":{}})",
             R"({"files":[{"id":"c1","name":"a","size":-1}]})",
             R"({"files":[{"id":"c1","name":"a","size":1.5}]})",
             R"({"files":[{"id":"c1","name":"a","size":"5"}]})",
             R"({"files":[{"id":"c1","name":"a","size":18446744073709551616}]})",
             R"({"files":[{"id":"c1","size":1}]})",
             R"({"files":[{"id":1,"name":"a","size":1}]})",
             R"({"files":[{"id":"c1","name":"a","size":1,"lastModified":"x"}]})",
             R"(not json)",
         })
        EXPECT_THROW(decodeJson<BrowserLinkPrepareUploadRequest>(bad), JsonError) << bad;
}

}  // namespace
}  // namespace tidewick
