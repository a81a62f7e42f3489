#pragma once

#include <atomic>
#include <cstdint>

// The channel-output thread: once per frame period it sends the frame prepared in the previous period, takes the
// next frame of the playing sequence, prepares it and sleeps. It runs while something needs output and stops
// itself when idle; it follows a leading player or the playing media by moving the period and skipping or
// repeating frames. Every value here is shared with the thread, so all of them are atomics.

int StartChannelOutputThread();
int StopChannelOutputThread();
int ChannelOutputThreadIsRunning();
// Set while an idle thread waits to stop, and while it leaves; a start then keeps it, or starts the next one.
int ChannelOutputThreadIsStopping();
int ChannelOutputThreadIsEnabled();
void EnableChannelOutput();
void DisableChannelOutput();
void ForceChannelOutputNow();

// Refuses rates of 0 and below (with an error line): the period is derived from the rate.
void SetChannelOutputRefreshRate(float rate);
float GetChannelOutputRefreshRate();

void StartForcingChannelOutput();
void StopForcingChannelOutput();
void UpdateMasterPosition(int frame);
void ResetMasterPosition();

// Media position reports and the leader's frame move the period towards the expected frame.
void CalculateNewChannelOutputDelay(float mediaSeconds);
void CalculateNewChannelOutputDelayForFrame(int expectedFrame);
// Keeps the sequence's play of that number in step with a clock that started at startMs (GetTimeMS): once a period
// the thread moves the period towards the frame due since then. Play number 0 stops it.
void PaceChannelOutputFrom(int64_t startMs, uint64_t playNumber);

extern std::atomic<float> RefreshRate;
extern std::atomic<int> LightDelay;         // µs, the current frame period
extern std::atomic<int> SequenceLightDelay; // µs, the period that belongs to RefreshRate
extern std::atomic<int> BridgeLightDelay;   // µs, the period while no sequence runs
extern std::atomic<int> OutputFrames;
extern std::atomic<int> MasterFramesPlayed;
extern std::atomic<int> FrameSkip; // frames to skip (positive) or repeat (-1) at the next read
extern std::atomic<float> mediaOffset;
extern std::atomic<int> outputForced;
