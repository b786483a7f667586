/*
 * Checks how received files are classified as photo, video or neither, and how each media rule
 * sorts them into a plan. The inputs are literal paths and type strings, and whole plans are
 * compared, so a file that lands in the wrong list or in two lists fails the test. The small
 * helpers build the expected import items.
 */
#include "kit/receive/after_receive_planner.h"

#include <gtest/gtest.h>

namespace tidewick {
namespace {

namespace ARP = AfterReceivePlanner;
using Path = std::filesystem::path;
using Paths = std::vector<Path>;

PhotosImportItem pair(Path photo, Path video) { return {std::move(photo), std::move(video)}; }
PhotosImportItem photoOnly(Path photo) { return {std::move(photo), std::nullopt}; }
PhotosImportItem videoOnly(Path video) { return {std::nullopt, std::move(video)}; }

TEST(AfterReceivePlanner, ClassifiesByExtensionBeforeType) {
    struct Case {
        const char* path;
        std::optional<std::string> type;
        std::optional<ARP::MediaKind> expected;
    };
    // A known extension wins over the type: "scan.pdf" is no photo despite "image/png". An unknown
    // one such as ".download", or none at all, falls back to the type, whose case is ignored. SVG
    // and icon types do not count as photos although they begin with "image/".
    const std::vector<Case> cases = {
        {"/r/IMG_1.HEIC", "image/heic", ARP::MediaKind::photo},
        {"/r/clip.M2TS", std::nullopt, ARP::MediaKind::video},
        {"/r/scan.pdf", "image/png", std::nullopt},
        {"/r/photo", "image/jpeg", ARP::MediaKind::photo},
        {"/r/clip.download", "video/mp4", ARP::MediaKind::video},
        {"/r/logo", "image/svg+xml", std::nullopt},
        {"/r/favicon", "image/x-icon", std::nullopt},
        {"/r/noext", std::nullopt, std::nullopt},
        {"/r/.hidden", "IMAGE/PNG", ARP::MediaKind::photo},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ARP::mediaKind(c.path, c.type), c.expected) << c.path;
}

TEST(AfterReceivePlanner, PlansEachRule) {
    const std::vector<ARP::ReceivedFile> files = {
        {"/r/IMG_1.HEIC", "image/heic"},
        {"/r/IMG_1.MOV", "video/quicktime"},
        {"/r/notes.txt", "text/plain"},
    };
    // Lists not filled in stay empty, so each comparison also proves that nothing went there.
    AfterReceivePlan save;
    save.others = {"/r/IMG_1.HEIC", "/r/IMG_1.MOV", "/r/notes.txt"};
    EXPECT_EQ(ARP::plan(files, MediaReceiveRule::justSave), save);

    AfterReceivePlan view;
    view.openInPreview = {"/r/IMG_1.HEIC"};
    view.openInQuickTime = {"/r/IMG_1.MOV"};
    view.others = {"/r/notes.txt"};
    EXPECT_EQ(ARP::plan(files, MediaReceiveRule::openInViewer), view);

    AfterReceivePlan import;
    import.photosImports = {pair("/r/IMG_1.HEIC", "/r/IMG_1.MOV")};
    import.others = {"/r/notes.txt"};
    EXPECT_EQ(ARP::plan(files, MediaReceiveRule::importIntoPhotos), import);

    // No files must give an empty plan under every rule.
    for (auto rule : media_receive_rule::allCases)
        EXPECT_EQ(ARP::plan({}, rule), AfterReceivePlan{});
}

TEST(AfterReceivePlanner, PairsLivePhotosOncePerFolderByBaseName) {
    const auto plan = ARP::plan({{"/r/IMG_1.JPG", "image/jpeg"},
                                 {"/r/IMG_1.HEIC", "image/heic"},
                                 {"/r/IMG_1.MOV", "video/quicktime"},
                                 {"/r/A.MOV", "video/quicktime"},
                                 {"/r/a.mp4", "video/mp4"},
                                 {"/r/a.jpg", "image/jpeg"},
                                 {"/other/IMG_2.jpg", "image/jpeg"},
                                 {"/r/IMG_2.mov", "video/quicktime"}},
                                MediaReceiveRule::importIntoPhotos);
    // Order counts in this comparison: photos come first in input order, with their videos if
    // paired, then the unpaired videos.
    const std::vector<PhotosImportItem> expected = {
        pair("/r/IMG_1.JPG", "/r/IMG_1.MOV"), photoOnly("/r/IMG_1.HEIC"), pair("/r/a.jpg", "/r/A.MOV"),
        photoOnly("/other/IMG_2.jpg"),        videoOnly("/r/a.mp4"),      videoOnly("/r/IMG_2.mov"),
    };
    EXPECT_EQ(plan.photosImports, expected);
    EXPECT_TRUE(plan.others.empty());

    // Index 0 has both parts, index 1 a photo alone and index 4 a video alone; urls lists the
    // photo before the video and skips a missing part.
    EXPECT_TRUE(expected[0].isLivePhoto());
    EXPECT_FALSE(expected[1].isLivePhoto());
    EXPECT_FALSE(expected[4].isLivePhoto());
    EXPECT_EQ(expected[0].urls(), (Paths{"/r/IMG_1.JPG", "/r/IMG_1.MOV"}));
    EXPECT_EQ(expected[4].urls(), (Paths{"/r/a.mp4"}));

    EXPECT_EQ(fromRaw<MediaReceiveRule>("importIntoPhotos"), MediaReceiveRule::importIntoPhotos);
    // The text has to match in full; a mere beginning of "importIntoPhotos" is refused.
    EXPECT_FALSE(fromRaw<MediaReceiveRule>("import"));
    EXPECT_EQ(Json(MediaReceiveRule::openInViewer), "openInViewer");
}

}  // namespace
}  // namespace tidewick
