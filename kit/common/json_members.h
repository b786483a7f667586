#pragma once
// Reading a large JSON document without holding all of it at once: the members of one object
// are handed over one by one as they are read, so a reader that turns each into a record of its
// own never holds the parsed tree of every member (several times the size of the text).

#include <functional>
#include <string>
#include <string_view>

#include "kit/common/json.h"

namespace tidewick {

struct JsonMemberSink {
    // Called when a handed-over object starts: a document that repeats the member counts its
    // last occurrence only, as with `parseJson`.
    std::function<void()> startOver;
    // One member of that object, as soon as it is read.
    std::function<void(std::string key, Json value)> take;
};

// Parses a whole document under the rules of `parseJson`, except that when the top-level
// object's member `name` is an object, each of its members goes to `sink` instead of into the
// result, which holds that member as an empty object. JsonError on bad syntax or trailing data,
// and whatever `sink` throws.
Json parseJsonHandingOver(std::string_view text, std::string_view name, const JsonMemberSink& sink);

}  // namespace tidewick
