/*
 * Looks a speaker up in a snapshot's shared tables; a null table means an empty one, so nothing is
 * found.
 */
#include "settings/store_snapshot.h"

const ClientView* StoreSnapshot::findClient(ClientKey key) const
{
    return clients ? clients->find(key) : nullptr;
}

const RememberedView* StoreSnapshot::findRemembered(std::string_view uuid) const
{
    return remembered ? remembered->find(uuid) : nullptr;
}
