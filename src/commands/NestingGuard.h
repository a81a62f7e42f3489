#pragma once

// Counts, per thread, the commands and playlists running inside others (a preset that triggers a preset, a
// playlist entry that plays a playlist), so that one that starts itself is refused after a few rounds instead of
// recursing until the stack overflows. One count for both, as each can start the other.
class NestingGuard {
public:
    NestingGuard() { ++depth; }
    ~NestingGuard() { --depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

    // True when this level lies past the limit: the caller refuses its work.
    bool tooDeep() const { return depth > MAX_DEPTH; }
    // How many levels were running when this one began.
    int outerLevels() const { return depth - 1; }

    // Deep enough for presets and playlists that start one another on purpose, shallow enough for any thread's
    // stack.
    static constexpr int MAX_DEPTH = 8;

private:
    static thread_local int depth;
};
