#pragma once
// Test helpers: run an outside tool against a listener on 127.0.0.1 and record what it sends.

#include <asio.hpp>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "kit/common/bytes.h"
#include "kit/common/tests/command_output.h"
#include "kit/http/http_request.h"

namespace tidewick::testing {

// Replaces every "{PORT}" in a shell command.
inline std::string withPort(std::string command, unsigned short port) {
    for (auto at = command.find("{PORT}"); at != std::string::npos; at = command.find("{PORT}"))
        command.replace(at, 6, std::to_string(port));
    return command;
}

// Accepts one connection from `command` on 127.0.0.1, records every byte until `requests`
// whole requests have arrived, answers each with an empty 200 and closes.
inline Bytes captureRequests(const std::string& command, int requests) {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::atomic<bool> accepted = false;
    std::thread client([&] {
        runCommand(withPort(command, port) + " >/dev/null 2>&1");
        if (!accepted) {
            // The tool never connected: unblock the accept so the test fails instead of hanging.
            asio::io_context other;
            asio::ip::tcp::socket poke(other);
            asio::error_code ignored;
            poke.connect({asio::ip::make_address("127.0.0.1"), port}, ignored);
        }
    });

    Bytes raw;
    asio::ip::tcp::socket socket(context);
    acceptor.accept(socket);
    accepted = true;
    HTTPRequestParser parser;
    int ended = 0;
    std::array<std::uint8_t, 16384> buffer{};
    while (ended < requests) {
        asio::error_code error;
        const auto count = socket.read_some(asio::buffer(buffer), error);
        if (error)
            break;
        raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        parser.append(ByteView(buffer.data(), count));
        while (auto event = parser.nextEvent()) {
            if (event->kind == HTTPRequestParser::Event::Kind::end)
                ++ended;
        }
    }
    std::string answers;
    for (int i = 0; i < requests; ++i)
        answers += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" +
                   std::string(i + 1 == requests ? "Connection: close\r\n" : "") + "\r\n";
    asio::error_code ignored;
    asio::write(socket, asio::buffer(answers), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close();
    client.join();
    return raw;
}

}  // namespace tidewick::testing
