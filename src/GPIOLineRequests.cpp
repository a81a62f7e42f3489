/*
 * Implements the line requests with libgpiod. Chips are opened on first use and their handles
 * kept; lines held for edge events are remembered, so releaseAll can give them back before it
 * closes the chips.
 */
#include "GPIOLineRequests.h"

#include <gpiod.h>
#include <linux/gpio.h>
#include <unistd.h>

int GPIOLineRequests::readEdge(int fd) {
    gpioevent_data record;
    // A short or failed read yields no edge, since the record would be incomplete.
    if (read(fd, &record, sizeof(record)) != (ssize_t)sizeof(record))
        return -1;
    return record.id == GPIOEVENT_EVENT_RISING_EDGE ? 1 : 0;
}

GPIODLineRequests::~GPIODLineRequests() {
    releaseAll();
}

int GPIODLineRequests::openChip(int chip) {
    if (chip < 0 || chip >= MAX_CHIPS)
        return -1;
    // A failed open leaves the slot null, so the next call tries again.
    if (!chips[chip])
        chips[chip] = gpiod_chip_open_by_number((unsigned int)chip);
    return chips[chip] ? (int)gpiod_chip_num_lines(chips[chip]) : -1;
}

gpiod_line* GPIODLineRequests::getLine(int chip, unsigned int line) {
    if (openChip(chip) < 0)
        return nullptr;
    return gpiod_chip_get_line(chips[chip], line);
}

bool GPIODLineRequests::requestInput(int chip, unsigned int line, const std::string& consumer) {
    gpiod_line* l = getLine(chip, line);
    if (!l)
        return false;
    bool ok = gpiod_line_request_input(l, consumer.c_str()) == 0;
    // The line is given back at once, so that requestEdgeEvents can claim it afterwards.
    gpiod_line_release(l);
    return ok;
}

int GPIODLineRequests::requestEdgeEvents(int chip, unsigned int line, Edges edges, const std::string& consumer) {
    gpiod_line* l = getLine(chip, line);
    if (!l)
        return -1;
    int rc = edges == Edges::BOTH     ? gpiod_line_request_both_edges_events(l, consumer.c_str())
             : edges == Edges::RISING ? gpiod_line_request_rising_edge_events(l, consumer.c_str())
                                      : gpiod_line_request_falling_edge_events(l, consumer.c_str());
    int fd = rc == 0 ? gpiod_line_event_get_fd(l) : -1;
    // Only a descriptor above 0 is kept; otherwise the line is released even if the request itself
    // succeeded.
    if (fd > 0) {
        held.push_back(l);
        return fd;
    }
    gpiod_line_release(l);
    return -1;
}

// Lines go first, because closing a chip frees its line objects. The handles are then null, so a
// second call does nothing and openChip can open chips again.
void GPIODLineRequests::releaseAll() {
    for (gpiod_line* l : held)
        gpiod_line_release(l);
    held.clear();
    for (gpiod_chip*& c : chips) {
        if (c)
            gpiod_chip_close(c);
        c = nullptr;
    }
}
