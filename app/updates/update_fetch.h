#pragma once
// One HTTPS GET for the updater, over the kit's TLS stream and response reader: the server's
// certificate is checked against the trusted authorities and the host name, every step of the
// exchange has a deadline, and redirects are followed only to https addresses.

#include <asio/awaitable.hpp>

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace tidewick::app {

// What went wrong, in words a person can read.
class UpdateFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateFetchOptions {
    // The authorities trusted for the server's certificate: a PEM file, or the system's store.
    std::optional<std::filesystem::path> trustedCertificates;
    // Each step (lookup and connection, handshake, the request, every read) gets this long.
    std::chrono::duration<double> stepTimeout{30};
    // The whole exchange, redirects included, when given: a server that answers each step
    // just in time would otherwise keep it going for ever.
    std::optional<std::chrono::duration<double>> totalTimeout;
    int maxRedirects = 5;
};

// The body of a 200 answer; throws UpdateFetchError for anything else. Plain http is refused.
// The body is held in memory: at most HTTPResponseParser::maxBody bytes.
asio::awaitable<QByteArray> fetchOverHTTPS(QUrl url, UpdateFetchOptions options);
// The body of a 200 answer written as it arrives to `destination` (made anew, readable by its
// owner only), of any length; gives that length. Throws UpdateFetchError as fetchOverHTTPS
// does, and then leaves no file.
asio::awaitable<std::int64_t> downloadOverHTTPS(QUrl url, std::filesystem::path destination,
                                                UpdateFetchOptions options);

}  // namespace tidewick::app
