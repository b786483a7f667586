#pragma once
// Large JSON documents without holding all of them at once. Reading: the members of one object
// are handed over one by one as they are read, so a reader that turns each into a record of its
// own never holds the parsed tree of every member (several times the size of the text).
// Writing: a document written piece by piece into a buffer of its exact size.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/json.h"

namespace tidewick {

struct JsonMemberSink {
    // Called when a handed-over object starts: a document that repeats the member counts its
    // last occurrence only, as with `parseJson`.
    std::function<void()> startOver;
    // One member of that object, as soon as it is read. A JsonError it throws fails the
    // document only if no later member of the same key is taken: as with `parseJson`, a repeated
    // key counts with its last value alone.
    std::function<void(std::string key, Json value)> take;
};

// Parses a whole document under the rules of `parseJson`, except that when the top-level
// object's member `name` is an object, each of its members goes to `sink` instead of into the
// result, which holds that member as an empty object. JsonError on bad syntax or trailing data,
// and whatever `sink` throws.
Json parseJsonHandingOver(std::string_view text, std::string_view name, const JsonMemberSink& sink);

// The text `write` gives, as bytes. `write(append)` calls `append(std::string_view)` for each
// piece in order; it is called twice, once to measure and once to fill a buffer of exactly that
// size: grown as it is written, a long text would take up to twice its size, and three times
// while it moves.
template <typename Write>
Bytes writtenExactly(const Write& write) {
    std::size_t length = 0;
    write([&length](std::string_view piece) { length += piece.size(); });
    Bytes text;
    text.reserve(length);
    write([&text](std::string_view piece) { text.insert(text.end(), piece.begin(), piece.end()); });
    return text;
}

// Writes the members of `map`, whose keys are strings in byte order (as a `std::map` of them
// keeps them), through `append` as sorted JSON: `"key":value` separated by commas, each value
// the sorted JSON of `valueOf(mapped)`. The braces around them are the caller's.
template <typename Append, typename Map, typename ValueOf>
void appendSortedMembers(const Append& append, const Map& map, const ValueOf& valueOf) {
    bool first = true;
    for (const auto& [key, mapped] : map) {
        if (!first)
            append(",");
        first = false;
        append(writeJson(Json(key), JsonStyle::sorted));
        append(":");
        append(writeJson(Json(valueOf(mapped)), JsonStyle::sorted));
    }
}

}  // namespace tidewick
