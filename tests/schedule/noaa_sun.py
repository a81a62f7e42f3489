"""Sunrise, sunset and twilight times by NOAA's solar calculator equations, as an independent reference for the
daemon's sun times. Reads a JSON list of {"lat", "lon", "date": "YYYY-MM-DD", "zenith"} on standard input and writes
a JSON list of {"rise", "set"} (UTC seconds since the epoch, null when the sun does not cross that zenith)."""
import calendar
import json
import math
import sys


def event(lat, lon, day_epoch, zenith, rising):
    minutes = 720.0
    for _ in range(4):  # refine at the event's own moment
        jd = (day_epoch + minutes * 60) / 86400.0 + 2440587.5
        t = (jd - 2451545.0) / 36525.0
        l0 = (280.46646 + t * (36000.76983 + t * 0.0003032)) % 360
        m = 357.52911 + t * (35999.05029 - 0.0001537 * t)
        e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t)
        mr = math.radians(m)
        c = (math.sin(mr) * (1.914602 - t * (0.004817 + 0.000014 * t)) + math.sin(2 * mr) * (0.019993 - 0.000101 * t)
             + math.sin(3 * mr) * 0.000289)
        omega = math.radians(125.04 - 1934.136 * t)
        app_long = math.radians(l0 + c - 0.00569 - 0.00478 * math.sin(omega))
        eps0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60
        eps = math.radians(eps0 + 0.00256 * math.cos(omega))
        decl = math.asin(math.sin(eps) * math.sin(app_long))
        y = math.tan(eps / 2) ** 2
        l0r = math.radians(l0)
        eq_time = 4 * math.degrees(y * math.sin(2 * l0r) - 2 * e * math.sin(mr)
                                   + 4 * e * y * math.sin(mr) * math.cos(2 * l0r)
                                   - 0.5 * y * y * math.sin(4 * l0r) - 1.25 * e * e * math.sin(2 * mr))
        latr = math.radians(lat)
        cos_h = (math.cos(math.radians(zenith)) / (math.cos(latr) * math.cos(decl))
                 - math.tan(latr) * math.tan(decl))
        if abs(cos_h) > 1:
            return None
        h = math.degrees(math.acos(cos_h))
        noon = 720 - 4 * lon - eq_time
        minutes = noon - 4 * h if rising else noon + 4 * h
    return int(round(day_epoch + minutes * 60))


def main():
    out = []
    for case in json.load(sys.stdin):
        y, mo, d = (int(p) for p in case["date"].split("-"))
        day = calendar.timegm((y, mo, d, 0, 0, 0))
        out.append({"rise": event(case["lat"], case["lon"], day, case["zenith"], True),
                    "set": event(case["lat"], case["lon"], day, case["zenith"], False)})
    json.dump(out, sys.stdout)


main()
