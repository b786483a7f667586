/*
 * Checks favourite devices and the store that keeps them in a JSON file and posts a notification
 * on changes. The fixture gives each test a fresh folder, a file path below it and a notification
 * center of its own, and counts the posts. Most checks follow one path: change the store, then
 * compare its list with the file read back and with the post count. Further tests cover files that
 * cannot be read or written, saves from many threads, the default location and hashing.
 */
#include "kit/foundations/favourites.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/foundations/peer.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scoped_environment.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    // Binary mode leaves the bytes as they are; a file that cannot be opened reads as empty text.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class FavouritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (fs::temp_directory_path() / "tidewick-favourites-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The "support" folder is not made here, so the store has to create it on its first save.
        file_ = folder_ / "support" / "favourites.json";
        observation_ = center_.observe(std::string(FavouritesStore::didChangeNotification),
                                       [this](const void* object) {
                                           ++posts_;
                                           // Keeps the sender's address, so a test can tell which
                                           // store posted.
                                           lastSender_ = object;
                                       });
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    std::vector<FavouriteDevice> fileContents() {
        // Parses the file independently of the store, so the comparison with all() tests what
        // really reached the disk.
        return jsonValue<std::vector<FavouriteDevice>>(parseJson(readFile(file_)));
    }

    fs::path folder_;
    fs::path file_;
    NotificationCenter center_;
    // Declared after center_, so it is destroyed first, while the center still exists.
    NotificationCenter::Observation observation_;
    int posts_ = 0;
    const void* lastSender_ = nullptr;
};

TEST(FavouriteDevice, IdentityAndAddressText) {
    // Blanks, brackets and the zone "%en0" are all stripped from a typed host.
    FavouriteDevice v6(" [fe80::1%en0] ", 53317, "Studio");
    EXPECT_EQ(v6.host, "fe80::1");
    EXPECT_EQ(v6.id(), "fe80::1:53317");
    // Port 53317 is left out of the text, other ports are appended, and an IPv6 host gets brackets
    // so that its colons are not taken for the port's.
    EXPECT_EQ(v6.addressText(), "[fe80::1]");
    EXPECT_EQ(FavouriteDevice("fe80::1", 8080, "S").addressText(), "[fe80::1]:8080");
    EXPECT_EQ(FavouriteDevice("::ffff:10.0.0.2", 8080, "S").addressText(), "10.0.0.2:8080");
    EXPECT_EQ(FavouriteDevice("studio.local", 53317, "S").addressText(), "studio.local");
    EXPECT_EQ(FavouriteDevice("h", 1, "S").fingerprint, std::nullopt);

    // Decoding keeps the host as the file has it; the id still normalises.
    auto decoded =
        decodeJson<FavouriteDevice>(R"({"host":"[::FFFF:10.0.0.2]","port":9,"alias":"A"})");
    EXPECT_EQ(decoded.host, "[::FFFF:10.0.0.2]");
    // The id drops the brackets and turns the mapped IPv6 form into plain IPv4, so both spellings
    // name one device.
    EXPECT_EQ(decoded.id(), "10.0.0.2:9");
    // An absent fingerprint has no key in the file, as the Python check further down shows; here
    // it is present.
    EXPECT_EQ(writeJson(Json(FavouriteDevice("h", 1, "A", "ff")), JsonStyle::sorted),
              R"({"alias":"A","fingerprint":"ff","host":"h","port":1})");
}

TEST_F(FavouritesTest, AddReplaceRemoveAndNotify) {
    FavouritesStore store(file_, center_);
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(fs::exists(file_));  // loading writes nothing and posts nothing
    EXPECT_EQ(posts_, 0);

    store.add(FavouriteDevice("192.168.1.20", 53317, "Studio"));
    store.add(FavouriteDevice("studio.local", 8080, "Laptop"));
    store.add(FavouriteDevice("::ffff:192.168.1.20", 53317, "Renamed", "fp"));  // same id
    ASSERT_EQ(store.all().size(), 2u);
    // The third add has the id of the first, so it replaces that entry in place: two devices
    // remain, in the old order, with the old host spelling normalised.
    EXPECT_EQ(store.all()[0], FavouriteDevice("192.168.1.20", 53317, "Renamed", "fp"));
    EXPECT_EQ(store.all()[1].alias, "Laptop");
    // A replacement posts just as an addition does, which makes three.
    EXPECT_EQ(posts_, 3);
    EXPECT_EQ(lastSender_, &store);
    EXPECT_EQ(fileContents(), store.all());
    EXPECT_TRUE(store.contains("[::ffff:192.168.1.20]", 53317));
    EXPECT_FALSE(store.contains("192.168.1.20", 8080));

    // Removing an id nobody has still rewrites the file and posts.
    fs::remove(file_);
    // The file was deleted just before, so finding it again proves that it was written.
    store.remove("10.9.9.9:1");
    EXPECT_EQ(posts_, 4);
    EXPECT_EQ(fileContents(), store.all());
    store.remove("studio.local:8080");
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(fileContents(), store.all());

    // A new store reads what the old one wrote.
    FavouritesStore reloaded(file_, center_);
    EXPECT_EQ(reloaded.all(), store.all());
}

// A file that cannot be written is reported to whoever added; the list keeps the device.
TEST_F(FavouritesTest, AddReportsAFileThatCannotBeWritten) {
    FavouritesStore store(file_, center_);
    // This successful add also creates the folder in which the blocking file is placed next.
    EXPECT_EQ(store.add(FavouriteDevice("10.0.0.5", 53317, "Studio")), std::nullopt);
    // The favourites file's folder is a plain file: nothing can be written below it.
    const auto blocked = file_.parent_path() / "blocked";
    std::ofstream(blocked) << "x";
    FavouritesStore stuck(blocked / "favourites.json", center_);
    const auto failure = stuck.add(FavouriteDevice("10.0.0.6", 53317, "Desk"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_EQ(stuck.all().size(), 1u);
}

TEST_F(FavouritesTest, RefreshFromPeer) {
    FavouritesStore store(file_, center_);
    store.add(FavouriteDevice("10.0.0.5", 53317, "Studio"));
    // Later counts are relative to this, as the add above has already posted.
    const int before = posts_;

    LSDeviceInfo info;
    info.alias = "Studio";
    info.fingerprint = "abc";
    info.port = 53317;
    // The address is the mapped form of the stored host, so refresh has to match by normalised id.
    auto peer = Peer::fromInfo(info, "::ffff:10.0.0.5", 53317, Timestamp{});
    store.refresh(peer);  // alias unchanged, fingerprint new
    EXPECT_EQ(store.all()[0].fingerprint, "abc");
    EXPECT_EQ(posts_, before + 1);
    store.refresh(peer);  // nothing changes: no save, no post
    EXPECT_EQ(posts_, before + 1);

    peer.alias = "Studio Mini";
    store.refresh(peer);
    EXPECT_EQ(store.all()[0].alias, "Studio Mini");
    EXPECT_EQ(fileContents(), store.all());
    peer.port = 1234;
    store.refresh(peer);  // another device: untouched
    // Two posts since the start, for the fingerprint and for the alias; the changed port gives
    // another id and adds none.
    EXPECT_EQ(posts_, before + 2);
}

// The file is replaced whole through a new file in the same folder, never rewritten in place,
// and the folder is left without temporary files.
TEST_F(FavouritesTest, WritesAtomicallyAndPythonReadsIt) {
    FavouritesStore store(file_, center_);
    store.add(FavouriteDevice("10.0.0.5", 53317, "Studio \"A\" / B", "f1"));
    const auto link = folder_ / "old-copy";
    // The link holds on to the old file's content. A write in place would show through it, while a
    // replacement leaves it as it was.
    fs::create_hard_link(file_, link);
    const auto oldText = readFile(file_);
    store.add(FavouriteDevice("fe80::2", 9000, "Second"));
    EXPECT_EQ(readFile(link), oldText) << "the old file was written in place";
    EXPECT_NE(readFile(file_), oldText);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"favourites.json"});
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // Read and write for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The quotes are escaped twice, once for C++ and once for the shell. A missing fingerprint is
    // printed as "-".
    auto result = testing::runCommand(
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "print(';'.join(f\\\"{e['host']}|{e['port']}|{e['alias']}|{e.get('fingerprint','-')}\\\" "
        "for e in d))\" '" +
        file_.string() + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "10.0.0.5|53317|Studio \"A\" / B|f1;fe80::2|9000|Second|-\n");
}

TEST_F(FavouritesTest, UnreadableFilesAndBadRecords) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << "not json";
    EXPECT_TRUE(FavouritesStore(file_, center_).all().empty());
    // Valid JSON, but an object where a list is expected, so it loads as empty too.
    std::ofstream(file_) << R"({"host":"h","port":1,"alias":"A"})";
    EXPECT_TRUE(FavouritesStore(file_, center_).all().empty());

    // One record that does not decode costs that record only.
    std::ofstream(file_)
        << R"([{"host":"a","port":1,"alias":"A"},{"host":"b","port":"x","alias":"B"},
                             {"host":"c","port":3,"alias":"C","fingerprint":null,"extra":1}])";
    FavouritesStore store(file_, center_);
    // The record with text for a port is dropped. A null fingerprint and an unknown key do not
    // cost the third one its place.
    ASSERT_EQ(store.all().size(), 2u);
    EXPECT_EQ(store.all()[0].host, "a");
    EXPECT_EQ(store.all()[1].host, "c");
    // None of the loads above may post, even those that met a bad file.
    EXPECT_EQ(posts_, 0);
}

TEST_F(FavouritesTest, InMemoryStoreStillPosts) {
    // Without a path there is no file to write, but observers still have to hear of changes.
    FavouritesStore store(std::nullopt, center_);
    store.add(FavouriteDevice("h", 1, "A"));
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(store.all().size(), 1u);
}

TEST_F(FavouritesTest, UnwritableFolderKeepsTheListInMemory) {
    std::ofstream(folder_ / "blocker") << "a file where a folder should be";
    FavouritesStore store(folder_ / "blocker" / "favourites.json", center_);
    store.add(FavouriteDevice("h", 1, "A"));
    // The failed save must not undo the addition or hold back the post.
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(posts_, 1);
}

// Saves from many threads at once: the file ends with the newest list.
TEST_F(FavouritesTest, ConcurrentSavesLeaveTheNewestList) {
    FavouritesStore store(file_, center_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 20; ++i)
                store.add(
                    FavouriteDevice("10.0." + std::to_string(t) + "." + std::to_string(i), 1, "A"));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads times 20 addresses, no two alike, so nothing is replaced and 160 must remain.
    EXPECT_EQ(store.all().size(), 160u);
    // An older list saved after a newer one would leave the file short of entries here.
    EXPECT_EQ(fileContents(), store.all());
}

TEST(FavouritesStoreLocation, SupportDirectoryNeverTemporary) {
    testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/home/someone/.data");
    EXPECT_EQ(FavouritesStore::defaultFileURL(),
              fs::path("/home/someone/.data/Tidewick/favourites.json"));
    environment.set("XDG_DATA_HOME", nullptr);
    const auto fallback = FavouritesStore::defaultFileURL();
    // Just the last two parts are compared, since the folders above them depend on the machine.
    EXPECT_EQ(fallback.filename(), "favourites.json");
    EXPECT_EQ(fallback.parent_path().filename(), "Tidewick");
    EXPECT_FALSE(fallback.string().starts_with(fs::temp_directory_path().string()));
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

TEST(FavouriteDeviceHash, EqualValuesHashAlikeAndEveryFieldCounts) {
    FavouriteDevice device("10.0.0.2", 53317, "Desk", std::string("ab12"));
    std::hash<FavouriteDevice> hash;
    EXPECT_EQ(hash(device), hash(FavouriteDevice("10.0.0.2", 53317, "Desk", std::string("ab12"))));
    // Four copies, each changed in a single field, so a hash that ignored that field would give an
    // equal value below.
    std::vector<FavouriteDevice> others(4, device);
    others[0].host = "10.0.0.3";
    others[1].port = 53318;
    others[2].alias = "Desk 2";
    others[3].fingerprint.reset();
    for (const auto& other : others)
        EXPECT_NE(hash(other), hash(device)) << other.id() << " " << other.alias;
    // The repeated device is stored once and the one with another host beside it, which makes two.
    std::unordered_set<FavouriteDevice> set{device, device, others[0]};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tidewick
