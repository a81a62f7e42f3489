// The recorder of the BCM283x peripheral library for tests: the calls of the real library's header (Debian's
// libbcm2835-dev), answered from in-memory registers that record every write. Test programs link it in place of the
// real library, so no test ever maps /dev/mem.
#include <bcm2835.h>

#include <array>
#include <mutex>
#include <vector>

#include "bcm2835_recorder.h"

namespace {

using bcm2835rec::Block;
using bcm2835rec::RegisterWrite;

// Pins run from 0 to 53, so the second 32-bit register of a bank is only partly used.
constexpr int PIN_COUNT = 54;
constexpr int FUNCTION_OUTPUT = 1;
// Indexed by channel: the control bits of channel 1 sit eight places above those of channel 0.
constexpr uint32_t PWM_ENABLE[2] = {1u << 0, 1u << 8};
constexpr uint32_t PWM_MARKSPACE[2] = {1u << 7, 1u << 15};
constexpr uint32_t CLOCK_SOURCE_OSCILLATOR = 0x01;
constexpr uint32_t CLOCK_ENABLE = 0x10;

// The chip as the layer sees it: three register blocks, the pulls latched by the pull clock, the output latch and
// the levels driven from outside.
struct Chip {
    // The methods of Chip don't take this lock; their callers hold it. It isn't recursive, so code
    // running under it must not call the public functions, which lock it again.
    std::mutex lock;
    bool mapped = false;
    // What the next bcm2835_init copies into mapped.
    bool initResult = true;
    int initCalls = 0;
    std::array<uint32_t, 64> gpio{};
    std::array<uint32_t, 16> pwm{};
    std::array<uint32_t, 64> clock{};
    std::array<uint8_t, PIN_COUNT> pull{};
    // One bit per pin. The latch is kept apart from gpio because the set and clear registers there
    // hold just the last value written, not the accumulated state.
    uint64_t outputLatch = 0;
    uint64_t drivenHigh = 0;
    std::vector<RegisterWrite> record;

    // Offsets are in bytes and the arrays in 32-bit words, so GPPUD at 0x94 is word 37. An offset
    // beyond the block makes at() throw std::out_of_range.
    uint32_t& slot(Block block, uint32_t offset) {
        switch (block) {
        case Block::GPIO:
            return gpio.at(offset / 4);
        case Block::PWM:
            return pwm.at(offset / 4);
        default:
            return clock.at(offset / 4);
        }
    }

    // Each function register holds ten pins of three bits: pin 17 is in the second register, at
    // bits 21 to 23.
    int functionOf(uint8_t pin) { return (gpio[(bcm2835rec::GPFSEL0 + 4 * (pin / 10)) / 4] >> ((pin % 10) * 3)) & 7; }

    // An output pin reads back its latch; a pin with another function reads high when it is driven
    // high or pulled up.
    bool levelOf(uint8_t pin) {
        uint64_t bit = 1ull << pin;
        if (functionOf(pin) == FUNCTION_OUTPUT)
            return outputLatch & bit;
        return (drivenHigh & bit) || pull[pin] == 2;
    }

    uint32_t read(Block block, uint32_t offset) {
        // The level registers are computed from the pins on every read, not taken from storage.
        // Bits above pin 53 stay 0.
        if (block == Block::GPIO && (offset == bcm2835rec::GPLEV0 || offset == bcm2835rec::GPLEV0 + 4)) {
            uint32_t first = offset == bcm2835rec::GPLEV0 ? 0 : 32;
            uint32_t value = 0;
            for (uint32_t i = 0; i < 32 && first + i < PIN_COUNT; i++)
                value |= (uint32_t)levelOf((uint8_t)(first + i)) << i;
            return value;
        }
        return slot(block, offset);
    }

    void write(Block block, uint32_t offset, uint32_t value) {
        // The raw value is recorded and stored first, then a GPIO write takes its effect on the
        // pins.
        record.push_back({block, offset, value});
        slot(block, offset) = value;
        if (block == Block::GPIO)
            applyGpioWrite(offset, value);
    }

    // Set, clear and pull-clock registers act on the pins of their bank.
    void applyGpioWrite(uint32_t offset, uint32_t value) {
        // The three banks don't overlap, so at most one of these is not -1. Writing 0x10 to 0x20,
        // the second set register, gives first pin 32 and so latches pin 36 high; zero bits leave
        // their pins alone.
        int set = firstPinOf(offset, bcm2835rec::GPSET0);
        int clear = firstPinOf(offset, bcm2835rec::GPCLR0);
        int pullClock = firstPinOf(offset, bcm2835rec::GPPUDCLK0);
        if (set >= 0)
            outputLatch |= (uint64_t)value << set;
        else if (clear >= 0)
            outputLatch &= ~((uint64_t)value << clear);
        else if (pullClock >= 0)
            latchPulls(value, pullClock);
    }

    // 0 or 32 when offset is the first or second register of the bank starting at bank0, else -1.
    static int firstPinOf(uint32_t offset, uint32_t bank0) {
        if (offset == bank0)
            return 0;
        return offset == bank0 + 4 ? 32 : -1;
    }

    // The pull control register's value reaches the pins whose clock bit is set.
    void latchPulls(uint32_t clockBits, int first) {
        for (int i = 0; i < 32 && first + i < PIN_COUNT; i++) {
            // The pull comes from whatever GPPUD holds at the moment of the clock write, so GPPUD
            // has to be written before it.
            if (clockBits & (1u << i))
                pull[first + i] = (uint8_t)(gpio[bcm2835rec::GPPUD / 4] & 3);
        }
    }
};

Chip chip;

// Runs f under the chip's lock when the registers are mapped and the pin exists.
template <class F> auto onPin(uint8_t pin, F f) {
    // When the guard fails, f is not run and the result is a zero value: bcm2835_gpio_lev answers
    // 0, and the setters record nothing.
    std::lock_guard<std::mutex> guard(chip.lock);
    if (chip.mapped && pin < PIN_COUNT)
        return f();
    return decltype(f())();
}

template <class F> void onChannel(uint8_t channel, F f) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Checked before f runs, because f may index the two-entry PWM tables with channel.
    if (chip.mapped && channel < 2)
        f();
}

uint32_t bankOffset(uint32_t first, uint8_t pin) {
    // Pin 40 lands in the second register of its bank, at first + 4.
    return first + 4 * (pin / 32);
}

} // namespace

extern "C" {

int bcm2835_init(void) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Failed calls count too, and a failing one also leaves a chip that was mapped before
    // unmapped.
    chip.initCalls++;
    chip.mapped = chip.initResult;
    return chip.mapped ? 1 : 0;
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t function) {
    onPin(pin, [&] {
        uint32_t offset = bcm2835rec::GPFSEL0 + 4 * (pin / 10);
        uint32_t shift = (pin % 10) * 3;
        // Reading first keeps the functions of the other nine pins in the register. For pin 18 and
        // function 1, bits 24 to 26 of the register at offset 4 become 001.
        uint32_t value = chip.read(Block::GPIO, offset);
        chip.write(Block::GPIO, offset, (value & ~(7u << shift)) | ((uint32_t)(function & 7) << shift));
    });
}

void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud) {
    onPin(pin, [&] {
        uint32_t clockOffset = bankOffset(bcm2835rec::GPPUDCLK0, pin);
        // The order matters: the pull value must stand in GPPUD when the clock bit is written.
        // Resetting GPPUD afterwards changes no pin, since only a clock write latches. Pin 40 with
        // pud 2 records 2 to 0x94, 0x100 to 0x9C, then 0 to each.
        chip.write(Block::GPIO, bcm2835rec::GPPUD, pud & 3);
        chip.write(Block::GPIO, clockOffset, 1u << (pin % 32));
        chip.write(Block::GPIO, bcm2835rec::GPPUD, 0);
        chip.write(Block::GPIO, clockOffset, 0);
    });
}

uint8_t bcm2835_gpio_lev(uint8_t pin) {
    return onPin(pin, [&] {
        // The read goes through the computed level register, so it reflects the pin's function,
        // latch and pull.
        return (uint8_t)((chip.read(Block::GPIO, bankOffset(bcm2835rec::GPLEV0, pin)) >> (pin % 32)) & 1);
    });
}

void bcm2835_gpio_set(uint8_t pin) {
    // No read is needed first, as zero bits in a set or clear register don't affect other pins.
    onPin(pin, [&] { chip.write(Block::GPIO, bankOffset(bcm2835rec::GPSET0, pin), 1u << (pin % 32)); });
}

void bcm2835_gpio_clr(uint8_t pin) {
    onPin(pin, [&] { chip.write(Block::GPIO, bankOffset(bcm2835rec::GPCLR0, pin), 1u << (pin % 32)); });
}

void bcm2835_pwm_set_mode(uint8_t channel, uint8_t markspace, uint8_t enabled) {
    onChannel(channel, [&] {
        // Both bits of this channel are dropped and the other channel's are kept. Channel 1 with
        // both flags on adds 0x8100.
        uint32_t ctl = chip.read(Block::PWM, bcm2835rec::PWM_CTL) & ~(PWM_ENABLE[channel] | PWM_MARKSPACE[channel]);
        if (markspace)
            ctl |= PWM_MARKSPACE[channel];
        if (enabled)
            ctl |= PWM_ENABLE[channel];
        chip.write(Block::PWM, bcm2835rec::PWM_CTL, ctl);
    });
}

void bcm2835_pwm_set_clock(uint32_t divisor) {
    // The clock serves both channels; 0 is passed only to get through the channel check, leaving
    // mapped as the real condition.
    onChannel(0, [&] {
        // The divider may only change while the clock is stopped.
        chip.write(Block::CLOCK, bcm2835rec::CM_PWMCTL, bcm2835rec::CM_PASSWORD | CLOCK_SOURCE_OSCILLATOR);
        // The divisor keeps its low 12 bits, placed from bit 12 up: 16 is written as 0x5A010000,
        // and 4096 would wrap to 0.
        chip.write(Block::CLOCK, bcm2835rec::CM_PWMDIV, bcm2835rec::CM_PASSWORD | ((divisor & 0xFFF) << 12));
        chip.write(Block::CLOCK, bcm2835rec::CM_PWMCTL,
                   bcm2835rec::CM_PASSWORD | CLOCK_SOURCE_OSCILLATOR | CLOCK_ENABLE);
    });
}

void bcm2835_pwm_set_range(uint8_t channel, uint32_t range) {
    // Channels count from 0 and the register names from 1, so channel 0 uses PWM_RNG1.
    onChannel(channel, [&] { chip.write(Block::PWM, channel ? bcm2835rec::PWM_RNG2 : bcm2835rec::PWM_RNG1, range); });
}

void bcm2835_pwm_set_data(uint8_t channel, uint32_t data) {
    onChannel(channel, [&] { chip.write(Block::PWM, channel ? bcm2835rec::PWM_DAT2 : bcm2835rec::PWM_DAT1, data); });
}

} // extern "C"

namespace bcm2835rec {

void reset(bool initResult) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Until bcm2835_init is called again, pin and channel calls change nothing and record nothing.
    chip.mapped = false;
    chip.initResult = initResult;
    chip.initCalls = 0;
    chip.gpio.fill(0);
    chip.pwm.fill(0);
    chip.clock.fill(0);
    chip.pull.fill(0);
    chip.outputLatch = 0;
    chip.drivenHigh = 0;
    chip.record.clear();
}

int initCalls() {
    std::lock_guard<std::mutex> guard(chip.lock);
    return chip.initCalls;
}

std::vector<RegisterWrite> writes() {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Returned as a copy, so later register writes don't alter what the test holds.
    return chip.record;
}

void clearWrites() {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Only the record is emptied; registers and pin states keep their values.
    chip.record.clear();
}

uint32_t readRegister(Block block, uint32_t offset) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Works without mapping and adds nothing to the record; level registers are computed here as
    // well.
    return chip.read(block, offset);
}

int functionOf(uint8_t pin) {
    std::lock_guard<std::mutex> guard(chip.lock);
    return chip.functionOf(pin);
}

int pullOf(uint8_t pin) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // A pin out of range reports 0, the same as a pin without a pull.
    return pin < PIN_COUNT ? chip.pull[pin] : 0;
}

void driveInput(uint8_t pin, bool level) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (pin >= PIN_COUNT)
        return;
    // The level is remembered whatever the pin's function, but levelOf ignores it while the pin is
    // an output.
    if (level)
        chip.drivenHigh |= 1ull << pin;
    else
        chip.drivenHigh &= ~(1ull << pin);
}

} // namespace bcm2835rec
