/*
 * Chooses the most telling of several failures: each error gets a number from its transport kind,
 * and one pass keeps the highest.
 */
#include "kit/foundations/probe_error.h"

#include "kit/http/transport.h"

namespace tidewick {

namespace {

// Higher is more telling.
int rank(const std::exception_ptr& error) {
    // An exception_ptr shows its type only when rethrown and caught.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        switch (transport.kind()) {
            case TransportErrorKind::http:
                return 6;
            case TransportErrorKind::tlsFailure:
                return 5;
            case TransportErrorKind::invalidResponse:
                return 4;
            case TransportErrorKind::unreachable:
                return 3;
            case TransportErrorKind::timeout:
                return 2;
            case TransportErrorKind::portInUse:
            case TransportErrorKind::other:
            case TransportErrorKind::cancelled:
                return 1;
        }
    } catch (...) {
    }
    // Null pointers and exceptions other than TransportError end here, level with the lowest
    // transport kinds.
    return 1;
}

}  // namespace

std::exception_ptr ProbeError::preferred(const std::vector<std::exception_ptr>& errors) {
    // This return also guards front(), which is undefined on an empty vector.
    if (errors.empty())
        return std::make_exception_ptr(TransportError::unreachable(""));
    std::exception_ptr best = errors.front();
    int bestRank = rank(best);
    for (const auto& error : errors) {
        const int current = rank(error);
        // Strictly greater keeps the earlier error on a tie: ranks 2, 5, 5 give the second.
        if (current > bestRank) {
            best = error;
            bestRank = current;
        }
    }
    return best;
}

}  // namespace tidewick
