#include "settings/store_snapshot.h"

#include <algorithm>

const ClientView* StoreSnapshot::findClient(ClientKey key) const
{
    const auto found = std::lower_bound(clients.begin(), clients.end(), key,
                                        [](const ClientView& view, const ClientKey& k) { return view.key < k; });
    return found != clients.end() && found->key == key ? &*found : nullptr;
}

const RememberedView* StoreSnapshot::findRemembered(std::string_view uuid) const
{
    // string_view compares through char_traits<char>, which orders bytes as unsigned, as std::string does.
    const auto found =
        std::lower_bound(remembered.begin(), remembered.end(), uuid,
                         [](const RememberedView& view, std::string_view id) { return std::string_view(view.uuid) < id; });
    return found != remembered.end() && found->uuid == uuid ? &*found : nullptr;
}
