#include "kit/automation/device_matcher.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "kit/common/hash_combine.h"
#include "kit/common/text.h"
#include "kit/foundations/host_address.h"

namespace tidewick {

namespace device_matcher_detail {

// The halfwidth and fullwidth forms, whose compatibility mappings are exactly their width
// variants; other compatibility mappings (ligatures, superscripts) stay as they are.
bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool isWidthVariant(UChar32 c) {
    return c >= 0xFF00 && c <= 0xFFEF;
}

// `text` decomposed with its combining marks left out; nothing when decomposing fails.
std::optional<icu::UnicodeString> withoutMarks(const icu::Normalizer2& nfd,
                                               const icu::UnicodeString& text, UErrorCode& status) {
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
    auto composed = nfc->normalize(*result, status);
    return U_FAILURE(status) ? *result : composed;
}

// A certificate hash fits a query in its own form: hex digits only, the whole hash or a prefix
// of at least 8 of them, in any letter case.
bool hashFits(const DeviceCandidate& candidate, const std::string& lowerQuery, bool longEnough) {
    if (!isCertificateHash(candidate.fingerprint) || !isHex(lowerQuery))
        return false;
    const auto fingerprint = lowercased(candidate.fingerprint);
    return fingerprint == lowerQuery || (longEnough && fingerprint.starts_with(lowerQuery));
}

// Both were heard at the same port of the address (the host rule compared it), `later` after
// `earlier` had gone quiet there.
bool heardThereLater(const DeviceCandidate& later, const DeviceCandidate& earlier) {
    return later.port && later.port == earlier.port && later.lastSeen && earlier.lastSeen &&
           *earlier.lastSeen < *later.lastSeen;
}

}  // namespace device_matcher_detail

DeviceCandidate DeviceCandidate::fromPeer(const Peer& peer) {
    return DeviceCandidate{peer.fingerprint, peer.alias, peer.host, peer.port, peer.lastSeen};
}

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

DeviceMatch DeviceMatcher::match(std::string_view query,
                                 const std::vector<DeviceCandidate>& candidates) {
    using namespace device_matcher_detail;
    const std::string normalizedQuery = normalize(query);
    if (normalizedQuery.empty())
        return DeviceMatch::notFound();

    std::vector<const DeviceCandidate*> unique;
    std::set<std::string_view> seen;
    for (const auto& candidate : candidates) {
        if (seen.insert(candidate.fingerprint).second)
            unique.push_back(&candidate);
    }

    const std::string trimmed = trimWhitespaceAndNewlines(query);
    const std::string lowerQuery = lowercased(trimmed);
    const bool longEnough = graphemeCount(trimmed) >= 8;
    const std::string host = HostAddress::normalize(trimmed);

    // Each candidate's normalised alias, computed once for the three name rules.
    std::vector<std::string> names;
    names.reserve(unique.size());
    for (const auto* candidate : unique)
        names.push_back(normalize(candidate->alias));

    // The candidates that fit, in candidate order.
    using Fits = std::vector<bool>;
    auto fitting = [&](auto&& fits) {
        Fits result(unique.size(), false);
        for (std::size_t i = 0; i < unique.size(); ++i)
            result[i] = fits(*unique[i], names[i]);
        return result;
    };
    auto any = [](const Fits& fits) {
        return std::find(fits.begin(), fits.end(), true) != fits.end();
    };
    auto either = [](Fits a, const Fits& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = a[i] || b[i];
        return a;
    };
    auto decide = [&](const Fits& fits) -> DeviceMatch {
        std::vector<const DeviceCandidate*> chosen;
        for (std::size_t i = 0; i < unique.size(); ++i) {
            if (fits[i])
                chosen.push_back(unique[i]);
        }
        if (chosen.empty())
            return DeviceMatch::notFound();
        if (chosen.size() == 1)
            return DeviceMatch::found(chosen.front()->fingerprint);
        std::vector<std::string> aliases;
        for (const auto* candidate : chosen)
            aliases.push_back(candidate->alias);
        std::stable_sort(aliases.begin(), aliases.end(), [](const auto& a, const auto& b) {
            return localizedStandardCompare(a, b) < 0;
        });
        return DeviceMatch::ambiguous(std::move(aliases));
    };

    // The first name rule that fits anyone: the whole name, a name prefix, a part of the name.
    Fits byName = fitting(
        [&](const DeviceCandidate&, const std::string& name) { return name == normalizedQuery; });
    if (!any(byName))
        byName = fitting([&](const DeviceCandidate&, const std::string& name) {
            return name.starts_with(normalizedQuery);
        });
    if (!any(byName))
        byName = fitting([&](const DeviceCandidate&, const std::string& name) {
            return name.find(normalizedQuery) != std::string::npos;
        });

    // A fingerprint is free for anyone to announce, so a device found by it never silently
    // wins over another that answers to the query by name: both are named, as ambiguous.
    const Fits byHash = fitting([&](const DeviceCandidate& candidate, const std::string&) {
        return hashFits(candidate, lowerQuery, longEnough);
    });
    if (any(byHash))
        return decide(either(byHash, byName));
    Fits byHost = fitting([&](const DeviceCandidate& candidate, const std::string&) {
        return candidate.host && HostAddress::normalize(*candidate.host) == host;
    });
    for (std::size_t i = 0; i < unique.size(); ++i)
        for (std::size_t j = 0; j < unique.size() && byHost[i]; ++j)
            if (byHost[j] && heardThereLater(*unique[j], *unique[i]))
                byHost[i] = false;
    if (any(byHost))
        return decide(byHost);
    return decide(byName);
}

}  // namespace tidewick

std::size_t std::hash<tidewick::DeviceCandidate>::operator()(
    const tidewick::DeviceCandidate& candidate) const noexcept {
    std::size_t seed = std::hash<std::string>{}(candidate.fingerprint);
    tidewick::hashCombine(seed, candidate.alias);
    tidewick::hashCombine(seed, candidate.host.value_or(std::string()));
    tidewick::hashCombine(seed, candidate.host.has_value());
    tidewick::hashCombine(seed, candidate.port.value_or(-1));
    return seed;
}
