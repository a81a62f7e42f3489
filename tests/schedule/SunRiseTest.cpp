// Sun times against NOAA's solar calculator equations, computed independently in python3.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <json/json.h>

#include "SunRise.h"
#include "TestSupport.h"
#include "jsonutils.h"

namespace {

struct Place {
    const char* name;
    double lat, lon;
};

const Place PLACES[] = {
    {"Berlin", 52.52, 13.405}, {"New York", 40.71, -74.01},  {"Sydney", -33.87, 151.21},
    {"Quito", -0.18, -78.47},  {"Cape Town", -33.92, 18.42}, {"Reykjavik", 64.15, -21.94},
};
// The last two lie outside what a 32-bit time_t holds.
const char* const DATES[] = {"2024-03-20", "2024-06-20", "2024-09-22", "2024-12-21", "1901-06-21", "2099-09-22"};
// Angles from the point overhead, so 96 is 6 degrees below the horizon. The first is a little over
// 90 because refraction and the sun's radius make it visible early. The order has to match
// TwilightType, as the index is cast to it.
const double ZENITH[] = {90.833, 96, 102, 108};

// Uses timegm, so the result does not depend on the time zone of the process. The tm structure
// counts years from 1900 and months from 0.
time_t utcMidnight(const std::string& date) {
    struct tm tm = {};
    tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(date.substr(8, 2));
    return timegm(&tm);
}

// Around the place's solar noon of that date, so the day's own events lie within 12 hours of it.
time_t localNoon(const Place& p, const std::string& date) {
    // The sun moves 15 degrees an hour. Berlin at 13.405 east has its noon about 0.89 hours before
    // 12:00 UTC, near 11:06, and New York at 74.01 west near 16:56.
    return utcMidnight(date) + (time_t)((12 - p.lon / 15) * 3600);
}

Json::Value noaa(const Json::Value& cases) {
    TempDir dir;
    WriteWholeFile(dir.file("cases.json"), SaveJsonToString(cases, ""));
    // Begins as a failure, so a run that never reports a status does not pass for a good one.
    int status = -1;
    std::string out =
        RunCapture("python3 " QLX_SOURCE_DIR "/tests/schedule/noaa_sun.py < " + dir.file("cases.json"), &status);
    Json::Value result;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(LoadJsonFromString(out, result)) << out;
    return result;
}

void expectNear(bool has, time_t ours, const Json::Value& reference, const std::string& what) {
    // Null means that the sun does not cross that angle on the day. The code under test then has
    // to give both a false flag and a zero time.
    if (reference.isNull()) {
        EXPECT_FALSE(has) << what << " found where the reference has none";
        EXPECT_EQ(ours, 0) << what;
        return;
    }
    // Leaves only this helper on failure, so the remaining rows of a table are still compared.
    ASSERT_TRUE(has) << what << " missing";
    EXPECT_NEAR((double)ours, reference.asDouble(), 120) << what;
}

TEST(SunRise, RiseSetAndTwilightsMatchTheReferenceWithinTwoMinutes) {
    Json::Value cases(Json::arrayValue);
    struct Row {
        const Place* place;
        std::string date;
        int type;
    };
    // Rows and cases grow together in the same loop, so index i means the same place, date and
    // type in both. The script then runs once for all 144 combinations.
    std::vector<Row> rows;
    for (const Place& p : PLACES) {
        for (const char* d : DATES) {
            for (int type = 0; type < 4; type++) {
                Json::Value c;
                c["lat"] = p.lat;
                c["lon"] = p.lon;
                c["date"] = d;
                c["zenith"] = ZENITH[type];
                cases.append(c);
                rows.push_back({&p, d, type});
            }
        }
    }
    Json::Value expected = noaa(cases);
    // Fatal, because a shorter answer would make the loop below compare the wrong rows.
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        std::string what = std::string(r.place->name) + " " + r.date + " type " + std::to_string(r.type);
        SunRise sun;
        sun.calculate(r.place->lat, r.place->lon, localNoon(*r.place, r.date), (TwilightType)r.type);
        expectNear(sun.hasRise, sun.riseTime, expected[(int)i]["rise"], what + " rise");
        expectNear(sun.hasSet, sun.setTime, expected[(int)i]["set"], what + " set");
    }
}

TEST(SunRise, EquinoxRisesInTheEastAndSetsInTheWestTwelveHoursApart) {
    // Azimuth counts clockwise from north, so 90 is east and 270 west, south of the equator too.
    // The day is slightly longer than twelve hours because of the 90.833 degrees, hence the 15
    // minutes allowed.
    for (const Place& p : {PLACES[0], PLACES[1], PLACES[2]}) {
        SunRise sun;
        sun.calculate(p.lat, p.lon, localNoon(p, "2024-03-20"), RISE_SET);
        ASSERT_TRUE(sun.hasRise && sun.hasSet) << p.name;
        EXPECT_NEAR(sun.riseAz, 90, 2.5) << p.name;
        EXPECT_NEAR(sun.setAz, 270, 2.5) << p.name;
        EXPECT_NEAR((double)(sun.setTime - sun.riseTime), 12 * 3600, 15 * 60) << p.name;
        EXPECT_TRUE(sun.isVisible) << p.name;
    }
}

TEST(SunRise, ArcticMidsummerHasNoSetAndMidwinterNoSun) {
    const double lat = 69.65, lon = 18.96; // Tromsø
    SunRise summer;
    // Only the longitude of the place is used for its noon, so the name can stay empty.
    summer.calculate(lat, lon, localNoon({"", lat, lon}, "2024-06-21"), RISE_SET);
    EXPECT_FALSE(summer.hasSet);
    EXPECT_EQ(summer.setTime, 0);
    EXPECT_TRUE(summer.isVisible);
    SunRise winter;
    winter.calculate(lat, lon, localNoon({"", lat, lon}, "2024-12-21"), RISE_SET);
    EXPECT_FALSE(winter.hasRise);
    EXPECT_FALSE(winter.hasSet);
    EXPECT_EQ(winter.riseTime, 0);
    // With no rise and no set, visibility is all that tells polar night from midnight sun, which
    // is why both cases check it.
    EXPECT_FALSE(winter.isVisible);
}

TEST(SunRise, UnknownTwilightTypeIsRiseAndSetAndALateQueryFindsTomorrowsRise) {
    const Place& berlin = PLACES[0];
    time_t noon = localNoon(berlin, "2024-03-20");
    SunRise plain, odd;
    plain.calculate(berlin.lat, berlin.lon, noon, RISE_SET);
    // 7 lies outside the four types and must behave as RISE_SET, giving the very same times.
    odd.calculate(berlin.lat, berlin.lon, noon, (TwilightType)7);
    EXPECT_EQ(plain.riseTime, odd.riseTime);
    EXPECT_EQ(plain.setTime, odd.setTime);

    // 21:00 UTC: this morning's rise is 16 hours back, tomorrow's 8 hours ahead
    SunRise late;
    late.calculate(berlin.lat, berlin.lon, utcMidnight("2024-03-20") + 21 * 3600, RISE_SET);
    Json::Value c;
    c["lat"] = berlin.lat;
    c["lon"] = berlin.lon;
    // The reference is asked for the following date, since the rise nearest to the query belongs
    // to it.
    c["date"] = "2024-03-21";
    c["zenith"] = ZENITH[0];
    Json::Value cases(Json::arrayValue);
    cases.append(c);
    expectNear(late.hasRise, late.riseTime, noaa(cases)[0]["rise"], "next morning's rise");
    EXPECT_FALSE(late.isVisible);
}

} // namespace
