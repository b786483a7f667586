// The media rule: batches and fallbacks over a library that refuses chosen files, the real
// library folder (atomic batches, Live Photo names), the freedesktop trash, the controller's
// routing by rule, and the settings rows' access check.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <fstream>

#include "app/core/tests/core_test_support.h"
#include "app/receiving/media_receive.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using tidewick::testing::ScratchFolder;

// Refuses any block that holds a refused file; counts the blocks and their sizes.
struct FakeLibrary final : PhotoLibrary {
    bool allowed = true;
    // Matched against each file's full path, so either half of a Live Photo can be refused on its
    // own.
    std::set<fs::path> refused;
    // Sizes count items, not files, so a Live Photo adds one; refused attempts are recorded too,
    // which makes retries visible in the order they were made.
    std::vector<std::size_t> blocks;
    std::vector<fs::path> added;
    bool access() override { return allowed; }
    bool add(const std::vector<PhotosImportItem>& items) override {
        // Logged before the refusal check, because the tests read the fallback steps from the
        // refused calls as well.
        blocks.push_back(items.size());
        // Every file is checked before one is added, so a refused block leaves nothing behind,
        // which is the same promise the folder library has to keep.
        for (const auto& item : items)
            for (const auto& url : item.urls())
                if (refused.contains(url))
                    return false;
        for (const auto& item : items)
            for (const auto& url : item.urls())
                added.push_back(url);
        return true;
    }
};

// The paths under /r need not exist: the fake library only compares them and never opens a file.
PhotosImportItem photo(const std::string& name) {
    return {fs::path("/r") / name, std::nullopt};
}
// The still comes first and the movie second; the pair is one item with two files.
PhotosImportItem live(const std::string& stem) {
    return {fs::path("/r") / (stem + ".HEIC"), fs::path("/r") / (stem + ".MOV")};
}

TEST(MediaImport, BatchesAndFallbacks) {
    struct Row {
        const char* name;
        std::vector<PhotosImportItem> items;
        std::set<fs::path> refused;
        // The size of each block handed to add(), in call order, including the retries after a
        // refusal.
        std::vector<std::size_t> blocks;
        std::size_t imported;
        std::vector<fs::path> failed;
        // Left empty where nothing fails, since the title is only compared for rows with failures.
        const char* title;
    };
    std::vector<PhotosImportItem> many;
    // One more than the 25 that fit in a block, so the last photo has to go in a second block of
    // its own.
    for (int i = 0; i < 26; ++i)
        many.push_back(photo("p" + std::to_string(i) + ".jpg"));
    // The block lists show the fallback. With bad.jpg the block of 3 is refused, then the three
    // photos go one by one: 3, 1, 1, 1. For a Live Photo the four ones are the block, the item
    // alone, its still and its movie; if just the movie is refused, the still is imported and
    // counts as 1.
    const std::vector<Row> rows = {
        {"26 items in two blocks", many, {}, {25, 1}, 26, {}, ""},
        {"one bad item among good ones",
         {photo("a.jpg"), photo("bad.jpg"), photo("c.jpg")},
         {"/r/bad.jpg"},
         {3, 1, 1, 1},
         2,
         {"/r/bad.jpg"},
         "Couldn't import \u201Cbad.jpg\u201D into the pictures folder"},
        {"a Live Photo whose movie is refused",
         {live("IMG_1")},
         {"/r/IMG_1.MOV"},
         {1, 1, 1, 1},
         1,
         {"/r/IMG_1.MOV"},
         "Couldn't import \u201CIMG_1.MOV\u201D into the pictures folder"},
        {"a Live Photo refused whole",
         {live("IMG_2")},
         {"/r/IMG_2.MOV", "/r/IMG_2.HEIC"},
         {1, 1, 1, 1},
         0,
         {"/r/IMG_2.HEIC", "/r/IMG_2.MOV"},
         "Couldn't import 2 files into the pictures folder"},
    };
    for (const auto& row : rows) {
        // A new library for each row, so its recorded blocks start empty.
        FakeLibrary library;
        library.refused = row.refused;
        const auto outcome = importItems(library, row.items);
        EXPECT_EQ(library.blocks, row.blocks) << row.name;
        EXPECT_EQ(outcome.imported.size(), row.imported) << row.name;
        // The order matters in this comparison: for a pair refused whole, the still is listed
        // before the movie.
        EXPECT_EQ(outcome.failed, row.failed) << row.name;
        if (!row.failed.empty()) {
            EXPECT_EQ(importFailureTitle(outcome.failed).toStdString(), row.title) << row.name;
        }
    }
}

// The members depend on each other in order of declaration: defaults live in the folder,
// preferences refer to defaults, and the controller keeps a pointer to the preferences and
// callbacks into the fixture. It is declared last so that it is destroyed first.
struct ControllerFixture {
    ScratchFolder folder{"media-controller"};
    UserDefaults defaults{folder.path() / "defaults.json"};
    MediaReceivePreferences preferences{defaults};
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
    std::shared_ptr<testing::RecordingDesktop> desktop =
        std::make_shared<testing::RecordingDesktop>();
    std::vector<fs::path> trashed;
    // One set for each call, so the number of entries tells how often the controller reported an
    // import.
    std::vector<std::set<std::string>> marked;
    std::unique_ptr<MediaReceiveController> controller;

    ControllerFixture() {
        MediaReceiveController::Options options;
        options.preferences = &preferences;
        options.library = library;
        options.desktop = desktop;
        // Only records the paths and returns an empty list, meaning that no file was kept back.
        // The files stay on disk, which lets a test hand the same snapshot to the controller
        // several times.
        options.trash = [this](const std::vector<fs::path>& files) {
            trashed.insert(trashed.end(), files.begin(), files.end());
            return std::vector<fs::path>{};
        };
        options.markImported = [this](const Uuid&, const std::set<std::string>& paths) {
            marked.push_back(paths);
        };
        // The tests look at the results straight after handleFinished, without running an event
        // loop, so the import has to happen inside the call.
        options.importInPlace = true;
        controller = std::make_unique<MediaReceiveController>(std::move(options));
    }
    // A finished transfer of real files (JPEG bytes for .jpg, so they count as pictures).
    TransferSnapshot received(const std::vector<std::pair<std::string, std::string>>& files) {
        TransferSnapshot snapshot;
        snapshot.id = Uuid::random();
        snapshot.direction = TransferDirection::incoming;
        for (const auto& [name, type] : files) {
            // The stream closes at the end of each pass, so the bytes are on disk before the
            // snapshot is returned.
            const auto path = folder.path() / name;
            std::ofstream out(path, std::ios::binary);
            // Decided by the given type, not by the file name; the HEIC and the movies get a short
            // text instead of real media data.
            if (type == "image/jpeg")
                out << "\xFF\xD8\xFF\xE0" << std::string(64, '\0');
            else
                out << "data " << name;
            TransferFileSnapshot file;
            file.name = name;
            file.mimeType = type;
            file.state = TransferFileState::done();
            file.localURL = path;
            snapshot.files.push_back(file);
        }
        return snapshot;
    }
};

// One fixture goes through all the rules in turn. The recorders keep adding up, so each step
// clears the lists it is going to check.
TEST(MediaController, RulesRouteTheFiles) {
    ControllerFixture f;
    const auto snapshot = f.received({{"a.jpg", "image/jpeg"},
                                      {"IMG_1.HEIC", "image/heic"},
                                      {"IMG_1.MOV", "video/quicktime"},
                                      {"clip.mp4", "video/mp4"},
                                      {"notes.pdf", "application/pdf"}});
    // Just save: everything goes to the after-receive action.
    EXPECT_EQ(f.controller->handleFinished(snapshot).size(), 5u);
    // No block at all, not even a refused one, shows that the library was not asked under this
    // rule.
    EXPECT_TRUE(f.library->blocks.empty());

    // Import with trash: one block of three items (the Live Photo as one), all trashed and
    // marked; the document is left.
    f.preferences.setRule(MediaReceiveRule::importIntoPhotos);
    f.preferences.setTrashAfterImport(true);
    auto left = f.controller->handleFinished(snapshot);
    EXPECT_EQ(left, std::vector<fs::path>{f.folder.path() / "notes.pdf"});
    // The three items are a.jpg, the IMG_1 pair and clip.mp4. They hold four files, which is why
    // the trash and the marks below count 4.
    EXPECT_EQ(f.library->blocks, std::vector<std::size_t>{3});
    EXPECT_EQ(f.trashed.size(), 4u);
    ASSERT_EQ(f.marked.size(), 1u);
    EXPECT_EQ(f.marked[0].size(), 4u);
    EXPECT_TRUE(f.desktop->alerts.empty());

    // One failure: the others are imported and trashed, the failed one stays and is named.
    f.trashed.clear();
    f.library->blocks.clear();
    // Refusing one file makes the whole block fail first, so the other three files arrive only
    // through the fallback.
    f.library->refused = {f.folder.path() / "clip.mp4"};
    f.controller->handleFinished(snapshot);
    // a.jpg and both halves of IMG_1; the pair must not suffer from the failure of clip.mp4.
    EXPECT_EQ(f.trashed.size(), 3u);
    EXPECT_EQ(std::count(f.trashed.begin(), f.trashed.end(), f.folder.path() / "clip.mp4"), 0);
    ASSERT_EQ(f.desktop->alerts.size(), 1u);
    // The recorded alert is one string, with the title and the explanation joined by a bar.
    EXPECT_EQ(f.desktop->alerts[0],
              "Couldn't import \u201Cclip.mp4\u201D into the pictures folder | They're still in your save "
              "folder.");

    // No access: shown in the file manager, nothing trashed, marked or told.
    f.trashed.clear();
    f.desktop->alerts.clear();
    f.library->allowed = false;
    f.controller->handleFinished(snapshot);
    EXPECT_TRUE(f.trashed.empty());
    EXPECT_TRUE(f.desktop->alerts.empty());
    ASSERT_FALSE(f.desktop->revealed.empty());
    // The four media files are shown in one call; notes.pdf is not among them.
    EXPECT_EQ(f.desktop->revealed.back().size(), 4u);

    // Viewer: up to ten pictures open, more are shown instead.
    f.preferences.setRule(MediaReceiveRule::openInViewer);
    f.desktop->revealed.clear();
    std::vector<std::pair<std::string, std::string>> photos;
    // Eleven is one above the limit. Dropping the last one further down gives exactly ten, so both
    // sides of the limit are tried.
    for (int i = 0; i < 11; ++i)
        photos.emplace_back("v" + std::to_string(i) + ".jpg", "image/jpeg");
    f.controller->handleFinished(f.received(photos));
    EXPECT_TRUE(f.desktop->opened.empty());
    // One call for the whole transfer, not one for each picture.
    EXPECT_EQ(f.desktop->revealed.size(), 1u);
    photos.pop_back();
    f.controller->handleFinished(f.received(photos));
    EXPECT_EQ(f.desktop->opened.size(), 10u);
}

TEST(MediaLibraryFolder, BatchesLandWholeOrNotAtAll) {
    ScratchFolder folder("media-library");
    const auto received = folder.path() / "received";
    fs::create_directories(received);
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // its path is returned.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(received / name, std::ios::binary) << bytes;
        return received / name;
    };
    // Neither Pictures nor Tidewick exists yet, and access() is still expected to succeed.
    FolderPhotoLibrary library(folder.path() / "Pictures" / "Tidewick");
    ASSERT_TRUE(library.access());
    const auto heic = write("IMG_1.HEIC", "still");
    const auto mov = write("IMG_1.MOV", "movie");
    // Shares its stem with the Live Photo but not its extension, so it can keep its own name
    // beside the pair.
    const auto jpg = write("IMG_1.jpg", "other still");
    ASSERT_TRUE(library.add({{heic, mov}, {jpg, std::nullopt}}));
    const auto& into = library.folder();
    EXPECT_TRUE(fs::exists(into / "IMG_1.HEIC"));
    EXPECT_TRUE(fs::exists(into / "IMG_1.MOV"));
    EXPECT_TRUE(fs::exists(into / "IMG_1.jpg"));
    // A second import of the pair keeps both under one new stem.
    ASSERT_TRUE(library.add({{heic, mov}}));
    // Both halves must get the same number, or the still and the movie would no longer match by
    // name.
    EXPECT_TRUE(fs::exists(into / "IMG_1 2.HEIC"));
    EXPECT_TRUE(fs::exists(into / "IMG_1 2.MOV"));
    // A batch with a missing file adds nothing.
    const auto before = std::distance(fs::directory_iterator(into), fs::directory_iterator());
    // The good file comes first in the batch, so the check fails if it is left in the library once
    // the missing one is found.
    EXPECT_FALSE(
        library.add({{write("x.jpg", "x"), std::nullopt}, {received / "gone.jpg", std::nullopt}}));
    // Counts all entries of the folder, so a leftover partial or temporary file would be noticed
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), before);
    // The received files are still where they were.
    EXPECT_TRUE(fs::exists(heic));
    // A library folder that cannot be written refuses access.
    const auto blocked = folder.path() / "file-not-folder";
    std::ofstream(blocked) << "x";
    // The parent is a regular file, so the folder can't be created whatever rights the test runs
    // with; taking away write permission would not stop root.
    FolderPhotoLibrary broken(blocked / "Tidewick");
    EXPECT_FALSE(broken.access());
}

TEST(MediaTrash, MovesIntoTheFreedesktopTrash) {
    ScratchFolder folder("media-trash");
    // The trash of the tests' private data folder (XDG_DATA_HOME).
    const auto trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    const auto file = folder.path() / "photo.jpg";
    std::ofstream(file) << "picture";
    // The result lists the files that were not moved. A missing file is reported there and does
    // not keep the other one from being moved.
    const auto kept = moveToTrash({file, folder.path() / "missing.jpg"});
    EXPECT_EQ(kept, std::vector<fs::path>{folder.path() / "missing.jpg"});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(trash / "files" / "photo.jpg"));
    std::ifstream info(trash / "info" / "photo.jpg.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), {});
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos);
    // Compared as plain text, which relies on a scratch path without characters that would need
    // escaping.
    EXPECT_NE(text.find("Path=" + file.string()), std::string::npos);
    EXPECT_NE(text.find("DeletionDate="), std::string::npos);
    // A second file of that name gets its own entry; the first stays.
    std::ofstream(file) << "another";
    EXPECT_TRUE(moveToTrash({file}).empty());
    // The number goes after the extension here, and the info file must carry the same name plus
    // its suffix, since the name is what ties the two together.
    EXPECT_TRUE(fs::exists(trash / "files" / "photo.jpg.2"));
    EXPECT_TRUE(fs::exists(trash / "info" / "photo.jpg.2.trashinfo"));
}

TEST(MediaRuleRows, ImportRuleNeedsAccess) {
    ScratchFolder folder("media-rows");
    UserDefaults defaults(folder.path() / "defaults.json");
    MediaReceivePreferences preferences(defaults);
    MediaRuleSettingsModel rows;
    rows.setPreferences(&preferences);
    // Captured by reference, so the test can grant access later without replacing the callback.
    bool access = false;
    int checks = 0;
    std::vector<std::string> alerts;
    rows.checkAccess = [&] {
        ++checks;
        return access;
    };
    rows.alert = [&](const QString& title, const QString&) {
        alerts.push_back(title.toStdString());
    };
    rows.choose("openInViewer");
    EXPECT_EQ(rows.rule().toStdString(), "openInViewer");
    EXPECT_FALSE(rows.showsTrashToggle());
    rows.choose("importIntoPhotos");
    // A refused choice leaves the previous rule in place, in the model and, as checked below, in
    // the stored defaults.
    EXPECT_EQ(rows.rule().toStdString(), "openInViewer");
    EXPECT_EQ(alerts, std::vector<std::string>{"Tidewick can't add to the pictures folder"});
    EXPECT_EQ(defaults.get<std::string>("tidewick.receive.mediaRule").value_or(""), "openInViewer");
    access = true;
    rows.choose("importIntoPhotos");
    EXPECT_EQ(rows.rule().toStdString(), "importIntoPhotos");
    EXPECT_TRUE(rows.showsTrashToggle());
    rows.choose("importIntoPhotos");  // checked again every time
    // One refused and two granted choices of the import rule; openInViewer did not ask for access.
    EXPECT_EQ(checks, 3);
    rows.setTrashAfterImport(true);
    rows.choose("justSave");
    EXPECT_FALSE(rows.showsTrashToggle());
    EXPECT_TRUE(rows.trashAfterImport());  // kept for when the import rule returns
}

}  // namespace
}  // namespace tidewick::app
