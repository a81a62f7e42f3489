#pragma once

#include <ctime>

// The altitude the sun's centre crosses: the apparent horizon, or one of the three twilight limits.
enum TwilightType { RISE_SET = 0, CIVIL_TWILIGHT = 1, NAUTICAL_TWILIGHT = 2, ASTRONOMICAL_TWILIGHT = 3 };

// A sun position: right ascension and declination in radians, and the declination at the middle of the hour being
// tested.
struct skyCoordinates {
    double RA = 0;
    double declination = 0;
    double midDeclination = 0;
};

// Times and bearings of the sun crossing an altitude in the 24 hours around a moment (12 hours before to 12 hours
// after), for the schedule's sun-relative times. A time or bearing that was not found reads 0.
class SunRise {
public:
    void calculate(double latitude, double longitude, time_t time, TwilightType type);

    time_t queryTime = 0;
    time_t riseTime = 0;
    time_t setTime = 0;
    float riseAz = 0;
    float setAz = 0;
    bool hasRise = false;
    bool hasSet = false;
    bool isVisible = false;

private:
    static double julianDate(time_t time);
    static skyCoordinates sun(double dayOffset);
    static double interpolate(double f0, double f1, double f2, double p);
    static double localSiderealTime(double dayOffset, double longitude);
    void testSunRiseSet(int hour, double dayOffset, double latitude, double longitude, skyCoordinates* pair,
                        TwilightType type);
    void initClass();
    void storeEvent(bool rising, time_t when, float azimuth);
    void updateVisibility(double endAltitude);
};
