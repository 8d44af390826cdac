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
// The plain type words of adapted sketches: on AVR short and int8_t are no fixed-width
// type the other overloads take.
int8_t v_s8;
short v_short;
int v_int;
unsigned int v_uint;
long v_long;
unsigned long v_ulong;
byte v_byte;
boolean v_boolean;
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
    KIVO_HMI.add(F("v_s8"), v_s8, true, true, true);
    KIVO_HMI.add("v_s8r", v_s8);
    KIVO_HMI.add(F("v_short"), v_short, true, true, true);
    KIVO_HMI.add("v_shortr", v_short);
    KIVO_HMI.add(F("v_int"), v_int);
    KIVO_HMI.add(F("v_uint"), v_uint);
    KIVO_HMI.add(F("v_long"), v_long);
    KIVO_HMI.add(F("v_ulong"), v_ulong);
    KIVO_HMI.add(F("v_byte"), v_byte);
    KIVO_HMI.add(F("v_boolean"), v_boolean);
    KIVO_HMI.addBit(F("v_bit"), v_u8, 3, false, false, false);
    KIVO_HMI.addBit("v_bit6", v_u8, 6);
    KIVO_HMI_EXPOSE(v_short, true);
    KIVO_PLC_REGISTER(v_s8, false, true, true);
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
