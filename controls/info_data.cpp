// The client's info frame asks for the plug-in's line through this entry point.
#include <cstdlib>
#include <cstring>

#include "controls/info_frame.h"
#include "controls/speaker_identities.h"
#include "ts3api/entry_points.h"
#include "ts3api/without_exceptions.h"

void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type, char** data)
{
    if (data == nullptr) {
        return;
    }
    *data = nullptr;
    noteInfoAsked(serverConnectionHandlerID, id, type);
    withoutExceptions([&] {
        // Shown, the client is named: what is remembered for them shows before they speak.
        if (type == PLUGIN_CLIENT && id <= 0xFFFFu) {
            speakerShown(ClientKey{serverConnectionHandlerID, static_cast<anyID>(id)});
        }
        const std::optional<std::string> text = infoText(serverConnectionHandlerID, id, type);
        if (!text) {
            return;
        }
        // The client releases the block through ts3plugin_freeMemory, that is with free.
        auto* block = static_cast<char*>(std::malloc(text->size() + 1));
        if (block != nullptr) {
            std::memcpy(block, text->c_str(), text->size() + 1);
            *data = block;
        }
    });
}
