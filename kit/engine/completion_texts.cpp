/*
 * Words the outcome of a transfer as a title with an optional detail line, and folds the active
 * transfers into one badge flag and one stepped progress fraction. Both work from the snapshots
 * passed in and keep no state between calls. For the wording, the files are counted first, then
 * the state picks the sentence and the direction picks its received or sent form; nullopt means
 * there is nothing to tell. Skipped files are left out of the counts and of the progress alike.
 */
#include "kit/engine/completion_texts.h"

#include <string_view>

#include "kit/engine/paste_naming.h"
#include "kit/common/checked.h"
#include "kit/common/text.h"

namespace tidewick {

namespace {

// The part after the last "/", trailing slashes ignored ("/" alone stays "/").
std::string lastPathComponent(std::string_view name) {
    // Stopping at one character keeps "/" from becoming empty. "photos/trip/" loses its last slash
    // and gives "trip"; a name without a slash comes back whole.
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    if (name == "/")
        return std::string(name);
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string curlyQuoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

bool isIncoming(const TransferSnapshot& snapshot) {
    return snapshot.direction == TransferDirection::incoming;
}

}  // namespace

std::optional<CompletionSummary::Text> CompletionSummary::text(const TransferSnapshot& snapshot) {
    const std::string& alias = snapshot.peer.alias;
    const auto completed = snapshot.completedFiles();
    const auto failed = snapshot.failedFiles();
    const auto done = completed.size();
    const auto failures = failed.size();
    // Skipped files do not count towards the total: of three files with one skipped, one completed
    // and one failed, the text says "1 of 2 files".
    std::size_t counted = 0;
    for (const auto& file : snapshot.files)
        if (file.state.kind != TransferFileState::Kind::skipped)
            ++counted;

    switch (snapshot.state.kind) {
        case TransferState::Kind::finished: {
            // A text message comes before the file wording, so its files are not mentioned even if
            // the snapshot has some.
            if (snapshot.text) {
                auto preview = PasteNaming::snippet(*snapshot.text, previewLimit);
                return Text{(isIncoming(snapshot) ? "Message from " : "Message sent to ") + alias,
                            std::move(preview)};
            }
            if (counted >= 1) {
                const std::string phrase =
                    done == 1 ? curlyQuoted(lastPathComponent(completed.front().name))
                              : std::to_string(done) + " files";
                if (isIncoming(snapshot))
                    return Text{"Received " + phrase + " from " + alias, std::nullopt};
                return Text{"Sent " + phrase + " to " + alias, std::nullopt};
            }
            // Reached only when no file counted, so a single file here was skipped. The type is
            // lowercased and matched by its start, so "Text/Plain; charset=utf-8" also reads as a
            // message.
            if (!isIncoming(snapshot) && snapshot.files.size() == 1 &&
                lowercased(snapshot.files.front().mimeType).starts_with("text/plain"))
                return Text{"Message sent to " + alias, std::nullopt};
            return std::nullopt;
        }
        case TransferState::Kind::finishedWithErrors: {
            const std::string failure = failures == 1 ? std::string("1 file failed.")
                                                      : std::to_string(failures) + " files failed.";
            const std::string counts =
                std::to_string(done) + " of " + std::to_string(counted) + " files";
            if (isIncoming(snapshot))
                return Text{"Received " + counts + " from " + alias, failure};
            return Text{"Sent " + counts + " to " + alias, failure};
        }
        // Only the sending side is told about a refusal; for an incoming transfer there is no
        // text.
        case TransferState::Kind::declined:
            if (isIncoming(snapshot))
                return std::nullopt;
            return Text{alias + " declined", std::nullopt};
        case TransferState::Kind::failed:
            return Text{
                (isIncoming(snapshot) ? "Couldn't receive from " : "Couldn't send to ") + alias,
                snapshot.state.reason};
        case TransferState::Kind::waitingForAcceptance:
        case TransferState::Kind::transferring:
        case TransferState::Kind::cancelled:
            return std::nullopt;
    }
    return std::nullopt;
}

StatusIconState StatusIconState::make(const TransferSnapshotList& transfers,
                                      std::int64_t pendingRequests) {
    StatusIconState result;
    // Set before the early return below, so pending requests show even when no transfer is active.
    result.badge = pendingRequests > 0;
    bool anyActive = false;
    std::int64_t total = 0;
    std::int64_t moved = 0;
    for (const auto& snapshot : transfers) {
        if (!snapshot.state.isActive())
            continue;
        anyActive = true;
        for (const auto& file : snapshot.files) {
            if (file.state.kind == TransferFileState::Kind::skipped)
                continue;
            total = saturatingAdd(total, file.size);
            // Capping each file at its own size keeps one that reports too many bytes from
            // covering for what another still lacks: 120 of 100 and 0 of 100 give 100 of 200.
            moved = saturatingAdd(moved, std::min(file.transferred, file.size));
        }
    }
    if (!anyActive)
        return result;
    // Stays 0 when the active transfers have no bytes to count, which also avoids a division by
    // zero. Progress is then 0 and not left at its default.
    double p = 0;
    if (total > 0) {
        const double fraction = static_cast<double>(moved) / static_cast<double>(total);
        if (fraction >= 0)
            p = std::min(fraction, 1.0) * steps;
    }
    // Rounding down shows a step only once it is reached. Were steps 10, a fraction of 0.57 would
    // give 5.7, then 5, then 0.5.
    result.progress = std::floor(p) / steps;
    return result;
}

}  // namespace tidewick
