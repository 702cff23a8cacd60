// An immutable copy of everything the voice hook reads, as the GUI thread published it.
// Built and freed on the GUI thread only; the audio threads only look things up in it. A
// snapshot shares every table, and every chunk of a table, that did not change with the one
// before, so that a GUI action costs the same however many speakers are present or remembered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/chunked_table.h"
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

inline ClientKey keyOfClient(const ClientView& view)
{
    return view.key;
}

// string_view compares through char_traits<char>, which orders bytes as unsigned, as std::string does.
inline std::string_view keyOfRemembered(const RememberedView& view)
{
    return view.uuid;
}

using ClientTable = ChunkedTable<ClientView, ClientKey, &keyOfClient>;
using RememberedTable = ChunkedTable<RememberedView, std::string_view, &keyOfRemembered>;

struct StoreSnapshot {
    std::uint64_t version = 0;
    bool pluginEnabled = true;
    bool globalNormalize = true;
    float targetLevelDB = -10.0f;
    // The quiet-pauses leveller in place of the exact one, for every speaker not ignored.
    bool quietPauses = false;
    // Version of the last "Reset All to Defaults": every adoption older than it is void.
    std::uint64_t resetAt = 0;
    SharedConst<ClientTable> clients;          // null when empty
    SharedConst<RememberedTable> remembered;  // null when empty

    // The load values; constant, so that one can be in place before any code runs.
    constexpr StoreSnapshot() = default;

    const ClientView* findClient(ClientKey key) const;
    const RememberedView* findRemembered(std::string_view uuid) const;
};
