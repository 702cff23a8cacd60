// "Calmvoice Global Settings": the global target level and boost, and the reset of everything.
#pragma once

void openGlobalSettingsDialog();
