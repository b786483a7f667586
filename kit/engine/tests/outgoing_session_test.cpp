// Sending through the engine with a fake receiver: what is announced, how many files travel
// at once, the checksum retry, pauses and resumes, cancel, retry, dismiss and texts.
#include "kit/engine/outgoing_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/tests/upload_test_support.h"

namespace tidewick {
namespace {

using testing::acceptAll;
using testing::Gates;
using testing::receivingPeer;
using testing::SendRig;
using F = TidewickFeature;
using FileKind = TransferFileState::Kind;
using StateKind = TransferState::Kind;

// Holds one scratch folder for a test's files. Names given to its methods are relative to that
// folder and may contain slashes, so a test can build a small tree such as top/sub and then send
// its root as a folder.
struct Files {
    testing::ScratchFolder folder{"send"};
    // The parent folders are made first, so "d/f3" works before "d" exists. The default content is
    // four bytes long, which is why the upload stubs below report progress(4) and ten such files
    // add up to 40 bytes.
    std::filesystem::path add(const std::string& name, const std::string& content = "data") {
        auto path = folder.path() / name;
        std::filesystem::create_directories(path.parent_path());
        testing::writeFile(path, content);
        return path;
    }
    // Creates the file empty and then extends it, so a 10 MiB file needs no content to be written;
    // the extended part reads as zeros. The size must not be negative, as the cast to an unsigned
    // type would turn it into a huge length.
    std::filesystem::path sparse(const std::string& name, std::int64_t size) {
        auto path = add(name, "");
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }
};

// File ID by file name, from the first prepare-upload.
std::map<std::string, std::string> idsByName(testing::FakeUploadClient& client) {
    // Call this after a prepare-upload has been seen: with no request recorded, at(0) throws. The
    // names must be unique within the send, because the map keeps one ID per name and a later
    // duplicate would replace the earlier one.
    std::map<std::string, std::string> ids;
    const auto requests = client.requests();
    for (const auto& [id, file] : requests.at(0).files)
        ids[file.fileName] = id;
    return ids;
}

// A resuming receiver's answer holding the first `size` bytes of every file.
PrepareUploadResult holdingAll(const LSPrepareUploadRequest& request, std::int64_t size) {
    // Held ranges are start and end pairs with the end excluded, so {0, size} covers a file of
    // exactly `size` bytes. The same size is claimed for the whole request, which suits a send
    // whose files share one length.
    TidewickSessionAnswer::ReceivedPairs held;
    for (const auto& [fileID, file] : request.files)
        held[fileID] = {{0, size}};
    return acceptAll(request, {F::resume, F::verify}, held);
}

// Keeps the order of snapshot.files, so a test can compare the result position by position with
// the order in which it gave the files.
std::vector<FileKind> fileKinds(const TransferSnapshot& snapshot) {
    std::vector<FileKind> kinds;
    for (const auto& file : snapshot.files)
        kinds.push_back(file.state.kind);
    return kinds;
}

TEST(OutgoingSession, AnswerParsingKeepsKnownFeaturesAndWellFormedHeldRanges) {
    // All three files are accepted with a token, but the session answer below mentions held bytes
    // for "a" and "b" only, and for an "x" that was not accepted.
    LSPrepareUploadResponse response;
    response.files = {{"a", "ta"}, {"b", "tb"}, {"c", "tc"}};
    // The unknown "teleport" is dropped without spoiling its neighbours. For "a", {5, 5} is empty,
    // {-1, 3} starts below zero and {1, 2, 3} is no pair, so nothing is left and "a" gets no
    // entry. For "b", {0, 10} and {5, 20} overlap and merge into {0, 20}. "x" is not among the
    // accepted files, so its range is ignored.
    response.tidewick = TidewickSessionAnswer{
        1,
        {"resume", "teleport", "verify"},
        TidewickSessionAnswer::ReceivedPairs{
            {"a", {{5, 5}, {-1, 3}, {1, 2, 3}}}, {"b", {{0, 10}, {5, 20}}}, {"x", {{0, 4}}}}};
    EXPECT_EQ(acceptedFeatures(response), (std::set<F>{F::resume, F::verify}));
    auto held = heldRanges(response);
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held.at("b").ranges(), (std::vector<ByteRange>{{0, 20}}));
    // An answer without the extension block, as a plain receiver gives it, yields an empty feature
    // set and not an error.
    response.tidewick.reset();
    EXPECT_TRUE(acceptedFeatures(response).empty());
}

TEST(OutgoingSession, TenFilesTravelFourAtATimeRefilledInPlanOrder) {
    SendRig rig;
    Files files;
    // Single digits keep the order by name the same as the order by number, so f0 to f3 are the
    // first four of the plan and f4 is the next.
    for (int i = 0; i < 10; ++i)
        files.add("d/f" + std::to_string(i));
    auto gates = std::make_shared<Gates>();
    rig.client->onPrepare([](const auto& request) { return acceptAll(request); });
    // Each upload parks at the gate named after its file ID, so the test decides which transfer
    // ends and when. The gates are shared by pointer because the stub and the test both use them.
    rig.client->onUpload = [gates](std::string id,
                                   LocalSendClient::Progress progress) -> asio::awaitable<void> {
        co_await gates->wait(id);
        progress(4);
    };
    auto id = rig.run(rig.engine->send({files.folder.path() / "d"}, receivingPeer(), "1234"));
    // One prepare and four uploads make five calls. With the gates shut, no slot can come free, so
    // the count stays there until the test opens one.
    ASSERT_TRUE(testing::eventually([&] { return rig.client->calls().size() == 5; }));
    auto ids = idsByName(*rig.client);
    auto name = [&](int i) { return "d/f" + std::to_string(i); };
    std::set<std::string> expected;
    for (int i = 0; i < 4; ++i)
        expected.insert("upload " + ids[name(i)]);
    auto calls = rig.client->calls();
    EXPECT_EQ(calls[0], "prepare");
    // The first four uploads are compared as a set, since the order in which they reach the client
    // within the starting batch is not part of what is tested.
    EXPECT_EQ(std::set<std::string>(calls.begin() + 1, calls.end()), expected);
    // Ending f2, which is neither the first nor the last of the running four, frees one slot. The
    // sixth call must then be f4, the next in the plan, whichever slot was freed.
    gates->open(ids[name(2)]);
    ASSERT_TRUE(testing::eventually([&] { return rig.client->calls().size() == 6; }));
    EXPECT_EQ(rig.client->calls().back(), "upload " + ids[name(4)]);
    // This opens gates of files that have not started yet too. They must find their gate open when
    // they arrive, or the send would hang with four of them waiting.
    for (int i = 0; i < 10; ++i)
        gates->open(ids[name(i)]);
    ASSERT_TRUE(rig.reaches(id, StateKind::finished));
    // The peak shows that refilling did not go over four at a later moment, which the call counts
    // above could not tell.
    EXPECT_EQ(rig.client->maxInFlight(), 4);
    // One entry means one prepare was made, and it carried the PIN given to send.
    EXPECT_EQ(rig.client->pins(), (std::vector<std::optional<std::string>>{"1234"}));
    auto snapshot = *rig.snapshot(id);
    // Ten files of four bytes each, as the stub reported them: 10 * 4 = 40.
    EXPECT_EQ(snapshot.transferredBytes(), 40);
    EXPECT_FALSE(snapshot.isVerified());  // a plain receiver verifies nothing
}

// A send that announces more than a receiver reads goes as several sessions, one after
// another, each body within the limit, the files in plan order and each in one session.
TEST(OutgoingSession, ManyFilesGoInSessionsThatEachFitTheBodyLimit) {
    constexpr std::int64_t body = 3'000;
    TransferEngine::Configuration config;
    // The limit becomes 3,000 + 65,536 = 68,536 bytes. The engine holds 65,536 of it back, which
    // leaves exactly `body` for the JSON that the loop below measures.
    config.prepareUploadLimit = body + 65'536;  // what the signature may add is kept free
    SendRig rig(config);
    Files files;
    // Starting at 100 keeps three digits in the names f100 to f139, so sorting them as text gives
    // the same order as counting.
    for (int i = 0; i < 40; ++i)
        files.add("d/f" + std::to_string(100 + i));
    rig.client->onPrepare([](const auto& request) { return acceptAll(request); });
    rig.client->onUpload = [](std::string,
                              LocalSendClient::Progress progress) -> asio::awaitable<void> {
        progress(4);
        // The co_return is what makes this lambda a coroutine. Without it, the lambda would be a
        // plain function that ends without returning the awaitable it promises.
        co_return;
    };
    auto id = rig.run(rig.engine->send({files.folder.path() / "d"}, receivingPeer()));
    ASSERT_TRUE(rig.reaches(id, StateKind::finished));
    const auto requests = rig.client->requests();
    ASSERT_GT(requests.size(), 2U);
    std::vector<std::string> names;
    for (const auto& request : requests) {
        EXPECT_LE(writeJson(Json(request), JsonStyle::sorted).size(), body);
        // The files of a request are keyed by ID, so reading them gives ID order and not plan
        // order. Names are therefore sorted within a group, while the groups are joined as they
        // were asked: a file that went in too early or too late a session still shows up as a
        // difference.
        std::vector<std::string> group;
        for (const auto& [fileID, file] : request.files)
            group.push_back(file.fileName);
        std::sort(group.begin(), group.end());
        names.insert(names.end(), group.begin(), group.end());
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i)
        expected.push_back("d/f" + std::to_string(100 + i));
    // Comparing the whole list checks several things at once: a file left out, sent in two
    // sessions or placed in the wrong session would make the lists differ.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(fileKinds(*rig.snapshot(id)), std::vector<FileKind>(40, FileKind::done));

    // The groups are as full as the limit allows.
    std::vector<OutgoingFile> planned;
    // Here the grouping function is called directly with made-up entries, so that the bodies can
    // be rebuilt and measured both with and without the next file.
    for (int i = 0; i < 100; ++i) {
        OutgoingFile file;
        file.dto = LSFile{"id" + std::to_string(i), std::string(40, 'n') + std::to_string(i), 1};
        planned.push_back(file);
    }
    LSPrepareUploadRequest request;
    request.info = rig.client->requests().at(0).info;
    const auto groups = prepareUploadGroups(request.info, planned, body);
    ASSERT_GT(groups.size(), 1U);
    // The index runs on across the groups and is not reset, so each group has to begin where the
    // one before it ended.
    std::size_t next = 0;
    for (const auto& group : groups) {
        request.files.clear();
        // Takes planned files for as long as the group contains them. If the group skipped a file,
        // the loop would stop there, request.files would be smaller than the group and the check
        // below would fail.
        for (; next < planned.size() && containsID(group, planned[next].dto.id); ++next)
            request.files[planned[next].dto.id] = planned[next].dto;
        EXPECT_EQ(request.files.size(), group.size()) << "a group is a run in plan order";
        EXPECT_LE(writeJson(Json(request), JsonStyle::sorted).size(), body);
        // A group counts as full when one more file would push its body over the limit. The last
        // group has no following file to try, so it may be of any size up to the limit.
        if (next < planned.size()) {
            request.files[planned[next].dto.id] = planned[next].dto;
            EXPECT_GT(writeJson(Json(request), JsonStyle::sorted).size(), body);
        }
    }
    // Reaching the end of the plan shows that no file was left without a group.
    EXPECT_EQ(next, planned.size());
}

// At the default limit a send of 20,000 photos goes as one session, as another make's sender
// offers it: a receiver's person accepts it once. Each entry as our sender writes it, with its
// digest, dates and resume key.
TEST(OutgoingSession, TwentyThousandFilesGoInOneSessionAtTheDefaultLimit) {
    // The configuration is left untouched on purpose: the test pins the default limit, so lowering
    // that limit, or making an entry longer, can make this test fail.
    const TransferEngine::Configuration config;
    std::vector<OutgoingFile> planned(20'000);
    for (std::size_t i = 0; i < planned.size(); ++i) {
        auto& dto = planned[i].dto;
        dto.id = Uuid::random().toString();
        // Adding 100,000 keeps six digits for the whole run, up to 119,999, so the entries have
        // equal length and the total does not depend on how short the early numbers are.
        dto.fileName = "Pictures/2026/IMG_20260601_" + std::to_string(100'000 + i) + ".HEIC";
        dto.size = 2'456'789;
        dto.fileType = "image/heic";
        dto.sha256 = std::string(64, 'a');
        dto.metadata = LSFileMetadata{"2026-06-01T12:34:56.789Z", "2026-06-01T12:34:56.789Z"};
        dto.tidewick = TidewickFileInfo{};
        dto.tidewick->key = Uuid::random().toString();
    }
    LSDeviceInfo info;
    info.alias = "Desk";
    info.fingerprint = std::string(64, 'f');
    // The grouping function expects the room for the body alone, so the 65,536 bytes held back are
    // subtracted here by hand, matching the configuration arithmetic in the test above.
    const auto groups = prepareUploadGroups(info, planned, config.prepareUploadLimit - 65'536);
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups.front().size(), planned.size());
}

// The request reads the announced entries where the record keeps them, in ID order, and they
// stay as they were for as long as the request is held, past the transfer's dismissal; written
// out, they are the bytes of the sorted tree of the entries.
TEST(OutgoingSession, TheRequestReadsTheRecordsEntriesForAsLongAsItIsHeld) {
    SendRig rig;
    Files files;
    files.add("top/b.txt", "bb");
    files.add("top/a.txt");
    // The name holds bytes outside ASCII, so the comparison of the encoded bytes at the end also
    // covers text that the two writers could escape in different ways.
    files.add("top/sub/\xc3\xa9t\xc3\xa9.bin", "ccc");
    // An empty folder has no file to imply it, so it is announced as an entry of its own: three
    // files and this folder give the four entries expected below.
    std::filesystem::create_directories(files.folder.path() / "top/empty");
    rig.client->onPrepare([](const auto& request) {
        return acceptAll(request, {F::resume, F::tree, F::verify});
    });
    auto id = rig.run(rig.engine->send({files.folder.path() / "top"},
                                       receivingPeer({F::resume, F::tree, F::verify})));
    ASSERT_TRUE(rig.reaches(id, StateKind::finished));
    // The transfer is dismissed before the offer is looked at. The offer holds pointers to
    // entries, so the checks that follow would read freed memory if the offer did not keep those
    // entries alive.
    rig.run(rig.engine->dismiss(id));
    ASSERT_FALSE(rig.snapshot(id));

    const auto offers = rig.client->offers();
    const auto requests = rig.client->requests();  // copied as each was asked
    ASSERT_EQ(offers.size(), 1U);
    const auto& offer = offers[0];
    ASSERT_EQ(offer.files.size(), 4U);
    EXPECT_TRUE(
        std::ranges::is_sorted(offer.files, {}, [](const LSFile* file) { return file->id; }));
    // The copy was taken when the receiver was asked and the offer is read now, after the end and
    // the dismissal. A change made to an entry in between would make the two differ.
    EXPECT_EQ(offer.request(), requests[0]);
    // A digest is present exactly for entries that are files; the folder entry has no content to
    // hash and must carry none.
    for (const auto* file : offer.files)
        EXPECT_EQ(file->sha256.has_value(), file->kind() == TidewickItemKind::file)
            << file->fileName;
    // The two sides take different routes: one encodes straight from the pointers, the other
    // builds a JSON tree and writes it sorted. They must agree byte for byte.
    EXPECT_EQ(encodedSorted(offer), toBytes(writeJson(Json(requests[0]), JsonStyle::sorted)));
}

TEST(OutgoingSession, ExtensionBlocksGoOnlyToPeersThatSpeakTheExtension) {
    struct Case {
        std::vector<F> peerFeatures;
        bool blocks;
        std::size_t announced;  // the empty folder travels only as a tree
    };
    // Pairing alone does not bring the extension blocks, although it is a feature of the peer.
    // With resume and tree the blocks appear, and the empty folder is announced as the second
    // entry beside a.txt.
    const std::vector<Case> cases{
        {{}, false, 1}, {{F::pairing}, false, 1}, {{F::resume, F::tree}, true, 2}};
    for (const auto& c : cases) {
        SendRig rig;
        Files files;
        files.add("top/a.txt");
        std::filesystem::create_directories(files.folder.path() / "top/empty");
        // The answer is the same in the three cases, so a difference in what is sent can come only
        // from the features the peer had before it was asked.
        rig.client->onPrepare([](const auto& request) {
            return acceptAll(request, {F::tree, F::verify});
        });
        auto id =
            rig.run(rig.engine->send({files.folder.path() / "top"}, receivingPeer(c.peerFeatures)));
        ASSERT_TRUE(rig.reaches(id, StateKind::finished));
        auto request = rig.client->requests().at(0);
        ASSERT_EQ(request.files.size(), c.announced);
        for (const auto& [fileID, file] : request.files)
            EXPECT_EQ(file.tidewick.has_value(), c.blocks) << file.fileName;
        auto snapshot = *rig.snapshot(id);
        ASSERT_EQ(snapshot.files.size(), 1U);  // the folder marker is not one of the files
        EXPECT_EQ(snapshot.files[0].name, "top/a.txt");
        // The folder marker has no bytes, so it travels as the empty range 0-0. For the two peers
        // without tree it was not announced, and no such call may appear.
        const bool markerSent = std::ranges::any_of(rig.client->calls(), [](const auto& call) {
            return call.starts_with("range") && call.ends_with(" 0-0");
        });
        EXPECT_EQ(markerSent, c.blocks);
    }
}

TEST(OutgoingSession, AChecksumMismatchIsRetriedOnceFromZeroThenReported) {
    // With one mismatch the second attempt succeeds; with two, the second fails as well and a
    // third must not follow. The attempt count is therefore 2 in both rounds.
    for (int mismatches : {1, 2}) {
        SendRig rig;
        Files files;
        // The counter is atomic and shared so that the test can read it while the upload coroutine
        // changes it.
        auto attempts = std::make_shared<std::atomic<int>>(0);
        auto gates = std::make_shared<Gates>();
        rig.client->onPrepare([](const auto& request) { return acceptAll(request, {F::verify}); });
        rig.client->onUpload = [attempts, mismatches, gates](
                                   std::string,
                                   LocalSendClient::Progress progress) -> asio::awaitable<void> {
            // The old value is compared. With mismatches = 1, the first attempt sees 0 < 1 and
            // fails, and the second sees 1 < 1 and goes on to the gate. With mismatches = 2, the
            // second sees 1 < 2 and fails too.
            if ((*attempts)++ < mismatches) {
                // Reports three of the four bytes before failing, so that a count carried over
                // into the second attempt would be visible as 3 instead of 0.
                progress(3);
                throw TransportError::http(422);
            }
            // The second attempt is held here without reporting progress, which gives the test a
            // steady moment to read the count of zero before the file completes.
            co_await gates->wait("second");
        };
        auto id = rig.run(rig.engine->send({files.add("a.txt")}, receivingPeer()));
        if (mismatches == 1) {
            // The second attempt starts from zero, not from what the first one reported.
            ASSERT_TRUE(testing::eventually(
                [&] { return *attempts == 2 && rig.snapshot(id)->files[0].transferred == 0; }));
            gates->open("second");
        }
        // Waits for an end of whatever kind, because the two rounds finish in different states. A
        // wrong end state then fails at the comparison below and not as a timeout.
        ASSERT_TRUE(testing::eventually([&] {
            auto s = rig.snapshot(id);
            return s && !s->state.isActive();
        }));
        auto snapshot = *rig.snapshot(id);
        EXPECT_EQ(*attempts, 2);
        if (mismatches == 1) {
            EXPECT_EQ(snapshot.state, TransferState::finished());
            EXPECT_TRUE(snapshot.files[0].verified);
        } else {
            EXPECT_EQ(snapshot.state, TransferState::finishedWithErrors());
            EXPECT_EQ(snapshot.files[0].state, TransferFileState::failed("Checksum mismatch"));
        }
    }
}

TEST(OutgoingSession, TheFirstAnswerSettlesNothingToSendDeclinedAndBusy) {
    struct Case {
        std::function<PrepareUploadResult(const LSPrepareUploadRequest&)> answer;
        TransferState state;
        FileKind files;
    };
    // The first case has the receiver say that it needs nothing; the others are refusals, told
    // apart by HTTP status. 403 is a state of its own, declined, while 409 and 401 become failures
    // with a text for the user. No file was sent, so the files end as skipped and not as failed.
    const std::vector<Case> cases{
        {[](const auto&) -> PrepareUploadResult { return PrepareUploadFinished{}; },
         TransferState::finished(), FileKind::skipped},
        {[](const auto&) -> PrepareUploadResult { throw TransportError::http(403); },
         TransferState::declined(), FileKind::skipped},
        {[](const auto&) -> PrepareUploadResult { throw TransportError::http(409); },
         TransferState::failed("The device is busy with another transfer"), FileKind::skipped},
        {[](const auto&) -> PrepareUploadResult { throw TransportError::http(401); },
         TransferState::failed("PIN required or wrong PIN"), FileKind::skipped},
    };
    for (const auto& c : cases) {
        SendRig rig;
        Files files;
        rig.client->onPrepare(c.answer);
        auto id = rig.run(rig.engine->send({files.add("a"), files.add("b")}, receivingPeer()));
        ASSERT_TRUE(rig.reaches(id, c.state.kind));
        auto snapshot = *rig.snapshot(id);
        // The wait above looks at the kind alone. Comparing the whole state also checks the
        // reason, which is what separates the 409 case from the 401 case.
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(fileKinds(snapshot), (std::vector<FileKind>{c.files, c.files}));
        EXPECT_TRUE(snapshot.finishedAt.has_value());
    }
}

// A 10 MiB file to a resuming receiver whose connection breaks after the first half.
struct PausedSend {
    // Starts the send on construction, so a test gets an object whose pause is already on its way
    // and waits for it with paused(). The configuration is a parameter because one test needs a
    // short pause lifetime.
    explicit PausedSend(TransferEngine::Configuration config = {}) : rig(config) {
        file = files.sparse("big.bin", 10 * MiB);
        rig.client->onPrepare([](const auto& request) {
            return acceptAll(request, {F::resume, F::verify});
        });
        rig.client->onRange =
            [](std::string, ByteRange range,
               LocalSendClient::Progress progress) -> asio::awaitable<RangeUploadResult> {
            // Half of the range is reported as sent before the connection drops, so the tests can
            // check what becomes of bytes that were counted but not confirmed.
            progress(range.length() / 2);
            throw TransportError::unreachable();
        };
        id = rig.run(rig.engine->send({file}, receivingPeer({F::resume})));
    }
    // Waits for the pause and for the poll's timer together. The pause alone is not enough: if the
    // fake clock were advanced before the poll sleeps, that step would pass without waking it.
    bool paused() {
        return testing::eventually([&] {
            auto s = rig.snapshot(id);
            return s && s->pause && rig.time->sleeperCount() == 1;
        });
    }

    static constexpr std::int64_t MiB = 1'048'576;
    SendRig rig;
    Files files;
    std::filesystem::path file;
    Uuid id;
};

TEST(OutgoingSession, ABrokenConnectionPausesAndTheSessionResumesFromWhatTheReceiverHolds) {
    PausedSend send;
    // The fake clock stands still until a test advances it, so the time read here is exactly the
    // start that the pause must report.
    const auto since = send.rig.time->now();
    ASSERT_TRUE(send.paused());
    auto snapshot = *send.rig.snapshot(send.id);
    EXPECT_EQ(snapshot.state, TransferState::transferring());
    EXPECT_EQ(snapshot.pause, TransferPause::waitingForDevice(since));
    EXPECT_EQ(snapshot.files[0].state, TransferFileState::queued());
    EXPECT_EQ(snapshot.files[0].transferred, 0);  // a failed piece gives its bytes back

    // Still away: the probe fails and the pause goes on.
    auto mark = send.rig.time->sleepsBegun();
    // The mark was taken before the clock moves, so a sleep counted after it is the next poll's
    // and not the one this step wakes.
    send.rig.time->advance(Seconds(5));
    ASSERT_TRUE(testing::eventually([&] {
        return send.rig.client->calls().back() == "info 127.0.0.1" &&
               send.rig.time->sleepingSince(mark);
    })) << "the next poll's timer";
    // Back, but busy once: still paused, and the pause keeps its start. The busy answer is
    // held until the receiver watch beside the ask sleeps: its timer is not the poll's.
    send.rig.client->onInfo = [] {};
    // This one-shot keeps the next prepare unanswered until it is completed below, which lets the
    // test see the state in which the ask is still open.
    auto busy = OneShot<>::make();
    send.rig.client->holdNextPrepare(busy);
    // The answers set here and just below are used in turn: the next ask gets the 409, and the one
    // after it gets the answer with the first half held.
    send.rig.client->onPrepare(
        [](const auto&) -> PrepareUploadResult { throw TransportError::http(409); });
    const auto half = 5 * PausedSend::MiB;
    send.rig.client->onPrepare([half](const auto& request) {
        TidewickSessionAnswer::ReceivedPairs held;
        for (const auto& [fileID, file] : request.files)
            held[fileID] = {{0, half}};
        return acceptAll(request, {F::resume, F::verify}, held);
    });
    // Replaces the stub that broke the connection. It takes a whole range and reports its end as
    // the point up to which the bytes are stored.
    send.rig.client->onRange =
        [](std::string, ByteRange range,
           LocalSendClient::Progress progress) -> asio::awaitable<RangeUploadResult> {
        progress(range.length());
        co_return RangeUploadStored{range.end};
    };
    mark = send.rig.time->sleepsBegun();
    send.rig.time->advance(Seconds(5));
    // Both conditions are needed: the last call shows that the probe succeeded and the ask went
    // out, and the new sleep shows that the watch beside it has set its timer.
    ASSERT_TRUE(testing::eventually([&] {
        return send.rig.client->calls().back() == "prepare" && send.rig.time->sleepingSince(mark);
    })) << "the receiver watch's timer beside the held ask";
    // A fresh mark is taken before the answer is let go. With the old one, the watch's sleep would
    // already satisfy the wait below, and the clock could be advanced before the poll sleeps
    // again.
    mark = send.rig.time->sleepsBegun();
    busy->complete({});
    ASSERT_TRUE(testing::eventually([&] { return send.rig.time->sleepingSince(mark); }))
        << "the poll's timer after the busy answer";
    // The pause must keep its first start although ten seconds have passed and an ask was made, or
    // a busy receiver could extend the pause lifetime with each answer.
    EXPECT_EQ(send.rig.snapshot(send.id)->pause, TransferPause::waitingForDevice(since));
    send.rig.time->advance(Seconds(5));
    ASSERT_TRUE(send.rig.reaches(send.id, StateKind::finished));

    snapshot = *send.rig.snapshot(send.id);
    EXPECT_FALSE(snapshot.pause.has_value());
    EXPECT_TRUE(snapshot.files[0].verified);
    // The 5 MiB that the receiver already held count together with the 5 MiB sent now, so the file
    // shows its full 10 MiB.
    EXPECT_EQ(snapshot.files[0].transferred, 10 * PausedSend::MiB);
    auto calls = send.rig.client->calls();
    const auto fileID = snapshot.files[0].id;
    // With half = 5,242,880, the one range sent after the resume is 5242880-10485760. The first
    // half is not sent again.
    EXPECT_EQ(calls[calls.size() - 2],
              "range " + fileID + " " + std::to_string(half) + "-" + std::to_string(2 * half));
    // The announcement carried the hash, so the finish does not.
    EXPECT_EQ(calls.back(), "finish " + fileID + " -");
    ASSERT_TRUE(send.rig.client->requests().at(0).files.at(fileID).sha256.has_value());
}

TEST(OutgoingSession, CancelOrStopDuringAPauseEndsItCancelledAndQuiet) {
    // Stopping the engine must end a paused send in the same way as cancelling it: same state, no
    // timer left and the receiver told.
    for (bool viaStop : {false, true}) {
        PausedSend send;
        ASSERT_TRUE(send.paused());
        if (viaStop)
            send.rig.run(send.rig.engine->stop());
        else
            send.rig.run(send.rig.engine->cancel(send.id));
        ASSERT_TRUE(send.rig.reaches(send.id, StateKind::cancelled));
        // No sleeper left behind: nothing polls or spins after the end.
        ASSERT_TRUE(testing::eventually([&] { return send.rig.time->sleeperCount() == 0; }));
        // The receiver is told separately from the change of state, so this call may come after
        // the transfer already shows as cancelled and has to be waited for.
        EXPECT_TRUE(testing::eventually(
            [&] { return send.rig.client->calls().back() == "cancel session-1"; }));
        auto snapshot = *send.rig.snapshot(send.id);
        EXPECT_EQ(fileKinds(snapshot), (std::vector<FileKind>{FileKind::skipped}));
    }
}

TEST(OutgoingSession, APauseOutlivingItsLifetimeFailsTheOpenFiles) {
    TransferEngine::Configuration config;
    // The polls come every 5 s. At 5 s and 10 s the pause is not yet longer than 10 s and goes on;
    // the third step brings it to 15 s, and the file is given up.
    config.pauseLifetime = 10;
    PausedSend send(config);
    for (int poll = 0; poll < 2; ++poll) {  // 5 s, then exactly 10 s: still waiting
        ASSERT_TRUE(send.paused());
        send.rig.time->advance(Seconds(5));
        ASSERT_TRUE(testing::eventually(
            [&] { return send.rig.client->calls().back() == "info 127.0.0.1"; }));
    }
    ASSERT_TRUE(send.paused());
    send.rig.time->advance(Seconds(5));
    // The transfer itself ends as finished with errors, and the reason is kept on the file, which
    // is where a later retry would look for failed files.
    ASSERT_TRUE(send.rig.reaches(send.id, StateKind::finishedWithErrors));
    EXPECT_EQ(send.rig.snapshot(send.id)->files[0].state,
              TransferFileState::failed("Phone didn't come back"));
}

// A finish refused because the receiver no longer knows the session is asked again in a new
// session, a few times in a row at most; one refused as cancelled ends the file at once.
TEST(OutgoingSession, AForgottenSessionIsAskedAgainAFewTimesACancelledOneIsNot) {
    struct Case {
        std::string refusal;
        int prepares;
        std::string failure;
    };
    // The status is 403 in both cases, so the message alone decides. For "Invalid session", the
    // first ask is followed by three more, which makes four prepares. For "Cancelled", the first
    // refusal is final.
    const Case cases[] = {
        {"Invalid session", 4, "The device kept losing track of the transfer"},
        {"Cancelled", 1, "Declined"},
    };
    constexpr std::int64_t size = 10 * PausedSend::MiB;
    for (const auto& c : cases) {
        SendRig rig;
        Files files;
        const auto big = files.sparse("big.bin", size);
        // The probe succeeds from the start, so each poll finds the receiver back and goes on to
        // ask for a new session.
        rig.client->onInfo = [] {};
        // The receiver claims to hold the whole file, so nothing is left to send and each session
        // goes straight to its finish, the step that is refused here.
        rig.client->onPrepare([](const auto& request) { return holdingAll(request, size); });
        rig.client->onFinish =
            [refusal = c.refusal](
                std::string, std::optional<std::string>) -> asio::awaitable<FinishUploadResult> {
            throw TransportError::http(403, refusal);
            // Not reached, but needed: it makes the lambda a coroutine, so the refusal is thrown
            // when the finish is awaited, as with a real client.
            co_return FinishUploadResult{};
        };
        const auto id = rig.run(rig.engine->send({big}, receivingPeer({F::resume})));
        // Each pass waits until the send has either ended or paused again, then wakes the poll.
        // For "Invalid session" the clock is advanced three times before the end; for "Cancelled"
        // the loop leaves on its first pass.
        for (;;) {
            // The pause of the last round stays set through the next ask, beside which the
            // receiver watch sleeps: only once the finish is refused is the one sleeper the poll.
            ASSERT_TRUE(testing::eventually([&] {
                auto s = rig.snapshot(id);
                const auto calls = rig.client->calls();
                return s && (!s->state.isActive() ||
                             (s->pause && calls.back().starts_with("finish ") &&
                              rig.time->sleeperCount() == 1));
            })) << c.refusal;
            if (!rig.snapshot(id)->state.isActive())
                break;
            rig.time->advance(Seconds(5));
        }
        const auto snapshot = *rig.snapshot(id);
        EXPECT_EQ(snapshot.state, TransferState::finishedWithErrors()) << c.refusal;
        EXPECT_EQ(snapshot.files.at(0).state, TransferFileState::failed(c.failure)) << c.refusal;
        const auto calls = rig.client->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "prepare"), c.prepares) << c.refusal;
    }
}

TEST(OutgoingSession, AResumeTheReceiverNoLongerNeedsFinishesWithEveryFileDone) {
    // The connection breaks after the big file's last byte, before the receiver's answer: the
    // receiver finished it all and, on the retry, needs nothing more.
    SendRig rig;
    Files files;
    const auto big = files.sparse("big.bin", 10 * PausedSend::MiB);
    rig.client->onPrepare([](const auto& request) {
        return acceptAll(request, {F::resume, F::verify});
    });
    rig.client->onRange =
        [](std::string, ByteRange range,
           LocalSendClient::Progress progress) -> asio::awaitable<RangeUploadResult> {
        // The whole range is reported before the connection drops: from the sender's side the
        // bytes are out, but no answer confirmed them.
        progress(range.length());
        throw TransportError::unreachable();
    };
    const auto id = rig.run(rig.engine->send({files.add("a"), big}, receivingPeer({F::resume})));
    ASSERT_TRUE(testing::eventually([&] {
        auto s = rig.snapshot(id);
        return s && s->pause && rig.time->sleeperCount() == 1;
    }));

    rig.client->onInfo = [] {};
    // The same answer to a first ask leaves the files skipped. Here it comes on a resume, where it
    // means that the receiver already has what was sent, so the files must end as done.
    rig.client->onPrepare(
        [](const auto&) -> PrepareUploadResult { return PrepareUploadFinished{}; });
    rig.time->advance(Seconds(5));
    ASSERT_TRUE(testing::eventually([&] {
        auto s = rig.snapshot(id);
        return s && !s->state.isActive();
    }));
    const auto snapshot = *rig.snapshot(id);
    EXPECT_EQ(snapshot.state, TransferState::finished());
    EXPECT_FALSE(snapshot.pause.has_value());
    EXPECT_EQ(fileKinds(snapshot), (std::vector<FileKind>{FileKind::done, FileKind::done}));
    // The broken piece had given its bytes back, so ending the file as done must also set its
    // count to the full size; otherwise a finished file would show less than it holds.
    for (const auto& file : snapshot.files)
        EXPECT_EQ(file.transferred, file.size) << file.name;
    EXPECT_TRUE(snapshot.finishedAt.has_value());
    // Nothing may follow the prepare: with no session granted, there is no range to send and no
    // finish to ask for.
    EXPECT_EQ(rig.client->calls().back(), "prepare");
    EXPECT_TRUE(testing::eventually([&] { return rig.time->sleeperCount() == 0; }));
}

// The receiver may read a whole file back before it answers its finish. One that stops
// answering meanwhile is found gone by the asks beside the finish, and the file waits for it,
// paused, with every byte it sent still counted; back, it finishes the file.
TEST(OutgoingSession, AFinishWhoseReceiverStopsAnsweringPausesTheFile) {
    SendRig rig;
    Files files;
    constexpr std::int64_t size = 10 * PausedSend::MiB;
    const auto big = files.sparse("big.bin", size);
    rig.client->onPrepare([](const auto& request) {
        return acceptAll(request, {F::resume, F::verify});
    });
    rig.client->onFinish = [](std::string,
                              std::optional<std::string>) -> asio::awaitable<FinishUploadResult> {
        // This timer runs on the real clock, so the fake clock neither counts it as a sleeper nor
        // fires it. The finish thus stays open until the engine gives it up, and the one sleeper
        // counted below is the timer of the asks.
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await never.async_wait(asio::use_awaitable);
        co_return FinishUploadResult{true};
    };
    const auto id = rig.run(rig.engine->send({big}, receivingPeer({F::resume})));
    // Waits until the latest call is of the given kind and the timer for the next ask is set, so
    // that the next step of the clock has something to wake.
    auto waitingAfter = [&](const std::string& call) {
        return testing::eventually([&] {
            const auto calls = rig.client->calls();
            return !calls.empty() && calls.back().starts_with(call) &&
                   rig.time->sleeperCount() == 1;
        });
    };
    ASSERT_TRUE(waitingAfter("finish "));
    for (int ask = 0; ask < 2; ++ask) {  // one or two asks unanswered: still waiting
        rig.time->advance(Seconds(5));
        ASSERT_TRUE(waitingAfter("info "));
        EXPECT_FALSE(rig.snapshot(id)->pause.has_value());
    }
    // The third unanswered ask in a row, 15 s after the finish began, is the one that makes the
    // engine treat the receiver as gone.
    rig.time->advance(Seconds(5));
    ASSERT_TRUE(testing::eventually([&] {
        auto s = rig.snapshot(id);
        return s && s->pause && rig.time->sleeperCount() == 1;
    }));
    auto snapshot = *rig.snapshot(id);
    EXPECT_EQ(snapshot.state, TransferState::transferring());
    EXPECT_EQ(snapshot.pause->kind, TransferPause::Kind::waitingForDevice);
    EXPECT_EQ(snapshot.files[0].state, TransferFileState::queued());
    // Unlike a range that broke off, the bytes here were sent in full before the finish, so the
    // count stays at 10 MiB although the file is queued again.
    EXPECT_EQ(snapshot.files[0].transferred, size);

    // From here on the receiver answers again and holds the whole file, so the new session has
    // just the finish left to do.
    rig.client->onInfo = [] {};
    rig.client->onPrepare([](const auto& request) { return holdingAll(request, size); });
    rig.client->onFinish = [](std::string,
                              std::optional<std::string>) -> asio::awaitable<FinishUploadResult> {
        co_return FinishUploadResult{true};
    };
    rig.time->advance(Seconds(5));
    ASSERT_TRUE(rig.reaches(id, StateKind::finished));
    snapshot = *rig.snapshot(id);
    EXPECT_FALSE(snapshot.pause.has_value());
    EXPECT_TRUE(snapshot.files[0].verified);
}

TEST(TransferOperations, RetryReopensExactlyTheFailedFilesAndDismissForgets) {
    SendRig rig;
    Files files;
    auto failing = std::make_shared<std::atomic<bool>>(true);
    rig.client->onPrepare([](const auto& request) { return acceptAll(request); });
    rig.client->onUpload = [failing](std::string,
                                     LocalSendClient::Progress) -> asio::awaitable<void> {
        // The flag is read when an upload runs, so clearing it between the two rounds is enough to
        // let the retry through with the same stub.
        if (*failing)
            throw TransportError::http(500);
        co_return;
    };
    auto id = rig.run(rig.engine->send({files.add("a"), files.add("b")}, receivingPeer()));
    ASSERT_TRUE(rig.reaches(id, StateKind::finishedWithErrors));
    EXPECT_EQ(rig.snapshot(id)->failedFiles().size(), 2U);
    // Cancelling the ended transfer keeps its failed files, so they can still be retried.
    rig.run(rig.engine->cancel(id));
    EXPECT_EQ(rig.snapshot(id)->state, TransferState::cancelled());
    // One prepare, two uploads and the cancel make four calls. Waiting for the cancel here keeps
    // it from arriving later and upsetting the count after the retry.
    ASSERT_TRUE(testing::eventually([&] { return rig.client->calls().size() == 4; }));

    *failing = false;
    rig.run(rig.engine->retryFailed(id));
    ASSERT_TRUE(rig.reaches(id, StateKind::finished));
    auto calls = rig.client->calls();
    EXPECT_EQ(std::ranges::count(calls, std::string("prepare")), 1);  // the same session
    // The four earlier calls plus one upload for each of the two failed files. No prepare is
    // added, since the retry first tries the session it already has.
    EXPECT_EQ(calls.size(), 6U);

    rig.run(rig.engine->retryFailed(id));  // nothing failed: nothing happens
    EXPECT_EQ(rig.client->calls().size(), 6U);

    // The subscription is made before the dismissal, so the removal event cannot be missed.
    auto events = rig.engine->hub()->subscribe();
    rig.run(rig.engine->dismiss(id));
    // Dismissing an ID that is already gone must be harmless.
    rig.run(rig.engine->dismiss(id));
    EXPECT_FALSE(rig.snapshot(id).has_value());
    bool removed = false;
    // Other events may come before the removal, so up to ten are read, and the loop ends at the
    // match.
    for (int i = 0; i < 10 && !removed; ++i)
        removed =
            testing::takeEvents(rig.runtime, events, 1).at(0) == EngineEvent::transferRemoved(id);
    EXPECT_TRUE(removed);
}

// A receiver restarted since the send forgot its session: a retry whose upload is told so, in
// any of the ways receivers say it, asks for a new session and sends the file there. Another
// refusal leaves the file failed with the receiver's reason.
TEST(TransferOperations, RetryAfterTheReceiverForgotTheSessionAsksForANewOne) {
    struct Case {
        int status;
        std::string message;
        bool asksAgain;
    };
    // A 404 or a 403 without a message counts as a forgotten session, while a 409 needs a message
    // that says so. "Blocked by another session" mentions a session but does not say that this one
    // is lost, so the file just fails, as it does for a 500.
    const std::vector<Case> cases{
        {404, "session not found", true},
        {404, "", true},
        {409, "Session not found", true},
        {409, "No session", true},
        {403, "Invalid session", true},
        {403, "", true},
        {409, "Blocked by another session", false},
        {500, "Internal error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.message);
        SendRig rig;
        Files files;
        // Counts the asks and also tells the upload stub which stage it is in: 1 for the first
        // session, 2 for the retry in the old one, 3 for the new one.
        auto prepares = std::make_shared<std::atomic<int>>(0);
        rig.client->onPrepare([prepares](const auto& request) {
            ++*prepares;
            return acceptAll(request);
        });
        rig.client->onUpload = [prepares, c](std::string,
                                             LocalSendClient::Progress) -> asio::awaitable<void> {
            if (*prepares == 1)
                throw TransportError::unreachable("Connection refused");  // the receiver stopped
            if (*prepares == 2 && c.status != 0)
                throw TransportError::http(c.status, c.message);  // and came back without it
            co_return;
        };
        // The peer offers no resume, so the refused connection fails the file at once and does not
        // pause the transfer. That gives the retry its failed file.
        auto id = rig.run(rig.engine->send({files.add("a")}, receivingPeer()));
        ASSERT_TRUE(rig.reaches(id, StateKind::finishedWithErrors));
        *prepares = 2;
        // The counter was moved to 2 by hand, because the retry uploads in the old session without
        // asking first. If the refusal leads to a new ask, the counter becomes 3 and the upload
        // stub lets the file through.
        rig.run(rig.engine->retryFailed(id));
        if (c.asksAgain) {
            ASSERT_TRUE(rig.reaches(id, StateKind::finished));
            EXPECT_EQ(*prepares, 3);
        } else {
            ASSERT_TRUE(rig.reaches(id, StateKind::finishedWithErrors));
            EXPECT_EQ(*prepares, 2);
            const auto state = rig.snapshot(id)->files.at(0).state;
            EXPECT_EQ(state.kind, TransferFileState::Kind::failed);
            EXPECT_FALSE(state.reason.empty()) << "the card says why";
        }
    }
}

TEST(TransferOperations, CancelAfterAcceptanceTellsTheReceiverAndKeepsFinishedFiles) {
    SendRig rig;
    Files files;
    auto gates = std::make_shared<Gates>();
    rig.client->onPrepare([](const auto& request) { return acceptAll(request); });
    rig.client->onUpload = [gates](std::string id,
                                   LocalSendClient::Progress) -> asio::awaitable<void> {
        co_await gates->wait(id);
    };
    auto id = rig.run(rig.engine->send({files.add("a"), files.add("b")}, receivingPeer()));
    // One prepare and both uploads, each held at its gate: from here the test can end one file and
    // leave the other running.
    ASSERT_TRUE(testing::eventually([&] { return rig.client->calls().size() == 3; }));
    auto ids = idsByName(*rig.client);
    gates->open(ids["a"]);
    ASSERT_TRUE(testing::eventually(
        [&] { return rig.snapshot(id)->files[0].state.kind == FileKind::done; }));
    // Dismissing a running transfer does nothing.
    rig.run(rig.engine->dismiss(id));
    ASSERT_TRUE(rig.snapshot(id).has_value());

    rig.run(rig.engine->cancel(id));
    // Read without waiting: when cancel returns, the state is already cancelled, the finished file
    // is kept as done and the running one is marked skipped.
    auto snapshot = *rig.snapshot(id);
    EXPECT_EQ(snapshot.state, TransferState::cancelled());
    EXPECT_EQ(fileKinds(snapshot), (std::vector<FileKind>{FileKind::done, FileKind::skipped}));
    EXPECT_TRUE(
        testing::eventually([&] { return rig.client->calls().back() == "cancel session-1"; }));
    // An upload that ends after the cancel records nothing over it.
    gates->open(ids["b"]);
    // The session holds the engine until its round has seen that upload end; stopped before,
    // the round would stay suspended with the runtime gone.
    ASSERT_TRUE(testing::eventually([&] { return rig.engine.use_count() == 1; }));
    // The same call that did nothing while the transfer ran now removes it, because it has ended.
    rig.run(rig.engine->dismiss(id));
    EXPECT_FALSE(rig.snapshot(id).has_value());
}

TEST(TransferOperations, CancelOfAnEndedTransferMarksItCancelled) {
    struct Case {
        std::string name;
        std::function<PrepareUploadResult(const LSPrepareUploadRequest&)> answer;
        bool uploadsFail;
        StateKind ended;
        FileKind files;      // before and after the cancel
        bool tellsReceiver;  // only a session the receiver accepted is cancelled there
    };
    const auto accept = [](const LSPrepareUploadRequest& request) { return acceptAll(request); };
    // Each row brings a transfer to one kind of end. Cancelling it afterwards changes the
    // transfer's state alone: the files keep their kinds, so failed stays failed and done stays
    // done.
    const std::vector<Case> cases{
        {"finished", accept, false, StateKind::finished, FileKind::done, true},
        {"finished with errors", accept, true, StateKind::finishedWithErrors, FileKind::failed,
         true},
        {"nothing to send",
         [](const auto&) -> PrepareUploadResult { return PrepareUploadFinished{}; }, false,
         StateKind::finished, FileKind::skipped, false},
        {"declined", [](const auto&) -> PrepareUploadResult { throw TransportError::http(403); },
         false, StateKind::declined, FileKind::skipped, false},
        {"failed", [](const auto&) -> PrepareUploadResult { throw TransportError::http(409); },
         false, StateKind::failed, FileKind::skipped, false},
        {"cancelled", accept, false, StateKind::cancelled, FileKind::skipped, true},
    };
    for (const auto& c : cases) {
        SendRig rig;
        Files files;
        auto gates = std::make_shared<Gates>();
        // To end as cancelled, the transfer has to be cancelled while it is still running, so this
        // one case holds its upload at a gate.
        const bool hold = c.ended == StateKind::cancelled;
        rig.client->onPrepare(c.answer);
        rig.client->onUpload = [fail = c.uploadsFail, hold, gates](
                                   std::string id,
                                   LocalSendClient::Progress) -> asio::awaitable<void> {
            if (hold)
                co_await gates->wait(id);
            if (fail)
                throw TransportError::http(500);
        };
        const std::string remoteCancel = "cancel session-1";
        auto remoteCancels = [&] { return std::ranges::count(rig.client->calls(), remoteCancel); };
        auto id = rig.run(rig.engine->send({files.add("a")}, receivingPeer()));
        if (hold) {
            // Cancelled while its upload runs.
            ASSERT_TRUE(testing::eventually([&] { return rig.client->calls().size() == 2; }));
            rig.run(rig.engine->cancel(id));
            // The first cancel has to reach the log before it is copied into `before`. Arriving
            // later, it would be taken for the call that the second cancel makes.
            ASSERT_TRUE(testing::eventually([&] { return remoteCancels() == 1; }));
            gates->open(idsByName(*rig.client)["a"]);
        }
        ASSERT_TRUE(rig.reaches(id, c.ended)) << c.name;
        const auto ended = *rig.snapshot(id);
        ASSERT_EQ(fileKinds(ended), std::vector<FileKind>{c.files}) << c.name;
        const auto before = rig.client->calls();

        rig.run(rig.engine->cancel(id));
        const auto after = *rig.snapshot(id);
        EXPECT_EQ(after.state, TransferState::cancelled()) << c.name;
        EXPECT_EQ(fileKinds(after), std::vector<FileKind>{c.files}) << c.name;
        // The end time stays that of the real end; marking an ended transfer as cancelled does not
        // move it.
        EXPECT_EQ(after.finishedAt, ended.finishedAt) << c.name;
        if (c.tellsReceiver) {
            // The receiver accepted the session, so it hears of the cancel again.
            EXPECT_TRUE(testing::eventually([&] {
                return rig.client->calls().size() == before.size() + 1 &&
                       rig.client->calls().back() == remoteCancel;
            })) << c.name;
        } else {
            // The absence of a call cannot be waited for, so one more request goes through the
            // engine before the log is compared.
            rig.run(rig.engine->currentStatus());
            EXPECT_EQ(rig.client->calls(), before) << c.name;
        }
    }
}

TEST(TransferOperations, TextsGoInlineOrAsAFileAndLeaveTheOutboxWhenDone) {
    // The two lengths lie on either side of the limit: 12 characters go inside the announcement,
    // and one character more than the limit goes as a file. The explicit type gives both values in
    // the list the same type, as the loop needs.
    for (std::size_t length : {std::size_t{12}, OutgoingText::inlineLimit + 1}) {
        SendRig rig;
        testing::ScratchFolder outbox("outbox");
        rig.client->onPrepare(
            [](const auto&) -> PrepareUploadResult { return PrepareUploadFinished{}; });
        const std::string text(length, 't');
        auto id = rig.run(rig.engine->send(text, receivingPeer(), std::nullopt, outbox.path()));
        ASSERT_TRUE(rig.reaches(id, StateKind::finished));
        auto snapshot = *rig.snapshot(id);
        ASSERT_EQ(snapshot.files.size(), 1U);
        const bool inlineText = length <= OutgoingText::inlineLimit;
        EXPECT_EQ(snapshot.text.has_value(), inlineText);
        // The preview field is what carries an inline text, so it must be present exactly when the
        // snapshot shows the text.
        EXPECT_EQ(rig.client->requests().at(0).files.begin()->second.preview.has_value(),
                  inlineText);
        // The outbox may be emptied a little after the transfer shows as finished, so this waits.
        // The short text must leave nothing there either.
        EXPECT_TRUE(testing::eventually([&] { return std::filesystem::is_empty(outbox.path()); }));
    }
}

TEST(TransferOperations, PlanningErrorsAreThrownAndRecordNothing) {
    SendRig rig;
    // The vector type is spelled out because send also takes a text, and an empty pair of braces
    // could stand for either one.
    EXPECT_THROW(rig.run(rig.engine->send(std::vector<std::filesystem::path>{}, receivingPeer())),
                 OutgoingPlanner::PlanError);
    // The error leaves no transfer behind in the store, so there is nothing for the user to
    // dismiss.
    EXPECT_TRUE(rig.run(rig.engine->store()->all()).empty());
}

}  // namespace
}  // namespace tidewick
