#include "tests/support/store_reset.h"

#include "settings/client_identities.h"

namespace testing_support {

void resetStoreToLoadValues()
{
    StoreEdit edit;
    resetStoreToDefaults();
    targetLevelDB = -10.0f;
    forgetAllAgcStates();
    // Nobody named: what the last test knew of whom each client ID is goes with its entries.
    keepOnlyNamedClients({});
}

}  // namespace testing_support
