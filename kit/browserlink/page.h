#pragma once
// The link's one web page: a template with a nonce, a title and a JSON configuration filled in
// per answer, and the Content-Security-Policy that lets only its own nonce-bearing style and
// script run.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/common/json.h"

namespace tidewick::BrowserLinkPage {

struct Config {
    std::string mode;
    std::string base;
    std::string macName;
    std::string state;
    bool pinRequired = false;
    std::uint64_t chunkSize = 0;

    friend bool operator==(const Config&, const Config&) = default;
};

void to_json(Json& json, const Config& value);
void from_json(const Json& json, Config& value);

extern const std::string_view pageTemplate;

std::string render(const Config& config, std::string_view nonce);
std::string contentSecurityPolicy(std::string_view nonce);
// Safe inside a script element: "<", ">", "&", U+2028 and U+2029 written as \u escapes.
std::string configJSON(const Config& config);

}  // namespace tidewick::BrowserLinkPage
