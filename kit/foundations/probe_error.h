#pragma once
// Of the failures of probing one typed address in several ways, the one worth showing.

#include <exception>
#include <vector>

namespace tidewick {

namespace ProbeError {

// The first error of the highest rank: an HTTP answer, then a TLS failure, an invalid
// response, unreachable, a timeout, and everything else. An empty list gives unreachable
// with an empty message.
std::exception_ptr preferred(const std::vector<std::exception_ptr>& errors);

}  // namespace ProbeError

}  // namespace tidewick
