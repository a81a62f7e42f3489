#pragma once

// Starts, once, what the daemon starts before it serves requests and plays: logger, settings read from the
// installation's media directory, the command registry with its presets, the scheduler, the sequence engine,
// multi-sync, the player, effects and the channel tester's commands. The log is silenced (see SilenceFuzzLog).
void StartFuzzServices();

// Brings the player back to idle after an input, so one input's playlist does not shape the next one's run.
void IdleFuzzPlayer();
