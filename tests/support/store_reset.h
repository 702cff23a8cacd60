// Puts the statically linked settings store back to what it holds at library load.
#pragma once

#include "settings/settings.h"

namespace testing_support {

void resetStoreToLoadValues() CV_EXCLUDES(storeMutex);

}  // namespace testing_support
