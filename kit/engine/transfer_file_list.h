#pragma once
// A transfer's files, kept in chunks of a fixed count that the copies of a list share until one
// of them changes a file: copying a snapshot copies only the chunks' pointers, and changing a
// file copies its chunk, and only while another copy still holds that chunk. A store that
// publishes its snapshots to readers would otherwise copy every file for each change made
// while a reader holds the last one.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tidewick {

struct TransferFileSnapshot;

// Reading (const access, const iterators) never copies. Reaching a file to change it
// (non-const operator[], at, front, back, or dereferencing a non-const iterator) first makes
// its chunk the list's own. A file reached for changing is the list's until the list is
// copied: after a copy, reach it again rather than write through an old reference. Like any
// container, one list is used by one thread at a time; copies of it may live on other threads.
template <typename File, std::size_t ChunkFiles = 128>
class BasicTransferFileList {
    static_assert(ChunkFiles > 0 && (ChunkFiles & (ChunkFiles - 1)) == 0,
                  "a power of two, so that a position splits with a shift and a mask");
    using Chunk = std::vector<File>;

    template <bool Const>
    class Iterator {
        using List = std::conditional_t<Const, const BasicTransferFileList, BasicTransferFileList>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = File;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const File*, File*>;
        using reference = std::conditional_t<Const, const File&, File&>;

        Iterator() = default;
        // A changing position converts to a reading one; a template, so never the copy.
        template <bool IsConst = Const>
        requires IsConst Iterator(const Iterator<false>& other)
            : list_(other.list_), at_(other.at_) {}

        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const {
            return (*list_)[static_cast<std::size_t>(static_cast<difference_type>(at_) + n)];
        }
        Iterator& operator++() { return ++at_, *this; }
        Iterator operator++(int) { return Iterator(list_, at_++); }
        Iterator& operator--() { return --at_, *this; }
        Iterator operator--(int) { return Iterator(list_, at_--); }
        Iterator& operator+=(difference_type n) {
            at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

    private:
        friend class BasicTransferFileList;
        friend class Iterator<!Const>;
        Iterator(List* list, std::size_t at) : list_(list), at_(at) {}

        List* list_ = nullptr;
        std::size_t at_ = 0;
    };

public:
    static constexpr std::size_t chunkFiles = ChunkFiles;

    using value_type = File;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = File&;
    using const_reference = const File&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    BasicTransferFileList() = default;
    BasicTransferFileList(const BasicTransferFileList&) = default;
    BasicTransferFileList& operator=(const BasicTransferFileList&) = default;
    // A list moved from is empty, as a vector is.
    BasicTransferFileList(BasicTransferFileList&& other) noexcept
        : chunks_(std::exchange(other.chunks_, {})),
          size_(std::exchange(other.size_, 0)),
          reserved_(std::exchange(other.reserved_, 0)) {}
    BasicTransferFileList& operator=(BasicTransferFileList&& other) noexcept {
        if (this != &other) {
            chunks_ = std::exchange(other.chunks_, {});
            size_ = std::exchange(other.size_, 0);
            reserved_ = std::exchange(other.reserved_, 0);
        }
        return *this;
    }
    BasicTransferFileList(std::initializer_list<File> files)
        : BasicTransferFileList(files.begin(), files.end()) {}
    BasicTransferFileList(const std::vector<File>& files)
        : BasicTransferFileList(files.begin(), files.end()) {}
    BasicTransferFileList(std::vector<File>&& files)
        : BasicTransferFileList(std::make_move_iterator(files.begin()),
                                std::make_move_iterator(files.end())) {}
    template <std::input_iterator It, std::sentinel_for<It> End>
    BasicTransferFileList(It first, End last) {
        if constexpr (std::sized_sentinel_for<End, It>)
            reserve(static_cast<std::size_t>(last - first));
        for (; first != last; ++first)
            emplace_back(*first);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const File& operator[](std::size_t i) const {
        return (*chunks_[i / ChunkFiles])[i % ChunkFiles];
    }
    File& operator[](std::size_t i) { return ownChunk(i / ChunkFiles)[i % ChunkFiles]; }
    const File& at(std::size_t i) const { return (*this)[checked(i)]; }
    File& at(std::size_t i) { return (*this)[checked(i)]; }
    const File& front() const { return (*this)[0]; }
    File& front() { return (*this)[0]; }
    const File& back() const { return (*this)[size_ - 1]; }
    File& back() { return (*this)[size_ - 1]; }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }

    // Room for `count` files in all: the chunks up to it are given their room as they are
    // made, so a list filled to a known count holds no spare room beyond it.
    void reserve(std::size_t count) {
        reserved_ = std::max(reserved_, count);
        chunks_.reserve((count + ChunkFiles - 1) / ChunkFiles);
        if (size_ % ChunkFiles != 0 && count > size_) {
            const std::size_t lastStart = size_ - size_ % ChunkFiles;
            ownChunk(chunks_.size() - 1).reserve(std::min(ChunkFiles, count - lastStart));
        }
    }

    void clear() {
        chunks_.clear();
        size_ = 0;
        reserved_ = 0;
    }

    void push_back(const File& file) { emplace_back(file); }
    void push_back(File&& file) { emplace_back(std::move(file)); }

    template <typename... Args>
    File& emplace_back(Args&&... args) {
        if (size_ % ChunkFiles == 0) {
            // A new chunk: given what `reserve` asked for, else grown as a vector grows, so a
            // list of three files does not take a whole chunk's room.
            auto chunk = std::make_shared<Chunk>();
            if (reserved_ > size_)
                chunk->reserve(std::min(ChunkFiles, reserved_ - size_));
            chunk->emplace_back(std::forward<Args>(args)...);
            chunks_.push_back(std::move(chunk));
        } else {
            Chunk& chunk = ownChunk(chunks_.size() - 1);
            if (chunk.size() == chunk.capacity()) {
                // Growth stops at a chunk's count. Made first: the arguments may be a file of
                // this chunk.
                File file(std::forward<Args>(args)...);
                chunk.reserve(std::min(ChunkFiles, 2 * chunk.capacity()));
                chunk.push_back(std::move(file));
            } else {
                chunk.emplace_back(std::forward<Args>(args)...);
            }
        }
        ++size_;
        return chunks_.back()->back();
    }

    void pop_back() {
        Chunk& chunk = ownChunk(chunks_.size() - 1);
        chunk.pop_back();
        if (chunk.empty())
            chunks_.pop_back();
        --size_;
    }

    // Changes the files `wanted` picks, making only their chunks the list's own: a loop of
    // non-const access over every file would copy every shared chunk, changed or not.
    template <typename Wanted, typename Change>
    void changeWhere(Wanted&& wanted, Change&& change) {
        for (std::size_t i = 0; i < size_; ++i)
            if (wanted(std::as_const(*this)[i]))
                change((*this)[i]);
    }

    // A copy of every file, for an interface that takes a vector.
    std::vector<File> toVector() const { return std::vector<File>(begin(), end()); }

    friend bool operator==(const BasicTransferFileList& a, const BasicTransferFileList& b) {
        if (a.size_ != b.size_)
            return false;
        for (std::size_t c = 0; c < a.chunks_.size(); ++c)
            if (a.chunks_[c] != b.chunks_[c] && *a.chunks_[c] != *b.chunks_[c])
                return false;
        return true;
    }

private:
    std::size_t checked(std::size_t i) const {
        if (i >= size_)
            throw std::out_of_range("transfer file list position out of range");
        return i;
    }

    // The chunk, made this list's own first when another list still holds it.
    Chunk& ownChunk(std::size_t c) {
        auto& chunk = chunks_[c];
        // The count is one only when every other list holding the chunk has let it go; the
        // fence orders that list's last reads of it before the writes that follow here.
        if (chunk.use_count() == 1)
            std::atomic_thread_fence(std::memory_order_acquire);
        else
            chunk = std::make_shared<Chunk>(*chunk);
        return *chunk;
    }

    // Every chunk but the last holds exactly `ChunkFiles` files; the last holds at least one.
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
};

using TransferFileList = BasicTransferFileList<TransferFileSnapshot>;

}  // namespace tidewick
