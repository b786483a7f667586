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
    int maxRedirects = 5;
};

// The body of a 200 answer; throws UpdateFetchError for anything else. Plain http is refused.
asio::awaitable<QByteArray> fetchOverHTTPS(QUrl url, UpdateFetchOptions options);

}  // namespace tidewick::app
