/*
 * Builds small QML views, has each drawn in a light and a dark variant, and fails when an image
 * can't be read back or the two variants are equal. A test writes its view to a scratch file,
 * measures its height where the content decides it, and passes the URL on to be drawn. The tests
 * share the fixture's helpers, and one engine serves both measuring and drawing. Nothing is
 * compared with a stored picture, so a changed layout passes here and has to be judged by eye.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/app_model.h"
#include "app/mainwindow/add_by_address.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/http/transport.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// The main window's parts in light and dark, written to the build folder ("snapshots") for
// review: a QR code of a link, the hub's cards, the add-by-address sheet in its states and the
// file rows in each state.
class PartsSnapshotTest : public ::testing::Test {
protected:
    // Lets the engine look up modules among the program's resources, where the imports that view()
    // writes are to be found.
    void SetUp() override { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // `object` is the body of the file and needs a single root element, since the imports are all
    // that is put before it. `name` becomes the file name: reusing one within a test would
    // overwrite the earlier view, and the engine may still hold the earlier one cached under the
    // same URL.
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = work_.path() / (name + ".qml");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone loads the URL.
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Builds the view once just to measure it. Nobody assigns `environment` here, so it is null
    // during this pass; that is why the views test it before use and fall back to white. The root
    // must bind implicitHeight itself, as a plain Rectangle reports 0.
    double heightOf(const QUrl& url, double width) {
        QQmlComponent component(&engine_, url);
        // create() hands the object to its caller. Declared after the component, the root is also
        // destroyed before it.
        std::unique_ptr<QObject> root(component.create());
        auto* item = qobject_cast<QQuickItem*>(root.get());
        // ASSERT_NE works only in functions returning void, so the failure is recorded here and
        // the null case left by hand with height 0.
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (item == nullptr)
            return 0;
        // The width goes first because the inner column derives its own from it: 416 less two
        // margins of 16 leaves 384.
        item->setWidth(width);
        return item->implicitHeight();
    }
    // A failed ASSERT leaves this helper but not the calling test, so in a loop the remaining
    // states are still drawn.
    void render(const QUrl& url, const std::string& name, QSizeF size) {
        // Placed under the working directory rather than the scratch folder, so the pictures
        // outlive the test.
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, url, size, name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        ASSERT_FALSE(dark.isNull()) << name;
        // The views paint their background from the environment; equal pictures would mean that
        // the colour scheme never reached them.
        EXPECT_NE(light, dark) << name;
    }

    // The order matters: members are destroyed in reverse, so the engine goes before the folder
    // its views were loaded from.
    tidewick::testing::ScratchFolder work_{"parts-shots"};
    QQmlEngine engine_;
};

// The size is fixed because the content is: a 200 tile with 20 on each side makes 240, and margins
// of 10 leave the code 180. The tile is white in both variants, so the code keeps its light
// surround while the frame changes.
TEST_F(PartsSnapshotTest, QRCodeOfALink) {
    render(view("qr",
                "Rectangle { property QuillionEnvironment environment\n"
                "  color: environment ? environment.windowBackground : 'white'\n"
                "  onEnvironmentChanged: if (environment) { environment.accentLight = "
                "Brand.accentLight;"
                "    environment.accentDark = Brand.accentDark }\n"
                "  Rectangle { x: 20; y: 20; width: 200; height: 200; radius: 8; color: 'white'\n"
                "    QRCodeView { anchors.fill: parent; anchors.margins: 10; label: 'QR code';\n"
                "      text: 'https://192.168.1.40:53317/?key=Ks2dPq81xVb4' } } }"),
           "qr-code", QSizeF(240, 240));
}

// The view picks methods by index, so the lists must hold at least three entries for 'android',
// one for 'iPhone' and two for 'mac'. A shorter list would give a card an undefined method.
TEST_F(PartsSnapshotTest, HubCards) {
    const auto url = view(
        "hub",
        "Rectangle { property QuillionEnvironment environment\n"
        "  color: environment ? environment.windowBackground : 'white'\n"
        "  onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;"
        "    environment.accentDark = Brand.accentDark }\n"
        "  implicitHeight: column.implicitHeight + 32\n"
        "  Column { id: column; x: 16; y: 16; width: parent.width - 32; spacing: 10\n"
        "    property var android: TransferHub.methods('receive', 'android', 'Studio', 'Otter', "
        "false)\n"
        "    property var iphone: TransferHub.methods('send', 'iPhone', 'Studio', 'Otter', true)\n"
        "    property var mac: TransferHub.methods('receive', 'mac', 'Studio', 'Otter', true)\n"
        "    HubPrimaryCard { width: parent.width; environment: parent.parent.environment;"
        "                     method: parent.android[0] }\n"
        "    HubMethodRow { width: parent.width; environment: parent.parent.environment;"
        "                   method: parent.android[1] }\n"
        "    HubMethodRow { width: parent.width; environment: parent.parent.environment;"
        "                   method: parent.android[2]; showsCode: true }\n"
        "    HubPrimaryCard { width: parent.width; environment: parent.parent.environment;"
        "                     method: parent.iphone[0] }\n"
        "    HubPrimaryCard { width: parent.width; environment: parent.parent.environment;"
        "                     method: parent.mac[0] }\n"
        "    HubMethodRow { width: parent.width; environment: parent.parent.environment;"
        "                   method: parent.mac[1] } } }");
    // Measure and draw at the same width; a height taken at another width may not fit the content.
    render(url, "hub-cards", QSizeF(416, heightOf(url, 416)));
}

TEST_F(PartsSnapshotTest, AddByAddressSheetInItsStates) {
    // The sheet's states come from its model, driven here by hand.
    const auto pending = [](const std::string&, AddByAddressModel::Done) {};
    // Calls `done` with the error before returning, while `pending` never calls it and so leaves
    // its model waiting for an answer. The text is captured by value because the callback outlives
    // this call.
    const auto failing = [](std::string text) {
        return [text](const std::string&, AddByAddressModel::Done done) {
            done(std::make_exception_ptr(TransportError::other(text)), {});
        };
    };
    AddByAddressModel idle, working, portError, notRunning, favourite;
    // `add` is auto because each callback has its own closure type. The services are set before
    // the address is submitted, and an empty address is not submitted at all, which keeps `idle`
    // untouched.
    const auto drive = [](AddByAddressModel& model, auto add, const char* address,
                          std::optional<std::string> saveFailure = std::nullopt) {
        AddByAddressModel::Services services;
        services.addPeer = add;
        services.message = [](std::exception_ptr error) { return errorMessage(error); };
        services.saveFavourite = [saveFailure](const Peer&) { return saveFailure; };
        model.setServices(services);
        model.setAddress(QString::fromLatin1(address));
        if (*address)
            model.submit();
    };
    drive(idle, pending, "");
    drive(working, pending, "192.168.1.40");
    // The message comes from the fake callback whatever the address is; 70000 is there to match
    // it, being above 65535.
    drive(portError, failing("The port must be a number from 1 to 65535."), "192.168.1.40:70000");
    drive(notRunning, failing("Tidewick isn't running yet"), "fe80::1");
    Peer peer;
    peer.alias = "Studio";
    // The null error reports that adding worked, so the one failure this model is handed comes
    // from saveFavourite.
    drive(
        favourite,
        [peer](const std::string&, AddByAddressModel::Done done) { done(nullptr, peer); },
        "192.168.1.40", "Permission denied");
    const std::pair<const char*, AddByAddressModel*> states[] = {{"idle", &idle},
                                                                 {"working", &working},
                                                                 {"port-error", &portError},
                                                                 {"not-running", &notRunning},
                                                                 {"favourite-error", &favourite}};
    for (const auto& [name, model] : states) {
        // Set before the view is built, because its `sheetModel` binding looks the name up in this
        // context.
        engine_.rootContext()->setContextProperty(QStringLiteral("sheetModel"), model);
        // The text is the same for each state and just the file name differs. The zero-interval
        // timer opens the sheet from the event loop, once the view has been built.
        const auto url =
            view(std::string("sheet-") + name,
                 "Rectangle { property QuillionEnvironment environment\n"
                 "  color: environment ? environment.windowBackground : 'white'\n"
                 "  onEnvironmentChanged: if (environment) { environment.accentLight = "
                 "Brand.accentLight;"
                 "    environment.accentDark = Brand.accentDark }\n"
                 "  AddByAddressSheet { id: sheet; environment: parent.environment;"
                 "    model: sheetModel }\n"
                 "  Timer { interval: 0; running: true; onTriggered: sheet.open() } }");
        // This root has no implicitHeight to measure, so the size is given outright.
        render(url, std::string("add-by-address-") + name, QSizeF(440, 280));
    }
}

// One row per state, with values that show the differences: 510000000 of 1500000000 bytes is 34
// percent, and the long name has to fit a column of 308, which is 340 less the margins.
TEST_F(PartsSnapshotTest, FileRowsInEachState) {
    const auto url = view(
        "rows",
        "Rectangle { property QuillionEnvironment environment\n"
        "  color: environment ? environment.windowBackground : 'white'\n"
        "  onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;"
        "    environment.accentDark = Brand.accentDark }\n"
        "  implicitHeight: column.implicitHeight + 32\n"
        "  Column { id: column; x: 16; y: 16; width: parent.width - 32; spacing: 8\n"
        "    property var env: parent.environment\n"
        "    Repeater { model: [\n"
        "      TransferFileRows.row('notes.txt', 1200, 0, 'queued', '', ''),\n"
        "      TransferFileRows.row('Holiday video.mov', 1500000000, 510000000, 'transferring', "
        "'', ''),\n"
        "      TransferFileRows.row('IMG_0001.HEIC', 2500000, 2500000, 'done', '', '/tmp/x'),\n"
        "      TransferFileRows.row('.DS_Store', 6148, 0, 'skipped', '', ''),\n"
        "      TransferFileRows.row('A very long file name that goes on and on, from the "
        "summer of 2025.pdf', 812000, 0, 'failed', 'Disk full', '')]\n"
        "      FileRow { width: column.width; environment: column.env; file: modelData } }\n"
        "    Row { spacing: 8\n"
        "      FolderChip { environment: column.env; path: '/home/al/Downloads/Tidewick' }\n"
        "      VerifiedBadge { environment: column.env; anchors.verticalCenter: "
        "parent.verticalCenter } } } }");
    render(url, "file-rows", QSizeF(340, heightOf(url, 340)));
}

}  // namespace
}  // namespace tidewick::app
