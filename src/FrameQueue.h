#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A double-ended queue on one ring of slots that only grows: pushing and popping frame after frame allocates
// nothing once the ring holds as many entries as playback keeps.
template <typename T> class FrameQueue {
public:
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    T& front() { return slots[head]; }
    T& back() { return slots[wrap(head + count - 1)]; }

    void push_back(T value) {
        growIfFull();
        slots[wrap(head + count)] = std::move(value);
        count++;
    }
    void push_front(T value) {
        growIfFull();
        head = wrap(head + slots.size() - 1);
        slots[head] = std::move(value);
        count++;
    }
    // The removed entry is handed back, so the caller decides what becomes of it.
    T pop_front() {
        T value = std::move(slots[head]);
        slots[head] = T();
        head = wrap(head + 1);
        count--;
        return value;
    }
    T pop_back() {
        size_t at = wrap(head + count - 1);
        T value = std::move(slots[at]);
        slots[at] = T();
        count--;
        return value;
    }

private:
    size_t wrap(size_t i) const { return i % slots.size(); }
    void growIfFull() {
        if (count < slots.size())
            return;
        std::vector<T> bigger(slots.empty() ? 64 : slots.size() * 2);
        for (size_t i = 0; i < count; i++)
            bigger[i] = std::move(slots[wrap(head + i)]);
        slots = std::move(bigger);
        head = 0;
    }

    std::vector<T> slots;
    size_t head = 0;
    size_t count = 0;
};
