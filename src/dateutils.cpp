#include "dateutils.h"

#include <cstring>

#include "WallClock.h"
#include "log.h"

namespace {

int localDateInt(time_t when) {
    struct tm tm;
    localtime_r(&when, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

bool compareLogged(int start, int date, int end) {
    LogExcess(QLXLogger::INSTANCE.General, "Actual compare is: %d (s) <= %d (c) <= %d (e)\n", start, date, end);
    return start <= date && date <= end;
}

int leadingNumber(const char* s, size_t len) {
    int v = 0;
    for (size_t i = 0; i < len && s[i] >= '0' && s[i] <= '9'; i++)
        v = v * 10 + (s[i] - '0');
    return v;
}

} // namespace

int DateStrToInt(const char* date) {
    if (!date || strlen(date) != 10 || date[4] != '-' || date[7] != '-')
        return 0;
    return leadingNumber(date, 4) * 10000 + leadingNumber(date + 5, 2) * 100 + leadingNumber(date + 8, 2);
}

int GetCurrentDateInt(int dayOffset) {
    return localDateInt(WallClock::Now() + (time_t)dayOffset * 86400);
}

// A bound without a month repeats every month: only the day of the month is compared.
static bool DayOfMonthInRange(int date, int start, int end) {
    start %= 100;
    end %= 100;
    date %= 100;
    if (start <= end) {
        bool inRange = compareLogged(start, date, end);
        return (start == 0 && end == 0) || inRange;
    }
    // the range wraps over the month end
    if (end >= date)
        date += 100;
    end += 100;
    return compareLogged(start, date, end);
}

bool DateInRange(int date, int start, int end) {
    LogExcess(QLXLogger::INSTANCE.General, "DateInRange, checking if %d (s) <= %d (c) <= %d (e)\n", start, date, end);
    if (!(start > 9999 && end > 9999)) {
        // At least one bound repeats every year: compare month and day only.
        start %= 10000;
        end %= 10000;
        date %= 10000;
        if (start > end) {
            // the range wraps over the year end
            if (end >= date)
                date += 10000;
            end += 10000;
            if (start > 99 && end > 99)
                return compareLogged(start, date, end);
            return DayOfMonthInRange(date, start, end);
        }
    }
    if (start > 99 && end > 99)
        return compareLogged(start, date, end);
    return DayOfMonthInRange(date, start, end);
}

bool DateInRange(time_t when, int start, int end) {
    return DateInRange(localDateInt(when), start, end);
}

bool CurrentDateInRange(int start, int end) {
    return DateInRange(GetCurrentDateInt(0), start, end);
}
