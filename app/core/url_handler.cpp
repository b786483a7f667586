/*
 * Turns links and command line arguments into a request for the send picker. handleArguments()
 * passes each tidewick link to handle() at once and gathers file URLs and paths for a single offer
 * at the end. Both ways meet in offer(), which filters the paths through offeredItems() and then
 * shows the picker, or an alert if nothing is left. A callback that is not set is skipped quietly.
 */
#include "app/core/url_handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/foundations/tidewick_url.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

QString urlText(const char* text) {
    return QCoreApplication::translate("TidewickURLHandling", text);
}

// "scheme:" at the start, as a URL has it (a path never does: it starts with "/" or a name).
std::optional<QString> schemeOf(const QString& argument) {
    const auto colon = argument.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !argument.at(0).isLetter())
        return std::nullopt;
    for (int i = 0; i < colon; ++i) {
        const auto c = argument.at(i);
        // isLetterOrNumber() also accepts letters such as "ü", which no scheme may contain, hence
        // the limit to ASCII.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') &&
            c != QLatin1Char('-') && c != QLatin1Char('.'))
            return std::nullopt;
    }
    return argument.left(colon).toLower();
}

}  // namespace

bool offerablePath(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // A folder needs both rights: reading to list its names and searching to reach what is in it.
    if (S_ISDIR(info.st_mode))
        return ::access(path.c_str(), R_OK | X_OK) == 0;
    // Devices, pipes and sockets are no files to send: reading one may never end.
    return S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::vector<fs::path> offeredItems(const std::vector<fs::path>& paths) {
    // The kernel's and the devices' own trees: their "files" are live state (a process's
    // environment, its memory), never a person's documents.
    static const fs::path systemTrees[] = {"/proc", "/sys", "/dev"};
    std::vector<fs::path> items;
    std::set<fs::path> seen;
    for (const auto& path : paths) {
        std::error_code error;
        // Resolves links and ".." first, so the checks below judge the real target and not the
        // name it was given. A path that does not exist fails here and is left out.
        auto real = fs::canonical(path, error);
        if (error)
            continue;
        const bool system =
            std::any_of(std::begin(systemTrees), std::end(systemTrees), [&](const fs::path& tree) {
                // Compares whole path components: /dev/shm/x lies under /dev, while /devices/x
                // does not, though its text begins the same.
                auto [end, _] = std::mismatch(tree.begin(), tree.end(), real.begin(), real.end());
                return end == tree.end();
            });
        struct stat info {};
        if (system || ::stat(real.c_str(), &info) != 0 || info.st_uid != ::geteuid() ||
            !offerablePath(real))
            continue;
        // Two paths to the same real file give one item, at the place of the first.
        if (seen.insert(real).second)
            items.push_back(std::move(real));
    }
    return items;
}

void TidewickURLHandling::handle(std::string_view url) {
    const auto command = TidewickURL::fromURL(url);
    if (!command || command->kind == TidewickURL::Kind::open)
        return;
    if (command->kind == TidewickURL::Kind::history) {
        if (openWindow)
            openWindow(QStringLiteral("history"));
        return;
    }
    offer(SendPickerRequest::Source::link, command->paths, command->text, command->device,
          urlText("The link points to files that don't exist on this computer."));
}

void TidewickURLHandling::offer(SendPickerRequest::Source source,
                                const std::vector<fs::path>& paths, std::optional<std::string> text,
                                std::optional<std::string> device, const QString& message) {
    SendPickerRequest request;
    request.source = source;
    request.files = offeredItems(paths);
    // Only the presence of a text counts here, so even an empty one leads to the picker and not to
    // the alert.
    if (request.files.empty() && !text) {
        if (presentAlert)
            presentAlert(urlText("Nothing to send"), message);
        return;
    }
    // With files to send, a text that came along is dropped.
    if (request.files.empty())
        request.text = std::move(text);
    request.device = std::move(device);
    if (presentSendPicker)
        presentSendPicker(std::move(request));
}

bool TidewickURLHandling::handleArguments(const QStringList& arguments,
                                          const QString& workingDirectory) {
    std::vector<fs::path> files;
    bool anyFile = false;
    bool anyInput = false;
    const QDir base(workingDirectory);
    for (const auto& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // Set before the argument is examined, so one that is skipped below still counts as input:
        // the result is true and --send is not looked at.
        anyInput = true;
        const auto scheme = schemeOf(argument);
        if (scheme == QLatin1String("tidewick")) {
            handle(argument.toStdString());
            continue;
        }
        QString local;
        if (scheme == QLatin1String("file")) {
            const QUrl url(argument, QUrl::StrictMode);
            if (!url.isValid() || !url.isLocalFile())
                continue;
            local = url.toLocalFile();
        } else if (scheme) {
            continue;
        } else {
            // A relative path is the sender's: its working directory must be absolute.
            if (QDir::isRelativePath(argument) && !QDir::isAbsolutePath(workingDirectory))
                continue;
            local = base.absoluteFilePath(argument);
        }
        anyFile = true;
        files.emplace_back(QDir::cleanPath(local).toStdString());
    }
    // Files go out as one request after the loop, so several arguments open one picker. If the
    // filter drops them all, offer() shows this message.
    if (anyFile)
        offer(SendPickerRequest::Source::outside, files, std::nullopt, std::nullopt,
              urlText("The files to send don't exist or can't be read."));
    if (anyInput)
        return true;
    if (!arguments.contains(QLatin1String("--send")))
        return false;
    if (pickFiles)
        pickFiles();
    return true;
}

}  // namespace tidewick::app
