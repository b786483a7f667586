/*
 * Checks the values that describe an incoming transfer: a request's text, totals, verification and
 * equality, the decision that answers it, and the file list built from what a sender announced.
 * Two helpers build the requests with fixed sender details, so each case spells out only the
 * fields it is about. Nothing here needs a network, a store or a clock.
 */
#include "kit/receive/incoming_request.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tidewick {
namespace {

IncomingRequest::File entry(std::string id, std::string type, std::optional<std::string> preview,
                            std::int64_t size = 1) {
    return {std::move(id), "m.txt", size, std::move(type), std::move(preview)};
}

// Each call draws a new random ID, so two requests from here are never the same one; equality
// cases copy a request instead.
IncomingRequest requestWith(std::vector<IncomingRequest::File> files,
                            SenderVerification verification = SenderVerification::none) {
    IncomingRequest request;
    request.id = Uuid::random();
    request.sender.fingerprint = "ab";
    request.sender.alias = "Phone";
    request.files = std::move(files);
    request.verification = verification;
    return request;
}

TEST(IncomingRequest, TextOfAMessage) {
    // The type is matched without regard to case or parameters; a second file, another type or a
    // missing preview each leave no text.
    EXPECT_EQ(requestWith({entry("a", "TEXT/PLAIN; charset=utf-8", "hi")}).text(), "hi");
    EXPECT_FALSE(requestWith({entry("a", "text/html", "hi")}).text());
    EXPECT_FALSE(requestWith({entry("a", "text/plain", "hi"), entry("b", "text/plain", "yo")}).text());
    EXPECT_FALSE(requestWith({entry("a", "text/plain", std::nullopt)}).text());
}

TEST(IncomingRequest, VerificationTotalsAndEquality) {
    // Trust alone is not enough: with verification none, a trusted sender still can't be given
    // standing access.
    auto trustedUnverified = requestWith({});
    trustedUnverified.isTrusted = true;
    EXPECT_FALSE(trustedUnverified.canAlwaysAccept());
    EXPECT_TRUE(requestWith({}, SenderVerification::pin).canAlwaysAccept());
    EXPECT_FALSE(requestWith({}, SenderVerification::pin).isFromMyMac());
    EXPECT_TRUE(requestWith({}, SenderVerification::tidewickPair).isFromMyMac());

    EXPECT_EQ(requestWith({entry("a", "x", {}, 1), entry("b", "x", {}, 2), entry("c", "x", {}, 3)})
                  .totalSize(),
              6);
    EXPECT_EQ(requestWith({}).totalSize(), 0);
    // The sum stops at INT64_MAX instead of overflowing into a negative total.
    EXPECT_EQ(requestWith({entry("a", "x", {}, INT64_MAX), entry("b", "x", {}, 5)}).totalSize(),
              INT64_MAX);

    auto a = requestWith({entry("a", "x", {}), entry("b", "x", {})});
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<IncomingRequest>{}(a), std::hash<IncomingRequest>{}(b));
    b.id = Uuid::random();
    EXPECT_NE(a, b);

    const auto all = IncomingDecision::acceptAll(a);
    EXPECT_EQ(all, IncomingDecision::accept({"a", "b"}, std::nullopt, false));
    EXPECT_NE(all, IncomingDecision::accept({"a", "b"}, std::nullopt, true));
    EXPECT_NE(all, IncomingDecision::accept({"a", "b"}, "/tmp", false));
    EXPECT_NE(all, IncomingDecision::decline());
    // File IDs don't count in a decline, so this one equals a plain decline and the set below
    // keeps two of its three values.
    auto oddDecline = IncomingDecision::decline();
    oddDecline.fileIDs = {"z"};
    EXPECT_EQ(oddDecline, IncomingDecision::decline());
    std::unordered_set<IncomingDecision> decisions{all, IncomingDecision::decline(), oddDecline};
    EXPECT_EQ(decisions.size(), 2u);
}

TEST(IncomingRequest, FilesInFinderOrderWithoutFolders) {
    auto make = [](std::string id, std::string name, std::optional<TidewickItemKind> kind) {
        LSFile file;
        file.id = id;
        file.fileName = std::move(name);
        file.size = 3;
        file.fileType = "text/plain";
        if (kind) {
            file.tidewick = TidewickFileInfo{};
            file.tidewick->kind = kind;
        }
        return std::pair{id, file};
    };
    std::map<std::string, LSFile> announced{
        make("1", "b10", std::nullopt),
        make("2", "B2", TidewickItemKind::file),
        make("3", "a", TidewickItemKind::link),
        make("4", "dir", TidewickItemKind::folder),
    };
    // Names compare without case and by number: "a", then "B2" before "b10" because 2 < 10. A file
    // without a kind stays in, as does a link; only the folder is left out.
    const auto files = IncomingRequest::filesFrom(announced);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].fileName, "a");
    EXPECT_EQ(files[1].fileName, "B2");
    EXPECT_EQ(files[2].fileName, "b10");
    EXPECT_EQ(files[1], (IncomingRequest::File{"2", "B2", 3, "text/plain", std::nullopt}));
}

}  // namespace
}  // namespace tidewick
