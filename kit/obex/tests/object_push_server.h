/*
 * Runs a scripted peer on its own thread: serve() reads one request, sorts its headers into a map
 * keyed by header ID, answers, and only then reads the next. The PUT packets of one file build up
 * a single object, which moves to `objects` at the final PUT. Broken rules are noted in `faults`;
 * some of them also end the session. The result vectors are filled on the server thread without a
 * lock, so a test calls join() before reading them.
 */
#pragma once
// A small blocking OBEX Object Push server written from the OBEX packet rules alone, so that the
// tests that push to it check the bytes the kit sends rather than sharing its codec. It serves
// one connected descriptor (a socket pair's end) or one TCP connection on 127.0.0.1.

#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick::testing {

struct ReceivedObject {
    std::string name;
    std::string type;
    // Stays empty when the file's first PUT has no Length header; nothing here compares it with
    // the body's size.
    std::optional<std::uint32_t> length;
    Bytes body;
    friend bool operator==(const ReceivedObject&, const ReceivedObject&) = default;
};

struct ServerScript {
    std::uint16_t maxPacketLength = 0x2000;
    // Keep this at 255 or below: serve() expects the first three bytes of the ID in a PUT to be
    // zero.
    std::uint32_t connectionID = 42;
    // File index → the code its first PUT is answered with.
    std::map<std::size_t, std::uint8_t> refuse;
    // Hang up after this many requests.
    std::optional<int> hangUpAfter;
};

// A blocking Object Push server on one connected descriptor, in its own thread.
class ObjectPushServer {
public:
    // Takes over `fd`: the thread closes it once serve() returns, so the caller must not.
    ObjectPushServer(int fd, ServerScript script) : script_(std::move(script)) {
        thread_ = std::thread([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
    // Accepts one TCP connection on 127.0.0.1 first.
    static std::unique_ptr<ObjectPushServer> listening(ServerScript script, std::uint16_t& port) {
        // Binding and listening happen before the thread starts, so `port` is known on return and
        // a client may connect before accept() runs.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port lets the kernel pick a free one; getsockname() below reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("listen");
        port = ntohs(address.sin_port);
        // The constructor is private, so std::make_unique couldn't call it.
        auto server = std::unique_ptr<ObjectPushServer>(new ObjectPushServer(std::move(script)));
        // The thread holds the raw pointer because `server` itself is moved out to the caller; the
        // object it points to stays where it is.
        server->thread_ = std::thread([raw = server.get(), listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            if (fd >= 0) {
                raw->serve(fd);
                ::close(fd);
            }
        });
        return server;
    }
    // Blocks until serve() returns, so the client must disconnect or close its end first; after
    // listening(), a client must also have connected. Destroying a thread that is still joinable
    // would end the process.
    ~ObjectPushServer() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    // Holds finished objects only, in order of arrival; refused and aborted files never get here.
    std::vector<ReceivedObject> objects;
    std::vector<std::uint8_t> opcodes;
    std::vector<std::string> faults;  // rule breaks seen in the client's packets

private:
    explicit ObjectPushServer(ServerScript script) : script_(std::move(script)) {}

    // A stream socket may deliver a packet in pieces, hence the loop. False means end of stream or
    // an error; a count of 0 succeeds without reading, as for a bare three-byte packet.
    static bool readExact(int fd, std::uint8_t* into, std::size_t count) {
        while (count > 0) {
            const ssize_t got = ::read(fd, into, count);
            if (got <= 0)
                return false;
            into += got;
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // The length field counts its own three-byte prefix: an empty payload gives 3, the nine-byte
    // CONNECT payload 12. MSG_NOSIGNAL turns a client that has hung up into an ignored error
    // instead of a SIGPIPE that would kill the test process.
    static void respond(int fd, std::uint8_t code, const Bytes& payload = {}) {
        Bytes packet{code, static_cast<std::uint8_t>((payload.size() + 3) >> 8),
                     static_cast<std::uint8_t>((payload.size() + 3) & 0xFF)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    void serve(int fd) {
        // The limit that holds until a CONNECT sets another.
        std::size_t negotiated = 255;
        // Advances on a refusal or a final PUT, but not on an ABORT, so the file after an aborted
        // one reuses its index.
        std::size_t fileIndex = 0;
        std::optional<ReceivedObject> current;
        int requests = 0;
        for (;;) {
            std::uint8_t prefix[3];
            if (!readExact(fd, prefix, 3))
                return;
            // Big-endian and including the prefix: 0x01 0x2C is 300, which leaves 297 bytes to
            // read.
            const std::size_t length = (prefix[1] << 8) | prefix[2];
            if (length < 3)
                return faults.push_back("short packet");
            Bytes packet(prefix, prefix + 3);
            packet.resize(length);
            if (!readExact(fd, packet.data() + 3, length - 3))
                return;
            // With hangUpAfter at 2, two requests are answered; the third is read in full, then
            // dropped without an answer or an entry in `opcodes`.
            if (script_.hangUpAfter && requests++ == *script_.hangUpAfter)
                return;
            const std::uint8_t opcode = packet[0];
            opcodes.push_back(opcode);
            if (opcode != 0x80 && length > negotiated)
                faults.push_back("packet above the negotiated maximum");

            // Headers: by the top two bits of each id.
            std::size_t at = opcode == 0x80 ? 7 : 3;
            std::map<std::uint8_t, Bytes> headers;
            while (at < length) {
                const std::uint8_t id = packet[at];
                std::size_t size = 0;
                switch (id >> 6) {
                case 0:
                case 1:
                    // The size includes the ID and the two length bytes, so 3 is an empty header.
                    // Where the length bytes are cut off, 0 stands in and fails the check below.
                    size = at + 3 <= length ? ((packet[at + 1] << 8) | packet[at + 2]) : 0;
                    if (size < 3 || at + size > length)
                        return faults.push_back("bad header length");
                    // Appends, so several Body headers in one packet join up in order.
                    headers[id].insert(headers[id].end(), packet.begin() + static_cast<long>(at + 3),
                                       packet.begin() + static_cast<long>(at + size));
                    break;
                case 2:
                    size = 2;
                    break;
                default:
                    size = 5;
                    if (at + 5 > length)
                        return faults.push_back("bad header length");
                    headers[id].assign(packet.begin() + static_cast<long>(at + 1),
                                       packet.begin() + static_cast<long>(at + 5));
                    break;
                }
                at += size;
            }
            // One-byte headers aren't checked in the loop: an ID in the last byte, at 9 of 10,
            // moves `at` to 11 and is caught here. So is a CONNECT shorter than 7 bytes.
            if (at != length)
                return faults.push_back("headers past the packet");

            const Bytes expectedID{0, 0, 0, static_cast<std::uint8_t>(script_.connectionID)};
            switch (opcode) {
            case 0x80: {  // CONNECT: version, flags, maximum
                if (length < 7 || packet[3] != 0x10)
                    return faults.push_back("bad CONNECT");
                // The smaller of both sides' maximums: a client's 0x1000 against 0x2000 gives
                // 4096. The answer still carries the script's own value.
                negotiated = std::min<std::size_t>((packet[5] << 8) | packet[6], script_.maxPacketLength);
                const std::uint32_t id = script_.connectionID;
                respond(fd, 0xA0,
                        {0x10, 0x00, static_cast<std::uint8_t>(script_.maxPacketLength >> 8),
                         static_cast<std::uint8_t>(script_.maxPacketLength & 0xFF), 0xCB,
                         static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                         static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
                break;
            }
            case 0x02:
            case 0x82: {
                if (headers[0xCB] != expectedID)
                    faults.push_back("PUT without the connection ID");
                if (!current) {
                    // Looked up only while no object is open, so a refusal can hit just a file's
                    // first PUT. `current` stays empty, and the next PUT counts as the next file.
                    if (const auto refusal = script_.refuse.find(fileIndex); refusal != script_.refuse.end()) {
                        ++fileIndex;
                        respond(fd, refusal->second);
                        break;
                    }
                    current.emplace();
                    // Name: UTF-16 big-endian with a terminating NUL; the test uses ASCII names.
                    const Bytes& name = headers[0x01];
                    if (name.size() < 2 || name[name.size() - 1] != 0 || name[name.size() - 2] != 0)
                        faults.push_back("Name without its terminator");
                    // Takes the low byte of each pair and stops before the terminator: 00 41 00 00
                    // gives "A".
                    for (std::size_t i = 0; i + 2 < name.size(); i += 2)
                        current->name.push_back(static_cast<char>(name[i + 1]));
                    const Bytes& type = headers[0x42];
                    if (type.empty() || type.back() != 0)
                        faults.push_back("Type without its NUL");
                    else
                        current->type.assign(type.begin(), type.end() - 1);
                    if (headers.count(0xC3) != 0) {
                        const Bytes& value = headers[0xC3];
                        current->length = (std::uint32_t{value[0]} << 24) | (value[1] << 16) |
                                          (value[2] << 8) | value[3];
                    }
                }
                for (const std::uint8_t id : {std::uint8_t{0x48}, std::uint8_t{0x49}})
                    current->body.insert(current->body.end(), headers[id].begin(), headers[id].end());
                if (opcode == 0x82) {
                    if (headers.count(0x49) == 0)
                        faults.push_back("final PUT without End-of-Body");
                    objects.push_back(std::move(*current));
                    // A moved-from optional still holds a value; without the reset the next file's
                    // first PUT would pass for a continuation.
                    current.reset();
                    ++fileIndex;
                    respond(fd, 0xA0);
                } else {
                    respond(fd, 0x90);
                }
                break;
            }
            case 0xFF:
                current.reset();
                respond(fd, 0xA0);
                break;
            // The only request that is answered and then ends the session.
            case 0x81:
                respond(fd, 0xA0);
                return;
            default:
                respond(fd, 0xD1);
                break;
            }
        }
    }

    ServerScript script_;
    std::thread thread_;
};

}  // namespace tidewick::testing
