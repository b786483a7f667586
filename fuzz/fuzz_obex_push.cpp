// The Object Push client against a hostile server: the input names the files, then scripts what
// the server answers (raw bytes, answers with any code, the connect fields), the ticks, a cancel
// and the link closing. Whatever it does, every packet sent stays within the negotiated length,
// no file sends a byte past its size or other than its own, and the session finishes once.

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "kit/obex/obex_push_session.h"

using namespace tidewick;

namespace {

// Depends on both file and offset, so a byte from the wrong file or the wrong place shows: file 0
// starts with 1 and 32, file 1 with 8 and 39.
std::uint8_t patternByte(std::int64_t index, std::int64_t offset) {
    return static_cast<std::uint8_t>((offset * 31 + index * 7 + 1) & 0xFF);
}

// A file's bytes: its pattern, cut short or failing when the input says so.
class PatternStream final : public OBEXPushStream {
public:
    PatternStream(std::int64_t index, std::int64_t size, bool failing)
        : index_(index), size_(size), failing_(failing) {}
    // Returns fewer bytes than asked at the end of the file, and none once it is used up. A
    // failing stream still serves its first read and throws on the next one after it has given a
    // byte, so the failure comes in the middle of a file.
    Bytes read(std::int64_t upTo) override {
        if (failing_ && offset_ > 0)
            throw std::runtime_error("gone");
        Bytes out;
        while (upTo-- > 0 && offset_ < size_)
            out.push_back(patternByte(index_, offset_++));
        return out;
    }
    void close() override {}

private:
    std::int64_t index_, size_, offset_ = 0;
    bool failing_;
};

const std::array<const char*, 4> kTypes = {
    "application/octet-stream", "text/plain", "",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};

// Judges the session's actions batch by batch. The stream opener sets `opened` and the scripted
// connect answer sets `peerMaximum`, both while the session is being driven, so `check` must run
// on each batch before the next step.
struct Checker {
    const std::vector<OBEXPushItem>& items;
    OBEXPushSession* session = nullptr;
    std::int64_t opened = -1;
    // Body bytes seen so far for each file, which is also the offset the next one must have.
    std::map<std::int64_t, std::int64_t> sent;
    int finishes = 0;
    std::uint16_t peerMaximum = 0xFFFF;

    void check(const OBEXPushSession::Actions& actions) {
        for (const auto& action : actions) {
            // Tested before the kind is looked at, so a finish has to be the last action of its
            // batch and of the whole run, and a second finish fails here too.
            fuzz::require(finishes == 0, "an action after the finish");
            if (action.kind == OBEXPushAction::Kind::finish) {
                ++finishes;
                fuzz::require(session->isFinished(), "a finish while the session goes on");
                continue;
            }
            if (action.kind != OBEXPushAction::Kind::write)
                continue;
            const auto size = static_cast<std::int64_t>(action.bytes.size());
            fuzz::require(size <= session->maxPacketLength(),
                          "a packet past the negotiated length");
            // 255 is the smallest packet limit OBEX allows, so a peer that claims less is held to
            // that: a maximum of 100 permits 255 bytes, one of 1000 permits 1000.
            fuzz::require(size <= std::max<std::int64_t>(peerMaximum, 255),
                          "a packet past the peer's maximum");
            OBEXRequest request;
            try {
                request = OBEXRequest::decode(action.bytes);
            } catch (const OBEXDecodingError&) {
                fuzz::require(false, "a packet that is not OBEX");
            }
            for (const auto& header : request.headers) {
                if (header.id != OBEXHeaderID::body && header.id != OBEXHeaderID::endOfBody)
                    continue;
                fuzz::require(opened >= 0, "body bytes before any file");
                const auto& data = std::get<Bytes>(header.value);
                auto& offset = sent[opened];
                // The limit is the size the item listed, not what the stream holds, and the whole
                // chunk is measured before the loop below moves the offset.
                fuzz::require(offset + static_cast<std::int64_t>(data.size()) <=
                                  items[static_cast<std::size_t>(opened)].size,
                              "a byte past the file's size");
                for (const auto byte : data)
                    fuzz::require(byte == patternByte(opened, offset++), "a byte of another file");
            }
        }
        // Holds both ways once the batch is through: a session that ended silently fails as much
        // as one that goes on after its finish.
        fuzz::require(session->isFinished() == (finishes == 1), "finished without a finish action");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto flags = input.byte();
    std::vector<OBEXPushItem> items;
    std::map<std::int64_t, std::uint8_t> fileFlags;
    const int count = flags & 3;
    for (int i = 0; i < count; ++i) {
        OBEXPushItem item;
        item.name = input.text(input.byte());
        // Two reads in two statements, which fixes their order: 2 and then 5 give 517 bytes.
        item.size = input.byte() * 256;
        item.size += input.byte();
        // One byte steers several things and its bits overlap: 0x24 picks the first type, dates
        // the file at 4 times 1.7 billion seconds and, through 0x20, also makes its stream half as
        // long as listed.
        const auto extra = input.byte();
        item.mimeType = kTypes[extra % kTypes.size()];
        if (extra & 4)
            item.modified = timestampFromUnix(1'700'000'000.0 * (extra >> 3));
        fileFlags[i] = extra;
        items.push_back(std::move(item));
    }

    // Keeps a reference to `items`, so the list must stay as it is from here on. The session
    // pointer is filled in below, because the session's opener needs the checker first.
    Checker checker{items, nullptr, -1, {}, 0, 0xFFFF};
    OBEXPushSession session(items, (flags & 4) ? 255 : OBEXPushSession::defaultMaxPacketLength, {},
                            [&](std::int64_t index) -> std::shared_ptr<OBEXPushStream> {
                                const auto extra = fileFlags[index];
                                if (extra & 0x40)
                                    throw std::runtime_error("no such file");
                                checker.opened = index;
                                const auto& item = items[static_cast<std::size_t>(index)];
                                // A file that shrank since it was listed gives fewer bytes than its
                                // size.
                                return std::make_shared<PatternStream>(
                                    index, (extra & 0x20) ? item.size / 2 : item.size,
                                    (extra & 0x80) != 0);
                            });
    checker.session = &session;
    // The session's time moves on tick steps alone, so the same input replays the same run.
    double now = 0;
    checker.check(session.start(timestampFromUnix(now)));

    const auto answer = [&](OBEXResponseCode code, bool connect) {
        std::vector<OBEXHeader> headers;
        std::optional<OBEXConnectFields> fields;
        if (connect) {
            // Recorded before the session receives the answer, so the packets that answer sets off
            // are already measured against the new limit.
            const std::uint16_t maximum = static_cast<std::uint16_t>(input.number());
            fields = OBEXConnectFields{0x10, 0, maximum};
            checker.peerMaximum = maximum;
            if (maximum & 1)
                headers.push_back(OBEXHeader::connectionID(maximum));
        }
        return OBEXResponse{code, std::move(headers), fields}.encoded();
    };
    for (int steps = 0; !input.empty() && !session.isFinished() && steps < 4096; ++steps) {
        const auto op = input.byte();
        // Read before the step, since receiving the answer may move the session out of this phase.
        // Connect fields go into an answer just while connecting.
        const bool connecting = session.phase().kind == OBEXPushSession::Phase::Kind::connecting;
        OBEXPushSession::Actions actions;
        switch (op % 8) {
            case 0: {
                const auto raw = input.text(input.byte());
                actions = session.receive(asBytes(raw), timestampFromUnix(now));
                break;
            }
            case 1:
            case 2:
                actions = session.receive(answer(OBEXResponseCode::continue_, false),
                                          timestampFromUnix(now));
                break;
            case 3:
            case 4:
                actions = session.receive(answer(OBEXResponseCode::success, connecting),
                                          timestampFromUnix(now));
                break;
            case 5:
                actions = session.receive(answer(OBEXResponseCode(input.byte()), connecting),
                                          timestampFromUnix(now));
                break;
            case 6:
                now += input.byte();
                actions = session.tick(timestampFromUnix(now));
                break;
            case 7:
                // The top bit of the operation byte decides: 0x87 closes the link, 0x07 cancels.
                actions =
                    (op & 0x80) ? session.channelClosed() : session.cancel(timestampFromUnix(now));
                break;
        }
        checker.check(actions);
    }
    // Ends a session the script left open. For one that has already finished this must yield no
    // actions at all, as the checker refuses anything after a finish.
    checker.check(session.channelClosed());
    fuzz::require(checker.finishes == 1, "the session did not finish exactly once");
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A file that shrank or failed midway must not count as sent: listed with 517 bytes and
        // giving 258, it would fail here. An empty file passes without any body, as its missing
        // entry reads as 0.
        if (session.outcomes()[i].kind == OBEXFileOutcome::Kind::sent)
            fuzz::require(checker.sent[static_cast<std::int64_t>(i)] == items[i].size,
                          "a file counted as sent without all of its bytes");
    }
    return 0;
}
