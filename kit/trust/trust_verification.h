#pragma once
// How a trusted device was verified when it was added: the `verification` of its record.

#include <optional>
#include <string_view>

#include "kit/common/json.h"

namespace tidewick {

enum class TrustVerification { none, pin, tidewickPair };

std::string_view rawValue(TrustVerification verification);

template <typename E>
std::optional<E> fromRaw(std::string_view text);
template <>
std::optional<TrustVerification> fromRaw<TrustVerification>(std::string_view text);

void to_json(Json& json, TrustVerification verification);
// An unknown text fails the record (JsonError).
void from_json(const Json& json, TrustVerification& verification);

}  // namespace tidewick
