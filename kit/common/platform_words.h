#pragma once
// The words for the desktop in texts a person reads. Texts first written for another desktop name
// that desktop's facilities; here each names what a person has on a Linux desktop. One table
// serves every text of the kit and the application, and the check that no text brings the other
// desktop's words back. Message keys, protocol values and what a peer says about itself are not
// texts of this kind and keep their words.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick::platform_words {

struct Entry {
    std::string_view theirs;  // as the other desktop's texts write it
    std::string_view ours;    // what names the same thing here
};

// Longer phrases before the words they hold, so "Reveal in Finder" is taken before "Finder".
std::span<const Entry> table();

struct Found {
    std::size_t offset = 0;
    Entry entry;
};

// Where `text` names the other desktop's facilities: whole words only ("MacBook" and
// "revealInFinder" are not), with the case as written except that a phrase written in lower
// case is also found capitalised.
std::vector<Found> find(std::string_view text);

// `text` in this desktop's words. A replacement is capitalised where it starts a sentence or
// stands for a capitalised lower-case phrase.
std::string localised(std::string_view text);

}  // namespace tidewick::platform_words
