/*
 * Paints a rounded shape's shadow into an image and cuts the shape out of it. The setters store
 * values and emit signals, which the constructor connects to update(), so Qt calls paint() later.
 * There each visible layer becomes a coverage mask, is blurred by softBlurAlpha() and is drawn
 * into a shared image; the shape is erased once both layers are in.
 */
#include "design/shadow_item.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/component_looks.h"

namespace tidewick {

namespace {

// One running-mean pass of the given half-width along rows (step 1) or columns (step width);
// outside the image counts as empty.
void softBoxPass(std::vector<float>& data, std::vector<float>& padded, int count, int length,
                 int stride, int step, int half) {
    const float scale = 1.0f / static_cast<float>(2 * half + 1);
    // Zeros at both ends keep the window in range at the first and last value. assign() also sets
    // the size, whatever the buffer held before.
    padded.assign(static_cast<std::size_t>(length) + 2 * half, 0.0f);
    for (int line = 0; line < count; ++line) {
        float* values = data.data() + static_cast<std::ptrdiff_t>(line) * stride;
        // Results overwrite the line in place, so the sums must read from this copy.
        for (int i = 0; i < length; ++i)
            padded[half + i] = values[i * step];
        float sum = 0;
        for (int i = 0; i < 2 * half; ++i)
            sum += padded[i];
        for (int i = 0; i < length; ++i) {
            sum += padded[i + 2 * half];
            values[i * step] = sum * scale;
            sum -= padded[i];
        }
    }
}

// A missing key reads as 0, which for an opacity switches the layer off.
double softShadowLayerOpacity(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key)).toDouble();
}

}  // namespace

// `alpha` holds width times height values, row by row. A sigma of 1.5 gives half 1: three boxes of
// width 3 have variance 2, near the wanted 2.25.
void softBlurAlpha(std::vector<float>& alpha, int width, int height, double sigma) {
    // Written as a negation so that NaN returns here too.
    if (!(sigma > 0.3) || width <= 0 || height <= 0)
        return;
    // Three boxes of this width give the variance of the Gaussian.
    const int half =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<float> scratch(std::max(width, height));
    for (int pass = 0; pass < 3; ++pass) {
        // Rows lie `width` apart with neighbouring values 1 apart; the column pass below swaps the
        // two.
        softBoxPass(alpha, scratch, height, width, width, 1, half);
        softBoxPass(alpha, scratch, width, height, 1, width, half);
    }
}

SoftShadowOnly::SoftShadowOnly(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    connect(this, &SoftShadowOnly::shadowChanged, this, [this] { update(); });
    connect(this, &SoftShadowOnly::shapeChanged, this, [this] { update(); });
}

void SoftShadowOnly::setShadow(const QVariantMap& value) {
    if (value == shadowMap_)
        return;
    shadowMap_ = value;
    auto layer = [&](const char* opacity, const char* radius, const char* y) {
        return SoftShadowLayer{softShadowLayerOpacity(value, opacity),
                               softShadowLayerOpacity(value, radius),
                               softShadowLayerOpacity(value, y)};
    };
    // Must be rebuilt before the signal, since margin() reads it and bindings on margin update on
    // shadowChanged.
    shadow_ = {layer("contactOpacity", "contactRadius", "contactY"),
               layer("ambientOpacity", "ambientRadius", "ambientY")};
    emit shadowChanged();
}

void SoftShadowOnly::setCornerRadius(double value) {
    if (value == cornerRadius_)
        return;
    cornerRadius_ = value;
    emit shapeChanged();
}

double SoftShadowOnly::margin() const {
    return softShadowMargin(shadow_);
}

void SoftShadowOnly::paint(QPainter* painter) {
    const int width = static_cast<int>(std::ceil(this->width()));
    const int height = static_cast<int>(std::ceil(this->height()));
    if (width <= 0 || height <= 0 || !shadow_.isVisible())
        return;
    const double inset = margin();
    const QRectF shape =
        QRectF(0, 0, this->width(), this->height()).adjusted(inset, inset, -inset, -inset);
    // Capped at half the shorter side: a 100 by 20 shape with radius 30 gets 10.
    const double radius = std::min(cornerRadius_, std::min(shape.width(), shape.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);

    QImage layers(width, height, QImage::Format_ARGB32_Premultiplied);
    layers.fill(Qt::transparent);
    QPainter out(&layers);
    out.setRenderHint(QPainter::SmoothPixmapTransform);
    // Contact first, then ambient over it: each a blurred black copy of the shape moved down.
    // A wide blur loses nothing when worked out on a smaller image.
    for (const SoftShadowLayer& layer : {shadow_.contact, shadow_.ambient}) {
        if (!(layer.opacity > 0))
            continue;
        // The toolkit's shadow radius is about twice the deviation of its blur.
        const double sigma = layer.radius / 2;
        // A radius of 20 gives sigma 10 and factor 4, so the quarter-size image is blurred with
        // 2.5.
        const int factor = sigma >= 4 ? 4 : sigma >= 2 ? 2 : 1;
        // Rounded up so the small image covers the whole item: 101 pixels at factor 4 need 26.
        const int smallWidth = (width + factor - 1) / factor;
        const int smallHeight = (height + factor - 1) / factor;
        QImage coverage(smallWidth, smallHeight, QImage::Format_Alpha8);
        coverage.fill(0);
        {
            // The inner scope ends this painter before the mask's pixels are read.
            QPainter shapePainter(&coverage);
            shapePainter.setRenderHint(QPainter::Antialiasing);
            shapePainter.scale(1.0 / factor, 1.0 / factor);
            shapePainter.fillPath(path.translated(0, layer.y), Qt::black);
        }
        std::vector<float> alpha(static_cast<std::size_t>(smallWidth) * smallHeight);
        for (int y = 0; y < smallHeight; ++y) {
            // Fetched line by line because QImage may pad its scan lines.
            const uchar* line = coverage.constScanLine(y);
            for (int x = 0; x < smallWidth; ++x)
                alpha[static_cast<std::size_t>(y) * smallWidth + x] = line[x];
        }
        softBlurAlpha(alpha, smallWidth, smallHeight, sigma / factor);
        QImage blurred(smallWidth, smallHeight, QImage::Format_ARGB32_Premultiplied);
        const double opacity = std::clamp(layer.opacity, 0.0, 1.0);
        for (int y = 0; y < smallHeight; ++y) {
            auto* line = reinterpret_cast<QRgb*>(blurred.scanLine(y));
            for (int x = 0; x < smallWidth; ++x) {
                const double value = alpha[static_cast<std::size_t>(y) * smallWidth + x] * opacity;
                // Black needs no premultiplying, so only alpha carries the result.
                line[x] = qRgba(0, 0, 0, std::clamp(static_cast<int>(std::lround(value)), 0, 255));
            }
        }
        // The target is the small size times the factor, not the item's size, which keeps the
        // scale exact; the excess falls outside the image.
        out.drawImage(QRectF(0, 0, smallWidth * factor, smallHeight * factor), blurred);
    }
    // Nothing of the shadow stays under the shape.
    out.setRenderHint(QPainter::Antialiasing);
    // Removes what is already drawn in proportion to the source's alpha, so antialiased corners
    // fade out smoothly.
    out.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    out.fillPath(path, Qt::black);
    out.end();
    painter->drawImage(QPointF(0, 0), layers);
}

}  // namespace tidewick
