#include "settings/store_snapshot.h"

#include <algorithm>
#include <iterator>

namespace {

// string_view compares through char_traits<char>, which orders bytes as unsigned, as std::string does.
bool before(const RememberedView& view, std::string_view uuid)
{
    return std::string_view(view.uuid) < uuid;
}

}  // namespace

SharedConst<RememberedTable> RememberedTable::build(std::vector<RememberedView> sorted)
{
    RememberedTable table;
    table.size_ = sorted.size();
    table.chunks_.reserve((sorted.size() + kChunkSize - 1) / kChunkSize);
    for (std::size_t first = 0; first < sorted.size(); first += kChunkSize) {
        const std::size_t last = std::min(sorted.size(), first + kChunkSize);
        table.chunks_.push_back(SharedConst<Chunk>::of(Chunk(std::make_move_iterator(sorted.begin() + first),
                                                             std::make_move_iterator(sorted.begin() + last))));
    }
    return SharedConst<RememberedTable>::of(std::move(table));
}

SharedConst<RememberedTable> RememberedTable::with(RememberedView view) const
{
    RememberedTable table = *this;
    std::vector<SharedConst<Chunk>>& chunks = table.chunks_;
    // The first chunk whose last identifier is not before this one (or the last chunk).
    auto at = std::lower_bound(chunks.begin(), chunks.end(), view.uuid,
                               [](const SharedConst<Chunk>& chunk, const std::string& uuid) {
                                   return before(chunk->back(), uuid);
                               });
    if (at == chunks.end() && !chunks.empty()) {
        --at;
    }
    if (at == chunks.end()) {
        if (!view.empty()) {
            chunks.push_back(SharedConst<Chunk>::of(Chunk{std::move(view)}));
            table.size_ = 1;
        }
        return SharedConst<RememberedTable>::of(std::move(table));
    }
    Chunk chunk = **at;
    auto entry = std::lower_bound(chunk.begin(), chunk.end(), view.uuid,
                                  [](const RememberedView& v, const std::string& uuid) { return before(v, uuid); });
    const bool present = entry != chunk.end() && entry->uuid == view.uuid;
    if (view.empty()) {
        if (!present) {
            return SharedConst<RememberedTable>::of(std::move(table));
        }
        chunk.erase(entry);
        --table.size_;
    } else if (present) {
        *entry = std::move(view);
    } else {
        chunk.insert(entry, std::move(view));
        ++table.size_;
    }
    if (chunk.empty()) {
        chunks.erase(at);
    } else if (chunk.size() > 2 * kChunkSize) {
        const auto middle = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
        Chunk second(std::make_move_iterator(middle), std::make_move_iterator(chunk.end()));
        chunk.erase(middle, chunk.end());
        *at = SharedConst<Chunk>::of(std::move(chunk));
        chunks.insert(at + 1, SharedConst<Chunk>::of(std::move(second)));
    } else {
        *at = SharedConst<Chunk>::of(std::move(chunk));
    }
    return SharedConst<RememberedTable>::of(std::move(table));
}

const RememberedView* RememberedTable::find(std::string_view uuid) const
{
    const auto at = std::lower_bound(chunks_.begin(), chunks_.end(), uuid,
                                     [](const SharedConst<Chunk>& chunk, std::string_view id) {
                                         return before(chunk->back(), id);
                                     });
    if (at == chunks_.end()) {
        return nullptr;
    }
    const Chunk& chunk = **at;
    const auto found = std::lower_bound(chunk.begin(), chunk.end(), uuid, before);
    return found != chunk.end() && found->uuid == uuid ? &*found : nullptr;
}

const ClientView* StoreSnapshot::findClient(ClientKey key) const
{
    if (!clients) {
        return nullptr;
    }
    const auto found = std::lower_bound(clients->begin(), clients->end(), key,
                                        [](const ClientView& view, const ClientKey& k) { return view.key < k; });
    return found != clients->end() && found->key == key ? &*found : nullptr;
}

const RememberedView* StoreSnapshot::findRemembered(std::string_view uuid) const
{
    return remembered ? remembered->find(uuid) : nullptr;
}
