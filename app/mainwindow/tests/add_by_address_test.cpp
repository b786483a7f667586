#include "app/mainwindow/add_by_address.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/tests/progress_announcer_session.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/favourites.h"
#include "kit/http/transport.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

Peer studio() {
    Peer peer;
    peer.fingerprint = "F1";
    peer.alias = "Studio";
    peer.host = "::ffff:10.0.0.5";
    peer.port = 53318;
    return peer;
}

// The sheet over an add that the test answers by hand.
struct SheetFixture {
    std::vector<std::string> asked;
    std::vector<AddByAddressModel::Done> pending;
    std::vector<Peer> saved;
    std::optional<std::string> saveFailure;
    AddByAddressModel sheet;
    QSignalSpy added{&sheet, &AddByAddressModel::added};

    SheetFixture() {
        AddByAddressModel::Services services;
        services.addPeer = [this](const std::string& address, AddByAddressModel::Done done) {
            asked.push_back(address);
            pending.push_back(std::move(done));
        };
        services.saveFavourite = [this](const Peer& peer) {
            saved.push_back(peer);
            return saveFailure;
        };
        services.message = [](std::exception_ptr error) { return errorMessage(error); };
        sheet.setServices(services);
    }
    void answer(const Peer& peer) { std::exchange(pending, {}).front()(nullptr, peer); }
    void fail(const std::string& text) {
        std::exchange(pending, {})
            .front()(std::make_exception_ptr(TransportError::other(text)), {});
    }
};

TEST(AddByAddress, SubmitTrimsSpacesAndTabsAndRunsOneAddAtATime) {
    EXPECT_EQ(trimSpacesAndTabs(QStringLiteral(" \t10.0.0.5:53318\t ")),
              QStringLiteral("10.0.0.5:53318"));
    EXPECT_EQ(trimSpacesAndTabs(QStringLiteral("\n10.0.0.5\n")), QStringLiteral("\n10.0.0.5\n"));

    SheetFixture f;
    auto& sheet = f.sheet;
    sheet.setAddress(QStringLiteral(" \t  "));
    EXPECT_FALSE(sheet.canAdd());
    sheet.submit();
    EXPECT_TRUE(f.asked.empty());

    sheet.setAddress(QStringLiteral("  [fe80::1]:53318\t"));
    EXPECT_TRUE(sheet.canAdd());
    sheet.submit();
    sheet.submit();  // while working: nothing
    EXPECT_EQ(f.asked, std::vector<std::string>{"[fe80::1]:53318"});
    EXPECT_TRUE(sheet.working());
    EXPECT_FALSE(sheet.canAdd());

    // A failure: the text under the field, the field kept; editing keeps the error.
    f.fail("Couldn't reach that address.");
    EXPECT_FALSE(sheet.working());
    EXPECT_EQ(sheet.error(), QStringLiteral("Couldn't reach that address."));
    EXPECT_EQ(sheet.address(), QStringLiteral("  [fe80::1]:53318\t"));
    EXPECT_EQ(f.added.count(), 0);
    EXPECT_TRUE(f.saved.empty());
    sheet.setAddress(QStringLiteral("10.0.0.5:53318"));
    EXPECT_FALSE(sheet.error().isEmpty());

    // The next submit clears it; success keeps the device as a favourite and closes.
    sheet.submit();
    EXPECT_TRUE(sheet.error().isEmpty());
    f.answer(studio());
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.saved[0].fingerprint, "F1");
    EXPECT_EQ(f.added.count(), 1);
    EXPECT_FALSE(sheet.working());

    // Without the switch no favourite is kept.
    sheet.reset();
    EXPECT_TRUE(sheet.addToFavourites());
    sheet.setAddToFavourites(false);
    sheet.setAddress(QStringLiteral("10.0.0.5"));
    sheet.submit();
    f.answer(studio());
    EXPECT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.added.count(), 2);
}

// A favourite that cannot be saved would be gone after a restart: the sheet says so and stays.
TEST(AddByAddress, AFavouriteThatCannotBeSavedIsReported) {
    SheetFixture f;
    f.saveFailure = "Permission denied";
    f.sheet.setAddress(QStringLiteral("10.0.0.5"));
    f.sheet.submit();
    f.answer(studio());
    EXPECT_EQ(f.added.count(), 0);
    EXPECT_EQ(f.sheet.error(),
              QStringLiteral("\u201CStudio\u201D was added, but couldn't be kept as a favourite: "
                             "Permission denied"));
}

// Closing the sheet does not cancel the add: a late success still keeps the favourite, but the
// next presentation shows nothing of it.
TEST(AddByAddress, ALateAnswerKeepsTheFavouriteButLeavesANewPresentationAlone) {
    SheetFixture f;
    f.sheet.setAddress(QStringLiteral("10.0.0.5"));
    f.sheet.submit();
    f.sheet.reset();
    f.sheet.setAddress(QStringLiteral("10.0.0.9"));
    f.answer(studio());
    EXPECT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.added.count(), 0);
    EXPECT_EQ(f.sheet.address(), QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(f.sheet.working());
}

// Over the application model: without an engine the Part's text; a device added twice is one
// favourite, in a file that a new start reads; closing the sheet clears the model's sheet.
TEST(AddByAddress, OverTheApplicationModel) {
    tidewick::testing::ScratchFolder folder("add-by-address");
    UserDefaults defaults(folder.path() / "defaults.json");
    auto env = testing::modelEnvironment(defaults);
    env.favouritesFile = folder.path() / "support" / "favourites.json";
    AppModel model(env);

    AddByAddressModel sheet;
    sheet.setAppModel(&model);
    sheet.setAddress(QStringLiteral("10.0.0.5"));
    sheet.submit();
    EXPECT_EQ(sheet.error(), QStringLiteral("Tidewick isn't running yet"));
    EXPECT_FALSE(sheet.working());

    // The engine's answer stands in; the favourites are the model's own.
    auto services = AddByAddressModel::servicesOf(model);
    services.addPeer = [](const std::string&, AddByAddressModel::Done done) {
        done(nullptr, studio());
    };
    sheet.setServices(services);
    for (int i = 0; i < 2; ++i) {
        sheet.submit();
        EXPECT_TRUE(sheet.error().isEmpty());
    }
    const FavouritesStore reread(*env.favouritesFile);
    ASSERT_EQ(reread.all().size(), 1u);
    EXPECT_EQ(reread.all()[0].host, "10.0.0.5");
    EXPECT_EQ(reread.all()[0].port, 53318);
    EXPECT_EQ(reread.all()[0].fingerprint, "F1");

    model.sheet = AppModel::Sheet::addByAddress;
    sheet.dismiss();
    EXPECT_EQ(model.sheet, std::nullopt);
}

}  // namespace
}  // namespace tidewick::app
