#pragma once
// The devices the user picked as recipients of a send, by device identifier (the peer's
// fingerprint), in the order they were picked.

#include <set>
#include <string>
#include <vector>

namespace tidewick {

class RecipientSelection {
public:
    RecipientSelection() = default;
    // Duplicates are dropped; the first occurrence keeps its place.
    explicit RecipientSelection(const std::vector<std::string>& ids);

    const std::vector<std::string>& ids() const { return ids_; }
    std::size_t count() const { return ids_.size(); }
    bool isEmpty() const { return ids_.empty(); }
    bool contains(const std::string& id) const;

    // Removes a selected id, else appends it.
    void toggle(const std::string& id);
    void set(const std::string& id, bool selected);
    // Keeps only the ids in `available`, in their order.
    void retain(const std::set<std::string>& available);
    void removeAll() { ids_.clear(); }

    // In selection order, the first peer of `peers` whose `fingerprint` equals each id; ids
    // without such a peer are left out.
    template <typename Peer>
    std::vector<Peer> peers(const std::vector<Peer>& from) const {
        std::vector<Peer> result;
        for (const auto& id : ids_) {
            for (const auto& peer : from) {
                if (peer.fingerprint == id) {
                    result.push_back(peer);
                    break;
                }
            }
        }
        return result;
    }

    friend bool operator==(const RecipientSelection&, const RecipientSelection&) = default;

private:
    std::vector<std::string> ids_;
};

}  // namespace tidewick
