// The controller over a recording service: the switch and start-up, the folder box, sending
// and withdrawing offers, the requests and statuses the service reports, and the panels' closes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantList>

#include <atomic>
#include <thread>

#include "app/quickshare/tests/quick_share_test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Phase = QuickShareTransferPhase::Kind;

using ControllerFixture = testing::QuickShareRig;

// The service is a recording one, so comparing the whole list of calls also catches an extra call
// or a wrong order. The stored value links the two halves: the false left by the first controller
// is what the second one starts from.
TEST(QuickShareController, SwitchIsStoredAndAdvertisingFollowsItFromStartUp) {
    ControllerFixture f;
    // Never written: on, and start-up advertises.
    EXPECT_TRUE(f.controller->isEnabled());
    // Building the controller must not touch the service. The first call comes from start(), once
    // the folder is known.
    EXPECT_TRUE(f.service->calls.empty());
    f.controller->start("/inbox");
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"start"});
    EXPECT_EQ(f.box.url(), fs::path("/inbox"));
    f.controller->start("/other");  // a second start only moves the folder
    EXPECT_EQ(f.service->calls.size(), 1u);
    EXPECT_EQ(f.box.url(), fs::path("/other"));
    f.controller->setEnabled(false);
    f.controller->setEnabled(false);  // the same value does nothing
    EXPECT_EQ(f.service->calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(f.defaults->get<bool>("quickShare.enabled"), false);

    // Stored false: start-up stops; a change before start-up only stores the value.
    f.make();
    // make() sets up a controller that reads the false still held in the defaults, with a service
    // whose list of calls is empty again.
    EXPECT_FALSE(f.controller->isEnabled());
    f.controller->setEnabled(true);
    EXPECT_TRUE(f.service->calls.empty());
    EXPECT_EQ(f.defaults->get<bool>("quickShare.enabled"), true);
    f.controller->setEnabled(false);
    f.controller->start("/inbox");
    // One "stop" in all: neither change of the switch before start-up reached the service, so this
    // call comes from start() acting on the stored false.
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"stop"});
}

// The name is passed to the service as a value and has to be pushed again on a rename. The folder
// is passed as a function, so each call of serviceFolder() gives the current folder without a
// restart.
TEST(QuickShareController, NameAndFolderReachTheService) {
    ControllerFixture f;
    EXPECT_EQ(f.serviceName, "Desk");
    f.controller->start("/inbox");
    // The service reads the folder on its own thread while the settings change it.
    std::atomic<bool> done{false};
    // The values read here are not checked. The loop only makes reads overlap with the writes
    // below, so that the folder box is used from two threads at once.
    std::thread reader([&] {
        while (!done)
            (void)f.serviceFolder();
    });
    // The last round has i = 499, which is odd, so the loop ends on "/chosen", the value expected
    // after the join. An odd number of rounds would end on nullopt instead.
    for (int i = 0; i < 500; ++i)
        f.controller->setReceiveFolder(i % 2 ? std::optional<fs::path>("/chosen") : std::nullopt);
    // Must be set before join(), or the reader never leaves its loop.
    done = true;
    reader.join();
    EXPECT_EQ(f.serviceFolder(), fs::path("/chosen"));
    f.controller->setReceiveFolder(std::nullopt);
    // Without a chosen folder the box falls back to the default save folder, not to the "/inbox"
    // that start() was given.
    EXPECT_EQ(f.serviceFolder(), ReceiveSettings::defaultSaveFolder());

    // An empty name makes the controller find one of its own, and the service must get that same
    // name, so that the settings and the phones show the same one.
    ControllerFixture unnamed("");
    EXPECT_FALSE(unnamed.controller->deviceName().isEmpty());
    EXPECT_EQ(unnamed.serviceName, unnamed.controller->deviceName().toStdString());

    // A rename reaches the running service and every view of the name; no name is no rename.
    QSignalSpy changes(f.controller.get(), &QuickShareControl::changed);
    // Of the three names only the first is a change: the second equals the current name and the
    // third is empty. Hence one recorded name and one changed signal below.
    for (const auto& name :
         {QStringLiteral("Harbour Desk"), QStringLiteral("Harbour Desk"), QString()})
        f.controller->setDeviceName(name);
    EXPECT_EQ(f.service->names, std::vector<std::string>{"Harbour Desk"});
    EXPECT_EQ(f.controller->deviceName(), "Harbour Desk");
    EXPECT_EQ(changes.count(), 1);
}

TEST(QuickShareController, SendingPreparesAnOfferAndShowsThePanel) {
    ControllerFixture f;
    // Paths ending in a slash stand for folders here. In the mixed list below the folder drops out
    // and the two files keep their order.
    f.controller->send({"/pictures/", "/music/"});
    EXPECT_TRUE(f.service->prepared.empty());  // folders only: nothing happens
    EXPECT_FALSE(f.controller->sendPanel().isShown());

    f.controller->send({"/pictures/", "/docs/a.pdf", "/docs/b.txt"});
    ASSERT_EQ(f.service->prepared.size(), 1u);
    EXPECT_EQ(f.service->prepared[0], (std::vector<fs::path>{"/docs/a.pdf", "/docs/b.txt"}));
    ASSERT_TRUE(f.controller->sendOffer());
    // Copied now because the next send replaces the offer, and the id is needed to check which one
    // was withdrawn.
    const auto first = f.controller->sendOffer()->id;
    EXPECT_TRUE(f.controller->sendPanel().isShown());
    // No status has arrived for the offer yet, so the view shows the spinner. The QR code appears
    // only with the waitingForScan status further down.
    EXPECT_EQ(f.controller->sendView().value("content"), "spinner");
    EXPECT_EQ(f.controller->sendView().value("done"), true);

    // A new send withdraws the offer that stands.
    f.controller->send({"/docs/c.txt"});
    EXPECT_EQ(f.service->cancelled, std::vector<Uuid>{first});
    EXPECT_EQ(f.controller->lastSendFiles(), std::vector<fs::path>{"/docs/c.txt"});
    // The id is read from the controller again, since the first offer is withdrawn and the status
    // has to belong to the one that stands.
    f.update(f.controller->sendOffer()->id, Phase::waitingForScan, QuickShareDirection::outgoing);
    const auto view = f.controller->sendView();
    EXPECT_EQ(view.value("content"), "qrCode");
    EXPECT_EQ(view.value("qrText"), "https://quickshare.google/qrcode#key=K");
    EXPECT_EQ(view.value("qrAvailable"), true);
    EXPECT_EQ(view.value("cancel"), true);

    // A preparation that fails shows its text with Done only.
    f.service->failPrepare = QuickShareError::readFailed("gone.pdf");
    // Trying again goes through the preparation once more, so it meets the error set above. The
    // failure then takes the place of the offer instead of standing beside it.
    f.controller->tryAgain();
    EXPECT_FALSE(f.controller->sendOffer());
    EXPECT_EQ(f.controller->sendError(), QString("Couldn't read \u201Cgone.pdf\u201D."));
    EXPECT_EQ(f.controller->sendView().value("content"), "failure");
    EXPECT_EQ(f.controller->sendView().value("tryAgain"), false);

    // The menu's path: the chooser's files, sent.
    f.service->failPrepare.reset();
    // Set before the call because the checks that follow expect the choice and the send to be over
    // when chooseFilesToSend() returns.
    f.chooser->answer = {"/docs/d.txt"};
    f.controller->chooseFilesToSend();
    ASSERT_EQ(f.chooser->asked.size(), 1u);
    EXPECT_EQ(f.chooser->asked[0].title, "Choose files to send to an Android phone.");
    EXPECT_EQ(f.chooser->asked[0].acceptLabel, "Send");
    EXPECT_TRUE(f.chooser->asked[0].multiple);
    EXPECT_FALSE(f.chooser->asked[0].folders);
    EXPECT_EQ(f.service->prepared.back(), std::vector<fs::path>{"/docs/d.txt"});
}

// Each row is the last status before the close and whether the close must cancel. No phase means
// that no status came at all, which still counts as unfinished. The offer and the panel go in
// every row, whatever the phase.
TEST(QuickShareController, ClosingTheSendPanelWithdrawsOnlyAnUnfinishedOffer) {
    struct Case {
        std::optional<Phase> phase;
        bool cancels;
    };
    for (const auto& c : {Case{std::nullopt, true}, Case{Phase::waitingForScan, true}, Case{Phase::transferring, true},
                          Case{Phase::completed, false}, Case{Phase::declined, false}, Case{Phase::failed, false}}) {
        // A new fixture for each row, so the list of cancelled offers starts empty and its size is
        // the result of this close alone.
        ControllerFixture f;
        f.controller->send({"/docs/a.pdf"});
        const auto id = f.controller->sendOffer()->id;
        if (c.phase)
            f.update(id, *c.phase, QuickShareDirection::outgoing);
        f.controller->sendPanel().userClosed();  // the window manager's close
        EXPECT_EQ(f.service->cancelled.size(), c.cancels ? 1u : 0u) << (c.phase ? static_cast<int>(*c.phase) : -1);
        EXPECT_FALSE(f.controller->sendOffer());
        EXPECT_FALSE(f.controller->sendPanel().isShown());
    }
    ControllerFixture f;
    f.controller->send({"/docs/a.pdf"});
    f.controller->closeSendPanel();  // Cancel and Done
    EXPECT_EQ(f.service->cancelled.size(), 1u);
    EXPECT_FALSE(f.controller->sendPanel().isShown());
}

// Both requests end through the service's statuses, without an answer from the person. The answers
// list therefore has to stay empty to the end: a request that is already over must not be declined
// as well.
TEST(QuickShareController, RequestsComeAndGoWithTheirStatuses) {
    ControllerFixture f;
    std::vector<bool> answers;
    auto first = f.offer(&answers);
    EXPECT_TRUE(f.controller->incomingPanel().isShown());
    // The second request waits behind the first, which keeps the card. Two requests less the one
    // shown give "1 more waiting".
    auto second = f.offer(&answers, "Galaxy");
    auto incoming = f.controller->incoming();
    EXPECT_EQ(incoming.value("display"), "request");
    auto card = incoming.value("request").toMap();
    EXPECT_EQ(card.value("name"), "Pixel");
    EXPECT_EQ(card.value("pin"), "4821");
    EXPECT_EQ(card.value("pinLabel"), "Code 4 8 2 1");
    EXPECT_EQ(card.value("waiting"), "1 more waiting");

    // A status still awaiting the answer keeps the request; any other phase removes it.
    f.update(first->id, Phase::awaitingAcceptance);
    EXPECT_EQ(f.controller->requests().size(), 2u);
    f.update(first->id, Phase::cancelled);
    EXPECT_EQ(f.controller->requests().size(), 1u);
    card = f.controller->incoming().value("request").toMap();
    EXPECT_EQ(card.value("name"), "Galaxy");
    EXPECT_EQ(card.value("waiting"), "");
    EXPECT_TRUE(f.controller->incomingPanel().isShown());
    // The last one withdrawn by the phone: nothing left, the panel closes.
    f.update(second->id, Phase::failed);
    EXPECT_FALSE(f.controller->incomingPanel().isShown());
    EXPECT_TRUE(answers.empty());
}

TEST(QuickShareController, AcceptFollowsTheTransferAndDeclineClosesWhenIdle) {
    ControllerFixture f;
    std::vector<bool> answers;
    auto first = f.offer(&answers);
    auto second = f.offer(&answers, "Galaxy");
    f.controller->acceptRequest(f.id(first));
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Accepting makes this transfer the followed one, but a request still waiting has precedence
    // on the panel. The transfer is displayed only after the second request is answered.
    EXPECT_EQ(f.controller->focusedIncomingID(), first->id);
    EXPECT_EQ(f.controller->incoming().value("request").toMap().value("name"), "Galaxy");
    f.controller->declineRequest(f.id(second));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.controller->incomingPanel().isShown());  // the accepted transfer keeps it open
    f.controller->acceptRequest(f.id(second));  // answered already: nothing
    EXPECT_EQ(answers.size(), 2u);

    f.update(first->id, Phase::transferring);
    auto incoming = f.controller->incoming();
    EXPECT_EQ(incoming.value("display"), "transfer");
    EXPECT_EQ(incoming.value("transfer").toMap().value("running"), true);
    f.controller->cancelIncoming(f.id(first));
    // Cancelling asks the service and does not itself end the transfer on the panel. The
    // controller still follows it, which is why the completed status below is shown.
    EXPECT_EQ(f.service->cancelled, std::vector<Uuid>{first->id});

    // Built by hand because the outcome needs saved files and received texts, beyond the id and
    // phase that the update() calls above pass.
    QuickShareTransferStatus done;
    done.id = first->id;
    done.peerName = "Pixel";
    done.phase = QuickShareTransferPhase::of(Phase::completed);
    done.fileCount = 1;
    done.savedFiles = {"/inbox/a.jpg"};
    done.receivedTexts = {{7, "Link", QuickShareText::Kind::url, 5, "https://example.org"}};
    f.service->callbacks.onUpdate(done);
    EXPECT_TRUE(f.controller->incomingPanel().isShown());  // stays until Done
    const auto transfer = f.controller->incoming().value("transfer").toMap();
    // The status has a fileCount of 1 and also carries one text, so the number in the outcome is
    // not raised by the list of texts.
    EXPECT_EQ(transfer.value("outcome").toMap().value("text"), "Received 1 item.");
    EXPECT_EQ(transfer.value("canShowFiles"), true);
    ASSERT_EQ(transfer.value("texts").toList().size(), 1);
    EXPECT_EQ(transfer.value("texts").toList()[0].toMap().value("isLink"), true);
    f.controller->showSavedFiles(f.id(first));
    EXPECT_EQ(f.desktop->revealed, std::vector<std::vector<fs::path>>{{"/inbox/a.jpg"}});
    // Only http and https links may reach the browser, so this one is dropped. The next is trimmed
    // first and opens, leaving exactly one opened address.
    f.controller->openText("mailto:x@example.org");
    f.controller->openText(" https://example.org ");
    EXPECT_EQ(f.opened, std::vector<QUrl>{QUrl("https://example.org")});
    f.controller->copyText("hello");
    EXPECT_EQ(f.desktop->copied, std::vector<QString>{"hello"});
    f.controller->finishIncoming();
    EXPECT_FALSE(f.controller->incomingPanel().isShown());
    EXPECT_EQ(f.controller->incoming().value("display"), "empty");
}

// With three offers and the first accepted, the close adds one false for each of the other two and
// no second answer for the first. The accepted transfer also loses the focus.
TEST(QuickShareController, ClosingTheIncomingPanelDeclinesEveryWaitingRequest) {
    ControllerFixture f;
    std::vector<bool> answers;
    auto first = f.offer(&answers);
    f.offer(&answers);
    f.offer(&answers);
    f.controller->acceptRequest(f.id(first));
    f.controller->incomingPanel().userClosed();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(f.controller->requests().empty());
    EXPECT_FALSE(f.controller->focusedIncomingID());
}

TEST(QuickShareController, FooterFollowsTheSwitchAndTheAdvertisingState) {
    ControllerFixture f;
    using Kind = QuickShareService::AdvertisingState::Kind;
    // The switch is on, but no advertising state has been reported yet, so there is nothing to
    // say.
    EXPECT_TRUE(f.controller->footer().isEmpty());
    f.service->callbacks.onAdvertisingStateChange({Kind::starting, std::nullopt});
    EXPECT_EQ(f.controller->footer().value("text"), "Android phones on this network see \u201CDesk\u201D in Quick Share.");
    const auto failed = QuickShareService::AdvertisingState{Kind::failed, QuickShareError::advertisingFailed("No daemon.")};
    f.service->callbacks.onAdvertisingStateChange(failed);
    EXPECT_EQ(f.controller->footer().value("warning"), true);

    // The service's retries after a failure leave the failure shown and change nothing.
    QSignalSpy changes(f.controller.get(), &QuickShareControl::changed);
    // Six reports arrive, three starting and three failed, and none may emit changed. Otherwise
    // the footer would flicker between the name and the warning with each retry.
    for (int attempt = 0; attempt < 3; ++attempt) {
        f.service->callbacks.onAdvertisingStateChange({Kind::starting, std::nullopt});
        EXPECT_EQ(f.controller->footer().value("warning"), true);
        f.service->callbacks.onAdvertisingStateChange(failed);
    }
    EXPECT_EQ(changes.size(), 0);
    // Only a successful start ends the shown failure. It is one visible change, so the spy goes
    // from 0 to 1.
    f.service->callbacks.onAdvertisingStateChange({Kind::on, std::nullopt});
    EXPECT_EQ(f.controller->footer().value("text"), "Android phones on this network see \u201CDesk\u201D in Quick Share.");
    EXPECT_EQ(changes.size(), 1);
    // Turning the switch off empties the footer at once, without the test reporting a further
    // advertising state.
    f.controller->setEnabled(false);
    EXPECT_TRUE(f.controller->footer().isEmpty());
}

}  // namespace
}  // namespace tidewick::app
