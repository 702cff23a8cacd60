#include "tests/support/store_reset.h"

namespace testing_support {

void resetStoreToLoadValues()
{
    SettingsLock lock(settingsMutex);
    SettingsLock remembered(rememberedMutex);
    pluginEnabled = true;
    globalNormalize = true;
    targetLevelDB = -10.0f;
    agcStates.clear();
    ignoredClients.clear();
    clientTargetDBs.clear();
    clientNormalizeOverrides.clear();
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
}

}  // namespace testing_support
