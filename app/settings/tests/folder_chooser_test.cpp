/*
 * Checks that FileFolderChooser asks its FileChooser for exactly one folder and turns the answer
 * into a FolderChoice. The scripted chooser answers inside choose(), so each case sets the answer
 * first and inspects the result right after the call, with no event loop.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/settings/folder_chooser.h"

namespace tidewick::app {
namespace {

// Answers with what it is given and remembers the request.
class ScriptedFileChooser final : public FileChooser {
public:
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override {
        asked = request;
        done(answer);
    }
    ChooserAnswer answer;
    std::optional<ChooserRequest> asked;
};

TEST(FileFolderChooser, AsksForOneFolderAndTakesTheFirstAnswer) {
    // Shared with the chooser, so the test can change the answer between cases and read the
    // recorded request.
    auto files = std::make_shared<ScriptedFileChooser>();
    FileFolderChooser chooser(files);
    struct Case {
        ChooserAnswer answer;
        std::optional<std::filesystem::path> folder;
    };
    const Case cases[] = {
        {{{"/srv/In Box"}, {}}, std::filesystem::path("/srv/In Box")},
        {{{}, {}}, std::nullopt},  // cancelled
        {{{}, QStringLiteral("Couldn't open the folder chooser.")}, std::nullopt},
    };
    for (const auto& entry : cases) {
        files->answer = entry.answer;
        // Starts empty to tell a callback that never ran from one that delivered a choice without
        // a folder, as the cancelled case does.
        std::optional<FolderChoice> got;
        chooser.choose(QStringLiteral("Choose where received files are saved."), "/srv/Current",
                       [&](FolderChoice choice) { got = std::move(choice); });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->folder, entry.folder);
        EXPECT_EQ(got->error, entry.answer.error);
        ASSERT_TRUE(files->asked);
        EXPECT_EQ(files->asked->title, QStringLiteral("Choose where received files are saved."));
        EXPECT_TRUE(files->asked->folders);
        EXPECT_FALSE(files->asked->multiple);
        EXPECT_EQ(files->asked->acceptLabel, QStringLiteral("Choose"));
        EXPECT_EQ(files->asked->startFolder, std::filesystem::path("/srv/Current"));
    }
}

}  // namespace
}  // namespace tidewick::app
