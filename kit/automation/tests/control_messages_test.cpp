/*
 * Tests the control protocol, in which requests and events travel as one JSON object per line,
 * from encoding through cutting the byte stream to the exit code and message of a transfer.
 * Encoded lines are compared as exact text, which fixes key order and escaping, while decoding is
 * tested with tables of accepted and refused input. The LineBuffer tests cover the step between
 * the two, where bytes arriving in arbitrary pieces become lines again. The last test turns
 * transfer snapshots into outcomes, with their codes and texts.
 */
#include "kit/automation/control_messages.h"

#include <gtest/gtest.h>

#include "kit/engine/tests/snapshot_fixtures.h"

namespace tidewick {
namespace {

// The text keeps the ending newline, so the comparisons also check that each encoded message is
// terminated.
std::string encodedLine(const Bytes& bytes) {
    return toString(bytes);
}

TEST(ControlMessages, RequestsEncodeWithSortedKeysAndOnlyPresentOptionals) {
    // The absent device, text and timeout leave no key behind, while the empty `paths` and the
    // false `wait` are written out: a decoder requires those two.
    ControlRequest bare{ControlRequest::Command::devices, std::nullopt, {}, std::nullopt, false, std::nullopt};
    EXPECT_EQ(encodedLine(ControlLine::encode(bare)), "{\"command\":\"devices\",\"paths\":[],\"wait\":false}\n");

    ControlRequest full{ControlRequest::Command::send, "Pixel 9", {"/home/me/a b/photo.jpg"}, "hi", true, 2.5};
    // The keys are in alphabetical order and not in the order of the initialiser above, and "/" in
    // the path is not escaped.
    EXPECT_EQ(encodedLine(ControlLine::encode(full)),
              "{\"acceptTimeout\":2.5,\"command\":\"send\",\"device\":\"Pixel 9\","
              "\"paths\":[\"/home/me/a b/photo.jpg\"],\"text\":\"hi\",\"wait\":true}\n");
    // The line is decoded with its newline still attached, which JSON allows as white space.
    EXPECT_EQ(ControlLine::decode<ControlRequest>(asBytes(encodedLine(ControlLine::encode(full)))), full);
}

TEST(ControlMessages, RequestDecodingFollowsTheRequiredKeys) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // `command`, `paths` and `wait` are required. Unknown keys are ignored and a null device
    // counts as absent. A trailing "\r" does no harm, being white space in JSON. Types are strict:
    // 1 is not accepted as true, and one number among the paths makes the whole request fail.
    const Case cases[] = {
        {R"({"command":"ping","paths":[],"wait":false})", true},
        {R"({"command":"ping","paths":[],"wait":false,"extra":{"x":1}})", true},
        {R"({"command":"ping","paths":[],"wait":false,"device":null})", true},
        {"{\"command\":\"ping\",\"paths\":[],\"wait\":false}\r", true},
        {R"({"command":"ping","paths":[]})", false},
        {R"({"command":"ping","wait":true})", false},
        {R"({"paths":[],"wait":true})", false},
        {R"({"command":"PING","paths":[],"wait":true})", false},
        {R"({"command":"ping","paths":[],"wait":1})", false},
        {R"({"command":"ping","paths":["/a",2],"wait":true})", false},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const auto& test : cases) {
        bool decoded = true;
        try {
            ControlLine::decode<ControlRequest>(asBytes(test.json));
        } catch (const JsonError&) {
            // JsonError is the one exception that counts as a refusal; another type would leave
            // the loop and fail the test.
            decoded = false;
        }
        EXPECT_EQ(decoded, test.decodes) << test.json;
    }
}

TEST(ControlMessages, EventsAndTheirFinality) {
    EXPECT_EQ(encodedLine(ControlLine::encode(ControlEvent{ControlEvent::Kind::pong})), "{\"kind\":\"pong\"}\n");
    EXPECT_EQ(encodedLine(ControlLine::encode(ControlEvent::error("Use --to.", CLIExitCode::usage))),
              "{\"exitCode\":2,\"kind\":\"error\",\"message\":\"Use --to.\"}\n");

    ControlEvent devices{ControlEvent::Kind::devices};
    // One device with a model and one without: the second must appear with no "model" key at all,
    // not with a null.
    devices.devices = std::vector<ControlDevice>{{"Pixel/9", "Pixel 9", "192.168.1.7", "ab12", true},
                                                 {"Desk", std::nullopt, "fe80::1", "cd34", false}};
    const auto encoded = encodedLine(ControlLine::encode(devices));
    EXPECT_EQ(encoded,
              "{\"devices\":[{\"alias\":\"Pixel/9\",\"fingerprint\":\"ab12\",\"host\":\"192.168.1.7\","
              "\"model\":\"Pixel 9\",\"trusted\":true},{\"alias\":\"Desk\",\"fingerprint\":\"cd34\","
              "\"host\":\"fe80::1\",\"trusted\":false}],\"kind\":\"devices\"}\n");
    // Here the newline is cut off first, which is the form in which LineBuffer hands out its
    // lines.
    EXPECT_EQ(ControlLine::decode<ControlEvent>(asBytes(std::string_view(encoded).substr(0, encoded.size() - 1))),
              devices);

    struct Case {
        const char* json;
        std::optional<bool> final;  // nullopt: does not decode
    };
    // Status and progress events announce that more will follow; the other kinds end the exchange.
    // An exit code must be a whole number that fits 32 bits: 4294967296 is 2 to the power of 32
    // and would become 0, the code for success, if its upper bits were dropped. A listed device
    // without "trusted" makes the whole event unreadable.
    const Case cases[] = {
        {R"({"kind":"status","message":"Waiting"})", false},
        {R"({"kind":"progress"})", false},
        {R"({"kind":"progress","fraction":0.5})", false},
        {R"({"kind":"devices","devices":[]})", true},
        {R"({"kind":"pong"})", true},
        {R"({"kind":"finished","exitCode":0})", true},
        {R"({"kind":"error","exitCode":7,"message":"x"})", true},
        {R"({"kind":"done"})", std::nullopt},
        {R"({"message":"no kind"})", std::nullopt},
        {R"({"kind":"finished","exitCode":1.5})", std::nullopt},
        {R"({"kind":"finished","exitCode":4294967296})", std::nullopt},
        {R"({"kind":"devices","devices":[{"alias":"a","host":"h","fingerprint":"f"}]})", std::nullopt},
    };
    for (const auto& test : cases) {
        // Stays nullopt when decoding throws, which is what the rows that must not decode expect.
        std::optional<bool> final;
        try {
            final = ControlLine::decode<ControlEvent>(asBytes(test.json)).isFinal();
        } catch (const JsonError&) {
        }
        EXPECT_EQ(final, test.final) << test.json;
    }
}

TEST(ControlMessages, TextsThatNeedEscapingStayOnOneLine) {
    ControlEvent event{ControlEvent::Kind::status};
    // The byte \xff cannot occur in UTF-8. It is encoded as the replacement character U+FFFD, the
    // bytes ef bf bd, instead of making the encoding fail.
    event.message = "two\nlines \"quoted\" \xff";
    const auto encoded = encodedLine(ControlLine::encode(event));
    // The first newline found is the last byte, so the one inside the message was escaped. A raw
    // newline there would split the event into two unreadable lines.
    EXPECT_EQ(encoded.find('\n'), encoded.size() - 1);
    EXPECT_EQ(encoded, "{\"kind\":\"status\",\"message\":\"two\\nlines \\\"quoted\\\" \xef\xbf\xbd\"}\n");
}

TEST(ControlMessages, ExitCodes) {
    const std::vector<CLIExitCode> expected{
        CLIExitCode::success,        CLIExitCode::failed,      CLIExitCode::usage,
        CLIExitCode::deviceNotFound, CLIExitCode::declined,    CLIExitCode::timedOut,
        CLIExitCode::cancelled,      CLIExitCode::unavailable, CLIExitCode::noSpace};
    const auto cases = allCases<CLIExitCode>();
    // Checked with ASSERT because the loop below relies on the full set: the codes run from 0 to 8
    // without a gap, in this order. The numbers are what scripts see as the exit status, so a new
    // code belongs at the end.
    ASSERT_EQ(std::vector<CLIExitCode>(cases.begin(), cases.end()), expected);
    for (std::int32_t raw = 0; raw < 9; ++raw)
        EXPECT_EQ(rawValue(*exitCodeFromRaw(raw)), raw);
    EXPECT_EQ(exitCodeFromRaw(9), std::nullopt);
    EXPECT_EQ(exitCodeFromRaw(-1), std::nullopt);
}

std::vector<std::string> lineTexts(const std::vector<Bytes>& lines) {
    std::vector<std::string> result;
    for (const auto& each : lines)
        result.push_back(toString(each));
    return result;
}

TEST(LineBuffer, CutsLinesAndKeepsTheRest) {
    LineBuffer buffer;
    // An empty line between two newlines is returned as a line of its own, while "b" has no
    // newline yet and waits. The next append completes it, giving "bc".
    EXPECT_EQ(lineTexts(buffer.append(asBytes("a\n\nb"))), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(toString(buffer.pending()), "b");
    EXPECT_EQ(lineTexts(buffer.append(asBytes("c\n"))), (std::vector<std::string>{"bc"}));
    EXPECT_TRUE(buffer.pending().empty());
    // Lines are cut at "\n" alone, so a "\r" before it remains part of the line.
    EXPECT_EQ(lineTexts(buffer.append(asBytes("x\r\n"))), (std::vector<std::string>{"x\r"}));
    EXPECT_TRUE(buffer.append({}).empty());
}

TEST(LineBuffer, RefusesAnUnterminatedRestOverTheLimit) {
    LineBuffer atLimit;
    // The limit itself is allowed: a rest of exactly maxLineBytes is kept, and one more byte
    // throws.
    const Bytes full(ControlLine::maxLineBytes, 'x');
    EXPECT_TRUE(atLimit.append(full).empty());
    EXPECT_EQ(atLimit.pending().size(), ControlLine::maxLineBytes);
    EXPECT_THROW(atLimit.append(asBytes("y")), LineBuffer::Overflow);

    // Complete lines before the overlong rest are not returned.
    LineBuffer overlong;
    Bytes chunk = toBytes("first\n");
    chunk.insert(chunk.end(), ControlLine::maxLineBytes + 1, 'z');
    EXPECT_THROW(overlong.append(chunk), LineBuffer::Overflow);
    // The size shows the state after the exception: "first\n" has already been taken off the
    // front, and the overlong rest is still held.
    EXPECT_EQ(overlong.pending().size(), ControlLine::maxLineBytes + 1);
}

TEST(TransferOutcome, FromSnapshotsToCodesAndTexts) {
    using testing::file;
    using testing::snapshot;
    using FS = TransferFileState;
    const auto done = [](const char* id) { return file(id, id, 10, 10, FS::done()); };
    const auto broken = [](const char* id) { return file(id, id, 10, 0, FS::failed("x")); };

    // A transfer that has not ended has no outcome, even when each file in it is already done, as
    // in the second check.
    EXPECT_EQ(TransferOutcome::fromSnapshot(snapshot(TransferState::waitingForAcceptance())), std::nullopt);
    EXPECT_EQ(TransferOutcome::fromSnapshot(snapshot(TransferState::transferring(), {done("a")})), std::nullopt);

    struct Case {
        TransferSnapshot snapshot;
        TransferOutcome outcome;
        CLIExitCode code;
        const char* fileText;
        const char* textText;
    };
    // Skipped files are left out of the count: two done and one skipped give Sent{2}. Partial{2,
    // 3} is worded as "2 of 5", the total being the sum of both numbers, and it exits as failed
    // although some files arrived. The wording for a text differs from that for files just in the
    // Sent rows.
    const Case cases[] = {
        {snapshot(TransferState::finished(), {done("a")}), {TransferOutcome::Sent{1}}, CLIExitCode::success,
         "Sent 1 file to Pixel/9.", "Sent the text to Pixel/9."},
        {snapshot(TransferState::finished()), {TransferOutcome::Sent{0}}, CLIExitCode::success,
         "Sent 0 files to Pixel/9.", "Sent the text to Pixel/9."},
        {snapshot(TransferState::finished(), {done("a"), done("b"), file("c", "c", 1, 0, FS::skipped())}),
         {TransferOutcome::Sent{2}}, CLIExitCode::success, "Sent 2 files to Pixel/9.", "Sent the text to Pixel/9."},
        {snapshot(TransferState::finishedWithErrors(),
                  {done("a"), done("b"), broken("c"), broken("d"), broken("e")}),
         {TransferOutcome::Partial{2, 3}}, CLIExitCode::failed, "Sent 2 of 5 files to Pixel/9; 3 failed.",
         "Sent 2 of 5 files to Pixel/9; 3 failed."},
        {snapshot(TransferState::failed("The device went away")), {TransferOutcome::Failed{"The device went away"}},
         CLIExitCode::failed, "Couldn't send to Pixel/9: The device went away",
         "Couldn't send to Pixel/9: The device went away"},
        {snapshot(TransferState::declined()), {TransferOutcome::Declined{}}, CLIExitCode::declined,
         "Pixel/9 declined.", "Pixel/9 declined."},
        {snapshot(TransferState::cancelled()), {TransferOutcome::Cancelled{}}, CLIExitCode::cancelled,
         "The transfer to Pixel/9 was cancelled.", "The transfer to Pixel/9 was cancelled."},
    };
    for (const auto& test : cases) {
        const auto outcome = TransferOutcome::fromSnapshot(test.snapshot);
        // Stops here when there is no outcome, because the lines below dereference it.
        ASSERT_TRUE(outcome) << test.fileText;
        EXPECT_EQ(*outcome, test.outcome) << test.fileText;
        EXPECT_EQ(outcome->exitCode(), test.code) << test.fileText;
        // Success and exit code must agree: a row counts as a success exactly when its code is
        // `success`, so Partial does not.
        EXPECT_EQ(outcome->isSuccess(), test.code == CLIExitCode::success) << test.fileText;
        EXPECT_EQ(outcome->message("Pixel/9", false), test.fileText);
        EXPECT_EQ(outcome->message("Pixel/9", true), test.textText);
    }
}

}  // namespace
}  // namespace tidewick
