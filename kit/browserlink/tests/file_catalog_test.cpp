/*
 * Tests how picked paths become a flat list of shareable files, and how MIME types and browser
 * headers are turned into labels. The catalog tests build real files in a temporary folder, pass
 * paths to the catalog and compare the returned entries in order. New lists come from files(),
 * while appending() extends an earlier list and must leave its entries as they were. The MIME,
 * category and device name tests need no disk and run from plain values.
 */
#include "kit/browserlink/file_catalog.h"

#include <gtest/gtest.h>

#include <regex>

#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

class FileCatalogTest : public ::testing::Test {
protected:
    // Creates missing parent folders first, so a test can name a nested path in one call. The
    // returned path can be handed straight to the catalog.
    fs::path make(const std::string& relative, std::string_view content = "x") {
        const fs::path path = temp_.path() / relative;
        fs::create_directories(path.parent_path());
        testing::writeFile(path, asBytes(content));
        return path;
    }
    // Keeps the catalog's order, so comparing the result checks sorting as well as content.
    static std::vector<std::string> paths(const std::vector<BrowserLinkFile>& files) {
        std::vector<std::string> result;
        for (const auto& file : files)
            result.push_back(file.relativePath);
        return result;
    }
    testing::TempFolder temp_;
};

TEST_F(FileCatalogTest, FoldersAreWalkedInFinderOrderWithoutHiddenItemsOrLinks) {
    for (const char* name : {"Trip/b.txt", "Trip/A.txt", "Trip/10.jpg", "Trip/9.jpg", "Trip/.DS_Store",
                             "Trip/.hidden/inner.txt", "Trip/sub/x2.txt", "Trip/sub/x10.txt", "target.txt"})
        make(name, "12345");
    // The link is reached twice, once while walking Trip and once as a direct pick below, and must
    // be left out both times.
    fs::create_symlink(temp_.path() / "target.txt", temp_.path() / "Trip/link.txt");
    fs::create_directories(temp_.path() / "Empty");
    const auto files = BrowserLinkFileCatalog::files(
        {temp_.path() / "Trip", temp_.path() / "Empty", temp_.path() / "missing", temp_.path() / "Trip/link.txt"});
    // Numbers compare by value, so 9.jpg precedes 10.jpg and x2 precedes x10. The empty folder and
    // the missing path add nothing and cause no failure.
    EXPECT_EQ(paths(files), (std::vector<std::string>{"Trip/9.jpg", "Trip/10.jpg", "Trip/A.txt", "Trip/b.txt",
                                                      "Trip/sub/x2.txt", "Trip/sub/x10.txt"}));
    // Ids follow list position from f1, so skipped items leave no gaps.
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].id, "f" + std::to_string(i + 1));
    EXPECT_EQ(files[0].mimeType, "image/jpeg");
    EXPECT_EQ(files[0].size, 5u);
    EXPECT_EQ(files[0].fileName(), "9.jpg");
    // The expected path is made canonical because the temporary folder may itself sit behind a
    // symbolic link, as /tmp does on macOS.
    EXPECT_EQ(files[0].url, fs::canonical(temp_.path()) / "Trip/9.jpg");
    // A hidden file picked directly is listed.
    EXPECT_EQ(paths(BrowserLinkFileCatalog::files({temp_.path() / "Trip/.DS_Store"})),
              std::vector<std::string>{".DS_Store"});
}

TEST_F(FileCatalogTest, RelativePathsAreUniqueWithoutRegardToCase) {
    // Each file gets its own folder, since names differing only in case would collide on a
    // case-insensitive disk.
    const auto a = make("1/Report.pdf"), b = make("2/report.PDF"), c = make("3/Report.pdf");
    const auto n1 = make("4/Notes"), n2 = make("5/Notes");
    // The number goes before the extension and each file keeps its own casing. The third file
    // skips (1) because "Report (1).pdf" equals "report (1).PDF" when case is ignored, so it gets
    // (2).
    EXPECT_EQ(paths(BrowserLinkFileCatalog::files({a, b, c, n1, n2})),
              (std::vector<std::string>{"Report.pdf", "report (1).PDF", "Report (2).pdf", "Notes", "Notes (1)"}));

    const auto photo = make("6/photo.jpg"), upper = make("7/PHOTO.JPG"), other = make("8/photo.jpg");
    const auto first = BrowserLinkFileCatalog::files({photo, upper});
    EXPECT_EQ(paths(first), (std::vector<std::string>{"photo.jpg", "PHOTO (1).JPG"}));
    // Adding what is already shared changes nothing; a clashing new file gets a number and a
    // random id.
    const auto single = BrowserLinkFileCatalog::files({photo});
    // Both picks are named photo.jpg but lie in different folders, so a matching name alone must
    // not count as already shared.
    const auto extended = BrowserLinkFileCatalog::appending({photo, other}, single);
    ASSERT_EQ(extended.size(), 2u);
    EXPECT_EQ(extended[0], single[0]);
    EXPECT_EQ(extended[1].relativePath, "photo (1).jpg");
    // One "f" plus twelve random characters makes 13.
    EXPECT_EQ(extended[1].id.size(), 13u);
    EXPECT_TRUE(std::regex_match(extended[1].id, std::regex("^f[A-Za-z0-9_-]{12}$"))) << extended[1].id;
}

TEST_F(FileCatalogTest, TheListStopsAtTenThousand) {
    // Starting one below the limit leaves room for a single file out of the five offered, and the
    // first in order, 0.txt, takes it. Ids, paths and urls are distinct so that no entry
    // duplicates another.
    std::vector<BrowserLinkFile> existing(9'999);
    for (std::size_t i = 0; i < existing.size(); ++i) {
        existing[i].id = "f" + std::to_string(i + 1);
        existing[i].relativePath = "e" + std::to_string(i);
        existing[i].url = "/nowhere/" + std::to_string(i);
    }
    for (int i = 0; i < 5; ++i)
        make("Five/" + std::to_string(i) + ".txt");
    const auto extended = BrowserLinkFileCatalog::appending({temp_.path() / "Five"}, existing);
    EXPECT_EQ(extended.size(), 10'000u);
    EXPECT_EQ(extended.back().relativePath, "Five/0.txt");
}

TEST(BrowserLinkFileTest, MimeTypesAndCategories) {
    // The extension is passed without its dot, and its case must not matter.
    EXPECT_EQ(BrowserLinkFileCatalog::mimeType("JPG"), "image/jpeg");
    EXPECT_EQ(BrowserLinkFileCatalog::mimeType("docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(BrowserLinkFileCatalog::mimeType(""), "application/octet-stream");
    EXPECT_EQ(BrowserLinkFileCatalog::mimeType("xyz"), "application/octet-stream");
    const struct {
        const char* mime;
        const char* category;
    } rows[] = {{"image/svg+xml", "image"}, {"application/json", "other"}, {"application/zip", "archive"},
                {"application/pdf", "pdf"}, {"text/csv", "text"},         {"video/mp4", "video"}};
    for (const auto& row : rows) {
        // Only the MIME type is set, so the category has to follow from it without a name or url.
        BrowserLinkFile file;
        file.mimeType = row.mime;
        EXPECT_EQ(file.category(), row.category) << row.mime;
    }
}

TEST(BrowserLinkUserAgentTest, DeviceNames) {
    // Headers overlap, so the specific token must win: Edge also names Chrome and Safari, Chrome
    // also names Safari, and Android also names Linux. A missing or empty header gives "Unknown
    // Device", while an unrecognised one such as curl gives "Device".
    const struct {
        std::optional<std::string> header;
        std::string name;
    } rows[] = {
        {std::nullopt, "Unknown Device"},
        {"", "Unknown Device"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.0 Mobile/15E148 Safari/604.1",
         "iPhone \u00B7 Safari"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
         "Windows PC \u00B7 Chrome"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 "
         "Edg/120.0",
         "Windows PC \u00B7 Edge"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile "
         "Safari/537.36",
         "Android \u00B7 Chrome"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
         "Linux PC \u00B7 Chrome"},
        {"curl/7.88.1", "Device"},
        {"LocalSend/1.0", "LocalSend"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BrowserLinkUserAgent::deviceName(row.header), row.name) << row.header.value_or("<none>");
}

}  // namespace
}  // namespace tidewick
