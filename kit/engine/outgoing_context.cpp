/*
 * Sorts the exceptions of a failed upload into the outcomes a round acts on. Small predicates each
 * answer one question about an error: was it a cancellation, a broken connection, a given HTTP
 * status or a forgotten session. fileOutcome asks them in a fixed order, and resumableOutcome puts
 * one more check in front of it. Errors arrive as exception_ptr and are rethrown locally to learn
 * their type, so nothing thrown by the upload escapes from here.
 */
#include "kit/engine/outgoing_context.h"

#include <asio/error.hpp>

#include <algorithm>
#include <system_error>

#include "kit/common/ascii.h"
#include "kit/http/http_request.h"

namespace tidewick {

namespace {

// What an error that is not one of ours is shown as.
constexpr const char* kUnknownSendErrorText = "The operation couldn't be completed.";

}  // namespace

namespace send_errors {

// `onError` of the exception that `error` holds; `otherwise` for none or a non-standard one.
template <typename T, typename OnError>
T visit(const std::exception_ptr& error, T otherwise, OnError onError) {
    // Rethrowing a null exception_ptr is not allowed, hence the early return.
    if (!error)
        return otherwise;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return onError(thrown);
    } catch (...) {
        return otherwise;
    }
}

}  // namespace send_errors

// The list must be sorted in byte order, as binary search can miss an ID that is present in an
// unsorted one.
bool containsID(const SortedFileIDs& ids, std::string_view id) {
    return std::binary_search(ids.begin(), ids.end(), id);
}

bool isInterruption(const std::exception& error) {
    // Other kinds of TransportError, such as an HTTP status, mean the receiver did answer and so
    // do not count as an interruption.
    if (const auto* transport = dynamic_cast<const TransportError*>(&error))
        return transport->kind() == TransportErrorKind::unreachable ||
               transport->kind() == TransportErrorKind::timeout;
    if (const auto* http = dynamic_cast<const HTTPError*>(&error))
        return http->kind() == HTTPErrorKind::connectionClosed;
    return false;
}

bool isInterruption(const std::exception_ptr& error) {
    return send_errors::visit(error, false,
                              [](const std::exception& thrown) { return isInterruption(thrown); });
}

std::string transferErrorMessage(const std::exception& error) {
    // The message layer names its cases for logs only; the user sees what they mean.
    if (const auto* http = dynamic_cast<const HTTPError*>(&error))
        return http->kind() == HTTPErrorKind::connectionClosed
                   ? "The connection closed before the transfer was complete"
                   : TransportError::invalidResponse().what();
    // TransportError and PlanError carry their user text as what().
    const char* text = error.what();
    // An exception with a null or empty what() gets the generic text, so the user never sees a
    // blank error.
    return text != nullptr && *text != '\0' ? text : kUnknownSendErrorText;
}

std::string transferErrorMessage(const std::exception_ptr& error) {
    return send_errors::visit(
        error, std::string(kUnknownSendErrorText),
        [](const std::exception& thrown) { return transferErrorMessage(thrown); });
}

// Rethrows by itself instead of using `visit`, because it picks the case by catch clause. Asio
// reports an aborted operation as a system_error with operation_aborted, which counts the same as
// our own CancelledError.
bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (const std::system_error& thrown) {
        return thrown.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// False for a null error and for errors that carry no HTTP status, whatever `status` is.
bool isHTTPStatus(const std::exception_ptr& error, int status) {
    return send_errors::visit(error, false, [status](const std::exception& thrown) {
        const auto* transport = dynamic_cast<const TransportError*>(&thrown);
        return transport && transport->kind() == TransportErrorKind::http &&
               transport->number() == status;
    });
}

namespace {

// Receivers say in several ways that they no longer know a session (one restarted since, for
// one): 404 ("session not found"), or 403 or 409 with a message that says so.
bool saysSessionUnknown(const TransportError& transport) {
    if (transport.kind() != TransportErrorKind::http)
        return false;
    // A 404 is enough by itself; its text is not looked at.
    if (transport.number() == 404)
        return true;
    if (transport.number() != 403 && transport.number() != 409)
        return false;
    // Both "session" and one of the words below must appear, in any case. A 403 "Invalid session"
    // matches, while a 409 "Blocked by another session" has no such word and a 403 "Rejected"
    // lacks "session", so neither does.
    const auto text = ascii::lowercased(transport.text());
    if (text.find("session") == std::string::npos)
        return false;
    for (const char* word : {"invalid", "unknown", "not found", "no session", "expired"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

}  // namespace

bool isUnknownSession(const std::exception_ptr& error) {
    return send_errors::visit(error, false, [](const std::exception& thrown) {
        const auto* transport = dynamic_cast<const TransportError*>(&thrown);
        return transport && saysSessionUnknown(*transport);
    });
}

FileOutcome resumableOutcome(const std::exception_ptr& error, bool taskCancelled) {
    // Must run before fileOutcome, which would turn the same error into sessionGone. A cancelled
    // task skips this check and so ends as cancelled rather than being asked for again.
    if (!taskCancelled && isUnknownSession(error))
        return FileOutcome::forgotten("The device lost track of the transfer");
    return fileOutcome(error, taskCancelled);
}

FileOutcome fileOutcome(const std::exception_ptr& error, bool taskCancelled) {
    // Cancellation is tested first: stopping a task often surfaces as some other error, which must
    // not be shown as a failure.
    if (isCancellation(error) || taskCancelled)
        return FileOutcome::cancelled();
    if (!error)
        return FileOutcome::failed(kUnknownSendErrorText);
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        // The transport's own cancelled kind is a TransportError, which isCancellation does not
        // look for by kind.
        if (transport.kind() == TransportErrorKind::cancelled)
            return FileOutcome::cancelled();
        // Here any 403 ends the session, whatever its text, whereas a 409 does so only when its
        // message says the session is unknown. A 403 "Rejected" gives sessionGone, a 409 "Blocked
        // by another session" falls through to failed.
        if ((transport.kind() == TransportErrorKind::http && transport.number() == 403) ||
            saysSessionUnknown(transport))
            return FileOutcome::sessionGone(transport.what());
    } catch (...) {
    }
    // Reached by the errors not settled above: a timeout becomes interrupted, a 500 becomes
    // failed.
    if (isInterruption(error))
        return FileOutcome::interrupted(transferErrorMessage(error));
    return FileOutcome::failed(transferErrorMessage(error));
}

}  // namespace tidewick
