#pragma once

// Our own stand-in for the BCM283x peripheral library, with the calls the pin layer makes. It keeps the registers
// in memory and records every register write, so tests can check what the chip would receive; a board build links
// the real library in its place.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Maps the peripheral registers; answers 1, or 0 on failure.
int bcm2835_init(void);

// Pin function: 0 input, 1 output, 2 alternate function 5, 6 alternate function 2 (the 3-bit GPFSEL code).
void bcm2835_gpio_fsel(uint8_t pin, uint8_t function);
// Pull control: 0 off, 1 down, 2 up.
void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud);
uint8_t bcm2835_gpio_lev(uint8_t pin);
void bcm2835_gpio_set(uint8_t pin);
void bcm2835_gpio_clr(uint8_t pin);

// PWM channels 0 and 1.
void bcm2835_pwm_set_mode(uint8_t channel, uint8_t markspace, uint8_t enabled);
void bcm2835_pwm_set_clock(uint32_t divisor);
void bcm2835_pwm_set_range(uint8_t channel, uint32_t range);
void bcm2835_pwm_set_data(uint8_t channel, uint32_t data);

#ifdef __cplusplus
}
#endif
