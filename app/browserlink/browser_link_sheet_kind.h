#pragma once
// Which browser-link sheet shows: sharing the files given (none yet: an empty list), or
// receiving.

#include <filesystem>
#include <string>
#include <vector>

namespace tidewick::app {

struct BrowserLinkSheetKind {
    enum class Case { share, receive };
    Case kind = Case::share;
    std::vector<std::filesystem::path> urls;  // share only; may be empty

    // "share" or "receive": two share kinds with different files are the same sheet.
    std::string identifier() const { return kind == Case::share ? "share" : "receive"; }
    friend bool operator==(const BrowserLinkSheetKind&, const BrowserLinkSheetKind&) = default;
};

}  // namespace tidewick::app
