// Compiled for the ATmega328P by ctest: the bridge header must build warning-free with the
// Arduino AVR core, every registration overload and both convenience macros included.

#define KIVO_HMI_MAX_VARS 300
#define KIVO_HMI_MAX_FORCES 16
#include "KIVO_HMI_Arduino.h"

bool v_b;
uint8_t v_u8;
int16_t v_i16;
uint16_t v_u16;
int32_t v_i32;
uint32_t v_u32;
float v_f32;
double v_f64;
const uint8_t IMAGE[] PROGMEM = {0x78, 0xDA};

void setup()
{
    Serial.begin(115200);
    KIVO_HMI.begin(Serial, "AVR");
    KIVO_HMI.setProjectImage(IMAGE, sizeof IMAGE, 0UL);
    KIVO_HMI.add("b", v_b);
    KIVO_HMI.add(F("v_u8"), v_u8, true, true, true);
    KIVO_HMI.add(F("v_i16"), v_i16, false, true, true);
    KIVO_HMI.add(F("v_u16"), v_u16, false, false, true);
    KIVO_HMI.add(F("v_i32"), v_i32);
    KIVO_HMI.add(F("v_u32"), v_u32, false, false, false);
    KIVO_HMI.add(F("v_f32"), v_f32);
    KIVO_HMI.add("v_f64", v_f64);
    KIVO_HMI_EXPOSE(v_b, true);
    KIVO_PLC_REGISTER(v_u8, false, true, true);
}

void loop()
{
    KIVO_HMI.poll();
    KIVO_HMI.applyForces();
    if (KIVO_HMI.count() > 400)
        KIVO_HMI.clearAllForces();
}
