/*
 * Holds the picked ids in a vector that keeps picking order, searching it before an insertion so
 * that no id appears twice.
 */
#include "kit/foundations/recipient_selection.h"

#include <algorithm>

namespace tidewick {

RecipientSelection::RecipientSelection(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        if (!contains(id))
            ids_.push_back(id);
}

bool RecipientSelection::contains(const std::string& id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void RecipientSelection::toggle(const std::string& id) {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it != ids_.end())
        ids_.erase(it);
    else
        ids_.push_back(id);
}

void RecipientSelection::set(const std::string& id, bool selected) {
    // Toggling only on a difference makes repeats harmless: selecting a selected id neither
    // removes it nor moves it.
    if (contains(id) != selected)
        toggle(id);
}

void RecipientSelection::retain(const std::set<std::string>& available) {
    std::erase_if(ids_, [&](const std::string& id) { return !available.contains(id); });
}

}  // namespace tidewick
