#include "Arduino.h"

namespace arduino_double {
uint32_t clock_ms = 0;
uint32_t clock_us = 0;
int pin_mode[70] = {};
int pin_level[70] = {};
}
