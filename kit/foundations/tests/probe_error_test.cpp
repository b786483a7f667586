/*
 * Checks which error ProbeError::preferred() picks from several failures: the highest ranked, and
 * the first among equals. Errors travel as std::exception_ptr, so error() wraps a TransportError
 * and transportOf() unwraps the result to compare values.
 */
#include "kit/foundations/probe_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kit/http/transport.h"

namespace tidewick {
namespace {

std::exception_ptr error(const TransportError& transport) {
    return std::make_exception_ptr(transport);
}

// The pointer must hold a TransportError. An exception of another type is not caught here and
// leaves the function.
TransportError transportOf(const std::exception_ptr& pointer) {
    try {
        std::rethrow_exception(pointer);
    } catch (const TransportError& transport) {
        return transport;
    }
}

TEST(ProbeError, PrefersTheMostTellingError) {
    struct Case {
        std::vector<std::exception_ptr> errors;
        TransportError expected;
    };
    const auto foreign = std::make_exception_ptr(std::runtime_error("elsewhere"));
    // Expected winners stand in different positions, so rank and not order decides between unlike
    // errors. An empty list still yields an unreachable error rather than a null pointer.
    const Case cases[] = {
        {{error(TransportError::timeout()), error(TransportError::unreachable("a"))},
         TransportError::unreachable("a")},
        {{error(TransportError::http(403)), error(TransportError::tlsFailure("x"))},
         TransportError::http(403)},
        {{error(TransportError::tlsFailure("x")), error(TransportError::http(500))},
         TransportError::http(500)},
        {{error(TransportError::portInUse(1)), error(TransportError::cancelled())},
         TransportError::portInUse(1)},  // the first of equal rank
        {{foreign, error(TransportError::other("o")), error(TransportError::invalidResponse())},
         TransportError::invalidResponse()},
        {{error(TransportError::unreachable("first")),
          error(TransportError::unreachable("second"))},
         TransportError::unreachable("first")},
        {{}, TransportError::unreachable("")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transportOf(ProbeError::preferred(c.errors)), c.expected);

    // Errors of other types rank lowest, and the first of them is kept when alone.
    auto kept = ProbeError::preferred({foreign, std::make_exception_ptr(std::logic_error("b"))});
    // Comparing the pointers shows that the very same exception object comes back, not a converted
    // one.
    EXPECT_EQ(kept, foreign);
}

}  // namespace
}  // namespace tidewick
