#include "controls/save_retry.h"

#include "controls/unkept_changes.h"

namespace {

constexpr int kRetryIntervalMs = 250;
constexpr int kRetries = 20;  // 5 s in all

const GuiTimer* retryTimer = nullptr;
int retriesLeft = 0;

void stopRetrying()
{
    if (retriesLeft > 0 && retryTimer != nullptr) {
        retryTimer->stop();
    }
    retriesLeft = 0;
}

void retrySave()
{
    const SaveOutcome saved = saveConfig();
    if (saved == SaveOutcome::FileBusy && --retriesLeft > 0) {
        return;
    }
    stopRetrying();
    tellWhatIsUnkept(saved);
}

}  // namespace

void useSaveRetryTimer(const GuiTimer* timer)
{
    if (timer == nullptr && retryTimer != nullptr) {
        // A change still waiting gets one last try: the client may be quitting, and no later try
        // may come, so what it could not write is said now.
        if (retriesLeft > 0) {
            stopRetrying();
            tellWhatIsUnkept(saveConfig());
        }
        retryTimer->release();
    }
    retryTimer = timer;
}

void afterSave(SaveOutcome saved)
{
    if (saved == SaveOutcome::FileBusy && retryTimer != nullptr &&
        (retriesLeft > 0 || retryTimer->start(kRetryIntervalMs, retrySave))) {
        // Counted from the latest change that met the holder.
        retriesLeft = kRetries;
        return;
    }
    stopRetrying();
    tellWhatIsUnkept(saved);
}

bool saveRetryPending()
{
    return retriesLeft > 0;
}
