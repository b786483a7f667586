#pragma once
// The command carried by a URL of the product's scheme: send files or text (to a recipient
// the caller names), show the history, or open the application.
//
//   tidewick://send?device=Phone&path=%2Fhome%2Fada%2Fa.txt&text=hi
//   tidewick:send?to=Phone&file=file:///home/ada/b.txt
//   tidewick://history     tidewick://open     tidewick:
//
// Any program or web page can open such a URL. Parsing only reads the command: nothing here
// sends, and the application shows a send command (files and recipient) for the user to
// confirm before anything leaves the machine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick {

struct TidewickURL {
    enum class Kind { send, history, open };

    static constexpr std::string_view scheme = "tidewick";

    Kind kind = Kind::open;
    // Only for `send`:
    std::optional<std::string> device;         // the recipient as the caller names it
    std::vector<std::filesystem::path> paths;  // absolute paths, in order
    std::optional<std::string> text;           // a text to send

    static TidewickURL send(std::optional<std::string> device,
                            std::vector<std::filesystem::path> paths,
                            std::optional<std::string> text);
    static TidewickURL history() { return TidewickURL{Kind::history, {}, {}, {}}; }
    static TidewickURL open() { return TidewickURL{Kind::open, {}, {}, {}}; }

    // The command of a URL, or nullopt for another scheme, a malformed URL, an unknown
    // command, or a send without text and without a usable path.
    static std::optional<TidewickURL> fromURL(std::string_view url);

    // The URL that expresses the command; `fromURL` of it gives the same command back (for
    // paths that are already standard absolute paths). Always formed.
    std::string url() const;

    friend bool operator==(const TidewickURL&, const TidewickURL&) = default;
};

}  // namespace tidewick
