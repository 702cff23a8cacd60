#include "settings/settings.h"

SettingsMutex settingsMutex;
SettingsMutex rememberedMutex;

// Constant-initialised: these hold their values before any code of the library runs.
bool pluginEnabled = true;
bool globalNormalize = true;
float targetLevelDB = -10.0f;

// Defined in this order so they are constructed in it and destroyed in reverse.
std::map<anyID, AGCState> agcStates;
std::set<anyID> ignoredClients;
std::map<anyID, float> clientTargetDBs;
std::map<anyID, bool> clientNormalizeOverrides;
std::set<std::string> persistentIgnored;
std::map<std::string, float> persistentTargetDBs;
std::map<std::string, bool> persistentClientNormalizeOverrides;

float effectiveTargetDB(anyID clientID)
{
    const auto own = clientTargetDBs.find(clientID);
    return own != clientTargetDBs.end() ? own->second : targetLevelDB;
}

bool effectiveNormalize(anyID clientID)
{
    const auto own = clientNormalizeOverrides.find(clientID);
    return own != clientNormalizeOverrides.end() ? own->second : globalNormalize;
}
