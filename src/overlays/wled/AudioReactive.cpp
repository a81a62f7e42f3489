// Sound for the audio-reactive effects: the audio the SDL output plays, analysed by FFT, or simulated.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <kiss_fftr.h>

#include "mediaoutput/MediaModule.h"
#include "wled.h"

namespace {

// Samples per transform; one bin spans sampleRate / 1024, about 43 Hz at 44100.
constexpr int fftSize = 1024;
constexpr int bandCount = 16;

// One set of the eight audio slots.
struct AudioRecord {
    float volumeSmth = 0;
    uint16_t volumeRaw = 0;
    uint8_t bands[bandCount] = {};
    uint8_t samplePeak = 0;
    float majorPeak = 0;
    float magnitude = 0;
    uint8_t maxVol = 0;
    uint8_t binNum = 0;
    uint8_t types[8] = {};
    void* slots[8] = {};
    UM_Exchange_Data data;

    // The slots point into this same object, so a copied record would still expose the original's
    // fields. Readers pick values by slot index, so the order must stay fixed.
    AudioRecord() {
        slots[0] = &volumeSmth;
        slots[1] = &volumeRaw;
        slots[2] = bands;
        slots[3] = &samplePeak;
        slots[4] = &majorPeak;
        slots[5] = &magnitude;
        slots[6] = &maxVol;
        slots[7] = &binNum;
        data.u_type = types;
        data.u_data = slots;
    }
};

// One record serves all analyses: the pointer handed out stays valid, but the next analysis
// overwrites what it shows.
AudioRecord& measured() {
    static AudioRecord record;
    return record;
}

AudioRecord& simulated() {
    static AudioRecord record;
    return record;
}

// Allocated on first use and then kept. The plan has its own work buffer and fftOut is shared as
// well, so analyses must not overlap.
kiss_fftr_cfg fftConfig() {
    static kiss_fftr_cfg cfg = kiss_fftr_alloc(fftSize, 0, nullptr, nullptr);
    return cfg;
}

kiss_fft_cpx fftOut[fftSize / 2 + 1];

// Upper bin of the band ending at MIDI note `note`.
int bandEdge(int note, int sampleRate) {
    if (note == 16)
        return static_cast<int>(21096.165771484375 / sampleRate);
    // Note 69 is 440 Hz and twelve notes double the frequency. At 44100, note 72 is about 523 Hz,
    // which lands in bin 12.
    double f = 440.0 * static_cast<double>(exp2f(static_cast<float>(note - 69) / 12.0f));
    return static_cast<int>(f * fftSize / sampleRate);
}

// Bands 0 and 1 both end at note 16; after that each band adds eight notes, so band 2 ends at 24
// and band 8 at 72.
int bandNote(int band) {
    return band <= 1 ? 16 : 8 * band + 8;
}

uint8_t r255() {
    return static_cast<uint8_t>((random8() * 255) >> 8);
}

void finishSimulated(AudioRecord& r, uint8_t v) {
    r.volumeSmth = v;
    r.volumeRaw = v;
    r.majorPeak = v;
    r.magnitude = v < 1 ? 0.001f : 1250.0f;
    r.maxVol = 10;
    r.binNum = 8;
    r.samplePeak = random8() > 250 ? 1 : 0;
}

void simulate(uint8_t id) {
    AudioRecord& r = simulated();
    uint32_t t = get_millisecond_timer();
    uint8_t v = 0;
    if (id == 0) {
        // A two-second cycle with three 200 ms bursts, for low, middle and high bands. A burst
        // changes only its own bands, and the quiet stretches clear all sixteen and leave the
        // volume at 0.
        uint32_t slot = t % 2000;
        auto draw = [&](int first, int last) {
            v = r255();
            for (int i = first; i <= last; i++)
                r.bands[i] = r255();
        };
        if (slot < 200)
            draw(0, 4);
        else if (slot >= 400 && slot < 600)
            draw(5, 10);
        else if (slot >= 800 && slot < 1000)
            draw(11, 15);
        else
            std::fill(std::begin(r.bands), std::end(r.bands), 0);
    } else {
        for (int i = 0; i < bandCount; i++) {
            if (id == 1)
                r.bands[i] = inoise8(static_cast<uint16_t>(beatsin8(90 / (i + 1), 0, 200, t) * 15 + (t >> 10)),
                                     static_cast<uint16_t>(t >> 3));
            else if (id == 2)
                r.bands[i] = inoise8(static_cast<uint16_t>(beatsin8(120 / (i + 1), 10, 30, t) * 10 + (t >> 14)),
                                     static_cast<uint16_t>(t >> 3));
            else
                r.bands[i] = beatsin8(120 / (i + 1), 0, 255, t);
        }
        v = r.bands[8];
    }
    finishSimulated(r, v);
}

// The pass now running (0: none) and what sound it got.
uint32_t passNumber = 0;
uint32_t passCounter = 0;
uint32_t analysedPass = 0;
uint8_t analysedSimulation = 0;
UM_Exchange_Data* analysed = nullptr;

} // namespace

void setSoundPass(bool inPass) {
    // Outside a pass the number is 0, which turns off the reuse in simulateSound().
    if (!inPass) {
        passNumber = 0;
        return;
    }
    if (++passCounter == 0) // 0 means no pass
        passCounter = 1;
    passNumber = passCounter;
}

UM_Exchange_Data* processSamples(const float* samples, int sampleRate) {
    AudioRecord& r = measured();
    kiss_fftr(fftConfig(), samples, fftOut);
    float bandMax[bandCount] = {};
    float peak = 0;
    int peakBin = 0, peakBand = 0;
    int band = 0;
    int edge = bandEdge(bandNote(0), sampleRate);
    for (int k = 0; k < fftSize / 2; k++) {
        // The band advances by at most one per bin, so the narrow low bands get one bin each. At
        // 44100, bins 0 to 7 fall in bands 0 to 7, and band 8 takes bins 8 to 12.
        if (k > edge) {
            if (band == 17)
                break;
            band++;
            edge = bandEdge(bandNote(band), sampleRate);
        }
        float m = sqrtf(fftOut[k].r * fftOut[k].r + fftOut[k].i * fftOut[k].i);
        if (m > peak) {
            peak = m;
            peakBin = k;
            peakBand = band;
        }
        // Bins past band 15 have no slot here but can still set the overall peak above.
        if (band < bandCount && m > bandMax[band])
            bandMax[band] = m;
    }
    float largest = 0;
    uint8_t loudest = 0;
    for (int b = 0; b < bandCount; b++) {
        // A maximum of 10 gives 120 and 100 gives 240; values under 1 have a negative logarithm
        // and clamp to 0.
        double level = bandMax[b] > 0 ? 120.0 * static_cast<double>(log10f(bandMax[b])) : 0;
        long v = std::lround(level);
        r.bands[b] = static_cast<uint8_t>(std::clamp(v, 0L, 255L));
        largest = std::max(largest, bandMax[b]);
        loudest = std::max(loudest, r.bands[b]);
    }
    // Uses the middle of the bin: bin 10 at 44100 gives 10.5 * 44100 / 1024, about 452 Hz.
    r.majorPeak = static_cast<float>((peakBin + 0.5) * sampleRate / fftSize);
    r.volumeSmth = r.majorPeak;
    r.volumeRaw = static_cast<uint16_t>(static_cast<unsigned>(r.majorPeak));
    r.magnitude = r.majorPeak < 1 ? 0.001f : largest;
    r.maxVol = loudest;
    r.binNum = static_cast<uint8_t>(peakBand);
    r.samplePeak = random8() > 250 ? 1 : 0;
    return &r.data;
}

UM_Exchange_Data* simulateSound(uint8_t simulationId) {
    // Within a pass, requests for the same simulation id share one result. Only the latest is
    // kept, so a different id causes new work, as does each call outside a pass.
    if (passNumber && analysedPass == passNumber && analysedSimulation == simulationId)
        return analysed;
    float samples[fftSize];
    int sampleRate = 0;
    MediaModule* media = MediaModule::Loaded();
    // The rate must be above 0 because bandEdge() divides by it.
    if (media && media->GetAudioSamples(samples, fftSize, sampleRate) && sampleRate > 0) {
        analysed = processSamples(samples, sampleRate);
    } else {
        simulate(simulationId);
        analysed = &simulated().data;
    }
    analysedPass = passNumber;
    analysedSimulation = simulationId;
    return analysed;
}

CRGB getCRGBForBand(int position, uint8_t* bands, int palette) {
    if (palette == 71) {
        if (position == 1)
            return CRGB(bands[10] / 2, bands[4] / 2, bands[0] / 2);
        if (position == 255)
            return CRGB(bands[10] / 2, bands[0] / 2, bands[4] / 2);
        return CRGB(bands[0] / 2, bands[4] / 2, bands[10] / 2);
    }
    // Positions 0 to 255 select bands 0 to 8: 31 gives 248 / 255 = 0 and 32 gives 256 / 255 = 1.
    uint8_t b = bands[position * 8 / 255];
    CRGB out;
    // The level sets both hue and brightness, the latter running from 30 at level 0 to 255 at
    // level 255.
    hsv2rgb_rainbow(CHSV(b, 255, static_cast<uint8_t>(30 + b * 225 / 255)), out);
    return out;
}
