// The sheet's model over a real container folder: loading, the device lists, what a send writes
// and copies, how it tells the application, and cancelling.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>

#include <fstream>

#include "share/share_sheet_model.h"
#include "share/tests/share_test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Kind = ShareAttachment::Kind;
using Phase = ShareSheetModel::Phase;

// The send goes through send() with a device made on the spot, because sendTo() looks a
// fingerprint up in the list and nothing was published. Cancelling still reports a finish, with
// false, so whoever opened the sheet is told that it ended.
TEST_F(ShareSheetFixture, WithoutAContainerNothingHappens) {
    noContainer = true;
    auto model = make({{Kind::path, write(documents() / "a.txt")}});
    model->start();
    EXPECT_EQ(model->phase(), Phase::unavailable);
    EXPECT_FALSE(model->isRefreshing());
    model->send(device("AA", "Desk"));
    EXPECT_FALSE(model->isSending());
    model->cancel();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(finishes, std::vector<bool>{false});
}

// Calling start() and loadItems() separately lets the test see the loading phase in between. Files
// and texts are gathered apart, each in the order given, and the texts are joined by a line break.
TEST_F(ShareSheetFixture, LoadsInOrderAndJoinsTexts) {
    auto model = make({{Kind::text, "first"},
                       {Kind::path, write(documents() / "a.txt")},
                       {Kind::path, (documents() / "missing").string()},
                       {Kind::url, "https://example.org/x"},
                       {Kind::path, write(documents() / "b.txt")}});
    model->start();
    EXPECT_EQ(model->phase(), Phase::loading);
    // The wish for discovery is posted although the application is not running, since the
    // fixture's running flag is false by default.
    EXPECT_EQ(posted, std::vector<std::string>{"app.tidewick.Tidewick.wantsDiscovery"});
    EXPECT_TRUE(model->isRefreshing());
    model->loadItems();
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_EQ(model->fileURLs(), (std::vector<std::string>{(documents() / "a.txt").string(),
                                                           (documents() / "b.txt").string()}));
    EXPECT_EQ(model->text(), "first\nhttps://example.org/x");
    // Five attachments make three items: two files plus one joined text. The missing file is left
    // out of the count and shows up in skipped() instead.
    EXPECT_EQ(model->summary(), "3 items");
    EXPECT_EQ(model->skipped().size(), 1u);
    model->stop();
    EXPECT_FALSE(model->isRefreshing());

    // When each attachment is refused the model ends in a phase of its own, not in ready with an
    // empty list.
    auto empty = make({{Kind::path, (documents() / "missing").string()}});
    empty->start();
    empty->loadItems();
    EXPECT_EQ(empty->phase(), Phase::nothingToSend);
    EXPECT_EQ(empty->summary(), "0 items");
}

TEST_F(ShareSheetFixture, ListsTheSnapshotAndRedrawsOnlyOnChange) {
    auto near = device("AA", "Phone", true, true);
    auto away = device("BB", "Laptop");
    publish({near, away});
    running = true;
    auto model = make({});
    // The spy is attached before start(), so the count taken later includes the first fill; the
    // test compares counts before and after a refresh, not absolute numbers.
    QSignalSpy changes(model.get(), &ShareSheetModel::changed);
    model->start();
    EXPECT_EQ(model->nearby(), std::vector{near});
    EXPECT_EQ(model->remembered(), std::vector{away});
    // The same rows object is read again after each refresh, so it has to be updated in place and
    // not replaced.
    const auto* rows = model->devices();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0).data(ShareDeviceRows::SectionRole).toString(), "Nearby");
    EXPECT_EQ(rows->index(1).data(ShareDeviceRows::SectionRole).toString(), "Not Seen Right Now");
    EXPECT_EQ(rows->index(0).data(ShareDeviceRows::SymbolNameRole).toString(), "smartphone");

    const auto before = changes.count();
    // The snapshot file and the running flag are both unchanged, so this refresh must not emit the
    // signal.
    model->refresh();
    EXPECT_EQ(changes.count(), before);

    // The application quits: every device is remembered, none nearby, under "Recent".
    running = false;
    model->refresh();
    EXPECT_TRUE(model->nearby().empty());
    ASSERT_EQ(model->remembered().size(), 2u);
    EXPECT_FALSE(model->remembered()[0].isNearby);
    EXPECT_EQ(rows->index(0).data(ShareDeviceRows::SectionRole).toString(), "Recent");

    // A missing snapshot empties the list; the devices read earlier are not kept.
    fs::remove(snapshotFile());
    model->refresh();
    EXPECT_FALSE(model->hasDevices());
}

// A file under the home's documents is passed by its own path, while those in the temporary folder
// are copied into staging. The request must list both sorts in the order of the attachments.
TEST_F(ShareSheetFixture, SendCopiesWhatMayVanishAndQueuesTheRequest) {
    running = true;
    const auto kept = write(documents() / "report.pdf");
    // Two folders allow two files of the same name. In the flat staging folder they would collide,
    // so the second becomes "photo 2.jpg", and the contents "first" and "second" show that neither
    // overwrote the other.
    fs::create_directories(temporary() / "one");
    fs::create_directories(temporary() / "two");
    const auto first = write(temporary() / "one" / "photo.jpg", "first");
    const auto second = write(temporary() / "two" / "photo.jpg", "second");
    fs::create_directories(temporary() / "album" / "inner");
    write(temporary() / "album" / "inner" / "x.txt", "x");
    auto model = make({{Kind::path, kept},
                       {Kind::path, first},
                       {Kind::path, second},
                       {Kind::path, (temporary() / "album").string()},
                       {Kind::text, "dropped with files"}},
                      HandoffRequest::Source::quickAction);
    ready(*model);
    QSignalSpy changes(model.get(), &ShareSheetModel::changed);
    // An unknown fingerprint is ignored without even a change signal. The spy was created after
    // loading, so its count starts at zero.
    model->sendTo("nobody");
    EXPECT_EQ(changes.count(), 0);
    publish({device("AA", "Phone", true)});
    // The device was published after start(), so the model has to read the snapshot again before
    // sendTo() can find its fingerprint.
    model->refresh();
    model->sendTo("AA");

    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_TRUE(model->isSending());
    // The staging folder is derived from the request's ID, which ties the copies to the request
    // file that refers to them.
    const auto staging = model->inbox()->stagingFolder(model->requestID());
    const auto request = readRequest(*model);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, model->requestID());
    EXPECT_EQ(request->source, HandoffRequest::Source::quickAction);
    EXPECT_EQ(request->deviceFingerprint, "AA");
    EXPECT_EQ(request->deviceAlias, "Phone");
    EXPECT_EQ(request->paths, (std::vector<std::string>{kept, (staging / "photo.jpg").string(),
                                                        (staging / "photo 2.jpg").string(),
                                                        (staging / "album").string()}));
    // Files win over text: once a request has paths, the text attachment is not sent along.
    EXPECT_EQ(request->text, std::nullopt);
    EXPECT_EQ(contents(staging / "photo.jpg"), "first");
    EXPECT_EQ(contents(staging / "photo 2.jpg"), "second");
    EXPECT_EQ(contents(staging / "album" / "inner" / "x.txt"), "x");
    // The request file must be exactly 0600, readable and writable by its owner alone.
    EXPECT_EQ(fs::status(requestFile(*model)).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // Running: a signal, no start.
    EXPECT_EQ(posted.back(), "app.tidewick.Tidewick.handoffQueued");
    EXPECT_TRUE(launches.empty());

    // A second send and a late cancel change nothing.
    model->sendTo("AA");
    // Once the request is queued its paths point into the staging folder, so a late cancel must
    // leave the copies where they are.
    model->cancel();
    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_TRUE(fs::exists(staging / "photo.jpg"));
}

// The running flag stays false here, so the send has to start the application instead of
// signalling it. A web link travels as the request's text, with an empty list of paths.
TEST_F(ShareSheetFixture, ATextAloneIsSentAndAStoppedApplicationIsStartedHidden) {
    publish({device("AA", "Phone")});
    auto model = make({{Kind::url, "https://example.org/page"}});
    ready(*model);
    EXPECT_EQ(model->summary(), "example.org");
    model->sendTo("AA");
    const auto request = readRequest(*model);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->paths.empty());
    EXPECT_EQ(request->text, "https://example.org/page");
    EXPECT_EQ(request->source, HandoffRequest::Source::shareExtension);
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"--autostart"}}));
    // The list still holds just the signal from start(): no handoffQueued is posted when the
    // application is started instead.
    EXPECT_EQ(posted, std::vector<std::string>{"app.tidewick.Tidewick.wantsDiscovery"});
    EXPECT_EQ(finishes, std::vector<bool>{true});

    // The "Open Tidewick" button brings it to the front.
    model->openApplication(false);
    EXPECT_EQ(launches.back(), std::vector<std::string>{});
}

TEST_F(ShareSheetFixture, AnApplicationThatCannotBeStartedKeepsTheSheet) {
    publish({device("AA", "Phone")});
    // The file lies in the temporary folder, so sending it makes a staged copy whose removal can
    // be checked further down.
    const auto kept = write(temporary() / "kept.txt");
    auto model = make({{Kind::path, kept}});
    ready(*model);
    const auto staging = model->inbox()->stagingFolder(model->requestID());
    launchable = false;
    model->sendTo("AA");
    // The start was really attempted once, so the problem shown below comes from its failure and
    // not from an earlier step.
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"--autostart"}}));
    EXPECT_EQ(model->problem(),
              "Tidewick couldn\u2019t be started. Open it from the application "
              "launcher, then try again.");
    EXPECT_FALSE(model->isSending());
    EXPECT_FALSE(model->isFinished());
    EXPECT_TRUE(finishes.empty());
    // Nothing waits in the container for an application that never comes.
    EXPECT_FALSE(readRequest(*model));
    EXPECT_FALSE(fs::exists(staging));

    launchable = true;
    // The same model is used again: a failed start must leave it able to repeat the send, and the
    // old problem text has to disappear.
    model->sendTo("AA");
    EXPECT_EQ(model->problem(), "");
    EXPECT_TRUE(readRequest(*model));
    EXPECT_EQ(finishes, std::vector<bool>{true});
}

// The good file comes before the album, so its copy precedes the failure. Finding no staging
// folder afterwards shows that a half-finished set of copies is removed as a whole.
TEST_F(ShareSheetFixture, AFailedSendLeavesNothingStagedAndCanBeRepeated) {
    publish({device("AA", "Phone")});
    const auto good = write(temporary() / "good.txt");
    // A folder that cannot be copied whole: a pipe inside it is no file.
    const auto album = temporary() / "album";
    fs::create_directories(album);
    write(album / "one.jpg");
    // Loading accepts the album because it is a folder; the pipe inside is met later, during the
    // copy.
    ASSERT_EQ(::mkfifo((album / "pipe").c_str(), 0600), 0);
    auto model = make({{Kind::path, good}, {Kind::path, album.string()}});
    ready(*model);
    const auto staging = model->inbox()->stagingFolder(model->requestID());
    model->sendTo("AA");
    EXPECT_FALSE(model->isSending());
    // The message names the item that was shared, not the pipe deep inside it.
    EXPECT_EQ(model->problem(), "Couldn\u2019t copy \u201calbum\u201d.");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(readRequest(*model));
    EXPECT_TRUE(finishes.empty());

    // The inbox cannot take the request: the same, and the copies go again.
    fs::remove(album / "pipe");
    fs::create_directories(model->inbox()->root());
    // A regular file now sits where the folder for requests belongs, so copying succeeds and
    // writing the request fails. That reaches the second kind of failure, with a different
    // message.
    write(model->inbox()->requestsDirectory(), "in the way");
    model->sendTo("AA");
    EXPECT_FALSE(model->isSending());
    EXPECT_EQ(model->problem(), "Couldn\u2019t hand the items to Tidewick. Try again.");
    EXPECT_FALSE(fs::exists(staging));

    fs::remove(model->inbox()->requestsDirectory());
    model->sendTo("AA");
    EXPECT_EQ(model->problem(), "");
    ASSERT_TRUE(readRequest(*model));
    // After two failed attempts the copy is still named "good.txt" and not "good 2.txt", so
    // nothing was left behind for the new copies to collide with.
    EXPECT_EQ(readRequest(*model)->paths, (std::vector<std::string>{(staging / "good.txt").string(),
                                                                    (staging / "album").string()}));
    EXPECT_EQ(contents(staging / "album" / "one.jpg"), "content");
    EXPECT_EQ(finishes, std::vector<bool>{true});
}

TEST_F(ShareSheetFixture, CancelRemovesTheStagingFolderOnce) {
    auto model = make({{Kind::path, write(documents() / "a.txt")}});
    ready(*model);
    // Without a send there would be no staging folder, so the test makes one and puts a file in
    // it. Cancelling has to delete a folder that is not empty.
    const auto staging = model->inbox()->makeStagingFolder(model->requestID());
    write(staging / "left.txt");
    model->cancel();
    // The second call must not report again, which is why finishes holds a single false.
    model->cancel();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(finishes, std::vector<bool>{false});
    // A cancelled sheet is over: a send afterwards must not write a request.
    model->send(device("AA", "Phone"));
    EXPECT_FALSE(readRequest(*model));
}

TEST_F(ShareSheetFixture, FiveThousandFilesAreAllStaged) {
    publish({device("AA", "Phone")});
    std::vector<ShareAttachment> attachments;
    fs::create_directories(temporary() / "many");
    // The names run from f0 to f4999 and are all different, so none is renamed. The last path must
    // then be f4999, which checks order as well as number.
    for (int i = 0; i < 5000; ++i)
        attachments.push_back(
            {Kind::path, write(temporary() / "many" / ("f" + std::to_string(i)), "x")});
    auto model = make(std::move(attachments));
    ready(*model);
    EXPECT_EQ(model->summary(), "5000 items");
    model->sendTo("AA");
    const auto request = readRequest(*model);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->paths.size(), 5000u);
    EXPECT_EQ(request->paths.back(),
              (model->inbox()->stagingFolder(model->requestID()) / "f4999").string());
}

TEST(ShareSourceTest, OnlyTheExactSuffixMakesTheQuickAction) {
    using S = HandoffRequest::Source;
    // The match needs the dot and the lower case letters: "Tidewickquickaction" and ".QuickAction"
    // both fall back to the share extension, as does a missing identifier.
    const std::vector<std::pair<std::optional<std::string>, S>> cases{
        {"app.tidewick.Tidewick.quickaction", S::quickAction},
        {"app.tidewick.Tidewick.share", S::shareExtension},
        {"app.tidewick.Tidewickquickaction", S::shareExtension},
        {"app.tidewick.Tidewick.QuickAction", S::shareExtension},
        {std::nullopt, S::shareExtension},
    };
    for (const auto& [identifier, source] : cases)
        EXPECT_EQ(shareSourceForIdentifier(identifier), source) << identifier.value_or("none");
}

}  // namespace
}  // namespace tidewick::app
