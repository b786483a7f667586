// The transfers column as a screen reader and the keyboard meet it: each card tells its status in
// the accessibility tree (a failed, a declined and a finished transfer told apart), and Tab runs
// through the cards top to bottom, as they read.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/transfer_list.h"

namespace tidewick::app {
namespace {

using F = TransferFileState;
using S = TransferState;
using D = TransferDirection;

// Builds transfer snapshots in memory, feeds them to an AppModel as engine events and loads a
// TransferListView over that model in a window, then questions the items it made. show() creates
// the window and waits until the expected number of cards stands; after that cards() reads the
// item tree afresh on each call, sorted by position. One test asks each card's accessible
// interface for its texts, the other follows the focus chain from card to card.
TransferSnapshot transfer(D direction, S state, const std::string& alias, int files, F fileState) {
    TransferSnapshot shot;
    shot.id = Uuid::random();
    shot.direction = direction;
    shot.state = std::move(state);
    shot.peer.alias = alias;
    shot.peer.fingerprint = "fp-" + alias;
    for (int i = 0; i < files; ++i) {
        TransferFileSnapshot file;
        file.id = "f" + std::to_string(i);
        file.name = "photo-" + std::to_string(i) + ".jpg";
        file.size = 1000;
        // Only a done file counts its 1000 bytes as moved; a failed or skipped one stands at 0.
        file.transferred = fileState.kind == F::Kind::done ? 1000 : 0;
        file.state = fileState;
        if (fileState.kind == F::Kind::done)
            file.localURL = "/home/al/Downloads/" + file.name;
        shot.files.push_back(std::move(file));
    }
    return shot;
}

// Everything the tree says under an interface: names and descriptions.
QStringList said(QAccessibleInterface* node) {
    // Goes depth first, a node's own texts before those of its children. A null node adds nothing,
    // so a child without an interface is passed over.
    QStringList texts;
    if (!node)
        return texts;
    texts << node->text(QAccessible::Name) << node->text(QAccessible::Description);
    for (int i = 0; i < node->childCount(); ++i)
        texts << said(node->child(i));
    return texts;
}

class TransferListAccess : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The QML in show() finds the model under this name, so it must be set before the
        // component is created. The engine does not take ownership of it.
        engine_.rootContext()->setContextProperty(QStringLiteral("listModel"), &model_);
    }
    void show(int count) {
        QQmlComponent component(&engine_);
        // The source is given inline; the URL only sets the base against which the QML resolves
        // its names.
        component.setData(
            "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
            "Window { width: 340; height: 900; visible: true\n"
            "  TransferListView { objectName: 'view'; anchors.fill: parent;"
            " environment: QuillionLooks.defaultEnvironment; appModel: listModel } }",
            QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/AccessTest.qml")));
        // create() hands the object to the caller, so window_ keeps it. When the QML fails to load
        // the result is null, and the next check prints the component's errors.
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
        window_->requestActivate();
        ASSERT_TRUE(testing::processEventsUntil([&] { return cards().size() == count; }, 10));
    }
    // The cards, in the order they show.
    QList<QQuickItem*> cards() const {
        QList<QQuickItem*> found;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (item->isVisible() && !item->property("transferId").toString().isEmpty())
                found << item;
            for (auto* child : item->childItems())
                visit(child);
        };
        visit(window_->contentItem());
        // Child order follows creation, not place, so the cards are sorted by their y in the
        // scene.
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return found;
    }

    testing::BoardModelFixture fixture_;
    // Declared before the engine and the window, so that it is destroyed after both: the QML bound
    // to it goes first.
    AppModel model_{fixture_.environment()};
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(TransferListAccess, FailedDeclinedAndFinishedAreToldApartInTheTree) {
    model_.handle(
        EngineEvent::transfer(transfer(D::outgoing, S::finishedWithErrors(), "Studio Desk", 1,
                                       F::failed("The connection was lost"))));
    model_.handle(
        EngineEvent::transfer(transfer(D::outgoing, S::declined(), "Otter", 1, F::skipped())));
    model_.handle(
        EngineEvent::transfer(transfer(D::incoming, S::finished(), "Heron", 300, F::done())));
    show(3);
    // The state, and why files failed, as the card draws them.
    for (const QString& status :
         {QStringLiteral("0 of 1 sent, 1 failed, The connection was lost"),
          QStringLiteral("Declined by Otter"), QStringLiteral("Received 300 files")}) {
        // Searched anew for each status, as the cards' order does not matter here.
        bool found = false;
        for (auto* card : cards()) {
            auto* face = QAccessible::queryAccessibleInterface(card);
            ASSERT_NE(face, nullptr);
            // The card itself says it, as its description, beside its title.
            if (face->text(QAccessible::Description) == status) {
                found = true;
                EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
                EXPECT_TRUE(said(face).contains(status));
            }
        }
        EXPECT_TRUE(found) << status.toStdString();
    }
}

TEST_F(TransferListAccess, TabRunsThroughTheCardsTopToBottom) {
    // Each arrives while the list shows: the newest card is made last but shows first.
    model_.handle(
        EngineEvent::transfer(transfer(D::incoming, S::finished(), "First", 1, F::done())));
    show(1);
    int count = 1;
    for (const char* alias : {"Second", "Third", "Fourth"}) {
        model_.handle(
            EngineEvent::transfer(transfer(D::incoming, S::finished(), alias, 1, F::done())));
        ++count;
        // Waiting after each event gets every card made on its own, so creation order and shown
        // order really differ.
        ASSERT_TRUE(testing::processEventsUntil([&] { return cards().size() == count; }, 10))
            << alias;
    }
    QCoreApplication::processEvents();
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 4);
    // From the first card's first stop, Tab visits the cards in the order they show.
    QQuickItem* start = shown.front()->nextItemInFocusChain(true);
    // The chain also runs through items outside the cards. isAncestorOf does not count an item as
    // its own ancestor, so the stop has to lie inside the card.
    while (start && !shown.front()->isAncestorOf(start))
        start = start->nextItemInFocusChain(true);
    ASSERT_NE(start, nullptr);
    int reached = 0;
    QQuickItem* stop = start;
    // The step limit ends the walk even if the chain never comes back to its start.
    for (int step = 0; step < 200 && reached < shown.size(); ++step) {
        // Looks only at cards not yet reached, so further stops inside a passed card match
        // nothing. With reached at 1, a stop in card 1 moves it to 2, while a stop in card 2 fails
        // the check and leaves it at 1.
        for (int i = reached; i < shown.size(); ++i) {
            if (shown[i]->isAncestorOf(stop)) {
                EXPECT_EQ(i, reached) << "Tab reached card " << i << " before card " << reached;
                reached = i == reached ? reached + 1 : reached;
                break;
            }
        }
        stop = stop->nextItemInFocusChain(true);
        if (stop == start)
            break;
    }
    EXPECT_EQ(reached, shown.size());
}

}  // namespace
}  // namespace tidewick::app
