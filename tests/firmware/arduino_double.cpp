#include "Arduino.h"

namespace arduino_double {
uint32_t clock_ms = 0;
}
