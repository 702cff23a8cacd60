// The plug-in's line in the client's info frame: what Calmvoice does to the selected speaker, or
// the global settings for a server; and the request that makes the client draw it again.
#pragma once

#include <optional>
#include <string>

#include "settings/client_key.h"
#include "ts3api/ts3_sdk.h"

// Why a speaker without an AGC state is not levelled when heard: room for them, or none.
enum class LevellingRoom { Room, TabBeyondTheLimit, SpeakerTableFull };

// What a speaker's line is made of, read from the store at one moment.
struct SpeakerInfo {
    bool ownClient = false;  // the user: nothing Calmvoice does to a speaker applies
    bool agcOn = true;
    bool ignored = false;
    float targetDB = 0.0f;
    bool ownTarget = false;
    bool boost = true;
    bool ownBoost = false;
    bool quietPauses = false;
    std::optional<float> gain;  // nothing while the speaker has no AGC state
    LevellingRoom room = LevellingRoom::Room;  // only while there is no gain
};

struct ServerInfo {
    bool agcOn = true;
    float targetDB = 0.0f;
    bool boost = true;
    bool quietPauses = false;
};

// In the C locale, whatever locale the host set; plain text, never markup of its own.
std::string speakerInfoText(const SpeakerInfo& info);
std::string serverInfoText(const ServerInfo& info);
// A level as the dialogs show it: a whole number ("-10"), or one decimal where it has one ("-12.5").
std::string levelText(float levelDB);
// 20·log10 of the gain, one decimal, its sign always shown ("+0.0" for gain 1).
std::string gainText(float gain);

// The text for an item of the info frame, or nothing (a channel). Takes a StoreView.
std::optional<std::string> infoText(uint64 connection, uint64 id, PluginItemType type);

// The client asked for an item's line (GUI thread): the item it shows, which every change redraws.
void noteInfoAsked(uint64 connection, uint64 id, PluginItemType type);
// The connection closed: its items are gone, so the one it showed is redrawn no more.
void forgetInfoItemsOf(uint64 connection);

// Asks the client to draw the item again, and the item it last asked the line for; it may call
// ts3plugin_infoData before this returns, so never inside a StoreView or StoreEdit.
void requestClientInfoUpdate(ClientKey key);
void requestServerInfoUpdate(uint64 connection);
