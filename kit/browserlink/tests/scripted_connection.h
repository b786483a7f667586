#pragma once
// A connection played by a test of the browser link, on a hand-driven queue.

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "kit/browserlink/connection_driver.h"

namespace tidewick::browserlink_test {

// A connection played by the test: bytes arrive when the test feeds them, sends are recorded,
// completions come through the link's queue as the real adapter's do.
class ScriptedConnection final : public BrowserLinkConnection {
public:
    explicit ScriptedConnection(std::shared_ptr<ManualLinkQueue> queue, std::string address = "192.168.1.9")
        : queue_(std::move(queue)), address_(std::move(address)) {}

    std::string remoteAddress() const override { return address_; }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
        ++receives;
        maximum_ = maximumLength;
        pending_ = std::move(completion);
        deliver();
    }
    void send(Bytes bytes, SendCompletion completion) override {
        sent.append(bytes.begin(), bytes.end());
        queue_->post([completion = std::move(completion)] { completion(std::nullopt); });
    }
    // Like a socket: a read still pending ends with an error.
    void close() override {
        closed = true;
        if (pending_) {
            auto completion = std::move(pending_);
            pending_ = nullptr;
            queue_->post([completion] {
                completion(std::nullopt, false, std::make_error_code(std::errc::operation_canceled));
            });
        }
    }

    void feed(std::string_view bytes) {
        incoming_.emplace_back(bytes);
        deliver();
        queue_->runUntilIdle();
    }
    void finishSending() {
        peerDone_ = true;
        deliver();
        queue_->runUntilIdle();
    }
    void fail() {
        if (pending_) {
            auto completion = std::move(pending_);
            pending_ = nullptr;
            queue_->post([completion] { completion(std::nullopt, false, std::make_error_code(std::errc::connection_reset)); });
            queue_->runUntilIdle();
        }
    }

    std::string sent;
    bool closed = false;
    int receives = 0;

private:
    void deliver() {
        if (!pending_ || (incoming_.empty() && !peerDone_))
            return;
        auto completion = std::move(pending_);
        pending_ = nullptr;
        std::optional<Bytes> bytes;
        if (!incoming_.empty()) {
            std::string& front = incoming_.front();
            const std::size_t take = std::min(front.size(), maximum_);
            bytes = toBytes(front.substr(0, take));
            front.erase(0, take);
            if (front.empty())
                incoming_.pop_front();
        }
        const bool complete = peerDone_ && incoming_.empty();
        queue_->post([completion, bytes, complete] { completion(bytes, complete, std::nullopt); });
    }

    std::shared_ptr<ManualLinkQueue> queue_;
    std::string address_;
    ReceiveCompletion pending_;
    std::deque<std::string> incoming_;
    std::size_t maximum_ = 0;
    bool peerDone_ = false;
};

// What a connection was sent, read back as an answer: status, head and body.
struct SentAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

inline SentAnswer parseSentAnswer(const std::string& sent) {
    SentAnswer answer;
    if (sent.size() < 12)
        return answer;
    answer.status = std::stoi(sent.substr(9, 3));
    const auto end = sent.find("\r\n\r\n");
    answer.head = sent.substr(0, end);
    answer.body = sent.substr(end + 4);
    return answer;
}

}  // namespace tidewick::browserlink_test
