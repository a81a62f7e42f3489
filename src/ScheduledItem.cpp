/*
 * Copies an occurrence without its entry pointer, so a record can outlast the schedule, and
 * compares occurrences by content.
 */
#include "ScheduledItem.h"

ScheduledItem::ScheduledItem(const ScheduledItem& other)
    : priority(other.priority), entry(nullptr), entryIndex(other.entryIndex), ran(other.ran),
      startTime(other.startTime), endTime(other.endTime), command(other.command), args(other.args) {}

bool ScheduledItem::SameOccurrence(const ScheduledItem& other) const {
    if (command != other.command || startTime != other.startTime || endTime != other.endTime)
        return false;
    // Arguments that are not an array count as none; otherwise the count and first argument
    // decide.
    unsigned n = args.isArray() ? args.size() : 0;
    unsigned m = other.args.isArray() ? other.args.size() : 0;
    return n == m && (n == 0 || args[0] == other.args[0]);
}
