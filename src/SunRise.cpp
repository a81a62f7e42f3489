/*
 * Finds when the sun's centre crosses a chosen altitude in the day centred on the query time, and
 * the bearing of each crossing. calculate takes three sun positions half a day apart and walks the
 * window in 24 one-hour steps, interpolating the position at the end of each. testSunRiseSet looks
 * for a sign change of the altitude within the hour and solves for its moment; storeEvent then
 * decides which crossing to keep. updateVisibility runs after each hour on what is stored so far,
 * so isVisible is final only when calculate returns.
 */
#include "SunRise.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double K = M_PI / 180.0;
// One hour of hour angle, in radians.
constexpr double HOUR_ANGLE_PER_HOUR = 0.26251616834300473;
constexpr double SIDEREAL_RATE = 1.0027379;

// Rounds down, so a negative value also lands in 0..1: -0.25 gives 0.75.
double frac(double v) {
    return v - std::floor(v);
}

// Sine of the altitude the sun's centre crosses for each kind of event.
double sinAltitude(TwilightType type) {
    switch (type) {
    case CIVIL_TWILIGHT:
        return -0.10452846326765355;
    case NAUTICAL_TWILIGHT:
        return -0.20791169081775934;
    case ASTRONOMICAL_TWILIGHT:
        return -0.30901699437494734;
    default:
        return -0.014538080502496963;
    }
}

bool before(time_t t, time_t query) {
    return t < query;
}

} // namespace

double SunRise::julianDate(time_t time) {
    return time / 86400.0 + 2440587.5;
}

skyCoordinates SunRise::sun(double D) {
    double T1 = D / 36525 + 1;
    double L = 2 * M_PI * frac(0.779072 + 0.00273790931 * D);
    double G = 2 * M_PI * frac(0.993126 + 0.0027377785 * D);
    double w = 0.39785 * sin(L) - 0.01 * sin(L - G) + 0.00333 * sin(L + G) - 0.00021 * T1 * sin(L);
    double v = 1 - 0.03349 * cos(G) - 0.00014 * cos(2 * L) + 0.00008 * cos(L);
    double u = -0.0001 - 0.04129 * sin(2 * L) + 0.03211 * sin(G) + 0.00104 * sin(2 * L - G) - 0.00035 * sin(2 * L + G) -
               0.00008 * T1 * sin(G);
    skyCoordinates position;
    double s = u / sqrt(v - w * w);
    // atan(s / sqrt(1 - s * s)) is the arcsine of s. RA is not brought back into one turn here;
    // calculate lines the samples up itself.
    position.RA = L + atan(s / sqrt(1 - s * s));
    s = w / sqrt(v);
    position.declination = atan(s / sqrt(1 - s * s));
    return position;
}

// Quadratic through three equally spaced samples: p = 0 gives f0, 0.5 gives f1 and 1 gives f2.
double SunRise::interpolate(double f0, double f1, double f2, double p) {
    double a = f1 - f0;
    double b = f2 - f1 - a;
    return f0 + p * (2 * a + b * (2 * p - 1));
}

// The result is in degrees, 0 up to 360; the caller converts it to radians.
double SunRise::localSiderealTime(double D, double longitude) {
    double T = D / 36525;
    double x =
        (longitude + 15 * (6.697374558 + 0.06570982441908 * D + 24 * (D - rint(D)) + 12 + 0.000026 * T * T)) / 360;
    return 360 * frac(x);
}

void SunRise::initClass() {
    queryTime = riseTime = setTime = 0;
    riseAz = setAz = 0;
    hasRise = hasSet = isVisible = false;
}

void SunRise::calculate(double latitude, double longitude, time_t time, TwilightType type) {
    initClass();
    queryTime = time;
    // The extra 0.5 moves the start to 12 hours before the query: time 0 gives 2440587.5 - 2451545
    // - 0.5 = -10958.
    double D = julianDate(time) - 2451545 - 0.5;
    skyCoordinates p[3];
    for (int i = 0; i < 3; i++)
        p[i] = sun(D + i * 24 / 48.0);
    // Right ascension has to grow from sample to sample or the interpolation would run backwards:
    // 6.280 followed by 0.005 becomes 6.280 followed by 6.288.
    if (p[1].RA <= p[0].RA)
        p[1].RA += 2 * M_PI;
    if (p[2].RA <= p[1].RA)
        p[2].RA += 2 * M_PI;

    skyCoordinates pair[2];
    pair[0] = p[0];
    for (int k = 0; k < 24; k++) {
        float frac = (float)(k + 1) / 24.0f;
        pair[1].RA = interpolate(p[0].RA, p[1].RA, p[2].RA, frac);
        pair[1].declination = interpolate(p[0].declination, p[1].declination, p[2].declination, frac);
        testSunRiseSet(k, D, latitude, longitude, pair, type);
        pair[0] = pair[1];
    }
}

// Stores an event when it is the one nearest the query time on its side, or when it completes a rise/set pair that
// brackets the query time.
void SunRise::storeEvent(bool rising, time_t when, float azimuth) {
    // With a rise at -11 h and a set at -1 h stored, a rise at +11 h replaces the first one,
    // because both stored events lie before the query. Had the set been at +1 h, the early rise
    // would stay.
    bool& has = rising ? hasRise : hasSet;
    time_t& stored = rising ? riseTime : setTime;
    float& az = rising ? riseAz : setAz;
    bool hasOther = rising ? hasSet : hasRise;
    time_t other = rising ? setTime : riseTime;
    bool take;
    if (!has)
        take = true;
    else if (before(stored, queryTime) == before(when, queryTime))
        take = std::llabs((long long)(when - queryTime)) < std::llabs((long long)(stored - queryTime));
    else
        take = hasOther && before(stored, queryTime) == before(other, queryTime);
    if (take) {
        stored = when;
        az = azimuth;
        has = true;
    }
}

// With no event the sun stayed on one side of the altitude, so the sign at the end of the hour
// decides. With a rise later than the set, the sun is up outside the gap between them.
void SunRise::updateVisibility(double endAltitude) {
    if (!hasRise && !hasSet)
        isVisible = !std::signbit(endAltitude);
    else if (hasRise && !hasSet)
        isVisible = queryTime > riseTime;
    else if (!hasRise)
        isVisible = queryTime < setTime;
    else if (riseTime < setTime)
        isVisible = riseTime < queryTime && queryTime < setTime;
    else if (riseTime > setTime)
        isVisible = queryTime < setTime || queryTime > riseTime;
    else
        isVisible = false;
}

void SunRise::testSunRiseSet(int k, double D, double latitude, double longitude, skyCoordinates* pair,
                             TwilightType type) {
    double lst = localSiderealTime(D, longitude) * K;
    double hourAngle = 15 * k * K * SIDEREAL_RATE;
    double ha0 = lst - pair[0].RA + hourAngle;
    // pair[1] is the end of the hour, so its hour angle is one more hour along.
    double ha1 = lst - pair[1].RA + hourAngle + HOUR_ANGLE_PER_HOUR;
    pair[1].midDeclination = (pair[0].declination + pair[1].declination) / 2;
    double decM = pair[1].midDeclination;
    double haM = (ha0 + ha1) / 2;

    double sLat = sin(latitude * K);
    double cLat = cos(latitude * K);
    double s0 = sinAltitude(type);
    double A0 = sLat * sin(pair[0].declination) + cLat * cos(pair[0].declination) * cos(ha0) - s0;
    double A2 = sLat * sin(pair[1].declination) + cLat * cos(pair[1].declination) * cos(ha1) - s0;

    if (std::signbit(A0) != std::signbit(A2)) {
        double AM = sLat * sin(decM) + cLat * cos(decM) * cos(haM) - s0;
        // Parabola a*e*e + b*e + A0 through the altitudes at the start, middle and end of the
        // hour; e is the fraction of the hour at the crossing.
        double a = 2 * A2 - 4 * AM + 2 * A0;
        double b = 4 * AM - 3 * A0 - A2;
        double d = b * b - 4 * a * A0;
        double e = NAN;
        if (d >= 0) {
            d = sqrt(d);
            e = (-b + d) / (2 * a);
            if (e < 0 || e > 1)
                e = (-b - d) / (2 * a);
        }
        // a flat hour (a == 0) has no root to place
        if (d >= 0 && std::isfinite(e)) {
            // Hour 0 starts 12 hours before the query: k = 0 and e = 0.5 give -11.5 hours, or
            // -41400 seconds.
            time_t when = queryTime + (time_t)((k + e - 12) * 3600);
            double h = ha0 + e * (ha1 - ha0);
            double az = atan2(-cos(decM) * sin(h), cLat * sin(decM) - sLat * cos(decM) * cos(h)) / K;
            // atan2 gives -180..180 with north at 0 and east positive, so a western bearing of -90
            // becomes 270.
            if (az < 0)
                az += 360;
            if (A0 < 0 && A2 > 0)
                storeEvent(true, when, (float)az);
            else if (A0 > 0 && A2 < 0)
                storeEvent(false, when, (float)az);
        }
    }
    updateVisibility(A2);
}
