/*
 * Wraps a vector of pointers to constant snapshots so that callers loop over it and index it as if
 * it held the snapshots themselves. Given pointers, it keeps them; given values, it copies each
 * into an allocation of its own. Reads go through the pointer without a check, so no entry may be
 * null. While a list holds a pointer the store lent out, the store makes its next change on a
 * copy, so the list keeps showing the older state.
 */
#pragma once
// A list of transfers whose snapshots are shared with the engine's store rather than copied,
// read as plain snapshots: a thousand finished transfers are held once.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "kit/engine/transfer_snapshot.h"

namespace tidewick {

class TransferSnapshotList {
public:
    using Shared = std::shared_ptr<const TransferSnapshot>;
    using Items = std::vector<Shared>;

    // Steps like the vector iterator it wraps, then goes through the pointer to reach the
    // snapshot. The vector's rules carry over: adding or erasing through `items()` can invalidate
    // it.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = TransferSnapshot;
        using difference_type = std::ptrdiff_t;
        using pointer = const TransferSnapshot*;
        using reference = const TransferSnapshot&;

        const_iterator() = default;
        explicit const_iterator(Items::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        // Compares positions, not contents: iterators at two equal snapshots of one list differ.
        // Both must come from the same list.
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

        // The shared snapshot itself.
        const Shared& shared() const { return *at_; }

    private:
        Items::const_iterator at_{};
    };
    using iterator = const_iterator;
    using value_type = TransferSnapshot;
    using size_type = std::size_t;

    TransferSnapshotList() = default;
    explicit TransferSnapshotList(Items items) : items_(std::move(items)) {}
    // Plain values, each made a shared snapshot of its own (tables of cases, fixtures).
    explicit TransferSnapshotList(const std::vector<TransferSnapshot>& values)
        : TransferSnapshotList(values.begin(), values.end()) {}
    TransferSnapshotList(std::initializer_list<TransferSnapshot> values)
        : TransferSnapshotList(values.begin(), values.end()) {}
    // Copies every element, so equal values still become separate snapshots. With shared pointers
    // at hand, the `Items` constructor avoids those copies.
    template <typename It>
    TransferSnapshotList(It first, It last) {
        for (; first != last; ++first)
            items_.push_back(std::make_shared<const TransferSnapshot>(*first));
    }

    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Unchecked: `i` must be below `size()`, and `front()` and `back()` need a list that is not
    // empty.
    const TransferSnapshot& operator[](std::size_t i) const { return *items_[i]; }
    const TransferSnapshot& front() const { return *items_.front(); }
    const TransferSnapshot& back() const { return *items_.back(); }

    const Items& items() const { return items_; }
    // Lets a caller change which snapshots are held, but not a snapshot's contents, since the
    // pointers are to const.
    Items& items() { return items_; }

private:
    Items items_;
};

}  // namespace tidewick
