/*
 * Sends download requests to a share-mode engine and checks answers, download counts and expiry.
 * The fixture writes three files into a temporary folder, lists them as a catalog and starts an
 * engine; makeEngine then obtains the session that later requests carry. Tests read the answer
 * first and the engine's snapshot afterwards, because the snapshot shows what the transfer was
 * counted as.
 */
#include "kit/browserlink/engine.h"

#include <gtest/gtest.h>

#include "kit/browserlink/tests/engine_test_support.h"
#include "kit/common/json.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {


constexpr std::string_view downloadTestToken = "DLTOKEN4567890abcdefghijklmnopqr";

using DownloadAnswer = browserlink_test::LinkAnswer;

class EngineDownloadsTest : public browserlink_test::LinkEngineTest {
protected:
    EngineDownloadsTest() : LinkEngineTest(downloadTestToken) {}

    // The catalog is given only the folder and must find the three files in it. They cover a short
    // text for ranges, an empty file and one of 2,500,000 bytes.
    void SetUp() override {
        std::vector<std::filesystem::path> paths;
        std::filesystem::create_directories(folder_ / "Trip");
        for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
                 {"Trip/a.txt", "0123456789"}, {"Trip/b.txt", ""}, {"Trip/c.bin", std::string(2'500'000, 'x')}}) {
            testing::writeFile(folder_ / name, toBytes(content));
        }
        paths.push_back(folder_ / "Trip");
        files_ = BrowserLinkFileCatalog::files(paths);
        ASSERT_EQ(files_.size(), 3u);
    }

    // Has to run before download, which puts the session into its URL. The expiry is the only
    // option the tests vary.
    void makeEngine(BrowserLinkExpiry expiry) {
        startEngine(BrowserLinkMode::share, "Studio", files_, {.expiry = expiry, .pin = std::nullopt, .askFirst = false},
                    "/tmp");
        queue_->runUntilIdle();
        session_ = Json::parse(ask("POST " + at("api/localsend/v2/prepare-download") +
                                   " HTTP/1.1\r\nContent-Length: 0\r\n\r\n").body)["sessionId"];
    }
    // An unknown name gives an empty ID, which a test uses to ask for a file that does not exist.
    std::string fileID(const std::string& name) const {
        for (const auto& file : files_)
            if (file.relativePath == name)
                return file.id;
        return {};
    }
    // Each extra header must bring its own line end, because the "\r\n" added here is the empty
    // line that closes the head.
    std::string download(const std::string& name, const std::string& headers = "", const std::string& method = "GET") {
        return method + " " + at("api/localsend/v2/download?sessionId=" + session_ + "&fileId=" + fileID(name)) +
               " HTTP/1.1\r\n" + headers + "\r\n";
    }

    testing::TempFolder folder_;
    std::vector<BrowserLinkFile> files_;
    std::string session_;
};

// The file has 10 bytes, so its last offset is 9. "2-1000" is clipped to 2-9, "-100" asks for more
// than there is and gets everything, and the reversed "5-3" is ignored and answered with 200.
// "10-" starts behind the last byte and "-0" asks for nothing, so both get 416.
TEST_F(EngineDownloadsTest, SingleFilesHonourOneRange) {
    makeEngine(BrowserLinkExpiry::untilClosed);
    ASSERT_EQ(session_.size(), 22u);
    const std::string a = "Trip/a.txt";
    const struct {
        std::string range;
        int status;
        std::string body;
        bool counts;
    } rows[] = {
        {"", 200, "0123456789", true},
        {"Range: bytes=0-9\r\n", 206, "0123456789", true},
        {"Range: bytes=-100\r\n", 206, "0123456789", true},
        {"Range: bytes=2-1000\r\n", 206, "23456789", false},
        {"Range: bytes=5-3\r\n", 200, "0123456789", true},
        {"Range: bytes=10-\r\n", 416, "", false},
        {"Range: bytes=-0\r\n", 416, "", false},
    };
    std::int64_t expectedCount = 0;
    for (const auto& row : rows) {
        const DownloadAnswer answer = ask(download(a, row.range));
        EXPECT_EQ(answer.status, row.status) << row.range;
        EXPECT_EQ(answer.body, row.body) << row.range;
        // A download counts when the whole file went out, whatever the status: 0-9 with 206
        // counts, 2-1000 does not. Four of the seven rows count.
        expectedCount += row.counts ? 1 : 0;
        EXPECT_EQ(engine_->currentSnapshot().downloadCounts[fileID(a)], expectedCount) << row.range;
    }
    EXPECT_NE(ask(download(a, "Range: bytes=0-9\r\n")).head.find("\r\nContent-Range: bytes 0-9/10"), std::string::npos);
    // The request for the Content-Range header was itself a full download, so the expected count
    // is now 5. The 416 and the HEAD below must leave it there.
    ++expectedCount;
    EXPECT_EQ(ask(download(a, "Range: bytes=10-\r\n")).head,
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0");
    // HEAD: the GET's head, no body, no count.
    const DownloadAnswer head = ask(download(a, "", "HEAD"));
    EXPECT_EQ(head.body, "");
    EXPECT_NE(head.head.find("Content-Disposition: attachment; filename=\"a.txt\""), std::string::npos);
    EXPECT_NE(head.head.find("Accept-Ranges: bytes\r\nContent-Length: 10"), std::string::npos);
    EXPECT_EQ(engine_->currentSnapshot().downloadCounts[fileID(a)], expectedCount);
    // A big file in pieces; the visitor's bytes add up.
    EXPECT_EQ(ask(download("Trip/c.bin")).body, std::string(2'500'000, 'x'));
    // A lower bound, because the same visitor also fetched the small file above.
    EXPECT_GE(engine_->currentSnapshot().visitors.at(0).bytesTransferred, 2'500'000u);
}

// The order matters: the steps that need the file come before it is deleted, and blocking the
// visitor comes last because it shuts out every later request from that address.
TEST_F(EngineDownloadsTest, SessionsAndFilesAreChecked) {
    makeEngine(BrowserLinkExpiry::untilClosed);
    const std::string wrong = "GET " + at("api/localsend/v2/download?sessionId=nope&fileId=" + fileID("Trip/a.txt")) +
                              " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(ask(wrong).body, R"({"message":"Invalid session","reason":"session"})");
    // A session works only from the address it was granted to.
    EXPECT_EQ(ask(download("Trip/a.txt"), "10.0.0.6").status, 403);
    EXPECT_EQ(ask(download("missing")).status, 404);
    // The same URL gives 404 until a thumbnail is set for the file, and the picture afterwards.
    EXPECT_EQ(ask("GET " + at("thumb/" + fileID("Trip/a.txt") + "?sessionId=" + session_) + " HTTP/1.1\r\n\r\n").status,
              404);
    engine_->setThumbnail(toBytes("jpeg"), fileID("Trip/a.txt"));
    const DownloadAnswer thumb =
        ask("GET " + at("thumb/" + fileID("Trip/a.txt") + "?sessionId=" + session_) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(thumb.body, "jpeg");
    EXPECT_NE(thumb.head.find("Content-Type: image/jpeg"), std::string::npos);
    // A deleted file is not found; a blocked visitor is refused with its state.
    std::filesystem::remove(folder_ / "Trip/a.txt");
    EXPECT_EQ(ask(download("Trip/a.txt")).status, 404);
    engine_->block("10.0.0.5");
    // Lets the queue finish, so the block is in force before the next request is sent.
    queue_->runUntilIdle();
    // Asks for a file that still exists, so the refusal can only come from the block.
    EXPECT_EQ(ask(download("Trip/b.txt")).body, R"({"message":"blocked","reason":"blocked"})");
}

TEST_F(EngineDownloadsTest, TheZipHoldsEveryFileAndEndsAOnceLink) {
    makeEngine(BrowserLinkExpiry::once);
    auto connection = send("GET " + at("api/zip?sessionId=" + session_) + " HTTP/1.1\r\n\r\n");
    const DownloadAnswer answer = browserlink_test::answerOn(*connection);
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("filename=\"Trip.zip\""), std::string::npos);
    const auto lengthAt = answer.head.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos);
    // The length is announced before the archive is sent, so it must match the bytes that follow.
    // The label is 16 characters long, and the number ends at the line break.
    EXPECT_EQ(std::stoull(answer.head.substr(lengthAt + 16)), answer.body.size());
    const auto archive = folder_ / "all.zip";
    testing::writeFile(archive, toBytes(answer.body));
    // Opens the archive with an independent reader where Python is installed: testzip() returns
    // None if every checksum holds, and two files are compared by content or size.
    if (testing::haveTool("python3")) {
        EXPECT_EQ(testing::runCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                      "assert z.testzip() is None; "
                                      "assert z.read(\"Trip/a.txt\") == b\"0123456789\"; "
                                      "assert len(z.read(\"Trip/c.bin\")) == 2500000' " +
                                      testing::quoted(archive))
                      .status,
                  0);
    }
    const auto snapshot = engine_->currentSnapshot();
    // One request counts a download for each of the three files, and completing it uses up the
    // link, so the next request gets 410.
    EXPECT_EQ(snapshot.downloadCounts.size(), 3u);
    EXPECT_TRUE(snapshot.isExpired);
    EXPECT_EQ(ask(download("Trip/a.txt")).status, 410);
}

TEST_F(EngineDownloadsTest, ACutZipCountsNothing) {
    makeEngine(BrowserLinkExpiry::untilClosed);
    // Removed after the catalog was made, so the engine still lists the file and finds out only
    // when it needs the contents. The connection has to close, since the archive cannot be
    // completed.
    std::filesystem::remove(folder_ / "Trip/c.bin");
    auto connection = send("GET " + at("api/zip?sessionId=" + session_) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(connection->closed);
    const auto snapshot = engine_->currentSnapshot();
    // Nothing is counted, not even for the two files that still exist, and the broken transfer
    // must not stay listed as active.
    EXPECT_TRUE(snapshot.downloadCounts.empty());
    EXPECT_EQ(snapshot.visitors.at(0).activeTransfers, 0);
}

}  // namespace
}  // namespace tidewick
