/*
 * Reorders sibling items through Qt Quick's stacking order.
 */
#include "app/core/tab_order.h"

#include <QQuickItem>

namespace tidewick::app {

void TabOrder::placeBefore(QQuickItem* item, QQuickItem* next) const {
    // stackBefore accepts only siblings, so null or differently parented items stay put.
    if (item && next && item != next && item->parentItem() == next->parentItem())
        item->stackBefore(next);
}

}  // namespace tidewick::app
