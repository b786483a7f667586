/*
 * Takes one thrown error at a time and checks the answers the send code derives from it: whether
 * it was an interruption, the text for it, and the file's outcome with and without resuming. The
 * same std::exception_ptr goes to isInterruption, transferErrorMessage, fileOutcome and
 * resumableOutcome, so one table row keeps their answers in step. A second test pins what
 * default-built records hold.
 */
#include "kit/engine/outgoing_context.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <system_error>

#include "kit/http/http_request.h"

namespace tidewick {
namespace {

using Kind = FileOutcome::Kind;
using OutgoingPlanner::PlanError;

// One error with the answers expected while the task is not cancelled. Rows are filled by
// position, so the order of the fields matters. An exception_ptr lets unrelated types, even a
// thrown int, share one table.
struct ErrorCase {
    const char* label;
    std::exception_ptr error;
    // True in four rows: the two unreachable ones, the timeout and the closed connection. Those
    // same rows expect an interrupted outcome that carries the message.
    bool interruption;
    std::string message;
    FileOutcome outcome;
};

// The four 403 rows differ only in the text passed along with the status, and each must read
// "Declined" and give sessionGone, while 409 and 422 give a plain failure. HTTPError splits by
// kind: connectionClosed interrupts, malformedRequest fails.
TEST(SendErrors, InterruptionTextAndOutcome) {
    // The aborted row takes its expected text from what() of an equal error, because that wording
    // comes from the error category and is not fixed here.
    const ErrorCase cases[] = {
        {"unreachable", std::make_exception_ptr(TransportError::unreachable()), true,
         "Couldn't reach the device", FileOutcome::interrupted("Couldn't reach the device")},
        {"unreachable text", std::make_exception_ptr(TransportError::unreachable("No route")), true,
         "No route", FileOutcome::interrupted("No route")},
        {"timeout", std::make_exception_ptr(TransportError::timeout()), true, "Timed out",
         FileOutcome::interrupted("Timed out")},
        {"closed", std::make_exception_ptr(HTTPError(HTTPErrorKind::connectionClosed)), true,
         "The connection closed before the transfer was complete",
         FileOutcome::interrupted("The connection closed before the transfer was complete")},
        {"malformed", std::make_exception_ptr(HTTPError(HTTPErrorKind::malformedRequest)), false,
         "Unexpected answer from the device",
         FileOutcome::failed("Unexpected answer from the device")},
        {"busy", std::make_exception_ptr(TransportError::http(409)), false,
         "The device is busy with another transfer",
         FileOutcome::failed("The device is busy with another transfer")},
        {"declined", std::make_exception_ptr(TransportError::http(403)), false, "Declined",
         FileOutcome::sessionGone("Declined")},
        {"cancelled by the receiver",
         std::make_exception_ptr(TransportError::http(403, "Cancelled")), false, "Declined",
         FileOutcome::sessionGone("Declined")},
        {"wrong token",
         std::make_exception_ptr(TransportError::http(403, "Invalid token or IP address")), false,
         "Declined", FileOutcome::sessionGone("Declined")},
        {"session unknown", std::make_exception_ptr(TransportError::http(403, "Invalid session")),
         false, "Declined", FileOutcome::sessionGone("Declined")},
        {"checksum", std::make_exception_ptr(TransportError::http(422)), false, "Checksum mismatch",
         FileOutcome::failed("Checksum mismatch")},
        {"transport cancelled", std::make_exception_ptr(TransportError::cancelled()), false,
         "Cancelled", FileOutcome::cancelled()},
        {"cancelled", std::make_exception_ptr(CancelledError()), false, "Cancelled",
         FileOutcome::cancelled()},
        {"aborted",
         std::make_exception_ptr(
             std::system_error(make_error_code(asio::error::operation_aborted))),
         false, std::system_error(make_error_code(asio::error::operation_aborted)).what(),
         FileOutcome::cancelled()},
        {"tls", std::make_exception_ptr(TransportError::tlsFailure("bad pin")), false,
         "Secure connection failed: bad pin",
         FileOutcome::failed("Secure connection failed: bad pin")},
        {"unreadable", std::make_exception_ptr(PlanError::unreadable("a.txt")), false,
         "Couldn't read a.txt", FileOutcome::failed("Couldn't read a.txt")},
        {"nothing", std::make_exception_ptr(PlanError::nothingToSend()), false, "Nothing to send",
         FileOutcome::failed("Nothing to send")},
        {"other", std::make_exception_ptr(std::runtime_error("Disk on fire")), false,
         "Disk on fire", FileOutcome::failed("Disk on fire")},
        {"not an exception", std::make_exception_ptr(42), false,
         "The operation couldn't be completed.",
         FileOutcome::failed("The operation couldn't be completed.")},
    };
    for (const auto& c : cases) {
        // The rows share the same assertions, so the label is what tells which row failed.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(isInterruption(c.error), c.interruption);
        EXPECT_EQ(transferErrorMessage(c.error), c.message);
        // The flag says whether the task was cancelled. With false the error alone decides, and
        // the three cancellation errors still give cancelled().
        EXPECT_EQ(fileOutcome(c.error, false), c.outcome);
        // Only an unknown session changes for a resumable file: it is asked for again.
        EXPECT_EQ(resumableOutcome(c.error, false),
                  c.label == std::string("session unknown")
                      ? FileOutcome::forgotten("The device lost track of the transfer")
                      : c.outcome);
        // Whatever went wrong, a cancelled task's file is cancelled.
        EXPECT_EQ(fileOutcome(c.error, true), FileOutcome::cancelled());
    }
}

TEST(SendErrors, RecordsStartEmpty) {
    EXPECT_EQ(FileOutcome::skipped().kind, Kind::skipped);
    // Spelled out field by field: the 5 lands in the last field, with the flag false and the text
    // empty.
    EXPECT_EQ(FileOutcome::needsSpace(5), (FileOutcome{Kind::needsSpace, false, {}, 5}));
    EXPECT_NE(FileOutcome::done(true), FileOutcome::done(false));
    const RoundResult round;
    EXPECT_TRUE(round.sessionGone.empty() && round.resumable.empty() && !round.needBytes);
    const OutgoingContext context;
    EXPECT_FALSE(context.sessionID || context.task || context.cancelled || context.pin);
    // Asserted rather than expected, because the next line goes through the pointer.
    ASSERT_TRUE(context.hashes);
    EXPECT_EQ(context.hashes->started(), 0);
    const UploadEnvironment environment;
    // 8'388'608 is 8 * 1024 * 1024 bytes, or 8 MiB, here and for the piece size.
    EXPECT_EQ(environment.resumableThreshold, 8'388'608);
    EXPECT_EQ(environment.rangePieceSize, 8'388'608);
}

}  // namespace
}  // namespace tidewick
