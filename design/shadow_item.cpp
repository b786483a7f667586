#include "design/shadow_item.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/component_looks.h"

namespace tidewick {

namespace {

// One running-mean pass of the given half-width along rows (step 1) or columns (step width).
void softBoxPass(std::vector<float>& data, std::vector<float>& scratch, int count, int length,
                 int stride, int step, int half) {
    const float scale = 1.0f / static_cast<float>(2 * half + 1);
    for (int line = 0; line < count; ++line) {
        const int base = line * stride;
        auto at = [&](int i) { return i < 0 || i >= length ? 0.0f : data[base + i * step]; };
        float sum = 0;
        for (int i = -half; i <= half; ++i)
            sum += at(i);
        for (int i = 0; i < length; ++i) {
            scratch[i] = sum * scale;
            sum += at(i + half + 1) - at(i - half);
        }
        for (int i = 0; i < length; ++i)
            data[base + i * step] = scratch[i];
    }
}

double softShadowLayerOpacity(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key)).toDouble();
}

}  // namespace

void softBlurAlpha(std::vector<float>& alpha, int width, int height, double sigma) {
    if (!(sigma > 0.3) || width <= 0 || height <= 0)
        return;
    // Three boxes of this width give the variance of the Gaussian.
    const int half =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<float> scratch(std::max(width, height));
    for (int pass = 0; pass < 3; ++pass) {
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
    const double radius = std::min(cornerRadius_, std::min(shape.width(), shape.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);

    // Contact first, then ambient over it: each a blurred black copy of the shape moved down.
    QImage coverage(width, height, QImage::Format_Alpha8);
    QImage layers(width, height, QImage::Format_ARGB32_Premultiplied);
    layers.fill(Qt::transparent);
    std::vector<float> alpha(static_cast<std::size_t>(width) * height);
    for (const SoftShadowLayer& layer : {shadow_.contact, shadow_.ambient}) {
        if (!(layer.opacity > 0))
            continue;
        coverage.fill(0);
        {
            QPainter shapePainter(&coverage);
            shapePainter.setRenderHint(QPainter::Antialiasing);
            shapePainter.fillPath(path.translated(0, layer.y), Qt::black);
        }
        for (int y = 0; y < height; ++y) {
            const uchar* line = coverage.constScanLine(y);
            for (int x = 0; x < width; ++x)
                alpha[static_cast<std::size_t>(y) * width + x] = line[x];
        }
        // The toolkit's shadow radius is about twice the deviation of its blur.
        softBlurAlpha(alpha, width, height, layer.radius / 2);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(layers.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const double a = alpha[static_cast<std::size_t>(y) * width + x] / 255.0 *
                                 std::clamp(layer.opacity, 0.0, 1.0);
                const double under = qAlpha(line[x]) / 255.0;
                const int combined = static_cast<int>(std::lround((a + under * (1 - a)) * 255));
                line[x] = qRgba(0, 0, 0, std::clamp(combined, 0, 255));
            }
        }
    }
    {
        // Nothing of the shadow stays under the shape.
        QPainter knockout(&layers);
        knockout.setRenderHint(QPainter::Antialiasing);
        knockout.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        knockout.fillPath(path, Qt::black);
    }
    painter->drawImage(QPointF(0, 0), layers);
}

}  // namespace tidewick
