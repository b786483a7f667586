/*
 * Turns a text into a QR bitmap and serves it to QML. QRCodeSource::source encodes first, to learn
 * whether the text fits, then gives a URL that carries the text itself. The provider decodes that
 * URL and asks the same cache, so it usually finds the bitmap there; after the cache was emptied
 * it encodes the text again.
 */
#include "app/mainwindow/qr_code.h"

#include <QQmlEngine>

#include <qrencode.h>

#include <memory>

namespace tidewick::app {

QImage encodeQRCode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The length counts UTF-8 bytes, not characters ("é" is two), and the deleter frees the code
    // on each way out.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    // The smallest code has 21 modules, which gives a bitmap of 21 + 2 * 2 = 25 pixels a side.
    const int side = modules + 2 * qrQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        // QImage pads its lines to four bytes (25 pixels take 28), so each is looked up; the rows
        // of the code follow each other without padding.
        uchar* line = image.scanLine(y + qrQuietZone) + qrQuietZone;
        const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * modules;
        for (int x = 0; x < modules; ++x)
            line[x] = (row[x] & 1) ? 0 : 255;  // the low bit marks a dark module
    }
    return image;
}

QRCodeImages& QRCodeImages::shared() {
    static QRCodeImages images;
    return images;
}

QImage QRCodeImages::qrImage(const QString& text) {
    if (auto found = cache_.constFind(text); found != cache_.cend())
        return *found;
    ++encodes_;
    QImage image = encodeQRCode(text);
    // A failure is not kept: the same text is tried, and counted, again next time.
    if (image.isNull())
        return image;
    // No eviction order: all go at once.
    if (cache_.size() >= static_cast<qsizetype>(cacheLimit))
        cache_.clear();
    cache_.insert(text, image);
    return image;
}

QString qrCodeImageURL(const QString& text) {
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(QRCodeImageProvider::providerID),
             QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals)));
}

QRCodeImageProvider::QRCodeImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QRCodeImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    const auto decoded = QByteArray::fromBase64Encoding(
        id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    QImage image;
    // A malformed id leaves the image null and the reported size 0 x 0.
    if (decoded)
        image = QRCodeImages::shared().qrImage(QString::fromUtf8(*decoded));
    if (size)
        *size = image.size();
    // The native bitmap whatever size is asked: the view magnifies it without smoothing.
    return image;
}

QRCodeSource* QRCodeSource::create(QQmlEngine* engine, QJSEngine*) {
    // The engine owns its provider; the check keeps a second create() from replacing it.
    if (engine && !engine->imageProvider(QLatin1String(QRCodeImageProvider::providerID)))
        engine->addImageProvider(QLatin1String(QRCodeImageProvider::providerID),
                                 new QRCodeImageProvider);
    return new QRCodeSource;
}

QString QRCodeSource::source(const QString& text) const {
    if (QRCodeImages::shared().qrImage(text).isNull())
        return {};
    return qrCodeImageURL(text);
}

}  // namespace tidewick::app
