/*
 * Resolves a typed text to one device, to several, or to none. `normalize` gives names a common
 * comparison form, `fitting` tries the rules in a fixed order (certificate hash, host address,
 * then name) and stops at the first that settles the query, and `match` turns its picks into an
 * answer. `resolve` puts the live devices ahead of the known ones that are away in one list, runs
 * the same rules, and then lets a known device win a shared name. The working lists hold pointers
 * and string views into the candidate vectors, so those vectors must stay alive and unchanged
 * until the answer is built.
 */
#include "kit/automation/device_matcher.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "kit/common/hash_combine.h"
#include "kit/common/text.h"
#include "kit/foundations/host_address.h"

namespace tidewick {

namespace device_matcher_detail {

// The halfwidth and fullwidth forms, whose compatibility mappings are exactly their width
// variants; other compatibility mappings (ligatures, superscripts) stay as they are.
bool isHex(std::string_view text) {
    // An empty text passes, because all_of holds over nothing; `fitting` has turned away blank
    // queries before it asks.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Both ends belong to the range. A fullwidth A (U+FF21) lies inside and becomes a plain A in
// `folded`; a superscript two (U+00B2) lies outside and is kept.
bool isWidthVariant(UChar32 c) {
    return c >= 0xFF00 && c <= 0xFFEF;
}

// `text` decomposed with its combining marks left out; nothing when decomposing fails.
std::optional<icu::UnicodeString> withoutMarks(const icu::Normalizer2& nfd,
                                               const icu::UnicodeString& text, UErrorCode& status) {
    // NFD splits an accented letter into its base and its marks, so that the marks can be dropped
    // one by one: U+00E9 becomes e and U+0301, and the e is kept. Spacing marks have another
    // character type and stay. The index moves by whole code points, which keeps surrogate pairs
    // together.
    auto decomposed = nfd.normalize(text, status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
    }
    return bare;
}

// Works in stages: width, marks, case, marks again, composing. If a stage fails, the text of the
// last good stage is returned, so a name can still be compared, though less loosely. An accented
// capital E goes to a bare E and then to e.
icu::UnicodeString folded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;

    icu::UnicodeString narrow;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (isWidthVariant(c)) {
            icu::UnicodeString one(c);
            // A status of its own for each character: ICU calls return at once when handed a
            // failed status, so one bad character in the shared one would spoil the stages after
            // it.
            UErrorCode oneStatus = U_ZERO_ERROR;
            auto mapped = nfkc->normalize(one, oneStatus);
            narrow.append(U_SUCCESS(oneStatus) ? mapped : one);
        } else {
            narrow.append(c);
        }
    }

    auto bare = withoutMarks(*nfd, narrow, status);
    if (!bare)
        return narrow;
    bare->foldCase(U_FOLD_CASE_DEFAULT);
    // Case folding can bring marks back (a capital I with a dot above, for one).
    auto result = withoutMarks(*nfd, *bare, status);
    if (!result)
        return *bare;
    // Decomposing also splits Hangul syllables into letters that are not marks and therefore
    // survive; composing joins them again.
    auto composed = nfc->normalize(*result, status);
    return U_FAILURE(status) ? *result : composed;
}

// A certificate hash fits a query in its own form: hex digits only, the whole hash or a prefix
// of at least 8 of them, in any letter case.
bool hashFits(const DeviceCandidate& candidate, const std::string& lowerQuery, bool longEnough) {
    // A fingerprint announced over plain HTTP has no certificate behind it, so such a device can't
    // be reached by hash at all, not even by its whole fingerprint.
    if (candidate.plainHTTP || !isCertificateHash(candidate.fingerprint) || !isHex(lowerQuery))
        return false;
    // `lowerQuery` must already be lower case, since only the stored side is lowered here. With 8
    // digits "ab12cd34" fits a hash that starts "AB12CD34"; with 7 digits `longEnough` is false
    // and only equality would count.
    const auto fingerprint = lowercased(candidate.fingerprint);
    return fingerprint == lowerQuery || (longEnough && fingerprint.starts_with(lowerQuery));
}

// Both were heard at the same port of the address (the host rule compared it), `later` after
// `earlier` had gone quiet there.
bool heardThereLater(const DeviceCandidate& later, const DeviceCandidate& earlier) {
    // A missing port or time on either side makes this false, so such a device displaces nobody.
    // The comparison is strict: of two devices heard at 100 and 160 the second is later, but with
    // equal times neither is, and both stay.
    return later.port && later.port == earlier.port && later.lastSeen && earlier.lastSeen &&
           *earlier.lastSeen < *later.lastSeen;
}

}  // namespace device_matcher_detail

DeviceCandidate DeviceCandidate::fromPeer(const Peer& peer) {
    return DeviceCandidate{peer.fingerprint, peer.alias,    peer.host,
                           peer.port,        peer.lastSeen, peer.scheme == LSScheme::http};
}

// Leading white space is dropped because a space is only owed once there is some output, and
// trailing white space because the owed space is written just before the next character. "  Anna's
// Mac " becomes "anna's mac". Both branches below follow this scheme and must agree, as a plain
// query may be compared with a name that took the other one.
std::string DeviceMatcher::normalize(std::string_view text) {
    // Plain ASCII has no curly quotes, marks or width variants: folding is lower-casing.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string result;
        result.reserve(text.size());
        bool pendingSpace = false;
        for (char c : text) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) {
                pendingSpace = !result.empty();
                continue;
            }
            if (pendingSpace)
                result += ' ';
            pendingSpace = false;
            result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return result;
    }
    // Malformed UTF-8 doesn't fail here: ICU puts the replacement character in its place. The four
    // curly quotes are then replaced by hand, because none of the folding stages would turn them
    // into straight ones.
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), "'");
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2018)), "'");
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x201C)), "\"");
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x201D)), "\"");
    const auto foldedText = device_matcher_detail::folded(unicode);

    icu::UnicodeString joined;
    bool pendingSpace = false;
    for (int32_t i = 0; i < foldedText.length(); i = foldedText.moveIndex32(i, 1)) {
        const UChar32 c = foldedText.char32At(i);
        // This test covers Unicode spaces such as the no-break space and the ideographic space
        // (U+3000), which the width folding leaves alone.
        if (u_isUWhiteSpace(c)) {
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace)
            joined.append(static_cast<UChar>(' '));
        pendingSpace = false;
        joined.append(c);
    }
    std::string result;
    joined.toUTF8String(result);
    return result;
}

namespace device_matcher_detail {

// The candidates of `unique` that fit the first rule any of them fits, in candidate order.
std::vector<const DeviceCandidate*> fitting(std::string_view query,
                                            const std::vector<const DeviceCandidate*>& unique) {
    // A blank query must stop here: an empty string is a prefix of every name, so the prefix rule
    // below would pick all devices.
    const std::string normalizedQuery = DeviceMatcher::normalize(query);
    if (normalizedQuery.empty())
        return {};
    // The hash and host rules work on the trimmed text rather than on the name form, whose folding
    // could turn other characters into hex digits.
    const std::string trimmed = trimWhitespaceAndNewlines(query);
    const std::string lowerQuery = lowercased(trimmed);
    const bool hexQuery = isHex(trimmed);
    const bool longEnough = graphemeCount(trimmed) >= 8;
    const std::string host = HostAddress::normalize(trimmed);

    // Hands each rule the candidate's index as well, which the name rules use to look into
    // `names`; that vector must therefore run parallel to `unique`.
    auto chosen = [&](auto&& fits) {
        std::vector<const DeviceCandidate*> result;
        for (std::size_t i = 0; i < unique.size(); ++i)
            if (fits(*unique[i], i))
                result.push_back(unique[i]);
        return result;
    };

    // A fingerprint, or the start of one, is never taken for a name: anyone may announce a
    // name that looks like another device's fingerprint.
    if (hexQuery) {
        auto byHash = chosen([&](const DeviceCandidate& candidate, std::size_t) {
            return hashFits(candidate, lowerQuery, longEnough);
        });
        // With 12 or more hex digits an empty result is final, and the query finds nothing. A
        // shorter one that fits no hash, such as "cafe", goes on to the host and name rules.
        if (!byHash.empty() || trimmed.size() >= DeviceMatcher::shortFingerprintLength)
            return byHash;
    }

    auto byHost = chosen([&](const DeviceCandidate& candidate, std::size_t) {
        return candidate.host && HostAddress::normalize(*candidate.host) == host;
    });
    // A copy, because erase_if moves the elements of `byHost` while the test still needs the full
    // list. The device heard last at a port has nobody later than itself, so a list that had
    // entries never ends up empty.
    const auto heard = byHost;
    std::erase_if(byHost, [&](const DeviceCandidate* earlier) {
        return std::any_of(heard.begin(), heard.end(), [&](const DeviceCandidate* later) {
            return heardThereLater(*later, *earlier);
        });
    });
    if (!byHost.empty())
        return byHost;

    // The first name rule that fits anyone: the whole name, a name prefix, a part of the name.
    std::vector<std::string> names;
    names.reserve(unique.size());
    for (const auto* candidate : unique)
        names.push_back(DeviceMatcher::normalize(candidate->alias));
    // An exact name beats a longer one: with devices "Mac" and "Mac mini", the query "mac" picks
    // the first alone, "mac m" the second by prefix, and "mini" the second by a part of its name.
    auto byName =
        chosen([&](const DeviceCandidate&, std::size_t i) { return names[i] == normalizedQuery; });
    if (byName.empty())
        byName = chosen([&](const DeviceCandidate&, std::size_t i) {
            return names[i].starts_with(normalizedQuery);
        });
    if (byName.empty())
        byName = chosen([&](const DeviceCandidate&, std::size_t i) {
            return names[i].find(normalizedQuery) != std::string::npos;
        });
    return byName;
}

// Each fingerprint once, the first candidate that has it.
void addUnique(std::vector<const DeviceCandidate*>& unique, std::set<std::string_view>& seen,
               const std::vector<DeviceCandidate>& candidates) {
    // `unique` keeps pointers into `candidates` and `seen` keeps views of its strings. Passing the
    // same `seen` to a second call makes the earlier list win over the later one.
    for (const auto& candidate : candidates) {
        if (seen.insert(candidate.fingerprint).second)
            unique.push_back(&candidate);
    }
}

// Equal aliases are all kept, so the list has one entry for each device.
std::vector<std::string> sortedAliases(const std::vector<const DeviceCandidate*>& devices) {
    std::vector<std::string> aliases;
    for (const auto* candidate : devices)
        aliases.push_back(candidate->alias);
    std::stable_sort(aliases.begin(), aliases.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a, b) < 0;
    });
    return aliases;
}

}  // namespace device_matcher_detail

// Every candidate counts alike here, with no distinction between live and known devices; several
// hits are reported as ambiguous even when they share one name.
DeviceMatch DeviceMatcher::match(std::string_view query,
                                 const std::vector<DeviceCandidate>& candidates) {
    using namespace device_matcher_detail;
    std::vector<const DeviceCandidate*> unique;
    std::set<std::string_view> seen;
    addUnique(unique, seen, candidates);
    const auto chosen = fitting(query, unique);
    if (chosen.empty())
        return DeviceMatch::notFound();
    if (chosen.size() == 1)
        return DeviceMatch::found(chosen.front()->fingerprint);
    return DeviceMatch::ambiguous(sortedAliases(chosen));
}

DeviceResolution DeviceMatcher::resolve(std::string_view query,
                                        const std::vector<DeviceCandidate>& live,
                                        const std::vector<DeviceCandidate>& known) {
    using namespace device_matcher_detail;
    std::set<std::string_view> knownFingerprints;
    for (const auto& device : known)
        knownFingerprints.insert(device.fingerprint);
    std::vector<DeviceCandidate> nearby;
    // Dropping these before the merge keeps a plain-HTTP device from taking the known one's place:
    // the known device then enters through `away` instead.
    for (const auto& device : live)
        if (!device.plainHTTP || !knownFingerprints.contains(device.fingerprint))
            nearby.push_back(device);
    std::vector<const DeviceCandidate*> unique;
    std::set<std::string_view> seen;
    addUnique(unique, seen, nearby);
    // Marks the border in `unique`: entries before it are live, those added later are away.
    // `isLive` depends on this order.
    const std::size_t liveCount = unique.size();
    // Known devices that are away take part by fingerprint and name, never by an old address.
    std::vector<DeviceCandidate> away;
    // `away` has to be complete before `addUnique` takes pointers into it, as a growing vector
    // would move its elements.
    for (const auto& device : known)
        if (!seen.contains(device.fingerprint))
            away.push_back({device.fingerprint, device.alias, std::nullopt});
    addUnique(unique, seen, away);

    const auto chosen = fitting(query, unique);
    // Looks for the pointer itself, not for an equal device, so it works only on entries of
    // `unique`.
    auto isLive = [&](const DeviceCandidate* candidate) {
        return std::find(unique.begin(), unique.begin() + static_cast<std::ptrdiff_t>(liveCount),
                         candidate) != unique.begin() + static_cast<std::ptrdiff_t>(liveCount);
    };
    auto isKnown = [&](const DeviceCandidate* candidate) {
        return knownFingerprints.contains(candidate->fingerprint);
    };
    DeviceResolution result;
    auto foundOrAway = [&](const DeviceCandidate* candidate) {
        result.kind =
            isLive(candidate) ? DeviceResolution::Kind::found : DeviceResolution::Kind::away;
        result.fingerprint = candidate->fingerprint;
        result.alias = candidate->alias;
        return result;
    };
    if (chosen.empty())
        return result;
    if (chosen.size() == 1)
        return foundOrAway(chosen.front());

    // Names are compared in their folded form, so "Anna's Mac" and "ANNA'S MAC" are one name.
    // Differing names, found by a prefix or at one address for example, end as ambiguous.
    const auto name = normalize(chosen.front()->alias);
    const bool oneName = std::all_of(chosen.begin(), chosen.end(), [&](const auto* candidate) {
        return normalize(candidate->alias) == name;
    });
    if (!oneName) {
        result.kind = DeviceResolution::Kind::ambiguous;
        result.aliases = sortedAliases(chosen);
        return result;
    }
    // One name for several devices: a known one among them owns it.
    std::vector<const DeviceCandidate*> present;
    std::copy_if(chosen.begin(), chosen.end(), std::back_inserter(present), isLive);
    const auto knownNearby = std::count_if(present.begin(), present.end(), isKnown);
    const auto firstKnown = std::find_if(chosen.begin(), chosen.end(), isKnown);
    // Exactly one fitting device is nearby and it is known, so it is the answer; the others that
    // fit are away.
    if (present.size() == 1 && knownNearby == 1)
        return foundOrAway(present.front());
    // No known device of this name is nearby, yet one exists, so the result is `away` even if
    // strangers with that name are live. If several known ones fit, the first in candidate order
    // is named.
    if (knownNearby == 0 && firstKnown != chosen.end())
        return foundOrAway(*firstKnown);
    // At least two live devices remain here: with none or one present, a branch above has already
    // returned. `known` gets one flag for each entry of `devices`, in the same order.
    result.kind = DeviceResolution::Kind::sameName;
    for (const auto* candidate : present) {
        result.devices.push_back(*candidate);
        result.known.push_back(isKnown(candidate));
    }
    return result;
}

}  // namespace tidewick

std::size_t std::hash<tidewick::DeviceCandidate>::operator()(
    const tidewick::DeviceCandidate& candidate) const noexcept {
    // `lastSeen` is left out, so candidates that differ only in that time share a hash, which
    // equality then tells apart. The has_value term separates a missing host from an empty one.
    std::size_t seed = std::hash<std::string>{}(candidate.fingerprint);
    tidewick::hashCombine(seed, candidate.alias);
    tidewick::hashCombine(seed, candidate.host.value_or(std::string()));
    tidewick::hashCombine(seed, candidate.host.has_value());
    tidewick::hashCombine(seed, candidate.port.value_or(-1));
    tidewick::hashCombine(seed, candidate.plainHTTP);
    return seed;
}
