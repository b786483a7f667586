/*
 * Converts a trusted-device record to and from JSON and derives two values from its texts: the
 * decoded pair key and the short fingerprint for display. Reading is lenient about missing
 * optional fields but insists on the fingerprint and alias, without which a record cannot be keyed
 * or shown.
 */
#include "kit/trust/trusted_device.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "kit/common/encoding.h"
#include "kit/common/text.h"

namespace tidewick {

std::optional<Bytes> TrustedDevice::pairKeyData() const {
    if (!pairKey)
        return std::nullopt;
    return base64Decode(*pairKey);
}

std::string TrustedDevice::shortFingerprint(std::string_view fingerprint) {
    auto upper = icu::UnicodeString::fromUTF8(uppercased(fingerprint));
    std::vector<UChar32> kept;
    // Walks code points, not UTF-16 units: `i` advances by one or two units, so a surrogate pair
    // is never split. The limit of eight counts kept characters, so skipped separators do not use
    // it up.
    for (int32_t i = 0; i < upper.length() && kept.size() < 8;) {
        UChar32 c = upper.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK))
            kept.push_back(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString result;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The dot goes in just before the fifth character, so "3fa9" stays "3FA9" while "3f:a9:4c"
        // becomes "3FA9·4C".
        if (i == 4)
            result.append(static_cast<UChar32>(0x00B7));
        result.append(kept[i]);
    }
    std::string text;
    result.toUTF8String(text);
    return text;
}

void to_json(Json& json, const TrustedDevice& device) {
    json = Json::object();
    json["fingerprint"] = device.fingerprint;
    json["alias"] = device.alias;
    putOptional(json, "deviceModel", device.deviceModel);
    // The key is left out when there is no value, which from_json() reads back as nullopt.
    if (device.deviceType)
        json["deviceType"] = std::string(rawValue(*device.deviceType));
    json["addedAt"] = referenceDateJson(device.addedAt);
    if (device.lastSeen)
        json["lastSeen"] = referenceDateJson(*device.lastSeen);
    json["verification"] = device.verification;
    json["autoAccept"] = device.autoAccept;
    putOptional(json, "tidewickDeviceID", device.tidewickDeviceID);
    putOptional(json, "pinnedCertificate", device.pinnedCertificate);
    putOptional(json, "pairKey", device.pairKey);
    json["identityChanged"] = device.identityChanged;
}

void from_json(const Json& json, TrustedDevice& device) {
    device.fingerprint = required<std::string>(json, "fingerprint");
    device.alias = required<std::string>(json, "alias");
    device.deviceModel = optional<std::string>(json, "deviceModel");
    device.deviceType = optional<LSDeviceType>(json, "deviceType");
    auto added = optional<double>(json, "addedAt");
    // TrustedDeviceStore replaces this fallback with the time of its own clock when it loads a
    // file.
    device.addedAt = added ? timestampFromReferenceDate(*added) : wallClockNow();
    auto seen = optional<double>(json, "lastSeen");
    device.lastSeen = seen ? std::optional(timestampFromReferenceDate(*seen)) : std::nullopt;
    // The fallbacks are the cautious ones: a record without these fields is still a trusted
    // device, but with `none` and false it is not accepted automatically.
    device.verification =
        optional<TrustVerification>(json, "verification").value_or(TrustVerification::none);
    device.autoAccept = optional<bool>(json, "autoAccept").value_or(false);
    device.tidewickDeviceID = optional<std::string>(json, "tidewickDeviceID");
    device.pinnedCertificate = optional<std::string>(json, "pinnedCertificate");
    device.pairKey = optional<std::string>(json, "pairKey");
    device.identityChanged = optional<bool>(json, "identityChanged").value_or(false);
}

}  // namespace tidewick
