/*
 * Runs a real controller against fakes that write down what it asks of them and hand back prepared
 * answers. Calls travel from the controller into the fakes' vectors, where a test reads them;
 * events travel the other way, through the callbacks stored by the service fake. Those callbacks
 * have to be set before a test sends an offer or an update. The fakes are held by shared pointers
 * and outlast a controller, so a test can replace the controller and keep the same service and
 * settings.
 */
#pragma once
// A Quick Share controller over a recording service, desktop and chooser, with helpers that
// play the service's side: offers from phones and transfer statuses.

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/core/file_chooser.h"
#include "app/quickshare/quick_share_controller.h"
#include "app/settings/quick_share_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app::testing {

// Reports nothing by itself: after a prepared send or a cancel no status follows until a test
// sends one through the callbacks.
struct RecordingQuickShare final : QuickShareServicing {
    Callbacks callbacks;
    std::vector<std::string> calls;
    std::vector<std::vector<std::filesystem::path>> prepared;
    std::vector<Uuid> cancelled;
    // Stays set once assigned, so each later prepareSend throws it until the test clears it.
    std::optional<QuickShareError> failPrepare;
    QuickShareService::SendOffer nextOffer{Uuid::random(),
                                           "https://quickshare.google/qrcode#key=K"};

    void setCallbacks(Callbacks given) override { callbacks = std::move(given); }
    void startAdvertising() override { calls.push_back("start"); }
    void stopAdvertising() override { calls.push_back("stop"); }
    QuickShareService::SendOffer prepareSend(const std::vector<std::filesystem::path>& files) override {
        // Recorded before the throw, so failed attempts count as well.
        prepared.push_back(files);
        if (failPrepare)
            throw *failPrepare;
        auto offer = nextOffer;
        // Gives the next offer a new id, so a retry can be told from the first try; the URL stays
        // the same.
        nextOffer.id = Uuid::random();
        return offer;
    }
    void cancel(const Uuid& id) override { cancelled.push_back(id); }
    void setDeviceName(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

// Keeps copies and reveals; open and alert are swallowed without a trace.
struct RecordingQSDesktop final : DesktopServices {
    std::vector<QString> copied;
    std::vector<std::vector<std::filesystem::path>> revealed;
    void copyText(const QString& text) override { copied.push_back(text); }
    void reveal(const std::vector<std::filesystem::path>& files) override { revealed.push_back(files); }
    void open(const std::filesystem::path&) override {}
    void alert(const QString&, const QString&) override {}
};

struct AnsweringChooser final : FileChooser {
    std::vector<std::filesystem::path> answer;
    std::vector<ChooserRequest> asked;
    // Answers before choose returns, with no event loop in between. An untouched `answer` gives an
    // empty choice.
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override {
        asked.push_back(request);
        done({answer, {}});
    }
};

// The controller is declared last and so destroyed first, while the defaults and the folder box it
// points to still exist. The callbacks capture this rig's address, so it must stay where it was
// built.
struct QuickShareRig {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(std::filesystem::path(dir.path().toStdString()) / "d.json");
    QuickShareFolderBox box{"/start"};
    std::shared_ptr<RecordingQuickShare> service = std::make_shared<RecordingQuickShare>();
    std::shared_ptr<RecordingQSDesktop> desktop = std::make_shared<RecordingQSDesktop>();
    std::shared_ptr<AnsweringChooser> chooser = std::make_shared<AnsweringChooser>();
    std::vector<QUrl> opened;
    std::string serviceName;
    std::function<std::filesystem::path()> serviceFolder;
    std::unique_ptr<QuickShareController> controller;

    explicit QuickShareRig(QString name = "Desk") { make(std::move(name)); }
    // Can be called again to act out a restart: the defaults file, the box and the recorders are
    // kept, only the controller is new.
    void make(QString name = "Desk") {
        // The old controller goes first, so two never share the one service.
        controller.reset();
        QuickShareController::Dependencies deps;
        deps.defaults = defaults.get();
        deps.deviceName = std::move(name);
        deps.folder = &box;
        deps.makeService = [this](std::string given, std::function<std::filesystem::path()> folder) {
            serviceName = std::move(given);
            serviceFolder = std::move(folder);
            // Drops the earlier controller's starts and stops; what is logged from here on belongs
            // to the new one.
            service->calls.clear();
            return service;
        };
        deps.chooser = chooser;
        deps.desktop = desktop;
        deps.openURL = [this](const QUrl& url) { opened.push_back(url); };
        controller = std::make_unique<QuickShareController>(std::move(deps));
    }

    // An offer from a phone of `files` photos and `links` links; answers are recorded.
    std::shared_ptr<QuickShareIncomingRequest> offer(std::vector<bool>* answers = nullptr,
                                                     std::string sender = "Pixel", int files = 1,
                                                     int links = 0) {
        // Sizes grow by 100,000 bytes from 1,250,000, so two photos come to 2,600,000.
        std::vector<QuickShareFile> offered;
        for (int i = 0; i < files; ++i)
            offered.push_back({i + 1, "IMG_2026121" + std::to_string(i) + ".jpg", 1'250'000 + i * 100'000,
                               "image/jpeg", QuickShareFile::Kind::image});
        std::vector<QuickShareText> texts;
        for (int i = 0; i < links; ++i)
            texts.push_back({100 + i, "example.org", QuickShareText::Kind::url, 20, std::nullopt});
        // The answer is written through the pointer, so the vector must live as long as the
        // request can be answered.
        auto request = std::make_shared<QuickShareIncomingRequest>(
            Uuid::random(), std::move(sender), QuickShareDeviceType::phone, "4821", std::move(offered),
            std::move(texts), [answers](bool accepted) {
                if (answers)
                    answers->push_back(accepted);
            });
        service->callbacks.onRequest(request);
        return request;
    }
    static QuickShareTransferStatus status(const Uuid& id, QuickShareTransferPhase::Kind phase,
                                           QuickShareDirection direction = QuickShareDirection::incoming) {
        QuickShareTransferStatus made;
        made.id = id;
        made.direction = direction;
        made.peerName = "Pixel";
        made.phase = QuickShareTransferPhase::of(phase);
        made.fileCount = 1;
        return made;
    }
    // Carries only a phase. A test that needs bytes, a PIN or an error edits a status and calls
    // onUpdate itself.
    void update(const Uuid& id, QuickShareTransferPhase::Kind phase,
                QuickShareDirection direction = QuickShareDirection::incoming) {
        service->callbacks.onUpdate(status(id, phase, direction));
    }
    // The controller's accept and decline calls take the id in this text form.
    static QString id(const std::shared_ptr<QuickShareIncomingRequest>& request) {
        return QString::fromStdString(request->id.toString());
    }
};

}  // namespace tidewick::app::testing
