#pragma once

#include <ctime>

// Calendar dates as YYYYMMDD; in a range bound year 0 means every year and month 0 every month.
int DateStrToInt(const char* date);
int GetCurrentDateInt(int dayOffset = 0);
bool DateInRange(int date, int start, int end);
bool DateInRange(time_t when, int start, int end);
bool CurrentDateInRange(int start, int end);
