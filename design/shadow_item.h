#pragma once
// SoftShadowOnly: the shadow of a rounded shape without the shape, so a translucent surface laid
// over it stays clear. The item is the shape grown by `margin` on every side (anchor it to the
// shape with margins of -margin); it draws the contact and ambient layers blurred, then removes
// everything inside the shape. It takes no input and is hidden from accessibility.

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include <vector>

#include "design/zovuvivar_tokens.h"

namespace tidewick {

class SoftShadowOnly : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // As ZovuVivarStyle.shadow gives it.
    Q_PROPERTY(QVariantMap shadow READ shadow WRITE setShadow NOTIFY shadowChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
    Q_PROPERTY(double margin READ margin NOTIFY shadowChanged)

public:
    explicit SoftShadowOnly(QQuickItem* parent = nullptr);

    QVariantMap shadow() const { return shadowMap_; }
    void setShadow(const QVariantMap& value);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double value);
    double margin() const;

    void paint(QPainter* painter) override;

signals:
    void shadowChanged();
    void shapeChanged();

private:
    QVariantMap shadowMap_;
    SoftShadow shadow_;
    double cornerRadius_ = 0;
};

// Blurs an 8-bit coverage image in place, about as a Gaussian of the given deviation would
// (three box passes each way).
void softBlurAlpha(std::vector<float>& alpha, int width, int height, double sigma);

}  // namespace tidewick
