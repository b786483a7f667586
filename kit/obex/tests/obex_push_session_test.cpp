#include "kit/obex/obex_push_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "kit/obex/tests/obex_test_support.h"

namespace tidewick {
namespace {

using testing::MemoryStream;
using testing::patternBytes;
using Actions = OBEXPushSession::Actions;
using testing::answer;
using testing::at;
using testing::connectAnswer;

OBEXPushResult failedWith(OBEXPushError::Kind kind) {
    return OBEXPushResult::failed(OBEXPushError::of(kind));
}

std::vector<Bytes> writesOf(const Actions& actions) {
    std::vector<Bytes> out;
    for (const auto& action : actions) {
        if (action.kind == OBEXPushAction::Kind::write)
            out.push_back(action.bytes);
    }
    return out;
}

OBEXRequest onlyRequest(const Actions& actions) {
    const auto writes = writesOf(actions);
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? OBEXRequest{} : OBEXRequest::decode(writes.front());
}

// A session over in-memory files, with the streams it opened kept for inspection.
struct Fixture {
    explicit Fixture(std::vector<Bytes> files, std::vector<std::string> names = {},
                     OBEXPushSession::Timeouts timeouts = {})
        : data(std::move(files)),
          session(makeItems(data, names), OBEXPushSession::defaultMaxPacketLength, timeouts,
                  [this](std::int64_t index) -> std::shared_ptr<OBEXPushStream> {
                      if (failOpen.count(index) != 0)
                          throw std::runtime_error("no such file");
                      auto content = data[static_cast<std::size_t>(index)];
                      content.resize(content.size() - std::min(content.size(), shortBy[index]));
                      auto stream =
                          std::make_shared<MemoryStream>(content, failRead.count(index) != 0);
                      streams.push_back(stream);
                      return stream;
                  }) {}

    static std::vector<OBEXPushItem> makeItems(const std::vector<Bytes>& files,
                                               const std::vector<std::string>& names) {
        std::vector<OBEXPushItem> items;
        for (std::size_t i = 0; i < files.size(); ++i) {
            items.push_back({i < names.size() ? names[i] : "file" + std::to_string(i) + ".bin",
                             static_cast<std::int64_t>(files[i].size()), "application/octet-stream",
                             timestampFromUnix(1709647629)});
        }
        return items;
    }

    // Starts and answers CONNECT; gives the actions of that answer (the first PUT).
    Actions connect(std::uint16_t maximum = 0xFFFF, std::optional<std::uint32_t> id = 7) {
        EXPECT_EQ(onlyRequest(session.start(at(0))).opcode, OBEXOpcode::connect);
        return session.receive(connectAnswer(maximum, id), at(0));
    }

    std::vector<Bytes> data;
    std::map<std::int64_t, std::size_t> shortBy;
    std::set<std::int64_t> failOpen;
    std::set<std::int64_t> failRead;
    std::vector<std::shared_ptr<MemoryStream>> streams;
    OBEXPushSession session;
};

// A peer that takes everything and keeps what it got: answers each request in turn until the
// session finishes. `refuse` maps a file index to the code it answers that file's first PUT.
struct ScriptedPeer {
    std::map<std::size_t, OBEXResponseCode> refuse;
    std::vector<Bytes> received;
    std::vector<std::vector<OBEXHeader>> firstHeaders;
    std::vector<OBEXOpcode> requests;
    std::vector<std::int64_t> packetSizes;

    OBEXPushResult run(OBEXPushSession& session, Actions actions) {
        std::size_t file = 0;
        bool inFile = false;
        for (int guard = 0; guard < 100000; ++guard) {
            for (const auto& action : actions) {
                if (action.kind == OBEXPushAction::Kind::finish)
                    return action.result;
            }
            const auto request = onlyRequest(actions);
            requests.push_back(request.opcode);
            packetSizes.push_back(static_cast<std::int64_t>(writesOf(actions).front().size()));
            OBEXResponseCode code = OBEXResponseCode::success;
            if (request.opcode == OBEXOpcode::put || request.opcode == OBEXOpcode::putFinal) {
                if (!inFile) {
                    inFile = true;
                    received.emplace_back();
                    firstHeaders.push_back(request.headers);
                    if (refuse.count(file) != 0) {
                        code = refuse.at(file);
                        inFile = false;
                        ++file;
                    }
                }
                if (inFile) {
                    for (const auto& header : request.headers) {
                        if (const auto data = header.dataValue();
                            data && (header.id == OBEXHeaderID::body ||
                                     header.id == OBEXHeaderID::endOfBody))
                            received.back().insert(received.back().end(), data->begin(),
                                                   data->end());
                    }
                    if (request.opcode == OBEXOpcode::putFinal) {
                        inFile = false;
                        ++file;
                    } else {
                        code = OBEXResponseCode::continue_;
                    }
                }
            }
            actions = session.receive(answer(code), at(1));
        }
        ADD_FAILURE() << "the push never ended";
        return {};
    }
};

TEST(OBEXPushSessionTest, PushesEveryFileAndDisconnects) {
    Fixture fixture(
        {patternBytes(100'000, 1), {}, patternBytes(32'756, 2), patternBytes(32'757, 3)});
    auto& session = fixture.session;
    EXPECT_EQ(session.phase(), OBEXPushSession::Phase::idle());
    EXPECT_EQ(session.maxPacketLength(), 255);
    EXPECT_EQ(session.totalBytes(), 100'000 + 32'756 + 32'757);

    const auto opened = session.start(at(0));
    EXPECT_EQ(writesOf(opened), std::vector<Bytes>{OBEXRequest::makeConnect(0x7FFF).encoded()});
    EXPECT_EQ(opened.back(), OBEXPushAction::progress());
    EXPECT_EQ(session.phase(), OBEXPushSession::Phase::connecting());
    EXPECT_EQ(session.deadline(), at(20));
    EXPECT_TRUE(session.start(at(0)).empty());

    auto first = session.receive(connectAnswer(0xFFFF, 0x01020304), at(0));
    EXPECT_EQ(session.maxPacketLength(), 0x7FFF);
    EXPECT_EQ(session.connectionID(), 0x01020304u);
    EXPECT_EQ(session.phase(), OBEXPushSession::Phase::awaitingAcceptance(0));
    EXPECT_EQ(session.deadline(), at(180));
    const auto put = onlyRequest(first);
    EXPECT_EQ(put.opcode, OBEXOpcode::put);
    EXPECT_EQ(put.headers,
              (std::vector<OBEXHeader>{
                  OBEXHeader::connectionID(0x01020304), OBEXHeader::name("file0.bin"),
                  OBEXHeader::type("application/octet-stream"), OBEXHeader::length(100'000),
                  OBEXHeader::time(timestampFromUnix(1709647629))}));

    ScriptedPeer peer;
    EXPECT_EQ(peer.run(session, first), OBEXPushResult::completed());
    EXPECT_EQ(peer.received, fixture.data);
    EXPECT_EQ(session.acknowledgedBytes(), session.totalBytes());
    EXPECT_EQ(session.outcomes(), std::vector<OBEXFileOutcome>(4, OBEXFileOutcome::sent()));
    EXPECT_TRUE(session.isFinished());
    EXPECT_EQ(session.deadline(), std::nullopt);
    EXPECT_EQ(peer.requests.back(), OBEXOpcode::disconnect);
    for (const auto size : peer.packetSizes)
        EXPECT_LE(size, 0x7FFF);
    for (const auto& stream : fixture.streams)
        EXPECT_EQ(stream->closeCount, 1);
    // Spent: nothing more comes out.
    EXPECT_TRUE(session.receive(answer(OBEXResponseCode::success), at(2)).empty());
    EXPECT_TRUE(session.tick(at(1000)).empty());
    EXPECT_TRUE(session.cancel(at(2)).empty());
    EXPECT_TRUE(session.channelClosed().empty());
}

TEST(OBEXPushSessionTest, NegotiatesThePacketLength) {
    struct Case {
        std::optional<std::uint16_t> peer;
        std::int64_t expected;
    };
    for (const auto& c :
         {Case{0x0100, 256}, Case{0x0010, 255}, Case{0xFFFF, 0x7FFF}, Case{std::nullopt, 255}}) {
        Fixture fixture({patternBytes(10)});
        fixture.session.start(at(0));
        const auto bytes =
            c.peer ? connectAnswer(*c.peer, std::nullopt) : answer(OBEXResponseCode::success);
        fixture.session.receive(bytes, at(0));
        EXPECT_EQ(fixture.session.maxPacketLength(), c.expected);
        EXPECT_EQ(fixture.session.connectionID(), std::nullopt);
    }
    // A proposal below the floor is raised to it.
    OBEXPushSession small({}, 100, {}, nullptr);
    EXPECT_EQ(writesOf(small.start(at(0))),
              std::vector<Bytes>{OBEXRequest::makeConnect(255).encoded()});
}

TEST(OBEXPushSessionTest, RefusedConnectEndsAtOnce) {
    for (const auto code : {OBEXResponseCode::forbidden, OBEXResponseCode::continue_}) {
        Fixture fixture({patternBytes(10)});
        fixture.session.start(at(0));
        const auto actions = fixture.session.receive(answer(code), at(1));
        const auto result = OBEXPushResult::failed(OBEXPushError::connectRefused(code));
        EXPECT_EQ(actions, (Actions{OBEXPushAction::progress(), OBEXPushAction::finish(result)}));
        EXPECT_EQ(fixture.session.phase(), OBEXPushSession::Phase::finished(result));
    }
}

TEST(OBEXPushSessionTest, EmptyListAndEmptyFile) {
    Fixture none({});
    const auto disconnect = none.connect();
    EXPECT_EQ(onlyRequest(disconnect),
              (OBEXRequest{OBEXOpcode::disconnect, {OBEXHeader::connectionID(7)}, std::nullopt}));
    EXPECT_EQ(none.session.deadline(), at(3));
    EXPECT_EQ(none.session.receive(answer(OBEXResponseCode::success), at(1)).back(),
              OBEXPushAction::finish(OBEXPushResult::completed()));

    Fixture empty(std::vector<Bytes>{Bytes{}});
    empty.connect();
    const auto last = empty.session.receive(answer(OBEXResponseCode::continue_), at(5));
    EXPECT_EQ(onlyRequest(last),
              (OBEXRequest{OBEXOpcode::putFinal,
                           {OBEXHeader::connectionID(7), OBEXHeader::endOfBody({})},
                           std::nullopt}));
    EXPECT_EQ(empty.session.deadline(), at(5 + 180));
    EXPECT_EQ(empty.session.phase(), OBEXPushSession::Phase::awaitingAcceptance(0));
}

TEST(OBEXPushSessionTest, OneRoomOfDataFitsOnePacket) {
    // 255-byte packets with a connection ID leave 244 bytes of data.
    for (const std::size_t size : {std::size_t{244}, std::size_t{245}}) {
        Fixture fixture({patternBytes(size)});
        fixture.connect(0x00FF);
        auto actions = fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        auto request = onlyRequest(actions);
        if (size == 244) {
            EXPECT_EQ(request.opcode, OBEXOpcode::putFinal);
            EXPECT_EQ(writesOf(actions).front().size(), 255u);
        } else {
            EXPECT_EQ(request.opcode, OBEXOpcode::put);
            EXPECT_EQ(request.headers.back().dataValue()->size(), 244u);
            // The first body packet still waits for acceptance...
            EXPECT_EQ(fixture.session.deadline(), at(1 + 180));
            actions = fixture.session.receive(answer(OBEXResponseCode::continue_), at(2));
            request = onlyRequest(actions);
            EXPECT_EQ(request.opcode, OBEXOpcode::putFinal);
            EXPECT_EQ(request.headers.back(), OBEXHeader::endOfBody({patternBytes(size).back()}));
            // ...and once bytes are taken the response deadline applies.
            EXPECT_EQ(fixture.session.deadline(), at(2 + 30));
            EXPECT_EQ(fixture.session.phase(), OBEXPushSession::Phase::sending(0));
            EXPECT_EQ(fixture.session.acknowledgedBytes(), 244);
        }
    }
}

TEST(OBEXPushSessionTest, RefusalsSkipDeclineOrStop) {
    struct Case {
        std::map<std::size_t, OBEXResponseCode> refuse;
        OBEXPushResult result;
        std::vector<OBEXFileOutcome> outcomes;
    };
    using O = OBEXFileOutcome;
    const Case cases[] = {
        {{{0, OBEXResponseCode::notAcceptable}, {1, OBEXResponseCode::forbidden}},
         OBEXPushResult::declined(),
         {O::rejected(OBEXResponseCode::notAcceptable), O::rejected(OBEXResponseCode::forbidden),
          O::pending()}},
        {{{1, OBEXResponseCode::unauthorized}},
         OBEXPushResult::completed(),
         {O::sent(), O::rejected(OBEXResponseCode::unauthorized), O::pending()}},
        {{{0, OBEXResponseCode(0xC0)}, {1, OBEXResponseCode(0xCB)}, {2, OBEXResponseCode(0xCF)}},
         OBEXPushResult::completed(),
         {O::rejected(OBEXResponseCode(0xC0)), O::rejected(OBEXResponseCode(0xCB)),
          O::rejected(OBEXResponseCode(0xCF))}},
        {{{1, OBEXResponseCode::requestEntityTooLarge}},
         failedWith(OBEXPushError::Kind::notEnoughSpace),
         {O::sent(), O::rejected(OBEXResponseCode::requestEntityTooLarge), O::pending()}},
        {{{0, OBEXResponseCode::notFound}},
         OBEXPushResult::failed(OBEXPushError::peerError(OBEXResponseCode::notFound)),
         {O::rejected(OBEXResponseCode::notFound), O::pending(), O::pending()}},
    };
    for (const auto& c : cases) {
        Fixture fixture({patternBytes(10), patternBytes(20), patternBytes(30)});
        ScriptedPeer peer;
        peer.refuse = c.refuse;
        EXPECT_EQ(peer.run(fixture.session, fixture.connect()), c.result);
        EXPECT_EQ(fixture.session.outcomes(), c.outcomes);
        EXPECT_EQ(peer.requests.back(), OBEXOpcode::disconnect);
    }
}

TEST(OBEXPushSessionTest, NoRoomDuringTheBodyTakesBackTheFilesBytes) {
    Fixture fixture({patternBytes(100), patternBytes(1000)});
    fixture.connect(0x00FF);
    fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
    fixture.session.receive(answer(OBEXResponseCode::success), at(1));  // file 0 sent
    fixture.session.receive(answer(OBEXResponseCode::continue_), at(2));
    fixture.session.receive(answer(OBEXResponseCode::continue_), at(2));
    fixture.session.receive(answer(OBEXResponseCode::continue_), at(2));
    EXPECT_EQ(fixture.session.acknowledgedBytes(), 100 + 2 * 244);
    const auto disconnect = fixture.session.receive(answer(OBEXResponseCode::databaseFull), at(3));
    EXPECT_EQ(onlyRequest(disconnect).opcode, OBEXOpcode::disconnect);
    EXPECT_EQ(fixture.session.acknowledgedBytes(), 100);
    EXPECT_EQ(fixture.session.outcomes()[1],
              OBEXFileOutcome::rejected(OBEXResponseCode::databaseFull));
    EXPECT_EQ(fixture.session.receive(answer(OBEXResponseCode::success), at(3)).back(),
              OBEXPushAction::finish(failedWith(OBEXPushError::Kind::notEnoughSpace)));
}

TEST(OBEXPushSessionTest, AnswersThatDoNotFitEndWithAProtocolError) {
    const auto protocolError =
        OBEXPushAction::finish(failedWith(OBEXPushError::Kind::protocolError));
    {  // success before the final PUT
        Fixture fixture({patternBytes(10)});
        fixture.connect();
        const auto actions = fixture.session.receive(answer(OBEXResponseCode::success), at(1));
        EXPECT_EQ(actions, (Actions{OBEXPushAction::progress(), protocolError}));
        EXPECT_EQ(fixture.streams.front()->closeCount, 1);
    }
    {  // continue after it
        Fixture fixture({patternBytes(10)});
        fixture.connect();
        fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        EXPECT_EQ(fixture.session.receive(answer(OBEXResponseCode::continue_), at(1)).back(),
                  protocolError);
    }
    // Bytes that are not OBEX: a bad packet length, or a packet whose headers run past it.
    for (const Bytes& garbage :
         {Bytes{0xA0, 0x00, 0x01}, Bytes{0x90, 0x00, 0x06, 0x48, 0x00, 0x09}}) {
        Fixture fixture({patternBytes(10)});
        fixture.connect();
        EXPECT_EQ(fixture.session.receive(garbage, at(1)),
                  (Actions{OBEXPushAction::progress(), protocolError}));
        EXPECT_TRUE(fixture.session.receive(answer(OBEXResponseCode::success), at(1)).empty());
    }
}

TEST(OBEXPushSessionTest, PacketsOfOneChunkAreHandledInOrder) {
    Fixture fixture({patternBytes(10)});
    fixture.session.start(at(0));
    Bytes chunk = connectAnswer(0xFFFF);
    for (const auto code : {OBEXResponseCode::continue_, OBEXResponseCode::success,
                            OBEXResponseCode::success, OBEXResponseCode::success}) {
        const auto more = answer(code);
        chunk.insert(chunk.end(), more.begin(), more.end());
    }
    const auto actions = fixture.session.receive(chunk, at(1));
    // CONNECT answer → PUT; continue → final PUT; success → DISCONNECT; success → finished; the
    // last packet produces nothing.
    std::vector<OBEXOpcode> opcodes;
    for (const auto& bytes : writesOf(actions))
        opcodes.push_back(OBEXRequest::decode(bytes).opcode);
    EXPECT_EQ(opcodes, (std::vector<OBEXOpcode>{OBEXOpcode::put, OBEXOpcode::putFinal,
                                                OBEXOpcode::disconnect}));
    EXPECT_EQ(actions.back(), OBEXPushAction::finish(OBEXPushResult::completed()));
    // Bytes before the start are ignored.
    Fixture early({});
    EXPECT_TRUE(early.session.receive(answer(OBEXResponseCode::success), at(0)).empty());
    EXPECT_EQ(early.session.phase(), OBEXPushSession::Phase::idle());
}

TEST(OBEXPushSessionTest, CancelAbortsOrEndsAtOnce) {
    const auto cancelled = OBEXPushAction::finish(OBEXPushResult::cancelled());
    {
        Fixture fixture({patternBytes(10)});
        fixture.session.start(at(0));
        EXPECT_EQ(fixture.session.cancel(at(1)), (Actions{OBEXPushAction::progress(), cancelled}));
    }
    {
        Fixture idle({patternBytes(10)});
        EXPECT_EQ(idle.session.cancel(at(1)).back(), cancelled);
    }
    // While sending: ABORT, then cancelled on its answer, on the link's end or after a second.
    for (int ending = 0; ending < 3; ++ending) {
        Fixture fixture({patternBytes(1000)});
        fixture.connect(0x00FF);
        fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        const auto abort = fixture.session.cancel(at(2));
        EXPECT_EQ(onlyRequest(abort),
                  (OBEXRequest{OBEXOpcode::abort, {OBEXHeader::connectionID(7)}, std::nullopt}));
        EXPECT_EQ(fixture.session.phase(), OBEXPushSession::Phase::aborting());
        EXPECT_EQ(fixture.streams.front()->closeCount, 1);
        EXPECT_TRUE(fixture.session.cancel(at(2)).empty());
        Actions end;
        if (ending == 0) {
            end = fixture.session.receive(answer(OBEXResponseCode::success), at(2.5));
        } else if (ending == 1) {
            end = fixture.session.channelClosed();
        } else {
            EXPECT_TRUE(fixture.session.tick(at(2.9)).empty());
            end = fixture.session.tick(at(3));
        }
        EXPECT_EQ(end, (Actions{OBEXPushAction::progress(), cancelled}));
        EXPECT_EQ(fixture.session.outcomes().front(), OBEXFileOutcome::pending());
    }
}

TEST(OBEXPushSessionTest, DeadlinesFireOnTicks) {
    {
        Fixture fixture({patternBytes(10)});
        fixture.session.start(at(0));
        EXPECT_TRUE(fixture.session.tick(at(19.9)).empty());
        EXPECT_EQ(fixture.session.tick(at(20)).back(),
                  OBEXPushAction::finish(failedWith(OBEXPushError::Kind::timedOut)));
    }
    {  // a peer that never answers the first PUT
        Fixture fixture({patternBytes(10)});
        fixture.connect();
        EXPECT_TRUE(fixture.session.tick(at(179)).empty());
        EXPECT_EQ(fixture.session.tick(at(180)).back(),
                  OBEXPushAction::finish(failedWith(OBEXPushError::Kind::notAnswered)));
    }
    {  // one that stops answering after it took bytes
        Fixture fixture({patternBytes(1000)});
        fixture.connect(0x00FF);
        fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        fixture.session.receive(answer(OBEXResponseCode::continue_), at(2));
        EXPECT_TRUE(fixture.session.tick(at(31)).empty());
        EXPECT_EQ(fixture.session.tick(at(32)).back(),
                  OBEXPushAction::finish(failedWith(OBEXPushError::Kind::timedOut)));
    }
    {  // the link ends under way
        Fixture fixture({patternBytes(10)});
        fixture.connect();
        EXPECT_EQ(fixture.session.channelClosed().back(),
                  OBEXPushAction::finish(failedWith(OBEXPushError::Kind::connectionLost)));
        Fixture idle({});
        EXPECT_EQ(idle.session.channelClosed().back(),
                  OBEXPushAction::finish(failedWith(OBEXPushError::Kind::connectionLost)));
    }
}

TEST(OBEXPushSessionTest, FilesThatCannotBeReadEndWithReadFailed) {
    const auto readFailed = [](std::string name) {
        return OBEXPushAction::finish(
            OBEXPushResult::failed(OBEXPushError::readFailed(std::move(name))));
    };
    {  // a file that shrank after its size was taken: ABORT
        Fixture fixture({patternBytes(1000)}, {"shrunk.txt"});
        fixture.shortBy[0] = 1;
        fixture.connect(0x00FF);
        for (int i = 0; i < 4; ++i)
            fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        const auto abort = fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        EXPECT_EQ(onlyRequest(abort).opcode, OBEXOpcode::abort);
        EXPECT_EQ(fixture.session.receive(answer(OBEXResponseCode::success), at(2)).back(),
                  readFailed("shrunk.txt"));
    }
    {  // a read error: ABORT
        Fixture fixture({patternBytes(10)}, {"a.txt"});
        fixture.failRead.insert(0);
        fixture.connect();
        EXPECT_EQ(
            onlyRequest(fixture.session.receive(answer(OBEXResponseCode::continue_), at(1))).opcode,
            OBEXOpcode::abort);
        EXPECT_EQ(fixture.session.channelClosed().back(), readFailed("a.txt"));
    }
    {  // the second file cannot be opened: DISCONNECT, and its outcome stays pending
        Fixture fixture({patternBytes(10), patternBytes(10)}, {"a.txt", "gone.txt"});
        fixture.failOpen.insert(1);
        fixture.connect();
        fixture.session.receive(answer(OBEXResponseCode::continue_), at(1));
        const auto disconnect = fixture.session.receive(answer(OBEXResponseCode::success), at(1));
        EXPECT_EQ(onlyRequest(disconnect).opcode, OBEXOpcode::disconnect);
        EXPECT_EQ(
            fixture.session.outcomes(),
            (std::vector<OBEXFileOutcome>{OBEXFileOutcome::sent(), OBEXFileOutcome::pending()}));
        EXPECT_EQ(fixture.session.receive(answer(OBEXResponseCode::success), at(2)).back(),
                  readFailed("gone.txt"));
    }
    {  // a real file through the file stream
        const auto path = std::filesystem::temp_directory_path() / "tidewick-obex-stream-test.bin";
        {
            std::ofstream out(path, std::ios::binary);
            out << "hello";
        }
        OBEXFileStream stream(path);
        EXPECT_EQ(stream.read(3), toBytes("hel"));
        EXPECT_EQ(stream.read(100), toBytes("lo"));
        EXPECT_TRUE(stream.read(100).empty());
        stream.close();
        EXPECT_TRUE(stream.read(1).empty());
        std::filesystem::remove(path);
        EXPECT_THROW(OBEXFileStream{path}, std::filesystem::filesystem_error);
    }
}

TEST(OBEXPushSessionTest, LongNamesAreFittedToThePacket) {
    // 255-byte packets, a connection ID, a 14-byte Type and a Time header: the fixed part is 46
    // bytes and the name may fill the other 209.
    const std::string name = std::string(295, 'n') + ".abcd";
    OBEXPushSession session(
        {{name, 5, "text/plain", timestampFromUnix(0)}}, 0x7FFF, {},
        [](std::int64_t) { return std::make_shared<MemoryStream>(patternBytes(5)); });
    session.start(at(0));
    const auto put = onlyRequest(session.receive(connectAnswer(0x00FF), at(0)));
    const auto header = put.headers.at(1);
    EXPECT_EQ(header.stringValue(), std::string(97, 'n') + ".abcd");
    EXPECT_EQ(header.encodedLength(), 209);
    EXPECT_EQ(put.encoded().size(), 255u);

    struct Case {
        std::string name;
        std::string fitted;
    };
    const Case cases[] = {
        {"short.txt", "short.txt"},
        // No extension: only the stem is cut, by whole characters.
        {std::string(300, 'x'), std::string(102, 'x')},
        {"." + std::string(300, 'h'), "." + std::string(101, 'h')},
        // A flag emoji is one character of four code units; it goes whole.
        {std::string(100, 'e') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" + ".abcd",
         std::string(97, 'e') + ".abcd"},
        {std::string(96, 'e') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" + "z.abcd",
         std::string(96, 'e') + ".abcd"},
    };
    for (const auto& c : cases) {
        OBEXPushSession other({{c.name, 0, "text/plain", timestampFromUnix(0)}}, 0x7FFF, {},
                              [](std::int64_t) { return std::make_shared<MemoryStream>(Bytes{}); });
        other.start(at(0));
        const auto request = onlyRequest(other.receive(connectAnswer(0x00FF), at(0)));
        EXPECT_EQ(request.headers.at(1).stringValue(), c.fitted) << c.name;
        EXPECT_LE(request.encoded().size(), 255u);
    }
}

// The name is cut so that the first PUT fits the smallest maximum there is, however long the
// text after the last dot: the extension stays whole only while one character of the stem fits
// beside it, and at least one character of the name always goes.
TEST(OBEXPushSessionTest, FirstPutFitsTheSmallestMaximum) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string grin = "\xF0\x9F\x98\x80";  // two UTF-16 code units
    const std::string acute = "\xCC\x81";         // a combining mark
    const std::string memo =
        "Mr. Smith - notes from the meeting about the garden, the roof, the windows " + ellipsis +
        " and every estimate we were given (final version)";
    std::string grins;
    for (int i = 0; i < 100; ++i)
        grins += grin;
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += acute;
    std::string kanji;
    for (int i = 0; i < 60; ++i)
        kanji += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    const std::string document =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

    struct Case {
        std::string name;
        std::string mimeType;
        bool dated;
        std::optional<std::uint32_t> connectionID;
        std::optional<std::string> fitted;  // when the exact text matters
    };
    // With a connection ID, "text/plain" and a date, 102 UTF-16 code units fit.
    const Case cases[] = {
        {memo, "text/plain", true, 7, memo.substr(0, 104)},  // "…" is one unit of three bytes
        {"a." + std::string(200, 'x'), "text/plain", true, 7, "a." + std::string(100, 'x')},
        {"b" + std::string(99, 'x') + ".abc", "text/plain", true, 7,
         "b" + std::string(97, 'x') + ".abc"},
        {kanji + ".pdf", "text/plain", true, 7, kanji.substr(0, 98 * 3) + ".pdf"},
        {grins + ".txt", "text/plain", true, 7, grins.substr(0, 49 * 4) + ".txt"},
        {grin + "." + grins, "text/plain", true, 7, grin + "." + grins.substr(0, 49 * 4)},
        {"e" + accents + ".txt", "text/plain", true, 7, "e" + accents.substr(0, 101 * 2)},
        {memo, document, false, std::nullopt, std::nullopt},
        {std::string(10, 'q') + "." + std::string(250, 'z'), document, true, 7, std::nullopt},
        {grins + "." + grins, document, true, 99, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Timestamp> modified =
            c.dated ? std::optional(timestampFromUnix(1709647629)) : std::nullopt;
        OBEXPushSession session({{c.name, 0, c.mimeType, modified}}, 0x7FFF, {}, [](std::int64_t) {
            return std::make_shared<MemoryStream>(Bytes{});
        });
        session.start(at(0));
        const auto writes = writesOf(session.receive(connectAnswer(0x00FF, c.connectionID), at(0)));
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_LE(writes.front().size(), 255u) << c.name;
        const auto request = OBEXRequest::decode(writes.front());
        const auto name = std::find_if(request.headers.begin(), request.headers.end(),
                                       [](const auto& h) { return h.id == OBEXHeaderID::name; });
        ASSERT_NE(name, request.headers.end()) << c.name;
        const auto sent = name->stringValue().value_or("");
        EXPECT_EQ(sent.substr(0, 1), c.name.substr(0, 1)) << c.name;
        if (c.fitted) {
            EXPECT_EQ(sent, *c.fitted) << c.name;
        }
    }
}

TEST(OBEXPushSessionTest, FilesOf4GiBAndMoreGoWithoutALengthHeader) {
    OBEXPushSession session(
        {{"huge.bin", 0x1'0000'0000LL, "application/octet-stream", std::nullopt}}, 0x7FFF, {},
        [](std::int64_t) { return std::make_shared<MemoryStream>(patternBytes(100'000)); });
    session.start(at(0));
    const auto put = onlyRequest(session.receive(connectAnswer(0xFFFF, std::nullopt), at(0)));
    for (const auto& header : put.headers)
        EXPECT_NE(header.id, OBEXHeaderID::length);
    EXPECT_EQ(put.headers.size(), 2u);
    EXPECT_EQ(session.totalBytes(), 0x1'0000'0000LL);
    // The body goes on past what a Length header could say.
    const auto body = onlyRequest(session.receive(answer(OBEXResponseCode::continue_), at(1)));
    EXPECT_EQ(body.opcode, OBEXOpcode::put);
    EXPECT_EQ(body.headers.back().dataValue()->size(), 0x7FFFu - 6);
}

}  // namespace
}  // namespace tidewick
