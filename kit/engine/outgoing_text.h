#pragma once
// Texts on their way out: the one file a text transfer sends (short texts inline as a
// LocalSend text message, long ones as a ".txt" file), and whether a text is exactly one link
// that may be opened.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/common/timestamp.h"
#include "kit/engine/outgoing_planner.h"

namespace tidewick {

namespace OutgoingText {

// The largest text, in UTF-8 bytes, that travels inline.
inline constexpr std::size_t inlineLimit = 65'536;

enum class Kind { message, textFile };

Kind kind(std::string_view text);
// "Text 2024-05-01 at 09.05.07.txt" in the given time zone (an Olson identifier).
std::string textFileName(Timestamp at, std::string_view timeZone);

// Where texts are written before they are sent: "Tidewick Outbox" in the user's private
// runtime folder ($XDG_RUNTIME_DIR), else in the user's cache folder; never in the shared
// temporary folder, since texts may hold secrets.
std::filesystem::path defaultDirectory();

// Writes the text owner-only into a folder of its own, directory/<id>/<name>, and gives the
// file to send. Throws PlanError nothingToSend for an empty text, Error with the file
// system's reason when the folder or the file cannot be written. `timeZone` names long texts;
// empty means the current zone.
OutgoingFile plan(std::string_view text, const std::filesystem::path& directory, Timestamp now,
                  std::string_view timeZone = {});

}  // namespace OutgoingText

namespace TextLink {

// Schemes whose links are never offered for opening, lower case.
const std::set<std::string, std::less<>>& blockedSchemes();

// The link the text is made of, when it is exactly one acceptable link (surrounding
// whitespace ignored); characters a link cannot hold directly are percent-encoded.
std::optional<std::string> url(std::string_view text);
// The link's scheme is http or https, in any letter case.
bool isWeb(std::string_view url);

}  // namespace TextLink

}  // namespace tidewick
