/*
 * Fills the page template and builds the policy string that goes with it. render puts the nonce in
 * first, then the escaped title, then the output of configJSON, which relies on to_json. The same
 * nonce must reach contentSecurityPolicy, or the browser refuses the page's style and script.
 */
#include "kit/browserlink/page.h"

#include "kit/browserlink/messages.h"

namespace tidewick::BrowserLinkPage {

namespace {

// Searching resumes after the inserted text, so turning "&" into "&amp;" cannot match its own
// result for ever. `what` must not be empty.
void replaceEveryPageOccurrence(std::string& text, std::string_view what, std::string_view with) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

}  // namespace

void to_json(Json& json, const Config& value) {
    json = Json::object();
    json["mode"] = value.mode;
    json["base"] = value.base;
    json["macName"] = value.macName;
    json["state"] = value.state;
    json["pinRequired"] = value.pinRequired;
    json["chunkSize"] = value.chunkSize;
}

// Fields are assigned as they are checked, so a throw leaves the earlier ones in `value` already
// changed.
void from_json(const Json& json, Config& value) {
    if (!json.is_object())
        throw JsonError("page configuration: not an object");
    auto text = [&](const char* key) {
        if (!json.contains(key) || !json.at(key).is_string())
            throw JsonError(std::string("page configuration: ") + key);
        return json.at(key).get<std::string>();
    };
    value.mode = text("mode");
    value.base = text("base");
    value.macName = text("macName");
    value.state = text("state");
    if (!json.contains("pinRequired") || !json.at("pinRequired").is_boolean())
        throw JsonError("page configuration: pinRequired");
    value.pinRequired = json.at("pinRequired").get<bool>();
    if (!json.contains("chunkSize") || !json.at("chunkSize").is_number_unsigned())
        throw JsonError("page configuration: chunkSize");
    value.chunkSize = json.at("chunkSize").get<std::uint64_t>();
}

std::string configJSON(const Config& config) {
    std::string text;
    try {
        Json json;
        to_json(json, config);
        text = browserLinkJson(json);
    } catch (...) {
        // With "{}" the page script still parses, finds no state equal to "ready" and shows its
        // general error message.
        text = "{}";
    }
    // In JSON these characters occur only inside strings, where the escapes parse back to the same
    // text.
    replaceEveryPageOccurrence(text, "<", "\\u003c");
    replaceEveryPageOccurrence(text, ">", "\\u003e");
    replaceEveryPageOccurrence(text, "&", "\\u0026");
    replaceEveryPageOccurrence(text, "\xE2\x80\xA8", "\\u2028");
    replaceEveryPageOccurrence(text, "\xE2\x80\xA9", "\\u2029");
    return text;
}

std::string render(const Config& config, std::string_view nonce) {
    std::string page(pageTemplate);
    // Done before configured text goes in, so a macName holding "{{NONCE}}" stays literal.
    replaceEveryPageOccurrence(page, "{{NONCE}}", nonce);
    std::string title = (config.mode == "share" ? "Files from " : "Send to ") + config.macName;
    // The ampersand goes first; later it would turn "&lt;" into "&amp;lt;".
    replaceEveryPageOccurrence(title, "&", "&amp;");
    replaceEveryPageOccurrence(title, "<", "&lt;");
    replaceEveryPageOccurrence(title, ">", "&gt;");
    replaceEveryPageOccurrence(title, "\"", "&quot;");
    replaceEveryPageOccurrence(title, "'", "&#39;");
    replaceEveryPageOccurrence(page, "{{TITLE}}", title);
    replaceEveryPageOccurrence(page, "{{CONFIG}}", configJSON(config));
    return page;
}

std::string contentSecurityPolicy(std::string_view nonce) {
    const std::string n(nonce);
    // 'self' admits the thumbnails and the script's requests, data: the empty icon.
    return "default-src 'none'; script-src 'nonce-" + n + "'; style-src 'nonce-" + n +
           "'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace tidewick::BrowserLinkPage
