/*
 * Checks how the LocalSend records are read from JSON and written back, and how request paths map
 * to routes. Most tests decode a fixture or a short literal, compare fields, then hand the record
 * to expectWireProfile, which writes it in the sorted style, inspects the text and decodes it
 * again. Rules for single fields are tables of JSON fragments spliced into a small valid object,
 * so a row differs from its neighbours in little more than one value. Two tests instead hold a
 * second code path to the tree-based one: encodedSorted must give the bytes of writeJson, and
 * readPrepareUploadResponse must agree with decodeJson.
 */
#include "kit/http/localsend.h"
#include "kit/common/tests/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tidewick {
namespace {

// A file that can't be opened gives an empty string and no error here, so a wrong name shows up
// only where the caller uses the text.
std::string readFixture(const std::string& name) {
    std::ifstream in(testing::testDataDir() + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when some value anywhere in the document is null.
bool holdsNull(const Json& value) {
    if (value.is_null())
        return true;
    // Iterating an object yields its values, not its keys, so one loop serves arrays and objects
    // alike. Empty containers hold no null.
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (holdsNull(element))
                return true;
        }
    }
    return false;
}

// Written as a wire answer: sorted keys, no null, "/" left unescaped.
template <typename T>
std::string writeWire(const T& record) {
    // The conversion goes through the record's own JSON coding, so this tests what the record
    // chooses to write or leave out, not just the text writer.
    Json json = record;
    return writeJson(json, JsonStyle::sorted);
}

// Needs a T that can be coded both ways and compared with ==. The failure messages carry the
// written text, because the callers pass many different records.
template <typename T>
void expectWireProfile(const T& record) {
    const auto text = writeWire(record);
    const auto json = parseJson(text);
    EXPECT_FALSE(holdsNull(json)) << text;
    // Searches the raw text, as parsing would turn an escaped slash back into a plain one and hide
    // the difference.
    EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
    // A std::function rather than a plain lambda variable, so that the body can call itself by
    // name for nested values.
    std::function<void(const Json&)> sortedKeys = [&](const Json& value) {
        if (value.is_object()) {
            // Starts anew for each object, so keys are compared with their siblings and not with
            // those of a parent. The comparison is strict: an empty first key would fail, being
            // equal to this start value.
            std::string previous;
            for (const auto& [key, element] : value.items()) {
                EXPECT_LT(previous, key) << text;
                previous = key;
                sortedKeys(element);
            }
        } else if (value.is_array()) {
            for (const auto& element : value)
                sortedKeys(element);
        }
    };
    sortedKeys(json);
    // Round trip.
    EXPECT_EQ(decodeJson<T>(text), record);
}

TEST(LSRoutes, PathsAndLookup) {
    EXPECT_EQ(path(LSRoute::prepareDownload), "/api/localsend/v2/prepare-download");
    // Pins the number of routes, so the loop below can't pass by walking a list that has lost one.
    EXPECT_EQ(allCases<LSRoute>().size(), 7u);
    for (auto route : allCases<LSRoute>())
        EXPECT_EQ(lsRouteFromPath(path(route)), route);

    // Trailing slashes are ignored in any number, as the three register rows show. Everything else
    // must match exactly: letter case, the v2 segment, no doubled slash inside, and nothing after
    // the route name, so "/info/x" doesn't count as info.
    struct Case {
        const char* path;
        std::optional<LSRoute> route;
    };
    const Case cases[] = {
        {"/api/localsend/v2/register", LSRoute::register_},
        {"/api/localsend/v2/register/", LSRoute::register_},
        {"/api/localsend/v2/register///", LSRoute::register_},
        {"/api/localsend/v2/", std::nullopt},
        {"/api/localsend/v2//info", std::nullopt},
        {"/api/localsend/v2/INFO", std::nullopt},
        {"/api/localsend/v1/info", std::nullopt},
        {"/API/localsend/v2/info", std::nullopt},
        {"/api/localsend/v2/info/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lsRouteFromPath(c.path), c.route) << c.path;
    // The raw value is the last segment of the path alone, and it is case-sensitive too.
    EXPECT_EQ(fromRaw<LSRoute>("prepare-upload"), LSRoute::prepareUpload);
    EXPECT_EQ(fromRaw<LSRoute>("Prepare-Upload"), std::nullopt);
}

TEST(LSDeviceInfoCoding, PublicProtocolFixtureDecodesAndWritesBack) {
    const auto info = decodeJson<LSDeviceInfo>(readFixture("localsend_device_info.json"));
    EXPECT_EQ(info.alias, "Nice Orange");
    EXPECT_EQ(info.version, "2.0");
    EXPECT_EQ(info.majorVersion(), 2);
    EXPECT_EQ(info.deviceModel, "Samsung");
    EXPECT_EQ(info.deviceType, LSDeviceType::mobile);
    EXPECT_EQ(info.fingerprint, "random string");
    EXPECT_EQ(info.port, 53317);
    EXPECT_EQ(info.scheme, LSScheme::https);
    EXPECT_EQ(info.download, true);
    EXPECT_EQ(info.announce, true);
    EXPECT_EQ(info.tidewick, std::nullopt);
    expectWireProfile(info);

    // Spelled out in full to pin the key names. The one announce value is written under both
    // "announce" and "announcement", scheme goes out as "protocol", and the unset tidewick block
    // leaves no key behind.
    EXPECT_EQ(
        writeWire(info),
        R"({"alias":"Nice Orange","announce":true,"announcement":true,"deviceModel":"Samsung",)"
        R"("deviceType":"mobile","download":true,"fingerprint":"random string","port":53317,)"
        R"("protocol":"https","version":"2.0"})");
    // "announcement" begins with "announce", so this one search proves that both keys are gone.
    EXPECT_EQ(writeWire(info.withoutAnnounce()).find("announce"), std::string::npos);
}

TEST(LSDeviceInfoCoding, OnlyAliasTakesTheDefaults) {
    const auto info = decodeJson<LSDeviceInfo>(R"({"alias":"A","port":null,"download":null})");
    // A null port or download counts as absent and stays unset, while the missing version and
    // fingerprint take real default values. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(info, (LSDeviceInfo{.alias = "A", .version = "1.0", .fingerprint = ""}));
    Json json = info;
    // Defaults that were filled in are written out like received values; unset optional fields are
    // left out instead of being written as null.
    EXPECT_EQ(json, parseJson(R"({"alias":"A","version":"1.0","fingerprint":""})"));
}

TEST(LSDeviceInfoCoding, TolerantAndStrictFields) {
    struct Case {
        const char* extra;
        std::function<void(const LSDeviceInfo&)> check;  // empty: decoding fails
    };
    // The expected value is captured by copy, since the returned check runs long after this call
    // has ended.
    auto type = [](std::optional<LSDeviceType> expected) {
        return [expected](const LSDeviceInfo& info) { EXPECT_EQ(info.deviceType, expected); };
    };
    auto scheme = [](std::optional<LSScheme> expected) {
        return [expected](const LSDeviceInfo& info) { EXPECT_EQ(info.scheme, expected); };
    };
    auto announce = [](std::optional<bool> expected) {
        return [expected](const LSDeviceInfo& info) { EXPECT_EQ(info.announce, expected); };
    };
    // Unknown words are tolerated and wrong JSON types are not: "toaster" becomes desktop and
    // "gopher" becomes https, yet the numbers 3 and 1 fail the decoding. With both announce keys
    // present, a true in either gives true. A whole number written as 53317.0 is a valid port,
    // while 1.5 is refused rather than rounded.
    const Case cases[] = {
        {R"("deviceType":"DESKTOP")", type(LSDeviceType::desktop)},
        {R"("deviceType":"Mobile")", type(LSDeviceType::mobile)},
        {R"("deviceType":"toaster")", type(LSDeviceType::desktop)},
        {R"("deviceType":3)", {}},
        {R"("protocol":"HTTP")", scheme(LSScheme::http)},
        {R"("protocol":"https")", scheme(LSScheme::https)},
        {R"("protocol":"gopher")", scheme(LSScheme::https)},
        {R"("protocol":1)", {}},
        {R"("announce":false,"announcement":true)", announce(true)},
        {R"("announce":true,"announcement":false)", announce(true)},
        {R"("announcement":false)", announce(false)},
        {R"("announce":null)", announce(std::nullopt)},
        {R"("announce":"yes")", {}},
        {R"("port":"53317")", {}},
        {R"("port":53317.0)", [](const LSDeviceInfo& info) { EXPECT_EQ(info.port, 53317); }},
        {R"("port":1.5)", {}},
        {R"("version":2)", {}},
        {R"("download":1)", {}},
        {R"("unknown":{"x":[1]})", [](const LSDeviceInfo& info) { EXPECT_EQ(info.alias, "A"); }},
    };
    for (const auto& c : cases) {
        // The alias is supplied here because it is required. The fragment follows a comma, so a
        // row must hold at least one complete member.
        const std::string text = std::string(R"({"alias":"A",)") + c.extra + "}";
        if (c.check) {
            c.check(decodeJson<LSDeviceInfo>(text));
        } else {
            EXPECT_THROW(decodeJson<LSDeviceInfo>(text), JsonError) << text;
        }
    }
    // A null alias is refused just like a missing one, and an array is no substitute for the
    // object.
    EXPECT_THROW(decodeJson<LSDeviceInfo>(R"({"alias":null})"), JsonError);
    EXPECT_THROW(decodeJson<LSDeviceInfo>(R"({"version":"2.1"})"), JsonError);
    EXPECT_THROW(decodeJson<LSDeviceInfo>(R"([])"), JsonError);
}

// A tidewick value that isn't an object must cost the peer only its extensions. The port, which
// stands before the block, shows that the rest of the record survives.
TEST(LSDeviceInfoCoding, BrokenExtensionBlockIsDropped) {
    for (const char* block : {R"("x")", "7", "[1,2]", "true"}) {
        const auto info = decodeJson<LSDeviceInfo>(
            std::string(R"({"alias":"A","port":9,"tidewick":)") + block + "}");
        EXPECT_EQ(info.tidewick, std::nullopt) << block;
        EXPECT_EQ(info.port, 9);
    }
    // Inside a proper object the fields fail one by one. The version "x" falls back to 1 and the
    // device ID is kept, but the single number in features empties the whole list, so "resume" is
    // lost as well.
    const auto info = decodeJson<LSDeviceInfo>(
        R"({"alias":"A","tidewick":{"version":"x","features":["resume",2],"deviceID":"D"}})");
    ASSERT_TRUE(info.tidewick);
    EXPECT_EQ(info.tidewick->version, 1);
    EXPECT_EQ(info.tidewick->deviceID, "D");
    EXPECT_TRUE(info.tidewick->features.empty());
}

// The major version is the first non-empty piece between dots, read as a signed number: "..7.1"
// skips two empty pieces and gives 7. A piece that isn't wholly a number gives 0, as "v2" and "2 "
// do, and so does one too large for 64 bits.
TEST(LSDeviceInfoCoding, MajorVersion) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2.1", 2},   {"1.0", 1}, {"", 0},      {"v2.1", 0}, {".5", 5},
        {"-1.2", -1}, {"+3", 3},  {"..7.1", 7}, {"2 .1", 0}, {"99999999999999999999.1", 0},
    };
    for (const auto& [version, major] : cases) {
        EXPECT_EQ((LSDeviceInfo{.alias = "a", .version = version}.majorVersion()), major)
            << version;
    }
}

TEST(LSFileCoding, PrepareUploadFixtureDecodesAndWritesBack) {
    const auto request =
        decodeJson<LSPrepareUploadRequest>(readFixture("localsend_prepare_upload.json"));
    EXPECT_EQ(request.info.alias, "Nice Orange");
    EXPECT_EQ(request.info.announce, std::nullopt);
    // An assertion that ends the test, because the lookups by id below would throw on a missing
    // entry.
    ASSERT_EQ(request.files.size(), 2u);
    const auto& file = request.files.at("some file id");
    EXPECT_EQ(file.fileName, "my image.png");
    EXPECT_EQ(file.size, 324242);
    EXPECT_EQ(file.fileType, "image/jpeg");
    ASSERT_TRUE(file.metadata);
    EXPECT_EQ(file.metadata->modified, "2021-01-01T12:34:56Z");
    EXPECT_EQ(request.files.at("another file id").metadata, std::nullopt);
    EXPECT_FALSE(request.isTextMessage());
    expectWireProfile(request);
    // "/" inside values stays unescaped on the wire.
    EXPECT_NE(writeWire(request).find(R"("image/jpeg")"), std::string::npos);

    const auto response =
        decodeJson<LSPrepareUploadResponse>(readFixture("localsend_prepare_upload_response.json"));
    EXPECT_EQ(response.sessionId, "mySessionId");
    EXPECT_EQ(response.files.at("someOtherFileId"), "someOtherFileToken");
    EXPECT_EQ(response.tidewick, std::nullopt);
    expectWireProfile(response);

    // Built from the request's own info and files, so the download answer is tested with the same
    // nested records. The literal after it has both of those but no sessionId, which is what makes
    // it fail.
    LSPrepareDownloadResponse download{request.info, "s1", request.files};
    expectWireProfile(download);
    EXPECT_THROW(decodeJson<LSPrepareDownloadResponse>(R"({"info":{"alias":"a"},"files":{}})"),
                 JsonError);
}

// Written file by file, the request reads exactly as the sorted JSON of its whole tree.
// A sender's offer (the entries where it keeps them) writes the same bytes as the request.
TEST(LSFileCoding, PrepareUploadIsEncodedAsItsSortedTree) {
    auto request = decodeJson<LSPrepareUploadRequest>(readFixture("localsend_prepare_upload.json"));
    // Compares three ways of writing one request: through the complete tree, directly, and by way
    // of an offer. Turning the offer back into a request must also lose nothing.
    const auto expectSortedTree = [](const LSPrepareUploadRequest& r) {
        const auto whole = toBytes(writeJson(Json(r), JsonStyle::sorted));
        EXPECT_EQ(encodedSorted(r), whole);
        const auto offer = LSPrepareUploadOffer::of(r);
        EXPECT_EQ(encodedSorted(offer), whole);
        EXPECT_EQ(offer.request(), r);
    };
    expectSortedTree(request);
    // Keys that sort differently as bytes and as text, escapes, and no files at all.
    for (const std::string id : {"Z", "a/b", "\"q\"", "\xc3\xa9", "\x7f", "10", "9"})
        request.files[id] = LSFile{id, "name " + id, 1, "text/plain"};
    // The fixture's entries are still in the map, so the new ids must sort in among them. Keys
    // compare character by character, which puts "10" ahead of "9".
    expectSortedTree(request);
    request.files.clear();
    expectSortedTree(request);
}

TEST(LSFileCoding, EntryRules) {
    // The caller's text brings its own leading comma, so an empty string gives an entry without a
    // size, one of the refused cases below.
    auto entry = [](const std::string& extra) {
        return decodeJson<LSFile>(R"({"id":"1","fileName":"a.bin")" + extra + "}");
    };
    EXPECT_EQ(entry(R"(,"size":1048576)").size, 1048576);
    // Fractions are cut off toward zero, so 1048576.75 loses its .75 and the -0.5 below becomes 0,
    // which is a valid size.
    EXPECT_EQ(entry(R"(,"size":1048576.75)").size, 1048576);
    EXPECT_EQ(entry(R"(,"size":-0.5)").size, 0);
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, and 1e30 is far
    // beyond it. A missing size is an error as well; it has no default.
    for (const char* bad : {R"(,"size":"12")", R"(,"size":1e30)", R"(,"size":9223372036854775808)",
                            "", R"(,"size":null)", R"(,"size":true)"}) {
        EXPECT_THROW(entry(bad), JsonError) << bad;
    }
    // A negative size describes no file: refused here rather than at every use.
    EXPECT_THROW(entry(R"(,"size":-1)"), JsonError);
    // Cutting off the fraction leaves -3, which is still negative, unlike -0.5 above.
    EXPECT_THROW(entry(R"(,"size":-3.5)"), JsonError);

    const auto plain = entry(R"(,"size":3)");
    EXPECT_EQ(plain.fileType, "application/octet-stream");
    // The default type is written out on encoding, not just assumed on reading.
    EXPECT_EQ(Json(plain)["fileType"], "application/octet-stream");
    EXPECT_EQ(plain.kind(), TidewickItemKind::file);

    EXPECT_EQ(entry(R"(,"size":3,"tidewick":7)").tidewick, std::nullopt);
    // A kind of the wrong JSON type drops the whole tidewick block but not the entry, and kind()
    // then answers file, as it does for an entry without a block.
    const auto badKind = entry(R"(,"size":3,"tidewick":{"kind":3})");
    EXPECT_EQ(badKind.tidewick, std::nullopt);
    EXPECT_EQ(badKind.kind(), TidewickItemKind::file);
    EXPECT_EQ(entry(R"(,"size":3,"tidewick":{"kind":"folder"})").kind(), TidewickItemKind::folder);

    const auto onlyModified =
        entry(R"(,"size":3,"metadata":{"modified":"2024-01-01T00:00:00.000Z","accessed":null})");
    ASSERT_TRUE(onlyModified.metadata);
    EXPECT_EQ(onlyModified.metadata->accessed, std::nullopt);
    // The null "accessed" was read as unset, so it doesn't come back when the metadata is written.
    EXPECT_EQ(Json(onlyModified)["metadata"],
              parseJson(R"({"modified":"2024-01-01T00:00:00.000Z"})"));
    // Metadata is strict where the tidewick block is lenient: a wrong type inside it, or a value
    // that isn't an object, refuses the whole entry.
    EXPECT_THROW(entry(R"(,"size":3,"metadata":{"modified":5})"), JsonError);
    EXPECT_THROW(entry(R"(,"size":3,"metadata":"x")"), JsonError);
}

TEST(LSFileCoding, TextMessages) {
    auto file = [](std::string type, std::optional<std::string> preview) {
        return LSFile{.id = "1",
                      .fileName = "t.txt",
                      .size = 2,
                      .fileType = std::move(type),
                      .preview = std::move(preview)};
    };
    // The type alone isn't enough: without a preview, a text/plain entry is an ordinary file. With
    // one, letter case and parameters such as "; charset=utf-8" make no difference.
    EXPECT_FALSE(file("text/plain", std::nullopt).isTextMessage());
    EXPECT_TRUE(file("text/plain; charset=utf-8", "hi").isTextMessage());
    EXPECT_TRUE(file("TEXT/PLAIN", "hi").isTextMessage());
    EXPECT_FALSE(file("text/html", "hi").isTextMessage());

    LSPrepareUploadRequest one{.info = {.alias = "a"}, .files = {{"1", file("text/plain", "hi")}}};
    EXPECT_TRUE(one.isTextMessage());
    // Both entries would pass as messages on their own, but a request with two of them doesn't
    // count as a text message.
    LSPrepareUploadRequest two = one;
    two.files["2"] = file("text/plain", "ho");
    EXPECT_FALSE(two.isTextMessage());
    // One undecodable entry fails the whole message.
    EXPECT_THROW(decodeJson<LSPrepareUploadRequest>(
                     R"({"info":{"alias":"a"},"files":{"1":{"id":"1","fileName":"x"}}})"),
                 JsonError);
}

TEST(LSPrepareUploadResponseCoding, Rules) {
    // An empty files object is a valid answer and is written back as such, while a missing one is
    // an error.
    const auto empty = decodeJson<LSPrepareUploadResponse>(R"({"sessionId":"s","files":{}})");
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(writeWire(empty), R"({"files":{},"sessionId":"s"})");
    EXPECT_THROW(decodeJson<LSPrepareUploadResponse>(R"({"sessionId":"s"})"), JsonError);
    EXPECT_THROW(decodeJson<LSPrepareUploadResponse>(R"({"sessionId":"s","files":{"a":1}})"),
                 JsonError);
    // A session answer needs a features list, so this block is dropped. The session and its file
    // tokens must remain usable without it.
    const auto noFeatures = decodeJson<LSPrepareUploadResponse>(
        R"({"sessionId":"s","files":{"a":"t"},"tidewick":{"version":1}})");
    EXPECT_EQ(noFeatures.tidewick, std::nullopt);
    EXPECT_EQ(noFeatures.files.at("a"), "t");

    // The received ranges are written as pairs of numbers, here [[0,10]] for file "a", and sorting
    // also reaches the keys inside the tidewick block.
    LSPrepareUploadResponse full{
        "s",
        {{"a", "t"}},
        TidewickSessionAnswer::make(1, {TidewickFeature::resume}, {{{"a", {{0, 10}}}}})};
    expectWireProfile(full);
    EXPECT_EQ(writeWire(full),
              R"({"files":{"a":"t"},"sessionId":"s","tidewick":{"features":["resume"],)"
              R"("received":{"a":[[0,10]]},"version":1}})");
}

// The sender reads the answer token by token; it takes and refuses what the whole tree does.
TEST(LSPrepareUploadResponseCoding, ReadTokenByTokenAsTheTreeIs) {
    // Besides wrong types and cut-off text, several rows repeat a file id or the whole "files"
    // key. A token reader meets both values in turn, whereas the tree is complete before decoding
    // starts, so these rows are where the two could most easily disagree.
    const std::vector<std::string> answers{
        readFixture("localsend_prepare_upload_response.json"),
        R"({"sessionId":"s","files":{}})",
        R"({"files":{"b":"tb","a":"ta","\u00e9":"te"},"sessionId":"s","tidewick":{"version":1,)"
        R"("features":["resume","teleport"],"received":{"a":[[0,10],[5]]}}})",
        R"({"sessionId":"s","files":{"a":"t1","a":"t2"}})",
        R"({"sessionId":"s","files":{"a":"t1"},"files":{"b":"t2"}})",
        R"({"sessionId":"s","files":{"a":1,"b":"tb","a":"ta"}})",
        R"({"sessionId":"s","files":{"a":[]},"files":{"a":"ta"}})",
        R"({"sessionId":"s","files":{"a":"ta","a":1}})",
        R"({"sessionId":"s","files":{"a":"t"},"tidewick":7})",
        R"({"sessionId":"s"})",
        R"({"sessionId":"s","files":null})",
        R"({"sessionId":"s","files":[]})",
        R"({"sessionId":"s","files":{"a":1}})",
        R"({"sessionId":"s","files":{"a":{"b":"c"}}})",
        R"({"sessionId":7,"files":{}})",
        R"({"files":{}})",
        R"([{"sessionId":"s","files":{}}])",
        R"({"sessionId":"s","files":{"a":"t"}} x)",
        R"({"sessionId":"s","files":{"a":"t")",
    };
    for (const auto& text : answers) {
        // Stays empty when the tree decoder refuses the text. The expected result thus comes from
        // decodeJson itself, so this test proves agreement between the readers and not which rows
        // are valid. An exception other than JsonError isn't caught and fails the test.
        std::optional<LSPrepareUploadResponse> whole;
        try {
            whole = decodeJson<LSPrepareUploadResponse>(text);
        } catch (const JsonError&) {
        }
        if (whole)
            EXPECT_EQ(readPrepareUploadResponse(text), *whole) << text;
        else
            EXPECT_THROW(readPrepareUploadResponse(text), JsonError) << text;
    }
}

}  // namespace
}  // namespace tidewick
