#pragma once
// QR codes of short texts (in practice links) as small bitmaps, one pixel per module, black on
// white, encoded by libqrencode at error correction level M. Views ask for them by text; the
// rendered bitmaps go into one small cache shared by every view, because views are evaluated
// again on every change of the window and must not encode the same code each time.

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>

#include <cstddef>

class QQmlEngine;
class QJSEngine;

namespace tidewick::app {

// White modules around the code inside the bitmap. Callers set the code on a white card as
// well, so the two together give the standard four modules of quiet zone.
inline constexpr int qrQuietZone = 2;

// The code of the UTF-8 bytes of `text` (byte mode, level M, the smallest version that holds
// them); a null image when they do not fit into any version.
QImage encodeQRCode(const QString& text);

// The shared cache. Main thread only.
class QRCodeImages {
public:
    static constexpr std::size_t cacheLimit = 9;

    static QRCodeImages& shared();

    // The cached bitmap, else a new one, cached; a null image (nothing cached) when the text
    // cannot be encoded. A tenth distinct text empties the cache before it is stored.
    QImage qrImage(const QString& text);

    std::size_t cachedCount() const { return cache_.size(); }
    bool isCached(const QString& text) const { return cache_.contains(text); }
    // How many times a text was encoded (tests and benchmarks).
    std::size_t encodeCount() const { return encodes_; }
    void clear() { cache_.clear(); }

private:
    QHash<QString, QImage> cache_;
    std::size_t encodes_ = 0;
};

// "image://qrcode/<base64url of the UTF-8 text>": the bitmap from the shared cache.
class QRCodeImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* providerID = "qrcode";
    QRCodeImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// What QRCodeView asks: the image source of a text. Creating the singleton installs the image
// provider on its engine, so any engine that shows a QRCodeView can draw it.
class QRCodeSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static QRCodeSource* create(QQmlEngine* engine, QJSEngine* script);

    // The image URL for the text, or an empty string when it cannot be encoded.
    Q_INVOKABLE QString source(const QString& text) const;

private:
    // Only through create(), which installs the provider (Qt prefers a public constructor).
    QRCodeSource() = default;
};

QString qrCodeImageURL(const QString& text);

}  // namespace tidewick::app
