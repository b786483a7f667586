// The Devices, General and Network pages and the pairing sheet over live engines: the receive
// PIN (trimmed, owner-only, enforced), pairing in both directions and its failures, the login
// item, and a port change that really moves the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/settings/devices_settings_model.h"
#include "app/settings/network_settings_model.h"
#include "app/settings/pairing_sheet_model.h"
#include "app/settings/tests/live_app.h"
#include "kit/common/clock.h"
#include "kit/trust/pairing_messages.h"

namespace tidewick::app {
namespace {

using tidewick::testing::commandOutput;

// A PIN must hold 4 to 12 characters after the surrounding spaces are cut. `" 12 "` is four long
// as typed but two once trimmed, so it is refused, while `" 4711 "` is stored as `"4711"`.
TEST(DevicesRules, PINLengthIsJudgedOnTheTrimmedText) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    // The emoji case settles what counts as a character. A joined family, a flag, a face and a cat
    // are four characters to a reader but 16 UTF-16 units, so a check on QString's own length
    // would refuse them as longer than 12.
    const Case cases[] = {
        {"4711", "4711"},
        {" 4711 ", "4711"},
        {"      ", std::nullopt},  // spaces alone never pass
        {" 12 ", std::nullopt},    // four characters typed, two meant
        {"123456789012", "123456789012"},
        {"1234567890123", std::nullopt},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA\U0001F600\U0001F431",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA\U0001F600\U0001F431"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptablePIN(QString::fromUtf8(c.typed)), c.stored) << c.typed;
    // Minutes round up: 30 seconds still read as 1 and 61 as 2, while an exact 600 stays at 10.
    EXPECT_EQ(minutesLeft(30), 1);
    EXPECT_EQ(minutesLeft(61), 2);
    EXPECT_EQ(minutesLeft(600), 10);
}

TEST(DevicesRules, StatusLinesTooltipsAndSymbols) {
    // A fixed moment is passed in as the present, so wording such as "yesterday" doesn't depend on
    // when the test runs.
    const auto now = timestampFromUnix(1'700'000'000);
    TrustedDevice phone;
    // Ten hex digits go in, but the status line shows the first eight, in upper case and as two
    // groups of four.
    phone.fingerprint = "3fa94c0e11";
    phone.alias = "Pixel";
    phone.deviceType = LSDeviceType::mobile;
    phone.verification = TrustVerification::pin;
    phone.lastSeen = now - Seconds(86'400);
    EXPECT_EQ(trustedStatusLine(phone, false, now),
              "3FA9\u00B74C0E \u00B7 Paired with PIN \u00B7 Seen yesterday");
    EXPECT_EQ(autoAcceptHelp(phone), "Accept automatically when it sends with your PIN");
    EXPECT_EQ(trustedDeviceSymbolName(phone), "smartphone");
    // The copy keeps the phone's last-seen time of a day ago. With the online flag set, the line
    // shows "Online" in place of both that time and the way the device was paired.
    TrustedDevice desk = phone;
    desk.verification = TrustVerification::tidewickPair;
    desk.deviceModel = "Linux";
    desk.deviceType = LSDeviceType::desktop;
    EXPECT_EQ(trustedStatusLine(desk, true, now), "3FA9\u00B74C0E \u00B7 Online");
    // A changed identity outranks the verification: the device still counts as paired by code, yet
    // the help asks to pair again. The flag is cleared below, so that the last text can come from
    // the absent verification alone.
    desk.identityChanged = true;
    EXPECT_EQ(autoAcceptHelp(desk), "Pair again to accept automatically");
    desk.verification = TrustVerification::none;
    desk.identityChanged = false;
    EXPECT_EQ(autoAcceptHelp(desk), "Pair this device to accept automatically");
}

TEST(PairingRules, CountdownCodeLabelsAndErrors) {
    const auto now = timestampFromUnix(1'700'000'000);
    EXPECT_EQ(countdownText(secondsLeft(now + Seconds(65), now)), "Expires in 1:05");
    EXPECT_EQ(countdownText(secondsLeft(now + Seconds(9), now)), "Expires in 0:09");
    // Part of a second rounds up, so 0.3 seconds still show as 1 and the countdown reaches 0 only
    // when the code has really expired. A time in the past and an absent expiry both give 0, never
    // a negative number.
    EXPECT_EQ(secondsLeft(now + Seconds(0.3), now), 1);
    EXPECT_EQ(secondsLeft(now - Seconds(1), now), 0);
    EXPECT_EQ(secondsLeft(std::nullopt, now), 0);
    EXPECT_EQ(codeAccessibilityLabel(PairingCode::parse("123456")), "Pairing code 1 2 3 4 5 6");
    EXPECT_EQ(codeAccessibilityLabel(std::nullopt), "No code");
    // A code may be typed in one run or as two groups parted by a space or a hyphen. The live
    // pairing test relies on this when it types the shown code with a hyphen.
    for (const char* good : {"123456", "123 456", "123-456"})
        EXPECT_TRUE(PairingCode::parse(good)) << good;
    // One digit too few, one too many, and a letter among six characters: each makes the parse
    // fail as a whole, with no partial code returned.
    for (const char* bad : {"12345", "1234567", "12a456"})
        EXPECT_FALSE(PairingCode::parse(bad)) << bad;
    EXPECT_EQ(pairingErrorText(std::make_exception_ptr(PairingError(PairingErrorKind::wrongCode))),
              "That code didn't match. Check the code on the other computer.");
}

TEST(PairingRules, ASheetWithoutACodeRunsNoClock) {
    // The main window keeps one for the sheet it may show; idle, it must not wake every second.
    PairingSheetModel sheet;
    EXPECT_FALSE(sheet.ticking());
    // Typing a code needs no countdown on this side, so changing the mode alone must not start the
    // tick either.
    sheet.setMode("enterCode");
    EXPECT_FALSE(sheet.ticking());
}

TEST(NetworkRules, PortGroupAndInterfaceChoice) {
    // The parser takes a leading plus sign but no leading space, and judges the range as well as
    // the digits: 80 is below 1024 and 65536 is one above the highest port.
    EXPECT_EQ(parsePortText("8080"), 8080);
    EXPECT_EQ(parsePortText("+2000"), 2000);
    for (const char* bad : {"80", "", "65536", "12ab", "-2000", " 8080"})
        EXPECT_FALSE(parsePortText(bad)) << bad;
    EXPECT_EQ(networkValidationMessage("80", "239.1.2.3"), "Use a port from 1024 to 65535.");
    EXPECT_EQ(networkValidationMessage("8080", "240.0.0.1"),
              "Use a multicast address from 224.0.0.0 to 239.255.255.255.");
    // With both fields wrong only one message is given, and the port's comes first.
    EXPECT_EQ(networkValidationMessage("80", "240.0.0.1"), "Use a port from 1024 to 65535.");
    EXPECT_EQ(networkValidationMessage("8080", "239.1.2.3"), "");
    EXPECT_EQ(allowedInterfaces("wifi"), (std::set<InterfaceKind>{InterfaceKind::wifi}));
    // The empty choice means no restriction, which is kept as no set at all rather than as an
    // empty set.
    EXPECT_EQ(allowedInterfaces(""), std::nullopt);
    // The choice can name just one kind of interface, so a set of two reads as the empty choice.
    EXPECT_EQ(
        interfaceChoice(std::set<InterfaceKind>{InterfaceKind::wifi, InterfaceKind::ethernet}), "");
}

TEST(GeneralPage, LoginItemWritesAndRemovesTheAutostartEntry) {
    tidewick::testing::ScratchFolder folder("login-item");
    UserDefaults defaults(folder.path() / "defaults.json");
    // The test creates neither `config` nor `autostart`, so switching the item on has to make the
    // folders as well as the file.
    const auto entry = folder.path() / "config" / "autostart" / "tidewick.desktop";
    auto item = std::make_shared<AutostartLoginItem>(entry, "/usr/bin/tidewick-app");
    GeneralPreferences preferences(defaults, item);
    EXPECT_FALSE(preferences.launchAtLogin());
    preferences.setLaunchAtLogin(true);
    EXPECT_TRUE(preferences.launchAtLogin());
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The program path must stand in quotes with the flag outside them. The newline in the
    // searched text makes sure nothing follows `--autostart` on that line.
    EXPECT_NE(text.find("Exec=\"/usr/bin/tidewick-app\" --autostart\n"), std::string::npos) << text;
    preferences.setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(preferences.launchAtLogin());
    // A folder it cannot write: the toggle stays off and says why.
    std::filesystem::remove_all(entry.parent_path());
    // A plain file now takes the place of the autostart folder, which is why the folder had to be
    // removed first. This makes the write fail even for root, whom permission bits wouldn't stop.
    std::ofstream(entry.parent_path()) << "not a folder";
    preferences.setLaunchAtLogin(true);
    EXPECT_FALSE(preferences.launchAtLogin());
    EXPECT_EQ(preferences.launchAtLoginError(), "Couldn't add Tidewick to your login items.");
}

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself. Inside a helper it would end only the helper, and the test would carry on without its
// network.
#define REQUIRE_LAN(lan)                             \
    if (!(lan).ready() || !testing::haveLiveTools()) \
    GTEST_SKIP() << "needs root, `ip netns`, curl and python3: " << (lan).error()

// Offers a single one-byte file with curl, run where the given application runs. The status code
// is appended after the body and a space, so callers look at the end of the result, as in `"
// 401"`. The call returns only when curl has finished, so it suits answers that don't wait for a
// decision on this thread. The PIN goes into the URL and the shell's quotes as it is, so pass
// plain digits.
std::string prepareUpload(const testing::LiveApp& app, int port, const std::string& pin = "") {
    return commandOutput(app.exec(
        "curl -sk --max-time 10 -w ' %{http_code}' -H 'Content-Type: application/json' -d "
        "'{\"info\":{\"alias\":\"Curl\",\"version\":\"2.1\",\"fingerprint\":\"curl-fp\","
        "\"port\":53317,\"protocol\":\"https\"},\"files\":{\"a\":{\"id\":\"a\",\"fileName\":"
        "\"a.txt\",\"size\":1,\"fileType\":\"text/plain\"}}}' 'https://127.0.0.1:" +
        std::to_string(port) + "/api/localsend/v2/prepare-upload" +
        (pin.empty() ? "" : "?pin=" + pin) + "'"));
}

TEST(DevicesPageLive, ThePINIsTrimmedKeptOwnerOnlyAndRequiredByTheReceiver) {
    tidewick::testing::NetnsLan lan{1};
    REQUIRE_LAN(lan);
    const int port = 53717;
    testing::LiveApp app(lan, 0, port);
    ASSERT_TRUE(app.startListening(port));
    DevicesSettingsModel page;
    page.setApp(app.model.get());

    // Switching the PIN on before any text is typed already brings the warning.
    page.setPinOn(true);
    EXPECT_TRUE(page.pinWarning());
    page.setPinText(" 4711 ");
    EXPECT_FALSE(page.pinWarning());
    // The model must hold the trimmed text, since that is what a sender's PIN has to match.
    EXPECT_EQ(app.model->devices().receivePIN(), "4711");
    // Spaces alone: a warning, and the PIN in force stays.
    page.setPinText("      ");
    EXPECT_TRUE(page.pinWarning());
    EXPECT_EQ(page.pinFooter(), "Enter 4 to 12 characters.");
    EXPECT_EQ(app.model->devices().receivePIN(), "4711");

    // Only in the owner-only settings file.
    struct stat info {};
    ASSERT_EQ(::stat((app.folder.path() / "defaults.json").c_str(), &info), 0);
    // The mask leaves the permission bits, and the comparison is exact: any right for group or
    // others fails the test.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    std::ifstream in(app.folder.path() / "defaults.json");
    // Searching with the JSON quotes included matches the trimmed value alone. An untrimmed `"
    // 4711 "` in the file would not be found.
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(in)), {}).find("\"4711\""),
              std::string::npos);

    std::string refused;
    // The request is repeated until it is refused, because the receiver may take up the new PIN a
    // little after the page has set it. The last answer is kept outside the lambda for the failure
    // message.
    EXPECT_TRUE(testing::processEventsUntil([&] {
        refused = prepareUpload(app, port);
        return refused.ends_with(" 401");
    })) << refused;
    // With the PIN the request reaches the decision (declined here: 403).
    // With the PIN the request reaches the decision (declined here: 403), which the main thread
    // gives while the sender waits in the background.
    const auto out = app.folder.path() / "with-pin.out";
    // The same offer as in `prepareUpload`, but read from a file, so that the JSON's quotes don't
    // have to survive a shell script.
    const auto body = app.folder.path() / "prepare.json";
    std::ofstream(body) << R"({"info":{"alias":"Curl","version":"2.1","fingerprint":"curl-fp",)"
                           R"("port":53317,"protocol":"https"},"files":{"a":{"id":"a",)"
                           R"("fileName":"a.txt","size":1,"fileType":"text/plain"}}})";
    const auto script = app.folder.path() / "with-pin.sh";
    // The answer is written under a `.part` name and renamed when curl is done. The wait below
    // looks only for the final name, so it can't read half an answer.
    std::ofstream(script) << "curl -sk --max-time 10 -w ' %{http_code}' -H 'Content-Type: "
                             "application/json' -d @"
                          << body.string() << " 'https://127.0.0.1:" << port
                          << "/api/localsend/v2/prepare-upload?pin=4711' > " << out.string()
                          << ".part; mv " << out.string() << ".part " << out.string() << "\n";
    // The ampersand lets this call return while curl is still waiting, which leaves the main
    // thread free to process events and give the decision. In the foreground the two would wait
    // for each other until curl's ten seconds ran out.
    tidewick::testing::runCommand(
        app.exec("sh " + script.string() + " </dev/null >/dev/null 2>&1 &"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(out); }));
    std::ifstream answer(out);
    const std::string withPIN((std::istreambuf_iterator<char>(answer)), {});
    EXPECT_TRUE(withPIN.ends_with(" 403")) << withPIN;

    // Switching off clears the PIN in the model instead of keeping 4711 in force.
    page.setPinOn(false);
    EXPECT_EQ(app.model->devices().receivePIN(), std::nullopt);
}

// Two applications on one private network: A shows a code, B types it; then the other way.
struct PairingPair {
    // Declared first because both applications are built on it. Members are destroyed in reverse
    // order, so the applications go before the network does. Both run on the same host of it,
    // which is why they use different ports and meet at 127.0.0.1.
    tidewick::testing::NetnsLan lan{1};
    // Only A gets a clock that the tests move by hand, so a code can expire without a real wait.
    // It starts at the present time and must be declared before `a`, which takes it.
    std::shared_ptr<ManualTime> clockA = std::make_shared<ManualTime>(wallClockNow());
    testing::LiveApp a{lan, 0, 53811, "Studio Desk", clockA};
    testing::LiveApp b{lan, 0, 53812, "Attic Laptop"};
    bool ready() { return lan.ready() && testing::haveLiveTools(); }
    // B learns about A (and A about B, from B's register).
    bool meet() {
        // Both servers have to listen before either side asks the other by address.
        if (!a.startListening(53811) || !b.startListening(53812))
            return false;
        bool added = false;
        b.model->addPeer("127.0.0.1:53811",
                         [&](std::exception_ptr error, const Peer&) { added = !error; });
        // A's own result is ignored, because the wait below looks at A's list of peers, whichever
        // way B got into it.
        a.model->addPeer("127.0.0.1:53812", [](std::exception_ptr, const Peer&) {});
        return testing::processEventsUntil(
            [&] { return added && !a.model->peers().empty() && !b.model->peers().empty(); });
    }
    // Reads the stored trust, not the sheet. An unknown fingerprint gives false, and so does a
    // device trusted in another way, such as by PIN.
    static bool paired(const testing::LiveApp& app, const std::string& fingerprint) {
        auto device = app.model->devices().trustedDevice(fingerprint);
        return device && device->verification == TrustVerification::tidewickPair;
    }
};

TEST(PairingSheetLive, ACodeShownOnOneSideAndTypedOnTheOtherMakesBothTrustEachOther) {
    PairingPair f;
    REQUIRE_LAN(f.lan);
    ASSERT_TRUE(f.meet());
    // The fingerprints are dereferenced without a check, so they are read only after `meet` has
    // shown both engines running.
    const auto fingerprintA = *f.a.model->devices().ownFingerprint();
    const auto fingerprintB = *f.b.model->devices().ownFingerprint();

    PairingSheetModel shown;  // on A
    shown.setApp(f.a.model.get());
    // The sheet reads the same hand-moved clock that A was built with. As it stands still here,
    // the countdown can be compared with exactly 2:00; on a running clock it might already show
    // 1:59.
    shown.now = [&] { return f.clockA->now(); };
    shown.startShowingCode();
    ASSERT_TRUE(testing::processEventsUntil([&] { return shown.hasCode(); }));
    EXPECT_EQ(shown.countdown(), "Expires in 2:00");
    EXPECT_TRUE(shown.ticking());
    EXPECT_EQ(shown.ownFingerprintLine().toStdString(),
              "This computer: " + TrustedDevice::shortFingerprint(fingerprintA));

    PairingSheetModel typed;  // on B
    typed.setApp(f.b.model.get());
    typed.setMode("enterCode");
    // B has met A and nobody else, so the list holds one entry and the sheet selects it without a
    // click.
    ASSERT_EQ(typed.candidates().size(), 1);
    EXPECT_EQ(typed.targetID().toStdString(), fingerprintA);  // the only one, chosen
    const auto code = shown.code();
    // Makes one try and returns the error text, which is empty on success. `pair()` must mark the
    // sheet as working before it returns, and `canPair()` must then be false, so that a second
    // click can't start another exchange.
    auto attempt = [&](const QString& text) {
        typed.setEntered(text);
        EXPECT_TRUE(typed.canPair());
        typed.pair();
        EXPECT_TRUE(typed.working());
        EXPECT_FALSE(typed.canPair());
        EXPECT_TRUE(testing::processEventsUntil([&] { return !typed.working(); }));
        return typed.error().toStdString();
    };
    // A wrong code first, then the right one.
    const auto wrong = code == "111 111" ? QString("222 222") : QString("111 111");
    // The wrong code is 111 111 unless that happens to be the one shown, in which case it is 222
    // 222, so this try can't succeed by chance.
    EXPECT_EQ(attempt(wrong), "That code didn't match. Check the code on the other computer.");
    // The same code still works after one wrong try.
    EXPECT_EQ(attempt(QString(code).replace(' ', '-')), "");
    EXPECT_TRUE(typed.paired());
    EXPECT_EQ(typed.pairedTitle().toStdString(), "Paired with Studio Desk");
    EXPECT_EQ(typed.pairedCaptionText(),
              "Files between these computers no longer need the Accept prompt.");
    // B finishes first; A's sheet changes only when its own events are processed, hence a second
    // wait.
    ASSERT_TRUE(testing::processEventsUntil([&] { return shown.paired(); }));
    EXPECT_EQ(shown.pairedTitle().toStdString(), "Paired with Attic Laptop");
    EXPECT_FALSE(shown.ticking());  // its code closed
    EXPECT_FALSE(typed.ticking());  // it never had one
    // Each side must have stored the other's fingerprint, since trust in one direction alone would
    // still leave one computer asking.
    EXPECT_TRUE(PairingPair::paired(f.a, fingerprintB));
    EXPECT_TRUE(PairingPair::paired(f.b, fingerprintA));

    // The Devices page lists the trusted device with its status line.
    DevicesSettingsModel page;
    page.setApp(f.a.model.get());
    ASSERT_EQ(page.trusted().size(), 1);
    const auto row = page.trusted().front().toMap();
    EXPECT_EQ(row["alias"], "Attic Laptop");
    // B is still running, so its row on A's page ends in "Online" rather than in a last-seen time.
    EXPECT_EQ(row["statusLine"].toString().toStdString(),
              TrustedDevice::shortFingerprint(fingerprintB) + " \u00B7 Online");
    EXPECT_EQ(row["removeTooltip"], "Unpair");
    EXPECT_TRUE(row["showsDot"].toBool());
    // A paired computer is no candidate any more.
    typed.finish();
    shown.finish();
}

TEST(PairingSheetLive, ExpiredCodesAndTooManyWrongCodesGiveTheirTexts) {
    PairingPair f;
    REQUIRE_LAN(f.lan);
    ASSERT_TRUE(f.meet());
    PairingSheetModel shown;
    shown.setApp(f.a.model.get());
    shown.now = [&] { return f.clockA->now(); };
    shown.startShowingCode();
    ASSERT_TRUE(testing::processEventsUntil([&] { return shown.hasCode(); }));
    PairingSheetModel typed;
    typed.setApp(f.b.model.get());
    typed.setMode("enterCode");
    // The steps of the previous test's helper without its checks on the button's state, as only
    // the returned text matters here.
    auto attempt = [&](const QString& text) {
        typed.setEntered(text);
        typed.pair();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !typed.working(); }));
        return typed.error().toStdString();
    };
    // The code outlives its two minutes on A's clock.
    f.clockA->advance(Seconds(121));
    // The code lasts 120 seconds and A's clock has moved by 121, so the remaining time would be -1
    // and is held at 0. B's clock was not moved, so the refusal below has to come from A.
    EXPECT_EQ(shown.secondsLeftNow(), 0);
    EXPECT_EQ(attempt(shown.code()),
              "The other computer isn't showing a code. Click Pair\u2026 on it first.");
    shown.showNewCode();
    // Waits for a full 120 seconds rather than for any code, because the sheet still returned the
    // expired one above. Reading the code too early could pick up the old one.
    ASSERT_TRUE(testing::processEventsUntil([&] { return shown.secondsLeftNow() == 120; }));
    // Chosen afresh against the new code, for the old wrong code might by chance be the new right
    // one.
    const auto wrong = shown.code() == "111 111" ? QString("222 222") : QString("111 111");
    std::string last;
    // The number of wrong codes allowed is not fixed by this test. It stops at the first lock-out
    // text and fails if eight tries don't bring it.
    for (int i = 0; i < 8 && last != "Too many wrong codes. Wait a minute and show a new code.";
         ++i)
        last = attempt(wrong);
    EXPECT_EQ(last, "Too many wrong codes. Wait a minute and show a new code.");
    // Not even the right code gets through now.
    EXPECT_EQ(attempt(shown.code()), "Too many wrong codes. Wait a minute and show a new code.");
    typed.finish();
    shown.finish();
}

TEST(NetworkPageLive, ApplyMovesTheEngineToTheNewPortAndPlainHTTPReallyServesPlainHTTP) {
    tidewick::testing::NetnsLan lan{1};
    REQUIRE_LAN(lan);
    const int oldPort = 53911, newPort = 53922;
    testing::LiveApp app(lan, 0, oldPort);
    ASSERT_TRUE(app.startListening(oldPort));
    NetworkSettingsModel page;
    page.setDefaults(*app.defaults);
    page.setApp(app.model.get());
    // The page takes its port from the running application, so nothing is pending before the first
    // edit.
    EXPECT_EQ(page.portText(), QString::number(oldPort));
    EXPECT_FALSE(page.hasPendingChanges());

    // The name: an all-space draft gives the current name back when the field loses focus; the
    // draft follows the model while the field has no focus; the dice commit at once.
    page.setAliasFocused(true);
    page.setAliasDraft("   ");
    page.setAliasFocused(false);
    EXPECT_EQ(page.aliasDraft(), "Studio Desk");
    app.model->setAlias("Hall Desk");
    EXPECT_EQ(page.aliasDraft(), "Hall Desk");
    // With the focus in the field, "Porch Desk" reaches the model but not the draft. Losing the
    // focus commits the draft, so the model goes back to "Hall Desk": the text in the field wins
    // over a change made meanwhile.
    page.setAliasFocused(true);
    app.model->setAlias("Porch Desk");
    EXPECT_EQ(page.aliasDraft(), "Hall Desk");
    page.setAliasFocused(false);
    EXPECT_EQ(app.model->alias(), "Hall Desk");
    page.useRandomName();
    // The name is random, so the check is that the draft and the model agree. Names take effect at
    // once and don't count as pending changes.
    EXPECT_EQ(page.aliasDraft().toStdString(), app.model->alias());
    EXPECT_FALSE(page.hasPendingChanges());

    page.setPortText("80");
    EXPECT_EQ(page.validationMessage(), "Use a port from 1024 to 65535.");
    // A port that can't be used shows its message but doesn't count as a pending change.
    EXPECT_FALSE(page.hasPendingChanges());
    page.setPortText(QString::number(newPort));
    // Choosing Wi-Fi and then taking it back leaves the port as the only difference.
    page.setInterfaceChoice("wifi");
    page.setInterfaceChoice("");
    EXPECT_TRUE(page.hasPendingChanges());
    EXPECT_TRUE(page.canApply());
    page.apply();
    // Both checks come before any event is processed: `apply()` itself must clear the pending
    // state and the running state. The new server comes up later, during the wait below.
    EXPECT_FALSE(page.hasPendingChanges());
    EXPECT_FALSE(app.model->isRunning());  // no window is left with the old state
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return app.model->status().server == EngineStatus::Server::listening(newPort);
    })) << app.model->serverStatusText().toStdString();
    // Returns the HTTP status alone. curl prints 000 when it got no HTTP answer, so that value for
    // the old port shows that nothing serves there any more.
    auto info = [&](const std::string& scheme, int port) {
        return tidewick::testing::runCommand(app.exec("curl -sk --max-time 5 -o /dev/null -w "
                                                      "'%{http_code}' " +
                                                      scheme +
                                                      "://127.0.0.1:" + std::to_string(port) +
                                                      "/api/localsend/v2/info"))
            .output;
    };
    EXPECT_EQ(info("https", newPort), "200");
    EXPECT_EQ(info("https", oldPort), "000");

    // Encryption off: the warning, and the server answers plain HTTP, not TLS.
    page.setEncryption(false);
    EXPECT_TRUE(page.hasPendingChanges());
    page.apply();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return app.model->status().server == EngineStatus::Server::listening(newPort); }));
    EXPECT_EQ(info("http", newPort), "200");
    // A TLS handshake with a server that speaks plain HTTP fails before any status arrives, hence
    // 000.
    EXPECT_EQ(info("https", newPort), "000");
    // Read back from the stored defaults, so the setting has to be saved and not just used by the
    // running engine.
    EXPECT_FALSE(storedNetworkConfiguration(*app.defaults).encryption);
}

// A favourite at a port of its own, on a host whose other device holds the usual port: neither
// announcements (they go out on each device's own port) nor the subnet search (it asks the usual
// port) reach it, so once it was gone only asking it by its address brings it back. Search Again
// does.
TEST(NetworkPageLive, SearchAgainBringsBackAFavouriteAtAnotherPort) {
    // Host 0 is the searching application; host 1 carries both the device at the usual port and
    // the favourite at 53318.
    tidewick::testing::NetnsLan lan{2};
    REQUIRE_LAN(lan);
    testing::LiveApp me(lan, 0, 53317);
    testing::LiveApp attic(lan, 1, 53317, "Attic Laptop");
    // An engine ends only after the search it began on starting: one stopped in the middle of
    // its subnet search leaves the search behind.
    std::unique_ptr<testing::LiveApp> bench;
    auto began = std::make_shared<bool>(false);
    auto startBench = [&] {
        auto app = std::make_unique<testing::LiveApp>(lan, 1, 53318, "Bench PC");
        *began = false;
        // `isSearching` may go on and off between two polls, so each change signal latches it into
        // `began`. The connection is made before the engine starts, so the beginning isn't
        // overlooked, and it ends with the model, which is also its receiver.
        QObject::connect(
            app->model.get(), &AppModel::changed, app->model.get(),
            [began, model = app->model.get()] { *began = *began || model->status().isSearching; });
        return app;
    };
    // For the bench, "not searching" counts only after a search has begun; otherwise the idle
    // moment before the start would pass for the end. The other two are asked only whether they
    // are idle now.
    auto searched = [&](const testing::LiveApp& app) {
        return testing::processEventsUntil(
            [&] { return (&app != bench.get() || *began) && !app.model->status().isSearching; });
    };
    bench = startBench();
    ASSERT_TRUE(me.startListening(53317));
    ASSERT_TRUE(attic.startListening(53317));
    ASSERT_TRUE(bench->startListening(53318));
    NetworkSettingsModel page;
    page.setDefaults(*me.defaults);
    page.setApp(me.model.get());
    // Needs exactly one favourite, and that one online, so an empty list counts as offline.
    auto online = [&] {
        const auto rows = page.favourites();
        return rows.size() == 1 && rows[0].toMap()[QStringLiteral("online")].toBool();
    };
    // Stays empty if the request fails, so the wait below then runs out instead of going on with
    // an unusable peer.
    std::optional<Peer> added;
    me.model->addPeer(lan.address(1) + ":53318", [&](std::exception_ptr error, const Peer& peer) {
        if (!error)
            added = peer;
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
    // No value means success here; a failure would be returned as a value.
    ASSERT_EQ(me.model->devices().addFavourite(*added), std::nullopt);
    ASSERT_TRUE(testing::processEventsUntil(online));

    // It goes away, and Search Again finds it silent.
    ASSERT_TRUE(searched(*bench));
    bench.reset();
    me.model->refresh();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !online(); }, 30));

    // Back, answering at its address.
    bench = startBench();
    ASSERT_TRUE(bench->startListening(53318));
    // Asked from the searching side, to show that the bench answers at its address before the
    // search begins. If the favourite then stays offline, the search is at fault and not the
    // server.
    EXPECT_EQ(tidewick::testing::runCommand(
                  me.exec("curl -sk --max-time 5 -o /dev/null -w '%{http_code}' https://" +
                          lan.address(1) + ":53318/api/localsend/v2/info"))
                  .output,
              "200");
    me.model->refresh();
    EXPECT_TRUE(testing::processEventsUntil(online, 30))
        << "the favourite stayed offline after Search Again";
    // All three engines are about to be destroyed, so each has to finish its search first.
    for (const auto* app : {&me, &attic, bench.get()})
        EXPECT_TRUE(searched(*app));
}

}  // namespace
}  // namespace tidewick::app
