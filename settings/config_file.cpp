#include "settings/config_file.h"

std::string getConfigFilePath()
{
    return {};
}

void loadConfig()
{
}

void saveConfig()
{
}
