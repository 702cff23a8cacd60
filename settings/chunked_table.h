// A table in ascending key order, as chunks behind an index: a change copies the chunk it falls in
// (and at most one neighbour) and the index of pointers, and shares every other chunk with the
// table it was copied from, so that an edit costs in proportion to a chunk, not to the table.
// Built and changed on the GUI thread; once behind a SharedConst it is immutable, and `find` is
// what the audio threads call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "settings/shared_const.h"

// `Key` is what `keyOf` gives for a view: a value, or a view into the entry (which the index may
// hold, since a chunk never changes while it is shared). Keys order with < and compare with ==.
template <typename View, typename Key, Key (*keyOf)(const View&)>
class ChunkedTable {
public:
    // Chunks hold this many entries when cut; one is cut again beyond twice that and takes in a
    // neighbour below half of it, so that the index stays in proportion to the entries.
    static constexpr std::size_t kChunkSize = 64;
    static constexpr std::size_t kLargestChunk = 2 * kChunkSize;
    static constexpr std::size_t kSmallestChunk = kChunkSize / 2;

    ChunkedTable() = default;
    // From views in ascending key order.
    explicit ChunkedTable(std::vector<View> sorted)
    {
        size_ = sorted.size();
        replace(0, 0, std::move(sorted), kChunkSize);
    }

    // `view` in place of the entry with its key, or added.
    void put(View view)
    {
        if (index_.empty()) {
            replace(0, 0, Chunk{std::move(view)});
            size_ = 1;
            return;
        }
        const std::size_t at = std::min(chunkFor(keyOf(view)), index_.size() - 1);
        Chunk chunk = *index_[at].chunk;
        const auto entry = std::lower_bound(chunk.begin(), chunk.end(), keyOf(view), before);
        const bool added = entry == chunk.end() || !(keyOf(*entry) == keyOf(view));
        if (added) {
            chunk.insert(entry, std::move(view));
        } else {
            *entry = std::move(view);
        }
        replace(at, at + 1, std::move(chunk));
        size_ += added ? 1 : 0;
    }

    // Without the entry of `key`, if it has one.
    void erase(Key key) { eraseRange(key, key); }

    // Without every entry from `first` to `last`, both included: copies what the first and the
    // last chunk they are in keep, and drops the chunks between.
    void eraseRange(Key first, Key last)
    {
        const std::size_t from = chunkFor(first);
        if (from == index_.size()) {
            return;
        }
        const std::size_t to = std::min(chunkFor(last), index_.size() - 1);
        const Chunk& head = *index_[from].chunk;
        const Chunk& tail = *index_[to].chunk;
        const auto headEnd = std::lower_bound(head.begin(), head.end(), first, before);
        const auto tailBegin = std::upper_bound(tail.begin(), tail.end(), last, after);
        const auto keptCount = static_cast<std::size_t>((headEnd - head.begin()) + (tail.end() - tailBegin));
        std::size_t dropped = 0;
        for (std::size_t at = from; at <= to; ++at) {
            dropped += index_[at].chunk->size();
        }
        dropped -= keptCount;
        if (dropped == 0) {
            return;
        }
        Chunk kept;
        kept.reserve(keptCount);
        kept.insert(kept.end(), head.begin(), headEnd);
        kept.insert(kept.end(), tailBegin, tail.end());
        replace(from, to + 1, std::move(kept));
        size_ -= dropped;
    }

    // A binary search over the chunks, then within one: no allocation, no lock, bounded steps.
    const View* find(Key key) const
    {
        const std::size_t at = chunkFor(key);
        if (at == index_.size()) {
            return nullptr;
        }
        const Chunk& chunk = *index_[at].chunk;
        const auto found = std::lower_bound(chunk.begin(), chunk.end(), key, before);
        return found != chunk.end() && keyOf(*found) == key ? &*found : nullptr;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // What bounds an edit's cost besides a chunk: the index it copies.
    std::size_t chunkCount() const { return index_.size(); }

private:
    using Chunk = std::vector<View>;
    struct Indexed {
        Key last;  // the chunk's last key
        SharedConst<Chunk> chunk;
    };

    static bool before(const View& view, const Key& key) { return keyOf(view) < key; }
    static bool after(const Key& key, const View& view) { return key < keyOf(view); }

    // The first chunk whose last key is not before `key`: where `key` is, if anywhere.
    std::size_t chunkFor(const Key& key) const
    {
        const auto at = std::lower_bound(index_.begin(), index_.end(), key,
                                         [](const Indexed& indexed, const Key& k) { return indexed.last < k; });
        return static_cast<std::size_t>(at - index_.begin());
    }

    // Chunks [first, last) give way to `entries`, which belong between their neighbours: cut into
    // chunks of kChunkSize where they are more than `cutBeyond`, joined with a neighbouring chunk
    // where they are too few.
    void replace(std::size_t first, std::size_t last, Chunk entries, std::size_t cutBeyond = kLargestChunk)
    {
        if (!entries.empty() && entries.size() < kSmallestChunk) {
            if (last < index_.size()) {
                const Chunk& next = *index_[last++].chunk;
                entries.insert(entries.end(), next.begin(), next.end());
            } else if (first > 0) {
                const Chunk& previous = *index_[--first].chunk;
                entries.insert(entries.begin(), previous.begin(), previous.end());
            }
        }
        const std::size_t count = entries.size();
        const std::size_t pieces =
            count == 0 ? 0 : count <= cutBeyond ? 1 : (count + kChunkSize - 1) / kChunkSize;
        std::vector<Indexed> cut;
        cut.reserve(pieces);
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(count * piece / pieces);
            const auto end = entries.begin() + static_cast<std::ptrdiff_t>(count * (piece + 1) / pieces);
            SharedConst<Chunk> chunk =
                SharedConst<Chunk>::of(Chunk(std::make_move_iterator(begin), std::make_move_iterator(end)));
            const Key lastKey = keyOf(chunk->back());
            cut.push_back(Indexed{lastKey, std::move(chunk)});
        }
        if (cut.size() == last - first) {
            std::move(cut.begin(), cut.end(), index_.begin() + static_cast<std::ptrdiff_t>(first));
            return;
        }
        std::vector<Indexed> index;
        index.reserve(index_.size() - (last - first) + cut.size());
        index.insert(index.end(), index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(first));
        index.insert(index.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
        index.insert(index.end(), index_.begin() + static_cast<std::ptrdiff_t>(last), index_.end());
        index_.swap(index);
    }

    std::vector<Indexed> index_;  // none empty, in key order
    std::size_t size_ = 0;
};
