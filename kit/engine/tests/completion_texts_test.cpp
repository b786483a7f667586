/*
 * Holds the texts and numbers shown for a transfer to exact expected values: the completion
 * notice, the one-line snippet of a message, the status icon's progress and the progress
 * milestones. Small builders make file and transfer snapshots, which the first and third tests
 * feed from case tables to pure calls and compare whole results. The snippet test covers on its
 * own the shortening whose effect also shows in the notice bodies. The milestone test is
 * different: one object keeps its records from line to line, so its calls must stay in their
 * order.
 */
#include "kit/engine/completion_texts.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/engine/paste_naming.h"
#include "kit/engine/tests/snapshot_fixtures.h"

namespace tidewick {
namespace {

using testing::file;
using testing::snapshot;
using FS = TransferFileState;
using Text = CompletionSummary::Text;

constexpr auto in = TransferDirection::incoming;
constexpr auto out = TransferDirection::outgoing;
// Adding two sizes of this value would overflow a signed 64-bit sum, which is undefined behaviour
// in C++, so the huge cases need totals that saturate.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Moved bytes equal the size, so a completed file is also complete by its byte count.
TransferFileSnapshot done(std::string name, std::int64_t size = 10) {
    return file(name, std::move(name), size, size, FS::done());
}
// Stops at 3 of 10 bytes: a failed file has moved something and still must not count as completed.
TransferFileSnapshot failed(std::string name) {
    return file(name, std::move(name), 10, 3, FS::failed("x"));
}
TransferFileSnapshot skipped(std::string name) {
    return file(name, std::move(name), 10, 0, FS::skipped());
}

TransferSnapshot withText(TransferSnapshot s, std::string text) {
    s.text = std::move(text);
    return s;
}

// The only file is skipped, so no file counts towards a total and the notice hangs on the MIME
// type and the direction alone.
TransferSnapshot textFile(TransferDirection direction, std::string mimeType) {
    auto f = file("t", "note.txt", 5, 0, FS::skipped());
    f.mimeType = std::move(mimeType);
    return snapshot(TransferState::finished(), {f}, direction);
}

// An expected nullopt means that no notice is due, which differs from a Text whose body is
// missing.
TEST(CompletionSummary, TitlesAndBodies) {
    const std::string longLine(130, 'x');
    struct Case {
        const char* label;
        TransferSnapshot snapshot;
        std::optional<Text> expected;
    };
    // Skipped files leave both numbers of "x of y": two done, three failed and one skipped read as
    // 2 of 5. A message's body is its first non-blank line, and the ellipsis counts towards the
    // limit of 120, so 130 letters become 119 and the ellipsis. The MIME type matches whatever its
    // letter case and parameters.
    const Case cases[] = {
        {"one file received",
         snapshot(TransferState::finished(), {done("Holiday/IMG_0042.HEIC")}, in, "Office PC"),
         Text{"Received \u201CIMG_0042.HEIC\u201D from Office PC", std::nullopt}},
        {"three files sent",
         snapshot(TransferState::finished(), {done("a"), done("b"), done("c")}, out),
         Text{"Sent 3 files to Laptop", std::nullopt}},
        {"none completed but counted", snapshot(TransferState::finished(), {failed("a")}, out),
         Text{"Sent 0 files to Laptop", std::nullopt}},
        {"text sent",
         withText(snapshot(TransferState::finished(), {}, out),
                  "\n  first   line\there \n\nsecond paragraph"),
         Text{"Message sent to Laptop", "first line here"}},
        {"text received, long line cut",
         withText(snapshot(TransferState::finished(), {}, in, "Phone"), longLine),
         Text{"Message from Phone", std::string(119, 'x') + "\u2026"}},
        {"text file, no counted files", textFile(out, "Text/Plain; charset=utf-8"),
         Text{"Message sent to Laptop", std::nullopt}},
        {"text file incoming", textFile(in, "text/plain"), std::nullopt},
        {"other only-skipped", textFile(out, "image/png"), std::nullopt},
        {"errors incoming",
         snapshot(TransferState::finishedWithErrors(),
                  {done("a"), done("b"), failed("c"), failed("d"), failed("e"), skipped("f")}, in,
                  "Office PC"),
         Text{"Received 2 of 5 files from Office PC", "3 files failed."}},
        {"errors outgoing, one failure",
         snapshot(TransferState::finishedWithErrors(), {done("a"), failed("b")}, out),
         Text{"Sent 1 of 2 files to Laptop", "1 file failed."}},
        {"errors with no failure",
         snapshot(TransferState::finishedWithErrors(), {done("a"), skipped("b")}, out),
         Text{"Sent 1 of 1 files to Laptop", "0 files failed."}},
        {"declined outgoing", snapshot(TransferState::declined(), {}, out),
         Text{"Laptop declined", std::nullopt}},
        {"declined incoming", snapshot(TransferState::declined(), {}, in), std::nullopt},
        {"failed outgoing", snapshot(TransferState::failed("No route to the device"), {}, out),
         Text{"Couldn't send to Laptop", "No route to the device"}},
        {"failed incoming", snapshot(TransferState::failed("Disk full"), {}, in),
         Text{"Couldn't receive from Laptop", "Disk full"}},
        {"cancelled", snapshot(TransferState::cancelled(), {done("a")}, out), std::nullopt},
        {"transferring", snapshot(TransferState::transferring(), {done("a")}, out), std::nullopt},
        {"waiting", snapshot(TransferState::waitingForAcceptance(), {}, in), std::nullopt},
        // Sizes a sender chose near the int64 limit change nothing.
        {"huge files", snapshot(TransferState::finished(), {done("a", kMax), done("b", kMax)}, in),
         Text{"Received 2 files from Laptop", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CompletionSummary::text(c.snapshot), c.expected);
    }
}

// A snippet is the first line with visible text, its runs of blanks made single spaces, cut to the
// limit.
TEST(PasteNaming, Snippet) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The ellipsis takes one place of the limit: "abcdef" at 3 keeps two letters, while "abc" at 3
    // fits and stays whole. A limit of 0 gives the same as 1. Text with nothing visible gives an
    // empty string, not an ellipsis.
    const Case cases[] = {
        {"hello", 120, "hello"},
        {"\r\n \t \n\u2028  a  b\t\tc  \r\nnext", 120, "a b c"},
        {"\n \n\t\n", 120, ""},
        {"", 10, ""},
        {"abcdef", 1, "a\u2026"},
        {"abcdef", 0, "a\u2026"},
        {"abcdef", 3, "ab\u2026"},
        {"abc", 3, "abc"},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301\u2026"},  // characters, not code points
        {"line\u0085other", 120, "line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PasteNaming::snippet(c.text, c.limit), c.expected);
    }
}

// Progress is rounded down to a 48th, and the badge follows from pending requests alone, whatever
// the transfers do.
TEST(StatusIconState, ProgressInFortyEighthsAndBadge) {
    struct Case {
        const char* label;
        std::vector<TransferSnapshot> transfers;
        std::int64_t pending;
        StatusIconState expected;
    };
    const auto moving = [](std::int64_t size, std::int64_t moved) {
        return snapshot(TransferState::transferring(),
                        {file("f", "f", size, moved, FS::transferring())});
    };
    // 499 of 1000 bytes is 23.95 steps, so 23. Bytes are summed over the active transfers before
    // dividing: 1000 moved plus 1000 waiting gives 0.5. A finished transfer shows no progress at
    // all, whereas an active one without bytes shows 0. Moved counts beyond the size or below zero
    // are held to the range 0 to 1.
    const Case cases[] = {
        {"nothing", {}, 0, {std::nullopt, false}},
        {"pending only", {}, 2, {std::nullopt, true}},
        {"finished only",
         {snapshot(TransferState::finished(), {done("a")})},
         0,
         {std::nullopt, false}},
        {"499 of 1000", {moving(1000, 499)}, 0, {23.0 / 48, false}},
        {"all moved", {moving(1000, 1000)}, 1, {1.0, true}},
        {"over-reported", {moving(1000, 5000)}, 0, {1.0, false}},
        {"skipped ignored",
         {snapshot(TransferState::transferring(),
                   {file("a", "a", 100, 50), file("b", "b", 900, 0, FS::skipped())})},
         0,
         {24.0 / 48, false}},
        {"waiting counts unmoved bytes",
         {moving(1000, 1000),
          snapshot(TransferState::waitingForAcceptance(), {file("w", "w", 1000)})},
         0,
         {0.5, false}},
        {"zero bytes", {moving(0, 0)}, 0, {0.0, false}},
        {"negative counts", {moving(100, -50)}, 0, {0.0, false}},
        // Sender-chosen sizes near the int64 limit saturate rather than overflow.
        {"huge sizes", {moving(kMax, kMax), moving(kMax, 0)}, 0, {1.0, false}},
        // The total saturates at the limit, so half of it moved reads as half.
        {"huge and small", {moving(kMax, kMax / 2), moving(kMax / 2, 0)}, 0, {24.0 / 48, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StatusIconState::make(TransferSnapshotList(c.transfers), c.pending), c.expected);
    }
    // The expected fractions above are written in 48ths, so a change of the step count must change
    // them too.
    EXPECT_EQ(StatusIconState::steps, 48.0);
}

// With steps of 25, 0.26 reports 25 and 0.3 stays silent because that step is already recorded.
// Falling back to 0.49 reports nothing, and neither does 0.8 after 1.0, since the record only
// rises.
TEST(ProgressMilestones, ReportsEachStepOnce) {
    ProgressMilestones<std::string> milestones(25);
    std::vector<std::optional<int>> results;
    for (double fraction : {0.1, 0.26, 0.3, 0.5, 0.49, 1.0, 0.8})
        results.push_back(milestones.update("a", fraction));
    EXPECT_EQ(results, (std::vector<std::optional<int>>{std::nullopt, 25, std::nullopt, 50,
                                                        std::nullopt, std::nullopt, std::nullopt}));

    // Negative, NaN and infinite fractions must not create a record, so the count below still
    // holds just "a".
    EXPECT_EQ(milestones.update("b", -0.5), std::nullopt);
    EXPECT_EQ(milestones.update("b", std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(milestones.update("b", std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(milestones.trackedCount(), 1u);
    EXPECT_EQ(milestones.update("b", 1.7), std::nullopt);  // counts as 1.0: recorded, not reported
    EXPECT_EQ(milestones.trackedCount(), 2u);
    // A first update may jump over steps: 25 and 50 are not reported afterwards, only the highest
    // one reached.
    EXPECT_EQ(milestones.update("c", 0.75), 75);
    EXPECT_EQ(milestones.update("c", std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(milestones.update("c", 0.8), std::nullopt);  // record unchanged by the NaN

    // Drops the records of keys not listed, here "a" and "b", so that ended transfers do not pile
    // up.
    milestones.retain({"c"});
    EXPECT_EQ(milestones.trackedCount(), 1u);
    EXPECT_EQ(milestones.update("a", 0.3), 25);  // forgotten: starts again

    // Steps outside 1…99 are clamped.
    EXPECT_EQ(ProgressMilestones<int>(0).step(), 1);
    EXPECT_EQ(ProgressMilestones<int>(150).step(), 99);
    ProgressMilestones<int> one(0);
    // 1.3 percent rounds down to 1, the first milestone at the smallest step.
    EXPECT_EQ(one.update(1, 0.013), 1);
}

}  // namespace
}  // namespace tidewick
