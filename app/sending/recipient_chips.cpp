/*
 * Wraps chips of differing widths into left-aligned lines and builds the data rows behind them.
 * chipFlow does the arithmetic without touching an item; ChipFlow collects its visible children's
 * implicit sizes, runs them through it and applies the result in updatePolish(). Changes to
 * children, spacing or width merely request a polish, so several before the next frame cost one
 * layout.
 */
#include "app/sending/recipient_chips.h"

#include <QVariantMap>

#include <algorithm>

#include "app/mainwindow/diruziz_rules.h"

namespace tidewick::app {

ChipPlacement chipFlow(const std::vector<ChipSize>& chips, std::optional<double> width,
                       double spacing) {
    const double lineWidth = width.value_or(400);
    ChipPlacement placed;
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const auto& chip : chips) {
        // With a width of 100 and spacing 6, chips 50, 40 and 30 wide and 20 high go to x 0, to x
        // 56 (ending at 96) and, since 102 + 30 passes 100, to x 0 of a new line at y 26.
        if (x > 0 && x + chip.width > lineWidth) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        placed.origins.push_back({x, y});
        widest = std::max(widest, x + chip.width);
        lineHeight = std::max(lineHeight, chip.height);
        x += chip.width + spacing;
    }
    if (chips.empty())
        return placed;
    // The spacing after a line's last chip is not counted: those three chips need 96 by 46.
    placed.size = {std::min(widest, lineWidth), y + lineHeight};
    return placed;
}

QVariantList recipientChipRows(const std::vector<Peer>& peers,
                               const RecipientSelection& selection) {
    QVariantList rows;
    for (const auto& peer : peers)
        rows.append(QVariantMap{
            {QStringLiteral("fingerprint"), QString::fromStdString(peer.fingerprint)},
            {QStringLiteral("alias"), QString::fromStdString(peer.alias)},
            {QStringLiteral("symbolName"), QString::fromStdString(peerSymbolName(peer))},
            {QStringLiteral("selected"), selection.contains(peer.fingerprint)}});
    return rows;
}

ChipFlow::ChipFlow(QQuickItem* parent) : QQuickItem(parent) {}

void ChipFlow::setSpacing(double spacing) {
    if (spacing == spacing_)
        return;
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange && data.item) {
        connect(data.item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange)
        polish();
    QQuickItem::itemChange(change, data);
}

void ChipFlow::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // The layout depends on the width alone, and its own result can change the height.
    if (now.width() != before.width())
        polish();
}

void ChipFlow::updatePolish() {
    std::vector<QQuickItem*> shown;
    std::vector<ChipSize> sizes;
    for (auto* child : childItems()) {
        if (!child->isVisible())
            continue;
        shown.push_back(child);
        sizes.push_back({child->implicitWidth(), child->implicitHeight()});
    }
    // With no width set explicitly, width() follows the implicit width set below, so passing it on
    // would feed the layout its own result.
    const auto placed =
        chipFlow(sizes, widthValid() ? std::optional<double>(width()) : std::nullopt, spacing_);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i]->setPosition({placed.origins[i].width, placed.origins[i].height});
        shown[i]->setSize({sizes[i].width, sizes[i].height});
    }
    setImplicitSize(placed.size.width, placed.size.height);
}

}  // namespace tidewick::app
