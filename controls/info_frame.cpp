#include "controls/info_frame.h"

#include <charconv>
#include <cmath>

#include "controls/own_client.h"
#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "ts3api/host_functions.h"

namespace {

constexpr int kDecimals = 1;

// to_chars in fixed format with a precision is %.*f in the C locale, by definition; a figure that
// shows as zero shows no minus sign.
std::string fixed(double number, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return "nan";
    }
    std::string text(buffer, result.ptr);
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// Said only while it is on, so that the lines read as they always have for everyone else.
const char* quietPausesText(bool on)
{
    return on ? ", quiet pauses on" : "";
}

}  // namespace

std::string levelText(float levelDB)
{
    const double level = static_cast<double>(levelDB);
    // Only a hand-edited file holds more than one decimal: it is shown rounded to one, never as whole.
    return fixed(level, std::isfinite(level) && level != std::trunc(level) ? kDecimals : 0);
}

std::string gainText(float gain)
{
    const std::string text = fixed(20.0 * std::log10(static_cast<double>(gain)), kDecimals);
    return text[0] == '-' || text == "nan" ? text : "+" + text;
}

std::string speakerInfoText(const SpeakerInfo& info)
{
    if (info.ownClient) {
        return "This is you: Calmvoice levels only what you hear, never your own voice.";
    }
    if (!info.agcOn) {
        return "AGC is off: every voice passes untouched.";
    }
    if (info.ignored) {
        return "Ignored: this speaker's voice passes untouched.";
    }
    static_assert(kMaxConnections == 32, "the line below names the number of tabs");
    if (!info.gain && info.room == LevellingRoom::TabBeyondTheLimit) {
        return "Not levelled: Calmvoice levels the speakers of at most 32 server tabs at once, and this tab is one "
               "more; this voice passes untouched until another tab closes.";
    }
    if (!info.gain && info.room == LevellingRoom::SpeakerTableFull) {
        return "Not levelled: Calmvoice's table of speakers for this server tab is full; this voice passes untouched "
               "until someone leaves.";
    }
    std::string text = "Levelling to " + levelText(info.targetDB) + " dB (" + (info.ownTarget ? "own" : "global") +
                       " level), boost " + onOff(info.boost) + " (" + (info.ownBoost ? "own" : "global") + ")" +
                       quietPausesText(info.quietPauses) + "\n";
    text += info.gain ? "Gain now " + gainText(*info.gain) + " dB" : "Not heard yet.";
    return text;
}

std::string serverInfoText(const ServerInfo& info)
{
    return std::string("AGC ") + onOff(info.agcOn) + ", target " + levelText(info.targetDB) + " dB, boost " +
           onOff(info.boost) + quietPausesText(info.quietPauses);
}

std::optional<std::string> infoText(uint64 connection, uint64 id, PluginItemType type)
{
    switch (type) {
    case PLUGIN_CLIENT: {
        // The client ID is 16 bits; a larger ID names no client of ours.
        if (id > 0xFFFFu) {
            return std::nullopt;
        }
        const ClientKey key{connection, static_cast<anyID>(id)};
        SpeakerInfo info;
        // Asked of the host before the view, in case it calls back.
        info.ownClient = isOwnClient(key);
        {
            StoreView view;
            info.agcOn = pluginEnabled;
            info.ignored = isIgnored(key);
            const std::optional<float> ownTarget = clientTargetDB(key);
            const std::optional<bool> ownBoost = clientNormalize(key);
            info.ownTarget = ownTarget.has_value();
            info.targetDB = ownTarget.value_or(targetLevelDB);
            info.ownBoost = ownBoost.has_value();
            info.boost = ownBoost.value_or(globalNormalize);
            info.quietPauses = quietPauses;
        }
        info.gain = heardGain(key);
        if (!info.gain) {
            const SpeakerRoom room = speakerRoom(key);
            info.room = room == SpeakerRoom::NoSlot      ? LevellingRoom::TabBeyondTheLimit
                        : room == SpeakerRoom::TableFull ? LevellingRoom::SpeakerTableFull
                                                         : LevellingRoom::Room;
        }
        return speakerInfoText(info);
    }
    case PLUGIN_SERVER: {
        ServerInfo info;
        {
            StoreView view;
            info.agcOn = pluginEnabled;
            info.targetDB = targetLevelDB;
            info.boost = globalNormalize;
            info.quietPauses = quietPauses;
        }
        return serverInfoText(info);
    }
    default:
        return std::nullopt;
    }
}

namespace {

struct InfoItem {
    uint64 connection = 0;
    PluginItemType type = PLUGIN_SERVER;
    uint64 id = 0;

    bool operator==(const InfoItem& other) const
    {
        return connection == other.connection && type == other.type && id == other.id;
    }
};

// The item the client last drew the plug-in's line for: the one selected in its info frame.
std::optional<InfoItem> lastAsked;

// A host table without the request (entry 192) simply draws no info frame again.
void requestInfoUpdate(InfoItem item)
{
    if (ts3Functions.requestInfoUpdate != nullptr) {
        ts3Functions.requestInfoUpdate(item.connection, item.type, item.id);
    }
}

// The selected item as well as the changed one: a global change alters every speaker's line, not
// only the server's. Copied first: the client may draw, and so ask again, while it is asked.
void requestInfoUpdates(InfoItem changed)
{
    const std::optional<InfoItem> selected = lastAsked;
    if (selected && !(*selected == changed)) {
        requestInfoUpdate(*selected);
    }
    requestInfoUpdate(changed);
}

}  // namespace

void noteInfoAsked(uint64 connection, uint64 id, PluginItemType type)
{
    lastAsked = InfoItem{connection, type, id};
}

void forgetInfoItemsOf(uint64 connection)
{
    if (lastAsked && lastAsked->connection == connection) {
        lastAsked.reset();
    }
}

void requestClientInfoUpdate(ClientKey key)
{
    requestInfoUpdates(InfoItem{key.connection, PLUGIN_CLIENT, key.client});
}

void requestServerInfoUpdate(uint64 connection)
{
    requestInfoUpdates(InfoItem{connection, PLUGIN_SERVER, connection});
}
