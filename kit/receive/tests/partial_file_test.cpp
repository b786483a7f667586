#include "kit/receive/partial_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "kit/common/encoding.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

using testing::TempFolder;

constexpr std::string_view kSender = "c0ffee";
constexpr double kWeek = 604'800;

LSFile resumable(std::int64_t size, std::optional<std::string> sha256 = std::nullopt,
                 std::string key = "k1") {
    LSFile file;
    file.id = "id-1";
    file.fileName = "movie.mov";
    file.size = size;
    file.fileType = "video/quicktime";
    file.sha256 = std::move(sha256);
    file.tidewick = TidewickFileInfo{};
    file.tidewick->key = std::move(key);
    return file;
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    return bytes;
}

ByteView slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return ByteView(bytes.data() + from, to - from);
}

std::string sha256sum(const std::filesystem::path& file) {
    auto output = testing::runCommand("sha256sum " + testing::quoted(file)).output;
    return output.substr(0, 64);
}

class PartialFileTest : public ::testing::Test {
protected:
    std::shared_ptr<PartialFile> open(const LSFile& file, double maxAge = kWeek) {
        return PartialFile::open(folder.path(), kSender, file, maxAge, time);
    }
    std::optional<ByteRangeSet> resumableRanges(const LSFile& file) {
        return PartialFile::resumableRanges(folder.path(), kSender, file, kWeek, time);
    }
    std::filesystem::path sidecarPath(const std::string& key = "k1") const {
        return folder / (PartialFile::baseName(kSender, key) + ".tidewick-partial.json");
    }
    std::filesystem::path dataPath(const std::string& key = "k1") const {
        return folder / (PartialFile::baseName(kSender, key) + ".tidewick-partial");
    }
    Json sidecarJson() const {
        auto bytes = testing::readFile(sidecarPath());
        return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void writeSidecar(const Json& json) const {
        auto text = writeJson(json, JsonStyle::platformDefault);
        testing::writeFile(sidecarPath(), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // A pair on disk as an earlier session left it: [0,100) and [200,300) of 250 bytes.
    Json leftBehind(std::size_t dataSize = 300) const {
        testing::writeFile(dataPath(), pattern(dataSize));
        PartialFile::Sidecar sidecar{1, "k1", std::string(kSender), "movie.mov", 250, std::nullopt,
                                     {{0, 100}, {200, 300}}, time->now() - Seconds(3600)};
        const Json json = sidecar;
        writeSidecar(json);
        return json;
    }

    TempFolder folder;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
};

TEST_F(PartialFileTest, OutOfOrderWritesGiveTheDigestOfTheWholeFile) {
    const auto content = pattern(5'000'000);
    auto partial = open(resumable(static_cast<std::int64_t>(content.size())));
    auto handle = partial->openForWriting();
    partial->write(slice(content, 0, 10), 0, handle);
    partial->write(slice(content, 20, 30), 20, handle);
    EXPECT_EQ(partial->hashedUpTo(), 10);
    partial->write(slice(content, 10, 20), 10, handle);
    EXPECT_EQ(partial->hashedUpTo(), 30);  // the early piece joins from memory
    EXPECT_EQ(partial->earlyBytes(), 0);
    partial->write(slice(content, 4'000'000, content.size()), 4'000'000, handle);
    partial->write(slice(content, 30, 4'000'000), 30, handle);
    EXPECT_TRUE(partial->isComplete());
    EXPECT_EQ(partial->progressBytes(), static_cast<std::int64_t>(content.size()));

    const auto digest = partial->finalHash();
    EXPECT_EQ(digest, sha256sum(partial->dataURL()));
    EXPECT_EQ(digest, hexString(sha256Digest(content)));

    // In order from 0: the running hash covers everything, nothing is read back.
    const auto second = pattern(1000);
    auto inOrder = open(resumable(1000, std::nullopt, "k2"));
    auto other = inOrder->openForWriting();
    inOrder->write(slice(second, 0, 600), 0, other);
    inOrder->write(slice(second, 600, 1000), 600, other);
    EXPECT_EQ(inOrder->hashedUpTo(), 1000);
    std::filesystem::resize_file(inOrder->dataURL(), 0);
    EXPECT_EQ(inOrder->finalHash(), hexString(sha256Digest(second)));
}

// Pieces sent side by side: the one ahead is kept in memory and hashed when the gap before it
// closes, while the rest arrives, not at the finish.
TEST_F(PartialFileTest, PiecesArrivingSideBySideAreHashedAsTheyJoin) {
    constexpr std::int64_t step = 8'388'608;
    const auto content = pattern(static_cast<std::size_t>(2 * step + 4096));
    auto partial = open(resumable(static_cast<std::int64_t>(content.size())));
    auto handle = partial->openForWriting();
    partial->write(slice(content, step, 2 * step), step, handle);
    EXPECT_EQ(partial->hashedUpTo(), 0);
    EXPECT_EQ(partial->earlyBytes(), step);
    partial->write(slice(content, 0, step - 1), 0, handle);
    EXPECT_EQ(partial->hashedUpTo(), step - 1);  // one byte short of the stored piece
    partial->write(slice(content, step - 1, step), step - 1, handle);
    EXPECT_EQ(partial->hashedUpTo(), 2 * step);
    partial->write(slice(content, 2 * step, content.size()), 2 * step, handle);
    EXPECT_EQ(partial->hashedUpTo(), static_cast<std::int64_t>(content.size()));
    // Nothing is read back at the end.
    std::filesystem::resize_file(partial->dataURL(), 0);
    EXPECT_EQ(partial->finalHash(), hexString(sha256Digest(content)));
}

// Past the bound an early piece is not kept: the hash reads it back from the data file when
// the gap closes. Within it the piece is hashed from memory. A byte changed on disk behind the
// writer's back tells which one happened.
TEST_F(PartialFileTest, EarlyPiecesPastTheBoundAreReadBackFromTheDataFile) {
    struct Case {
        const char* name;
        std::int64_t limit;
        bool fromDisk;
    };
    const std::vector<Case> cases = {{"nothing kept", 0, true},
                                     {"within the bound", PartialFile::earlyBytesLimit, false}};
    for (const auto& c : cases) {
        const auto content = pattern(3000);
        const std::string key = c.fromDisk ? "disk" : "memory";
        auto partial = open(resumable(3000, std::nullopt, key));
        partial->setEarlyBytesLimit(c.limit);
        auto handle = partial->openForWriting();
        partial->write(slice(content, 2000, 3000), 2000, handle);
        partial->write(slice(content, 1000, 2000), 1000, handle);
        EXPECT_EQ(partial->earlyBytes(), c.fromDisk ? 0 : 2000) << c.name;
        auto onDisk = content;
        onDisk[2500] ^= 0xff;
        testing::writeFile(partial->dataURL(), onDisk);
        partial->write(slice(content, 0, 1000), 0, handle);
        EXPECT_EQ(partial->hashedUpTo(), 3000) << c.name;
        EXPECT_EQ(partial->earlyBytes(), 0) << c.name;
        EXPECT_EQ(partial->finalHash(), hexString(sha256Digest(c.fromDisk ? onDisk : content)))
            << c.name;
    }
}

// A receiver that stopped mid-file (nothing but the sidecar tells what it held) takes the file
// up again: once new bytes join what the pair holds, that is read back and the rest follows
// from memory, so the finish reads nothing.
TEST_F(PartialFileTest, AFileTakenUpAfterAStopIsHashedBeforeTheFinish) {
    const auto content = pattern(4000);
    {
        auto first = open(resumable(4000));
        auto handle = first->openForWriting();
        first->write(slice(content, 0, 1500), 0, handle);
        first->write(slice(content, 2500, 3000), 2500, handle);
        ASSERT_TRUE(first->saveSidecar());
    }
    auto again = open(resumable(4000));
    EXPECT_EQ(again->hashedUpTo(), 0);
    auto handle = again->openForWriting();
    again->write(slice(content, 3000, 4000), 3000, handle);  // after a gap: kept
    EXPECT_EQ(again->hashedUpTo(), 0);
    again->write(slice(content, 1500, 2500), 1500, handle);
    EXPECT_EQ(again->hashedUpTo(), 4000);
    EXPECT_EQ(again->earlyBytes(), 0);
    std::filesystem::resize_file(again->dataURL(), 0);
    EXPECT_EQ(again->finalHash(), hexString(sha256Digest(content)));
}

TEST_F(PartialFileTest, SidecarIsPlainJsonAndSurvivesForTheSameSender) {
    auto partial = open(resumable(250, "ABCDEF"));
    auto handle = partial->openForWriting();
    const auto bytes = pattern(250);
    partial->write(slice(bytes, 0, 100), 0, handle);
    partial->write(slice(bytes, 150, 200), 150, handle);
    ASSERT_TRUE(partial->saveSidecar());

    const auto json = sidecarJson();
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["key"], "k1");
    EXPECT_EQ(json["sender"], std::string(kSender));
    EXPECT_EQ(json["fileName"], "movie.mov");
    EXPECT_EQ(json["size"], 250);
    EXPECT_EQ(json["sha256"], "ABCDEF");
    EXPECT_EQ(json["ranges"], Json::parse("[[0,100],[150,200]]"));
    EXPECT_DOUBLE_EQ(json["updatedAt"].get<double>(), secondsSinceReferenceDate(time->now()));
    EXPECT_EQ(testing::runCommand("python3 -m json.tool " + testing::quoted(sidecarPath()) + " >/dev/null").status, 0);
    EXPECT_EQ(testing::modeOf(sidecarPath()) & 0777, 0600u);

    // A later session of the same sender (the hash's letter case aside) takes it up.
    time->advance(Seconds(kWeek - 1));
    EXPECT_EQ(resumableRanges(resumable(250, "abcdef")),
              ByteRangeSet({{0, 100}, {150, 200}}));
    auto again = open(resumable(250, "abcdef"));
    EXPECT_EQ(again->received(), ByteRangeSet({{0, 100}, {150, 200}}));
    EXPECT_EQ(again->hashedUpTo(), 0);  // a reused pair hashes from the file at the end
    EXPECT_EQ(testing::readFile(again->dataURL()).size(), 200u);
}

TEST_F(PartialFileTest, CraftedSidecarsAreNeverReused) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::size_t dataSize = 300;
    };
    const double now = secondsSinceReferenceDate(time->now());
    const std::vector<Case> cases = {
        {"other key", [](Json& j) { j["key"] = "k9"; }},
        {"other sender", [](Json& j) { j["sender"] = "badcafe"; }},
        {"other size", [](Json& j) { j["size"] = 251; }},
        {"seven days old", [now](Json& j) { j["updatedAt"] = now - kWeek; }},
        {"other digest", [](Json& j) { j["sha256"] = "beef"; }},
        {"ranges not numbers", [](Json& j) { j["ranges"] = Json::parse("[[0,\"100\"]]"); }},
        {"ranges missing", [](Json& j) { j.erase("ranges"); }},
        {"updatedAt missing", [](Json& j) { j.erase("updatedAt"); }},
        {"key not text", [](Json& j) { j["key"] = 1; }},
        {"data file short", [](Json&) {}, 299},
        {"not json", [](Json& j) { j = "nonsense"; }},
    };
    for (const auto& c : cases) {
        auto json = leftBehind(c.dataSize);
        c.change(json);
        writeSidecar(json);
        auto file = resumable(250, "feed");
        EXPECT_FALSE(resumableRanges(file)) << c.name;
        auto partial = open(file);
        EXPECT_TRUE(partial->received().isEmpty()) << c.name;
        EXPECT_EQ(std::filesystem::file_size(partial->dataURL()), 0u) << c.name;
        EXPECT_EQ(sidecarJson()["ranges"], Json::array()) << c.name;
    }
}

TEST_F(PartialFileTest, ReuseRulesForRangesVersionAndMissingData) {
    // Ranges clamp to the size; version and file name are not compared.
    auto json = leftBehind();
    json["version"] = 7;
    json["fileName"] = "renamed.mov";
    json["ranges"] = Json::parse("[[0,100],[200,300],[5],[1,2,3],[40,40],[-5,10],[90,80]]");
    writeSidecar(json);
    EXPECT_EQ(resumableRanges(resumable(250)), ByteRangeSet({{0, 100}, {200, 250}}));
    // No digest on one side skips the comparison.
    EXPECT_EQ(resumableRanges(resumable(250, "feed")), ByteRangeSet({{0, 100}, {200, 250}}));

    // Without a resume key nothing is reported, though `open` works under the file's ID.
    auto keyless = resumable(250);
    keyless.tidewick->key.reset();
    EXPECT_FALSE(resumableRanges(keyless));
    auto byID = open(keyless);
    EXPECT_EQ(byID->dataURL(), dataPath("id-1"));

    // An empty set needs the data file to exist.
    json["ranges"] = Json::array();
    writeSidecar(json);
    EXPECT_FALSE(resumableRanges(resumable(250)));  // nothing held: not reported
    auto empty = open(resumable(250));
    EXPECT_TRUE(empty->received().isEmpty());
    EXPECT_EQ(std::filesystem::file_size(dataPath()), 300u);  // reused as it was
    std::filesystem::remove(dataPath());
    auto fresh = open(resumable(250));
    EXPECT_EQ(std::filesystem::file_size(dataPath()), 0u);
}

TEST_F(PartialFileTest, LinksPlantedUnderTheReservedNamesAreNeverWrittenThrough) {
    TempFolder outside;
    const Bytes victim{'k', 'e', 'e', 'p'};
    testing::writeFile(outside / "victim", victim);
    testing::writeFile(outside / "sidecar", victim);

    // A data file that is a link to someone else's file, with a sidecar that claims it.
    auto json = leftBehind(0);
    std::filesystem::remove(dataPath());
    std::filesystem::create_symlink(outside / "victim", dataPath());
    json["ranges"] = Json::parse("[[0,4]]");
    writeSidecar(json);
    EXPECT_FALSE(resumableRanges(resumable(250)));
    auto partial = open(resumable(250));
    EXPECT_FALSE(std::filesystem::is_symlink(dataPath()));
    auto handle = partial->openForWriting();
    partial->write(pattern(10), 0, handle);
    EXPECT_EQ(testing::readFile(outside / "victim"), victim);

    // Links swapped in after opening: the writer refuses, the sidecar save replaces the link.
    std::filesystem::remove(dataPath());
    std::filesystem::create_symlink(outside / "victim", dataPath());
    EXPECT_THROW(partial->openForWriting(), std::filesystem::filesystem_error);
    EXPECT_THROW(partial->finalHash(), std::filesystem::filesystem_error);
    EXPECT_THROW(partial->moveIntoPlace("movie.mov"), std::filesystem::filesystem_error);
    std::filesystem::remove(sidecarPath());
    std::filesystem::create_symlink(outside / "sidecar", sidecarPath());
    EXPECT_TRUE(partial->saveSidecar());
    EXPECT_FALSE(std::filesystem::is_symlink(sidecarPath()));
    EXPECT_EQ(testing::readFile(outside / "sidecar"), victim);

    // A directory under the data name is no data file either.
    std::filesystem::remove(dataPath());
    std::filesystem::create_directory(dataPath());
    EXPECT_THROW(partial->openForWriting(), std::filesystem::filesystem_error);
}

TEST_F(PartialFileTest, BookkeepingAndRemoval) {
    auto partial = open(resumable(10));
    EXPECT_FALSE(partial->isComplete());
    auto handle = partial->openForWriting();
    partial->write(pattern(6), 0, handle);
    const auto a = Uuid::random(), b = Uuid::random();
    partial->setInflight(a, 6);  // buffered bytes of ranges already written still cap at size
    partial->setInflight(b, 3);
    EXPECT_EQ(partial->progressBytes(), 10);
    partial->removeInflight(a);
    EXPECT_EQ(partial->progressBytes(), 9);
    partial->write(pattern(4), 6, handle);
    EXPECT_TRUE(partial->isComplete());
    EXPECT_TRUE(open(resumable(0, std::nullopt, "zero"))->isComplete());

    // The finished data file moves into place; the sidecar goes separately.
    testing::writeFile(folder / "clip.mov", Bytes{1});
    EXPECT_EQ(partial->moveIntoPlace("clip.mov"), folder / "clip (1).mov");
    EXPECT_EQ(testing::readFile(folder / "clip.mov"), Bytes{1});
    EXPECT_TRUE(std::filesystem::exists(sidecarPath()));
    partial->removeSidecar();
    EXPECT_FALSE(std::filesystem::exists(sidecarPath()));

    // Releasing keeps the pair; discarding removes whatever of it exists.
    auto kept = open(resumable(5, std::nullopt, "k3"));
    const auto data = kept->dataURL(), sidecar = kept->sidecarURL();
    kept.reset();
    EXPECT_TRUE(std::filesystem::exists(data));
    auto again = open(resumable(5, std::nullopt, "k3"));
    std::filesystem::remove(data);
    again->discard();
    EXPECT_FALSE(std::filesystem::exists(sidecar));
}

TEST_F(PartialFileTest, StalePairsAreSweptFromTheFolder) {
    // A pair left eight days ago by a sender that never came back, and a young one.
    PartialFile::Sidecar old{1, "gone", "other", "a.bin", 5, std::nullopt, {{0, 5}},
                             time->now() - Seconds(8 * 86'400)};
    const auto oldBase = PartialFile::baseName("other", "gone");
    testing::writeFile(folder / (oldBase + ".tidewick-partial"), pattern(5));
    {
        const Json json = old;
        auto text = writeJson(json, JsonStyle::platformDefault);
        testing::writeFile(folder / (oldBase + ".tidewick-partial.json"),
                           ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    leftBehind();
    testing::writeFile(folder / "user.txt.tidewick-partial.json", Bytes{'x'});  // not ours to judge

    auto partial = open(resumable(40, std::nullopt, "k5"));
    EXPECT_FALSE(std::filesystem::exists(folder / (oldBase + ".tidewick-partial")));
    EXPECT_FALSE(std::filesystem::exists(folder / (oldBase + ".tidewick-partial.json")));
    EXPECT_TRUE(std::filesystem::exists(sidecarPath()));
    EXPECT_TRUE(std::filesystem::exists(dataPath()));
    EXPECT_TRUE(std::filesystem::exists(folder / "user.txt.tidewick-partial.json"));
    EXPECT_EQ(PartialFile::sweepStale(folder.path(), kWeek, time->now()), 0u);
}

TEST_F(PartialFileTest, SidecarTemporariesOfAnEndedProcessAreSwept) {
    // A process killed between writing a sidecar's temporary and renaming it leaves the
    // temporary; one written by this process may be in the middle of its write.
    const auto base = PartialFile::baseName("other", "k9") + ".tidewick-partial.json";
    const auto earlier = folder / (base + ".0123456789ab.tmp");
    const auto current = folder / (base + ".ba9876543210.tmp");
    const std::vector<std::filesystem::path> notOurs = {
        folder / "notes.tidewick-partial.json.0123456789ab.tmp",  // not hidden
        folder / (base + ".0123456789.tmp"),                      // not the temporary's shape
        folder / ".holiday.tmp"};
    for (const auto& file : notOurs)
        testing::writeFile(file, Bytes{'x'});
    testing::writeFile(earlier, Bytes{'{'});
    testing::writeFile(current, Bytes{'{'});
    const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& file : notOurs)
        std::filesystem::last_write_time(file, anHourAgo);
    std::filesystem::last_write_time(earlier, anHourAgo);
    // The file clock may run a little behind this process's clock.
    std::filesystem::last_write_time(
        current, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1));

    EXPECT_EQ(PartialFile::sweepStale(folder.path(), kWeek, time->now()), 1u);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    EXPECT_TRUE(std::filesystem::exists(current));
    for (const auto& file : notOurs)
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST_F(PartialFileTest, LargeWritesSaveTheSidecarOnTheWay) {
    const auto size = PartialFile::sidecarSaveInterval + 10;
    auto partial = open(resumable(size));
    auto handle = partial->openForWriting();
    const Bytes chunk(1 << 20, 0x5A);
    std::int64_t offset = 0;
    while (offset + static_cast<std::int64_t>(chunk.size()) <= PartialFile::sidecarSaveInterval) {
        partial->write(chunk, offset, handle);
        offset += static_cast<std::int64_t>(chunk.size());
    }
    EXPECT_EQ(sidecarJson()["ranges"], Json::parse("[[0,33554432]]"));
}

}  // namespace
}  // namespace tidewick
