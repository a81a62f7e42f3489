#pragma once

// A legacy output: a table of plain functions instead of a ChannelOutput object. The set-up calls the first
// eight entries except the fifth.
struct LegacyChannelOutput {
    int (*countChannels)(void* state);
    int (*open)(const char* config, void** state); // non-zero on success; sets state
    void (*close)(void* state);
    int (*isPresent)(); // non-zero when the device is there
    int (*unused)(void* state);
    void (*send)(void* state, const char* channelData, unsigned int channelCount);
    void (*startingOutput)(void* state); // may be null
    void (*stoppingOutput)(void* state); // may be null
};

// The ZUNO legacy output. This build has no ZUNO support: its table reports no device.
extern LegacyChannelOutput ZUNOOutput;
