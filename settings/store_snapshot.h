// An immutable copy of everything the voice hook reads, as the GUI thread published it.
// Built and freed on the GUI thread only; the audio threads only look things up in it. A
// snapshot shares every table (and every chunk of the remembered table) that did not change with
// the one before, so that a GUI action costs the same however many speakers are remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/client_key.h"
#include "settings/shared_const.h"

// The one rule for when a speaker's adoption gives way to a GUI change, called by both sides: it
// counts for an entry unless the GUI thread changed that entry, or reset everything, after the
// snapshot version the adoption was made against, as if the adoption had come first.
inline bool adoptionHolds(std::uint64_t basedOn, std::uint64_t entryChangedAt, std::uint64_t resetAt)
{
    return basedOn >= resetAt && entryChangedAt <= basedOn;
}

// The snapshot version in which the GUI thread last changed each of a client's entries.
struct ChangeStamps {
    std::uint64_t ignore = 0;
    std::uint64_t target = 0;
    std::uint64_t boost = 0;
};

// One client's entries in the three client-ID tables.
struct ClientView {
    ClientKey key;
    bool ignored = false;
    bool hasTarget = false;
    bool hasBoost = false;
    bool boost = false;
    float targetDB = 0.0f;
    ChangeStamps changed;
};

// One identifier's entries in the three remembered tables.
struct RememberedView {
    std::string uuid;
    bool ignored = false;
    bool hasTarget = false;
    bool hasBoost = false;
    bool boost = false;
    float targetDB = 0.0f;

    bool empty() const { return !ignored && !hasTarget && !hasBoost; }
};

// The remembered table as sorted chunks behind an index: a changed identifier copies its chunk
// and the index of pointers, and shares every other chunk with the table it came from.
class RememberedTable {
public:
    static constexpr std::size_t kChunkSize = 64;

    // From views in ascending identifier order (bytes unsigned).
    static SharedConst<RememberedTable> build(std::vector<RememberedView> sorted);
    // This table with `view.uuid`'s entry replaced by `view`, or removed when `view` is empty.
    SharedConst<RememberedTable> with(RememberedView view) const;

    // A binary search over the chunks, then within one: no allocation, no lock, bounded steps.
    const RememberedView* find(std::string_view uuid) const;
    std::size_t size() const { return size_; }

private:
    using Chunk = std::vector<RememberedView>;
    std::vector<SharedConst<Chunk>> chunks_;  // none empty, each sorted, in order
    std::size_t size_ = 0;
};

struct StoreSnapshot {
    std::uint64_t version = 0;
    bool pluginEnabled = true;
    bool globalNormalize = true;
    float targetLevelDB = -10.0f;
    // Version of the last "Reset All to Defaults": every adoption older than it is void.
    std::uint64_t resetAt = 0;
    SharedConst<std::vector<ClientView>> clients;  // ascending key; null when empty
    SharedConst<RememberedTable> remembered;       // null when empty

    // The load values; constant, so that one can be in place before any code runs.
    constexpr StoreSnapshot() = default;

    const ClientView* findClient(ClientKey key) const;
    const RememberedView* findRemembered(std::string_view uuid) const;
};
