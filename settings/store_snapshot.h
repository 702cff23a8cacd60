// An immutable copy of everything the voice hook reads, as the GUI thread published it.
// Built and freed on the GUI thread only; the audio threads only look things up in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/client_key.h"

// The snapshot version in which the GUI thread last changed each of a client's entries. A
// speaker's first buffer adopts against one version; an entry changed after it wins over the
// adoption, as if the adoption had come first.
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
};

struct StoreSnapshot {
    std::uint64_t version = 0;
    bool pluginEnabled = true;
    bool globalNormalize = true;
    float targetLevelDB = -10.0f;
    // Version of the last "Reset All to Defaults": every adoption older than it is void.
    std::uint64_t resetAt = 0;
    std::vector<ClientView> clients;          // ascending key
    std::vector<RememberedView> remembered;   // ascending identifier, bytes unsigned

    // Binary searches: no allocation, no lock, a bounded number of steps.
    const ClientView* findClient(ClientKey key) const;
    const RememberedView* findRemembered(std::string_view uuid) const;
};
