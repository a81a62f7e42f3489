#pragma once

#include <array>
#include <string>
#include <vector>

struct gpiod_chip;
struct gpiod_line;

// The line requests of the GPIO input manager: libgpiod on a board; tests put a stand-in here that hands out pipes
// as event descriptors.
class GPIOLineRequests {
public:
    enum class Edges { BOTH, RISING, FALLING };

    // The manager keeps this many chip handles, indexed by chip number.
    static constexpr int MAX_CHIPS = 8;

    virtual ~GPIOLineRequests() = default;

    // The number of lines of the chip, opening it on first use; -1 when the chip will not open.
    virtual int openChip(int chip) = 0;
    // Requests the line as a plain input and releases it again; false when the request fails.
    virtual bool requestInput(int chip, unsigned int line, const std::string& consumer) = 0;
    // Holds the line for edge events: its event descriptor, or -1 with the line released.
    virtual int requestEdgeEvents(int chip, unsigned int line, Edges edges, const std::string& consumer) = 0;
    // Releases every held line and closes every open chip.
    virtual void releaseAll() = 0;

    // Reads one edge from an event descriptor: 1 rising, 0 falling, -1 when none could be read. The kernel's own
    // record is read rather than libgpiod's, whose timestamp is a struct timespec of the library's time_t width.
    static int readEdge(int fd);
};

class GPIODLineRequests : public GPIOLineRequests {
public:
    ~GPIODLineRequests() override;

    int openChip(int chip) override;
    bool requestInput(int chip, unsigned int line, const std::string& consumer) override;
    int requestEdgeEvents(int chip, unsigned int line, Edges edges, const std::string& consumer) override;
    void releaseAll() override;

private:
    gpiod_line* getLine(int chip, unsigned int line);

    std::array<gpiod_chip*, MAX_CHIPS> chips{};
    std::vector<gpiod_line*> held;
};
