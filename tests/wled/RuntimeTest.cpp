/*
 * Checks the runtime helpers around the effects: checksum, calendar, sound analysis and audio
 * palettes. Checksums are compared with Python and the analysis with a direct Fourier sum, while
 * the other tests use fixed values. Sound results arrive as untyped slots in UM_Exchange_Data,
 * read through the two small accessors. Several tests touch process-wide state, namely the time
 * zone, the sound pass and the random seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WledStrip.h"

namespace {

// The slots are void pointers, so the caller must know the type: 0, 4 and 5 are read as floats
// here, 6 and 7 as bytes.
float slotFloat(UM_Exchange_Data* d, int slot) {
    return *static_cast<float*>(d->u_data[slot]);
}

uint8_t slotByte(UM_Exchange_Data* d, int slot) {
    return *static_cast<uint8_t*>(d->u_data[slot]);
}

TEST(Runtime, Crc16AgreesWithPython) {
    const std::vector<std::string> inputs = {"abc", "123456789", std::string(300, '\xA5'), "x"};
    for (const std::string& in : inputs) {
        std::string hex;
        // Unsigned, because a negative char would be widened and 0xA5 would print as ffffffa5. Hex
        // also carries bytes that a command line could not.
        for (unsigned char c : in) {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        std::string py =
            RunCapture("python3 -c 'import binascii; print(binascii.crc_hqx(bytes.fromhex(\"" + hex + "\"), 0xFFFF))'");
        EXPECT_EQ(crc16(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned>(in.size())),
                  std::stoi(py))
            << in.substr(0, 10);
    }
    EXPECT_EQ(crc16(reinterpret_cast<const unsigned char*>("abc"), 3), 0x514A);
    // Empty input has a fixed result. Python would return the start value 0xFFFF, so this case
    // stays out of the list above.
    EXPECT_EQ(crc16(nullptr, 0), 0x1D0F);
}

TEST(Runtime, CalendarFields) {
    // Copied into a string because setenv may invalidate what getenv returned. An empty value is
    // later treated as unset.
    std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // Months count from 0 and years from 1900, but monthShortStr expects 1 for January.
    EXPECT_EQ(month(0), 0);
    EXPECT_EQ(year(0), 70);
    EXPECT_EQ(day(0), 1);
    EXPECT_EQ(hour(3600 * 5 + 120), 5);
    EXPECT_EQ(minute(3600 * 5 + 120), 2);
    EXPECT_STREQ(monthShortStr(1), "Jan");
    EXPECT_STREQ(monthShortStr(0), "Err");
    if (oldTz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", oldTz.c_str(), 1);
    tzset();
}

// Upper bin of the band ending at a MIDI note, computed plainly.
int edge(int note, int rate) {
    // Note 69 is 440 Hz and each 12 notes double it. Note 88 is 1318.5 Hz, which at 44100 falls in
    // bin 30 after truncation.
    return static_cast<int>(440.0 * std::pow(2.0, (note - 69) / 12.0) * 1024 / rate);
}

TEST(Runtime, SineIsAnalysedLikeAPlainDft) {
    const int rate = 44100;
    std::vector<float> samples(1024);
    for (int i = 0; i < 1024; i++)
        samples[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / rate));
    UM_Exchange_Data* d = processSamples(samples.data(), rate);
    // The peak is bin 23, reported at its middle: 23.5 * 44100 / 1024 = 1012.06.
    EXPECT_NEAR(slotFloat(d, 4), 1012.06, 0.01);
    EXPECT_EQ(slotByte(d, 7), 10);
    const uint8_t* bands = static_cast<const uint8_t*>(d->u_data[2]);
    EXPECT_EQ(bands[10], 255);

    double maxima[16] = {};
    int band = 0;
    for (int k = 0; k < 512; k++) {
        int note = band <= 1 ? 16 : 8 * band + 8;
        // The band moves on by at most one per bin, so the low bands get a bin each even where
        // their edge is already behind. Bin 2 belongs to band 2, though that edge is bin 0.
        if (k > edge(note, rate)) {
            if (band == 17)
                break;
            band++;
        }
        double re = 0, im = 0;
        for (int n = 0; n < 1024; n++) {
            re += samples[n] * std::cos(2 * M_PI * k * n / 1024);
            im -= samples[n] * std::sin(2 * M_PI * k * n / 1024);
        }
        // The band number climbs to 17 here, but sixteen are kept.
        if (band < 16)
            maxima[band] = std::max(maxima[band], std::sqrt(re * re + im * im));
    }
    for (int b = 0; b < 16; b++) {
        // A silent band skips the logarithm, which has no finite value at 0. The sine's band
        // reaches about 320 and is clamped to 255.
        long expected = maxima[b] > 0 ? std::clamp(std::lround(120 * std::log10(maxima[b])), 0L, 255L) : 0;
        EXPECT_NEAR(bands[b], expected, 1) << "band " << b;
    }
}

TEST(Runtime, SimulatedSilenceBetweenBursts) {
    EngineClock clock;
    clock.ms = 100250;
    UM_Exchange_Data* d = simulateSound(0);
    const uint8_t* bands = static_cast<const uint8_t*>(d->u_data[2]);
    for (int b = 0; b < 16; b++)
        EXPECT_EQ(bands[b], 0) << b;
    EXPECT_EQ(slotFloat(d, 0), 0.0f);
    EXPECT_FLOAT_EQ(slotFloat(d, 5), 0.001f);
    for (uint8_t sim : {1, 2, 3}) {
        d = simulateSound(sim);
        // The pointer from the first call is still used, so this relies on later calls filling the
        // same buffer.
        EXPECT_EQ(slotFloat(d, 0), bands[8]) << "the volume is band 8";
        EXPECT_EQ(slotByte(d, 6), 10);
    }
}

TEST(Runtime, SoundIsAnalysedOncePerPass) {
    EngineClock clock;
    clock.ms = 100100; // inside a burst: every analysis draws random numbers
    setSoundPass(true);
    simulateSound(0);
    // The seed serves as a detector: it moves when an analysis runs and stays put when a stored
    // result is returned.
    uint16_t seed = rand16seed;
    simulateSound(0);
    EXPECT_EQ(rand16seed, seed) << "a second look-up in the same pass analyses nothing";
    setSoundPass(false);
    simulateSound(0);
    EXPECT_NE(rand16seed, seed);
}

TEST(Runtime, AudioPaletteColours) {
    uint8_t bands[16] = {};
    bands[0] = 200;
    bands[4] = 100;
    bands[10] = 50;
    // Palette 71 halves bands 0, 4 and 10 to 100, 50 and 25, and the position decides which
    // channel gets which.
    EXPECT_EQ(getCRGBForBand(1, bands, 71), CRGB(25, 50, 100));
    EXPECT_EQ(getCRGBForBand(255, bands, 71), CRGB(25, 100, 50));
    EXPECT_EQ(getCRGBForBand(128, bands, 71), CRGB(100, 50, 25));
    CRGB hue;
    // Position 128 picks band 4. Its level of 100 is the hue and also sets the brightness, 30 + 88
    // = 118.
    hsv2rgb_rainbow(CHSV(100, 255, static_cast<uint8_t>(30 + 100 * 225 / 255)), hue);
    EXPECT_EQ(getCRGBForBand(128, bands, 72), hue);
}

} // namespace
