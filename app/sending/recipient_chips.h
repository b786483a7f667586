#pragma once
// The nearby devices as wrapping toggle chips over a selection the host owns: the flow layout
// (left-aligned lines, one spacing between chips and between lines) and the chips' rows.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>
#include <QVariantList>

#include <optional>
#include <vector>

#include "kit/foundations/peer.h"
#include "kit/foundations/recipient_selection.h"

namespace tidewick::app {

struct ChipSize {
    double width = 0;
    double height = 0;
};
struct ChipPlacement {
    std::vector<ChipSize> origins;  // the top-left corner of each chip
    ChipSize size;                  // what the flow needs
};
// Chips placed left to right, a new line when the next would pass `width` (400 without one); a
// chip first on its line stays there however wide.
ChipPlacement chipFlow(const std::vector<ChipSize>& chips, std::optional<double> width,
                       double spacing);

// One row per nearby device, in the model's order: fingerprint, alias, symbolName, selected.
QVariantList recipientChipRows(const std::vector<Peer>& peers, const RecipientSelection& selection);

// Places its visible children by `chipFlow` at their implicit sizes and takes the flow's size
// as its own implicit size.
class ChipFlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit ChipFlow(QQuickItem* parent = nullptr);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

private:
    double spacing_ = 6;
};

}  // namespace tidewick::app
