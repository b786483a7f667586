/*
 * Checks the QR code from text to screen: a separate program reads the encoded image back, the
 * image cache is followed through its counters, and the QML view is inspected through its
 * properties. The round trip is skipped where zbarimg is absent; the other tests need no outside
 * tool. Texts of 3000 characters serve wherever encoding has to fail.
 */
#include "app/mainwindow/qr_code.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>
#include <string>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

using tidewick::testing::runCommand;
using tidewick::testing::ScratchFolder;

// What an independent decoder reads from the bitmap, magnified as the views magnify it.
std::string decode(const QImage& image, const ScratchFolder& folder) {
    const auto file = folder.path() / "code.png";
    // A whole factor without smoothing turns each module into a sharp block of 6 by 6 pixels;
    // blurred edges could spoil the reading.
    image.scaled(image.size() * 6, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QString::fromStdString(file.string()));
    // A failed reading gives empty output, which then differs from the text; the check also keeps
    // back() off an empty string. One newline at most is removed.
    auto output = runCommand("zbarimg --raw -q -Sbinary " + file.string() + " 2>/dev/null").output;
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(QRCode, AnIndependentDecoderReadsTheTextBack) {
    if (!tidewick::testing::haveTool("zbarimg"))
        GTEST_SKIP() << "needs zbarimg (zbar-tools)";
    ScratchFolder folder("qr");
    // A short text, text beyond ASCII, and the longest a code at level M holds (2331 bytes).
    std::string longest = "https://192.168.178.21:53317/?key=";
    // Fills up from 34 bytes to exactly 2331. Lower-case letters rule out the denser alphanumeric
    // mode, so the byte limit applies.
    while (longest.size() < 2331)
        longest += static_cast<char>('a' + longest.size() % 26);
    for (const std::string& text :
         {std::string("https://tidewick.app/"), std::string("Gr\u00FC\u00DFe \u2713"), longest}) {
        const auto image = encodeQRCode(QString::fromStdString(text));
        ASSERT_FALSE(image.isNull()) << text.size();
        // One pixel per module: a version's side is 17 + 4 × version modules.
        EXPECT_EQ((image.width() - 2 * qrQuietZone - 17) % 4, 0);
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(decode(image, folder), text) << text.size();
    }
    // The longest text needs version 40, the largest: 17 + 4 × 40 = 177. One byte more must give a
    // null image, not a shortened text.
    EXPECT_EQ(encodeQRCode(QString::fromStdString(longest)).width(), 177 + 2 * qrQuietZone);
    EXPECT_TRUE(encodeQRCode(QString::fromStdString(longest + "x")).isNull());
}

TEST(QRCode, TheCacheEncodesOnceAndEmptiesAtTheTenthText) {
    QRCodeImages images;
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(images.qrImage(QStringLiteral("same")).isNull());
    EXPECT_EQ(images.encodeCount(), 1u);

    // Eight new texts join "same", making nine. The tenth empties the cache and is then stored
    // alone, so "same" has to be encoded again.
    for (int i = 1; i < 9; ++i)
        images.qrImage(QStringLiteral("text %1").arg(i));
    EXPECT_EQ(images.cachedCount(), 9u);
    images.qrImage(QStringLiteral("the tenth"));
    EXPECT_EQ(images.cachedCount(), 1u);
    EXPECT_TRUE(images.isCached(QStringLiteral("the tenth")));
    const auto before = images.encodeCount();
    images.qrImage(QStringLiteral("same"));
    EXPECT_EQ(images.encodeCount(), before + 1);

    // A text too long is tried again each time and never cached.
    const QString tooLong(3000, QLatin1Char('x'));
    EXPECT_TRUE(images.qrImage(tooLong).isNull());
    EXPECT_TRUE(images.qrImage(tooLong).isNull());
    // One for "same" and two for the failed attempts, which count as well.
    EXPECT_EQ(images.encodeCount(), before + 3);
    EXPECT_FALSE(images.isCached(tooLong));
}

// The view: the largest centred square, drawn without smoothing, one image element named by
// its label; a clear area for a text that cannot be encoded.
TEST(QRCode, TheViewFitsASquareAndNamesItself) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Tidewick.App\n"
        "Item { width: 300; height: 100\n"
        "  property alias code: view.text\n"
        "  QRCodeView { id: view; anchors.fill: parent; text: 'https://tidewick.app/';"
        "               label: 'QR code for the free app' } }",
        QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    // The view is the root's direct child, so a search without a name finds it first.
    auto* view = root->findChild<QQuickItem*>();
    auto* image = root->findChild<QQuickItem*>(QStringLiteral("qrImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(view->property("label").toString(), QStringLiteral("QR code for the free app"));
    EXPECT_TRUE(image->property("visible").toBool());
    EXPECT_FALSE(image->property("smooth").toBool());
    EXPECT_TRUE(image->property("source").toString().startsWith(QStringLiteral("image://qrcode/")));
    // The item is 300 by 100, so the shorter side sets the square.
    EXPECT_EQ(image->property("paintedHeight").toDouble(), 100);
    EXPECT_EQ(image->property("paintedWidth").toDouble(), 100);

    // The alias passes the text on to the view. The image hides, yet the view keeps its width, so
    // a layout around it stays put.
    root->setProperty("code", QString(3000, QLatin1Char('x')));
    EXPECT_FALSE(image->property("visible").toBool());
    EXPECT_EQ(view->width(), 300);
}

}  // namespace
}  // namespace tidewick::app
