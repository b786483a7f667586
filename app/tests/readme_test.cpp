// The README as a test keeps it: its commands name the Makefile's targets, the presets and the
// options the `tidewick` command takes, its exit statuses are the tool's, its layout table names
// every folder, and every picture it shows is the one the application's windows draw now (the
// main window with a phone on its board, that phone's request panel and History, each in light
// and in dark), kept in docs/.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/preferences.h"
#include "app/core/request_queue.h"
#include "app/history/history_controller.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"
#include "app/receiving/incoming_cards.h"
#include "app/receiving/incoming_panel.h"
#include "app/sending/tests/sending_test_support.h"
#include "app/tests/window_fixtures.h"
#include "kit/automation/command_line.h"
#include "design/snapshot.h"
#include "design/theme_store.h"
#include "kit/common/tests/test_paths.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;
using testing::historyEntry;
using testing::historyFile;
using testing::historyNow;

fs::path checkout() {
    return fs::path(tidewick::testing::sourceDir());
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

std::vector<std::string> readmeLines() {
    return lines(contents(checkout() / "README.md"));
}

// The command lines of the README's indented blocks, without their comments; a line ending in a
// backslash goes on in the next.
std::vector<std::string> commandLines() {
    std::vector<std::string> commands;
    bool continued = false;
    for (const auto& line : readmeLines()) {
        if (!line.starts_with("    ")) {
            continued = false;
            continue;
        }
        std::string command = line.substr(line.find_first_not_of(' '));
        if (const auto comment = command.find("  #"); comment != std::string::npos)
            command.erase(comment);
        while (!command.empty() && command.back() == ' ')
            command.pop_back();
        const bool goesOn = command.ends_with('\\');
        if (goesOn)
            command.pop_back();
        if (continued)
            commands.back() += " " + command;
        else
            commands.push_back(command);
        continued = goesOn;
    }
    return commands;
}

// A command's words as a POSIX shell splits them, for the quoting the README uses.
std::vector<std::string> shellWords(const std::string& command) {
    std::vector<std::string> words;
    std::optional<std::string> word;
    char quote = 0;
    for (const char c : command) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word->push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            if (!word)
                word.emplace();
        } else if (c == ' ') {
            if (word)
                words.push_back(*std::exchange(word, std::nullopt));
        } else {
            if (!word)
                word.emplace();
            word->push_back(c);
        }
    }
    if (word)
        words.push_back(*word);
    return words;
}

// The commands of a pipeline or a list: "a | b && c" gives a, b and c.
std::vector<std::vector<std::string>> simpleCommands(const std::string& line) {
    std::vector<std::vector<std::string>> commands(1);
    for (auto& word : shellWords(line)) {
        if (word == "|" || word == "&&" || word == ";")
            commands.emplace_back();
        else
            commands.back().push_back(std::move(word));
    }
    return commands;
}

TEST(Readme, ItsCommandsNameTheTargetsPresetsAndOptionsThereAre) {
    const std::string makefile = contents(checkout() / "Makefile");
    const std::string presets = contents(checkout() / "CMakePresets.json");
    int tools = 0;
    for (const auto& line : commandLines()) {
        for (const auto& words : simpleCommands(line)) {
            SCOPED_TRACE(line);
            if (words.empty())
                continue;
            if (words[0] == "make") {
                for (std::size_t i = 1; i < words.size(); ++i) {
                    EXPECT_TRUE(std::regex_search(makefile,
                                                  std::regex("(^|\\n)" + words[i] + ":")))
                        << "the Makefile has no target " << words[i];
                }
            }
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                if (words[i] == "--preset") {
                    EXPECT_NE(presets.find("\"name\": \"" + words[i + 1] + "\""),
                              std::string::npos)
                        << "CMakePresets.json has no preset " << words[i + 1];
                }
            }
            if (words[0] == "tidewick") {
                ++tools;
                const std::vector<std::string> arguments(words.begin() + 1, words.end());
                EXPECT_NO_THROW(CLIArguments::parse(arguments))
                    << "the tidewick command does not take this";
            }
        }
    }
    EXPECT_GT(tools, 0) << "the README shows no use of the tidewick command";
}

// The help's "Exit status:" lines, "0 sent   1 failed ...", against the README's table rows
// "| `0` | sent | ...".
TEST(Readme, ItsExitStatusesAreTheCommandsOwn) {
    const std::string help(CLIArguments::helpText);
    const auto from = help.find("Exit status:");
    ASSERT_NE(from, std::string::npos);
    const std::string statuses = help.substr(from);
    const std::regex pair("(\\d+) ([^\\d\\n]+?)(?=  |\\n|$)");
    std::map<int, std::string> named;
    for (std::sregex_iterator at(statuses.begin(), statuses.end(), pair), end; at != end; ++at)
        named[std::stoi((*at)[1].str())] = (*at)[2].str();
    ASSERT_EQ(named.size(), allCases<CLIExitCode>().size()) << statuses;
    const std::string readme = contents(checkout() / "README.md");
    for (const auto code : allCases<CLIExitCode>()) {
        const auto& words = named[rawValue(code)];
        const std::string row = "| `" + std::to_string(rawValue(code)) + "` | " + words + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << "the README has no row " << row;
    }
}

// The layout table: every folder it names exists, and it names every folder the build takes in,
// every folder of the kit and every subsystem of the application.
TEST(Readme, ItsLayoutTableNamesEveryFolder) {
    std::set<std::string> named;
    std::set<std::string> appFolders;
    const std::regex quoted("`([^`]+)`");
    bool inTable = false;
    for (const auto& line : readmeLines()) {
        inTable = line.starts_with("| folder |") || (inTable && line.starts_with("|"));
        if (!inTable || !line.starts_with("| `"))
            continue;
        const auto cells = line.find(" | ");
        const std::string first = line.substr(0, cells);
        for (std::sregex_iterator at(first.begin(), first.end(), quoted), end; at != end; ++at)
            named.insert((*at)[1].str());
        if (first == "| `app`") {
            const std::string rest = line.substr(cells);
            for (std::sregex_iterator at(rest.begin(), rest.end(), quoted), end; at != end; ++at)
                appFolders.insert((*at)[1].str());
        }
    }
    EXPECT_FALSE(named.empty()) << "the README has no table headed \"| folder |\"";
    for (const auto& folder : named)
        EXPECT_TRUE(fs::is_directory(checkout() / folder)) << folder << " is not a folder";
    const std::string root = contents(checkout() / "CMakeLists.txt");
    const std::regex built("add_subdirectory\\(([^/)]+)");
    for (std::sregex_iterator at(root.begin(), root.end(), built), end; at != end; ++at) {
        const std::string folder = (*at)[1].str();
        EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const std::string& name) {
            return name == folder || name.starts_with(folder + "/");
        })) << "the layout table does not name " << folder;
    }
    for (const auto& entry : fs::directory_iterator(checkout() / "kit"))
        if (entry.is_directory()) {
            EXPECT_TRUE(named.contains("kit/" + entry.path().filename().string()))
                << "the layout table does not name " << entry.path();
        }
    for (const auto& entry : fs::directory_iterator(checkout() / "app")) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory() && name != "tests") {
            EXPECT_TRUE(appFolders.contains(name))
                << "the layout table's app row does not name " << name;
        }
    }
    for (const auto& folder : appFolders)
        EXPECT_TRUE(fs::is_directory(checkout() / "app" / folder)) << "app/" << folder;
}

// Every link to a file of the checkout leads to one, in the README and in the records it links.
TEST(Readme, ItsLinksLeadToFilesThatExist) {
    const std::regex link("\\]\\(([^)#:\\s]+)\\)");
    for (const auto& document : {fs::path("README.md"), fs::path("docs/build-records.md")}) {
        const std::string text = contents(checkout() / document);
        EXPECT_FALSE(text.empty()) << document;
        for (std::sregex_iterator at(text.begin(), text.end(), link), end; at != end; ++at) {
            const fs::path target = checkout() / document.parent_path() / (*at)[1].str();
            EXPECT_TRUE(fs::exists(target)) << document << " links " << (*at)[1].str()
                                            << ", which does not exist";
        }
    }
}

// "What it does not do" also says what a person would look for, in the words and keys the
// application uses for it: each statement, and where the application says or does the same.
TEST(Readme, WhatItDoesNotDoIsWhatTheApplicationDoes) {
    std::string text;
    for (const auto& line : readmeLines())
        text += line + " ";
    const auto section = text.substr(text.find("## What it does not do"));
    const std::string squeezed =
        std::regex_replace(section.substr(0, section.find("## ", 3)), std::regex(" +"), " ");
    struct Claim {
        std::string readme;  // in the section, lines joined
        fs::path source;     // what makes it so
        std::string code;
    };
    const Claim claims[] = {
        {"a build from this repository without `TIDEWICK_UPDATE_BASE`", "app/updates/sources.cmake",
         "set(TIDEWICK_UPDATE_BASE \"\" CACHE STRING"},
        {"Settings ▸ General says \"Updates aren't available in this build.\"",
         "app/updates/UpdatesSettingsView.qml",
         "text: \"Updates aren't available in this build.\""},
        {"Help ▸ Check for Updates… stays dimmed", "app/MainWindow.qml",
         "enabled: commands.checkForUpdatesEnabled"},
        {"Escape does not decline an incoming request: it puts the request aside",
         "app/receiving/incoming_panel.cpp", "queue_.putAside();"},
        {"Decline is the request's button, and Ctrl+D.", "app/receiving/IncomingRequestView.qml",
         "sequence: \"Ctrl+D\"\n        onActivated: view.card.decline()"},
    };
    for (const auto& claim : claims) {
        EXPECT_NE(squeezed.find(claim.readme), std::string::npos)
            << "the README does not say: " << claim.readme;
        EXPECT_NE(contents(checkout() / claim.source).find(claim.code), std::string::npos)
            << claim.source << " no longer has: " << claim.code;
    }
}

// Where the fresh pictures go (beside the other windows' pictures, so the contact sheet shows
// them too) and where the README's copies live.
fs::path freshFolder() {
    return fs::current_path() / "snapshots" / "readme";
}
fs::path docsFolder() {
    return checkout() / "docs";
}

// A running application model (its engine on recording transports) with one phone nearby, on a
// Wi-Fi network, a day of History, and the request panel's queue.
struct ReadmeWindows : testing::SendingFixture {
    std::unique_ptr<HistoryController> history;
    std::unique_ptr<HistoryWindowModel> historyModel;
    std::shared_ptr<testing::ManualMainTimers> historyTimers =
        std::make_shared<testing::ManualMainTimers>();
    RequestQueue requests;
    QObject commands;  // what the menus bind to; their values do not matter here
    QQmlEngine engine;
    std::unique_ptr<IncomingPanelHost> panels;

    ReadmeWindows() : SendingFixture(false) {
        defaults->set(defaults_keys::alias, std::string("Harbour Desk"));
        model = std::make_unique<AppModel>(environment());
        model->networkChanged({AppModel::NetworkKind::Kind::wifi, "Home Wi-Fi"});
        model->setDiscoveryIntroduced(true);
        model->start();
        // The engine replays its empty list of peers before it reports listening: the phone
        // comes after, or the replay would take it off the board.
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return model->status().server.kind == EngineStatus::Server::Kind::listening;
        }));
        publish({boardPeer("ada", "Ada's Pixel", "Pixel 8")});

        HistoryController::Options options;
        options.now = [] { return historyNow; };
        options.recycle = [](const std::vector<fs::path>&) {};
        history = std::make_unique<HistoryController>(std::move(options));
        history->start();
        EXPECT_TRUE(testing::processEventsUntil([&] { return history->isLoaded(); }));
        const auto hoursAgo = [](double hours) { return historyNow - Seconds(hours * 3600); };
        history->setEntries(std::vector<HistoryEntry>{
            historyEntry(TransferDirection::incoming, "Ada's Pixel", hoursAgo(0.5),
                         {historyFile("1", "harbour.jpg", 2'400'000),
                          historyFile("2", "tide-tables.pdf", 420'000),
                          historyFile("3", "notes.txt", 1'200)}),
            historyEntry(TransferDirection::outgoing, "Ada's Pixel", hoursAgo(2),
                         {historyFile("1", "boarding-pass.pdf", 96'000)}),
            historyEntry(TransferDirection::incoming, "Ada's Pixel", hoursAgo(26), {},
                         std::string("Meet at the quay at six")),
        });
        historyModel = testing::fixedTimeHistoryWindow(*history, desktop, historyTimers, model.get());
        testing::setUpWindowEngine(engine, *model, commands, commands, *historyModel);

        // The countdown stands still, so the panel draws the same each time.
        ExpiryClock::clock() = [] { return historyNow; };
        IncomingPanelHost::Options panelOptions;
        panelOptions.trustedFingerprints = [] { return std::set<std::string>{}; };
        panelOptions.chooser = chooser;
        panelOptions.copyText = [](const QString&) {};
        panelOptions.openUrl = [](const QUrl&) {};
        panelOptions.isActive = [] { return true; };
        panelOptions.armDelay = 0;
        panels = std::make_unique<IncomingPanelHost>(engine, requests, std::move(panelOptions));
    }
    ~ReadmeWindows() {
        panels.reset();
        ExpiryClock::clock() = wallClockNow;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QQuickWindow> open(const char* file) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/") +
                                              QString::fromLatin1(file)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (window)
            show(*window);
        return window;
    }
    void show(QQuickWindow& window) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        historyTimers->advance(1);
        QuillionSnapshot::settle(window);
    }

    // The phone offers a photo, a document and a note; the panel shows the offer.
    QQuickWindow* offer() {
        IncomingRequest request;
        request.id = *Uuid::parse("6F1C2A54-3B7E-4D21-9A8C-0E5D4B3C2A19");
        request.sender.alias = "Ada's Pixel";
        request.sender.fingerprint = "ada";
        request.sender.deviceModel = "Pixel 8";
        request.sender.deviceType = LSDeviceType::mobile;
        request.files = {{"1", "harbour.jpg", 2'400'000, "image/jpeg", std::nullopt},
                         {"2", "tide-tables.pdf", 420'000, "application/pdf", std::nullopt},
                         {"3", "notes.txt", 1'200, "text/plain", std::nullopt}};
        request.expiresAt = historyNow + Seconds(57);
        requests.decide(request, [](IncomingDecision) {});
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return panels->panel() && panels->panel()->isExposed() && panels->card() &&
                   panels->card()->property("armed").toBool();
        }));
        if (panels->panel())
            QuillionSnapshot::settle(*panels->panel());
        return panels->panel();
    }
};

void choose(QuillionAppearanceMode mode) {
    auto& store = QuillionThemeStore::shared();
    store.setThemeID("system");
    store.setMode(mode);
}

// The pictures `![...](docs/NAME.png)` of the README, in its order.
std::vector<std::string> readmePictures() {
    const std::string readme = contents(checkout() / "README.md");
    const std::regex picture(R"(!\[[^\]]*\]\(docs/([^)\s]+)\.png\))");
    std::vector<std::string> names;
    for (std::sregex_iterator at(readme.begin(), readme.end(), picture), end; at != end; ++at)
        names.push_back((*at)[1].str());
    return names;
}

// How many pixels of two pictures of the same size differ by more than a faint shade in any
// channel: software rendering draws the same pixels on one machine, a font version may shade a
// glyph's edge a little differently on another.
int visiblyDifferentPixels(const QImage& a, const QImage& b) {
    constexpr int kShade = 32;
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            const QRgb q = second.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > kShade || std::abs(qGreen(p) - qGreen(q)) > kShade ||
                std::abs(qBlue(p) - qBlue(q)) > kShade || std::abs(qAlpha(p) - qAlpha(q)) > kShade)
                ++count;
        }
    return count;
}

TEST(Readme, EveryPictureItShowsIsTheOneTheWindowsDrawNow) {
    ReadmeWindows f;
    const fs::path fresh = freshFolder();
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    std::map<std::string, QImage> taken;
    for (const auto mode : {QuillionAppearanceMode::light, QuillionAppearanceMode::dark}) {
        choose(mode);
        const std::string scheme(rawValue(mode));
        auto main = f.open("MainWindow.qml");
        ASSERT_NE(main, nullptr);
        taken["main-window-" + scheme] = main->grabWindow();
        main.reset();
        auto history = f.open("history/HistoryWindow.qml");
        ASSERT_NE(history, nullptr);
        taken["history-" + scheme] = history->grabWindow();
        history.reset();
    }
    // One panel for both schemes: it follows a switch while it shows.
    choose(QuillionAppearanceMode::light);
    QQuickWindow* panel = f.offer();
    ASSERT_NE(panel, nullptr);
    taken["request-panel-light"] = panel->grabWindow();
    choose(QuillionAppearanceMode::dark);
    QuillionSnapshot::settle(*panel);
    taken["request-panel-dark"] = panel->grabWindow();
    choose(QuillionAppearanceMode::system);
    for (const auto& [name, image] : taken)
        ASSERT_TRUE(image.save(QString::fromStdString((fresh / (name + ".png")).string())))
            << name;

    const auto shown = readmePictures();
    EXPECT_FALSE(shown.empty()) << "the README shows no picture from docs/";
    for (const auto& name : shown) {
        SCOPED_TRACE(name);
        const auto made = taken.find(name);
        if (made == taken.end()) {
            ADD_FAILURE() << "the README shows docs/" << name
                          << ".png, which no test draws: take it here or show another";
            continue;
        }
        const fs::path copy = docsFolder() / (name + ".png");
        const fs::path drawn = fresh / (name + ".png");
        const std::string remedy =
            "; if the window's change is meant, copy the fresh picture: cp " + drawn.string() +
            " " + copy.string();
        const QImage kept(QString::fromStdString(copy.string()));
        if (kept.isNull()) {
            ADD_FAILURE() << "docs/" << name << ".png is missing" << remedy;
            continue;
        }
        if (kept.size() != made->second.size()) {
            ADD_FAILURE() << "docs/" << name << ".png is " << kept.width() << "x"
                          << kept.height() << ", the window now draws " << made->second.width()
                          << "x" << made->second.height() << remedy;
            continue;
        }
        // One digit changed in the card's model name makes about twenty; a glyph's shading none.
        constexpr int allowed = 8;
        const int differing = visiblyDifferentPixels(kept, made->second);
        EXPECT_LE(differing, allowed) << "docs/" << name << ".png differs from what the window "
                                      << "draws now in " << differing << " pixels" << remedy;
    }
}

}  // namespace
}  // namespace tidewick::app
