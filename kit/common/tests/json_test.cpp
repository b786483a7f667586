/*
 * Checks reading and writing of JSON: typed records with required, optional and lenient members,
 * repeated keys, members handed to a sink while parsing, and the three output styles. Two small
 * record types supply the conversions that decodeJson and Json(sample) pick up. The streaming
 * reader is held against parseJson on the same text, so the two must agree on what is accepted and
 * on which value counts. The writing tests compare exact text and then read it back where a round
 * trip matters.
 */
#include "kit/common/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "kit/common/json_members.h"

namespace tidewick {
namespace {

// A record with two required and two optional members. Equality compares all four, which the
// round-trip test relies on.
struct Sample {
    std::string name;
    std::int64_t size = 0;
    std::optional<bool> flag;
    std::optional<std::vector<std::int64_t>> ranges;
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of Sample. Absent
// optionals add no member at all, not a null.
void to_json(Json& json, const Sample& s) {
    json["name"] = s.name;
    json["size"] = s.size;
    putOptional(json, "flag", s.flag);
    putOptional(json, "ranges", s.ranges);
}

// A missing or null required member throws, while a missing or null optional one becomes empty. A
// present member of the wrong type fails in both kinds.
void from_json(const Json& json, Sample& s) {
    s.name = required<std::string>(json, "name");
    s.size = required<std::int64_t>(json, "size");
    s.flag = optional<bool>(json, "flag");
    s.ranges = optional<std::vector<std::int64_t>>(json, "ranges");
}

struct Carrier {
    std::string id;
    std::optional<Sample> extension;
};

// The id is strict and the extension lenient: an extension that does not decode becomes empty,
// where optional() would have failed the whole carrier.
void from_json(const Json& json, Carrier& c) {
    c.id = required<std::string>(json, "id");
    c.extension = lenient<Sample>(json, "ext");
}

TEST(JsonReading, RecordRules) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The size limits are exact: 9223372036854775807 is the largest 64-bit signed value and
    // passes, one more fails and is not wrapped or rounded.
    const Case cases[] = {
        {R"({"name":"a","size":1})", true},
        {R"({"name":"a","size":1,"flag":null,"ranges":null,"unknown":[1,{}]})",
         true},                                        // null = absent
        {R"({"name":"a","size":2.0})", true},          // integral float accepted
        {R"({"name":"a","size":1.5})", false},         // fraction fails
        {R"({"name":"a","size":"1"})", false},         // wrong type
        {R"({"name":"a"})", false},                    // missing required
        {R"({"name":"a","size":null})", false},        // null required is missing
        {R"({"name":"a","size":1,"flag":1})", false},  // booleans are strict
        {R"({"name":"a","size":1,"ranges":[1,2.5]})", false},
        {R"({"name":"a","size":9223372036854775807})", true},
        {R"({"name":"a","size":9223372036854775808})", false},  // past int64
        {R"({"name":"a","size":-9223372036854775808})", true},
        {R"({"name":"a","size":1e300})", false},
        {R"([1])", false},
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(decodeJson<Sample>(c.text)) << c.text;
        else
            EXPECT_THROW(decodeJson<Sample>(c.text), JsonError) << c.text;
    }
    EXPECT_THROW(parseJson("{"), JsonError);
    // Text after a complete value is an error, not ignored.
    EXPECT_THROW(parseJson("{} x"), JsonError);
    EXPECT_FALSE(tryParseJson("nope"));
}

TEST(JsonReading, LenientBlockIsDroppedAndCarrierDecodes) {
    // The name has the wrong type and size is missing, so Sample fails, but only the extension is
    // lost.
    auto carrier = decodeJson<Carrier>(R"({"id":"x","ext":{"name":3}})");
    EXPECT_EQ(carrier.id, "x");
    EXPECT_FALSE(carrier.extension);
    carrier = decodeJson<Carrier>(R"({"id":"x","ext":{"name":"n","size":4}})");
    ASSERT_TRUE(carrier.extension);
    EXPECT_EQ(carrier.extension->size, 4);
    // The lenient extension does not excuse the missing id.
    EXPECT_THROW(decodeJson<Carrier>(R"({"ext":{}})"), JsonError);
}

TEST(JsonReading, DuplicateMapKeysLastWins) {
    auto map = decodeJson<std::map<std::string, std::int64_t>>(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(map.at("a"), 3);
    EXPECT_EQ(map.size(), 2u);
    // Large objects look their keys up another way: a repeated key still keeps its first
    // place and its last value, and the members keep the order they came in.
    std::string text = "{";
    // Writes k40 down to k1, so key kN first appears at index 40 - N.
    for (int i = 40; i > 0; --i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats k3 and k39 with new values. The k3 inside the nested object is a different member
    // and must not be taken for a repeat.
    text += R"("k3":{"x":[1,{"k3":0}]},"k39":null})";
    auto large = parseJson(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : large.items())
        keys.push_back(key);
    // ASSERT guards the fixed indexes below. There are 42 members in the text and two repeats,
    // which leaves 40.
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(keys[0], "k40");
    EXPECT_EQ(keys[1], "k39");
    // Index 40 - 3 = 37: the repeat at the end of the text did not move the key.
    EXPECT_EQ(keys[37], "k3");
    EXPECT_TRUE(large["k39"].is_null());
    EXPECT_EQ(large["k3"], Json::parse(R"({"x":[1,{"k3":0}]})"));
    EXPECT_EQ(large["k1"], 1);
    EXPECT_EQ(parseJson(R"({"a":[],"b":{},"c":"s","d":-1,"e":1.5,"f":true})").dump(),
              R"({"a":[],"b":{},"c":"s","d":-1,"e":1.5,"f":true})");
}

// Handing over the members of the top-level "files" object reads the same document as
// parseJson: those members reach the sink (of a repeated "files", the last one's), the rest
// stays in the result, and "files" there is an empty object.
TEST(JsonReading, MembersHandedOverAsRead) {
    struct Case {
        const char* text;
        std::vector<std::string> handed;  // the keys, in the order they came
    };
    // Only an object under a top-level "files" is handed over. One nested in "info", in an array
    // or in "x" stays in the result, and so does a "files" that is an array, null or a plain
    // string.
    const Case cases[] = {
        {R"({"files":{"a":{"x":[1,{"y":2}]},"b":3,"c":[1,[2]],"d":null},"info":{"files":{"z":1}}})",
         {"a", "b", "c", "d"}},
        {R"({"info":{"n":1},"files":{"k":"v"},"tail":[{"files":{"q":1}}]})", {"k"}},
        {R"({"files":{"a":1},"x":2,"files":{"b":{"c":[]}}})", {"b"}},
        {R"({"files":{}})", {}},
        {R"({"files":[{"a":1}],"info":1})", {}},
        {R"({"files":null})", {}},
        {R"({"x":{"files":{"a":1}}})", {}},
        {R"([{"files":{"a":1}}])", {}},
        {R"("files")", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, Json>> handed;
        JsonMemberSink sink;
        // Forgets what an earlier "files" handed over. In the third case this leaves only b,
        // although the first "files" held a.
        sink.startOver = [&handed] { handed.clear(); };
        sink.take = [&handed](std::string key, Json value) {
            handed.emplace_back(std::move(key), std::move(value));
        };
        auto read = parseJsonHandingOver(c.text, "files", sink);
        auto whole = parseJson(c.text);
        std::vector<std::string> keys;
        // The body runs only if something was handed over, so whole is indexed by "files" only
        // when there should be such an object.
        for (const auto& [key, value] : handed) {
            keys.push_back(key);
            EXPECT_EQ(value, whole["files"][key]) << c.text << " " << key;
        }
        EXPECT_EQ(keys, c.handed) << c.text;
        // The type and presence checks come first because indexing an array or a string by key
        // throws, and indexing a non-const object by a missing key would add that key and spoil
        // the comparison below.
        if (!c.handed.empty() ||
            (whole.is_object() && whole.contains("files") && whole["files"].is_object())) {
            EXPECT_EQ(read["files"], Json::object()) << c.text;
            // Empties the member in the full tree too, so the last check compares everything else
            // in the document.
            whole["files"] = Json::object();
        }
        EXPECT_EQ(read, whole) << c.text;
    }

    // An exception from take comes out of the parse to the caller. startOver is left unset, so a
    // sink with only take has to work.
    JsonMemberSink refusing;
    refusing.take = [](std::string key, Json) { throw std::runtime_error(key); };
    EXPECT_THROW(parseJsonHandingOver(R"({"files":{"a":1}})", "files", refusing),
                 std::runtime_error);
    // Cut off inside a value, text after the end, and a missing colon. The second breaks only
    // after the whole object was read, so a sink can already hold members of a document that is
    // then refused.
    for (const char* bad : {R"({"files":{"a":)", R"({"files":{"a":1}} x)", R"({"files":{"a" 1}})"})
        EXPECT_THROW(parseJsonHandingOver(bad, "files", JsonMemberSink{{}, [](auto, auto) {}}),
                     JsonError)
            << bad;
}

// A repeated key counts with its last value alone, in the whole tree and member by member
// alike: an earlier value that does not read fails neither, a last one that does not read
// fails both.
TEST(JsonReading, BothReadingsTakeARepeatedKeysLastValue) {
    using Numbers = std::map<std::string, std::int64_t>;
    struct Case {
        const char* text;
        std::optional<Numbers> read;  // nothing: refused
    };
    const Case cases[] = {
        {R"({"files":{"a":"x","a":1}})", Numbers{{"a", 1}}},
        {R"({"files":{"a":"x","b":2,"a":[],"a":3}})", Numbers{{"a", 3}, {"b", 2}}},
        {R"({"files":{"a":"x"},"files":{"a":1}})", Numbers{{"a", 1}}},
        {R"({"files":{"a":1,"a":"x"}})", std::nullopt},
        {R"({"files":{"a":"x","a":1,"a":null}})", std::nullopt},
        {R"({"files":{"a":1},"files":{"a":"x"}})", std::nullopt},
        {R"({"files":{"a":"x","b":1,"b":2}})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Stays empty if the parse or the conversion throws, which is how a refused document
        // compares equal to nullopt.
        std::optional<Numbers> whole;
        try {
            whole = required<Numbers>(parseJson(c.text), "files");
        } catch (const JsonError&) {
        }
        EXPECT_EQ(whole, c.read) << "whole tree: " << c.text;

        Numbers records;
        JsonMemberSink sink;
        sink.startOver = [&records] { records.clear(); };
        sink.take = [&records](std::string key, Json value) {
            // Converts at once and throws on a value such as "x". The first three cases still
            // expect success, so the failure of a value that is later replaced must not come out
            // of the parse.
            records.insert_or_assign(std::move(key), jsonValue<std::int64_t>(value));
        };
        std::optional<Numbers> members;
        try {
            parseJsonHandingOver(c.text, "files", sink);
            // Reached only if the parse ran to its end, so a refused document leaves nothing here
            // and not a half-filled map.
            members = records;
        } catch (const JsonError&) {
        }
        EXPECT_EQ(members, c.read) << "member by member: " << c.text;
    }
}

TEST(JsonWriting, ThreeStyles) {
    Json value;
    value["zeta"] = "a/b";
    value["alpha"] = Json{{"y", 1}, {"b", true}};
    // The floats must keep their kind in the output: 1.0 is written with its ".0" and not as the
    // integer 1.
    value["mid"] = Json::array({0.1, 1.0, 1e21});
    // Sorting reaches nested objects, so b comes before y inside alpha. The ordered style keeps
    // insertion order at both levels, and platformDefault differs from it here only by escaping
    // the slash.
    EXPECT_EQ(writeJson(value, JsonStyle::sorted),
              R"({"alpha":{"b":true,"y":1},"mid":[0.1,1.0,1e+21],"zeta":"a/b"})");
    EXPECT_EQ(writeJson(value, JsonStyle::ordered),
              R"({"zeta":"a/b","alpha":{"y":1,"b":true},"mid":[0.1,1.0,1e+21]})");
    EXPECT_EQ(writeJson(value, JsonStyle::platformDefault),
              R"({"zeta":"a\/b","alpha":{"y":1,"b":true},"mid":[0.1,1.0,1e+21]})");
    // Appended members read back like assigned ones, in the order they came.
    Json appended;
    // The first append starts from a null value and turns it into an object.
    appendNewMember(appended, "z", 1);
    appendNewMember(appended, "a", Json::array({2}));
    EXPECT_EQ(appended["a"], Json::array({2}));
    EXPECT_EQ(writeJson(appended, JsonStyle::ordered), R"({"z":1,"a":[2]})");
    EXPECT_EQ(writeJson(appended, JsonStyle::sorted), R"({"a":[2],"z":1})");
}

TEST(JsonWriting, AbsentOptionalsAreLeftOutAndRecordsRoundTrip) {
    // The slash in the name makes the platformDefault round trip cover the escaped form, which has
    // to read back as a plain slash.
    Sample sample{"photo/1.jpg", 42, std::nullopt, std::vector<std::int64_t>{0, 5}};
    auto text = writeJson(Json(sample), JsonStyle::sorted);
    EXPECT_EQ(text, R"({"name":"photo/1.jpg","ranges":[0,5],"size":42})");
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(decodeJson<Sample>(text), sample);
    EXPECT_EQ(decodeJson<Sample>(writeJson(Json(sample), JsonStyle::platformDefault)), sample);
}

TEST(JsonWriting, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one. The lone 0xFF is never valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    Json value = std::string(
        "a\xff"
        "b");
    EXPECT_EQ(writeJson(value, JsonStyle::sorted),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonWriting, DoublesAndReferenceDatesRoundTripExactly) {
    // Moving between the two epochs is exact (Sterbenz) for dates from 2001 to 2032, which is
    // every date a clock of this system produces.
    for (double seconds : {978307200.0, 978307200.123456789, 1'700'000'000.1,
                           1'765'432'109.987654321, 1956614399.9999998}) {
        Timestamp time = timestampFromUnix(seconds);
        auto text = writeJson(referenceDateJson(time), JsonStyle::sorted);
        EXPECT_EQ(timestampFromReferenceDateJson(parseJson(text)), time) << text;
    }
    // One second after the reference date is written as a float even though it is whole; reading
    // accepts the plain integer 1 as well.
    EXPECT_EQ(writeJson(referenceDateJson(timestampFromUnix(kReferenceDateOffset + 1)),
                        JsonStyle::sorted),
              "1.0");
    EXPECT_EQ(timestampFromReferenceDateJson(parseJson("1")),
              timestampFromUnix(kReferenceDateOffset + 1));
}

}  // namespace
}  // namespace tidewick
