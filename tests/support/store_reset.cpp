/*
 * Resets the linked store within one StoreEdit, the load-time level after the defaults.
 */
#include "tests/support/store_reset.h"

namespace testing_support {

void resetStoreToLoadValues()
{
    StoreEdit edit;
    resetStoreToDefaults();
    targetLevelDB = -10.0f;
    forgetAllAgcStates();
}

}  // namespace testing_support
