// Compiled for the ATmega328P by ctest: the bridge header must build warning-free with the
// Arduino AVR core, every registration overload and both convenience macros included.

#define KIVO_HMI_MAX_VARS 300
#define KIVO_HMI_MAX_FORCES 16
#define KIVO_HMI_FORCE_BITS 4
#include "KIVO_HMI_Arduino.h"

// Tags as generated sketches and adapted sketches declare them, used the ways sketches do.
KivoTag<bool, 0> t_run(false);
KivoTag<int16_t, 1> t_level(100);
enum : uint16_t { KIVO_TAG_BIT_t_out = 2, KIVO_TAG_BIT_t_avg = 3 };
KIVO_HMI_TAG(int, t_out)(0);
KIVO_HMI_TAG(unsigned long, t_avg)(0);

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
    KIVO_HMI.add("t_run", t_run);
    KIVO_HMI.add(F("t_level"), t_level);
    KIVO_HMI.add(F("t_out"), t_out);
    KIVO_HMI.add(F("t_avg"), t_avg);
}

void loop()
{
    t_level = analogRead(A0);
    t_out = map(t_level, 0, 1023, 0, 255);
    t_out = constrain(t_out, 0, 255);
    t_out += 1;
    ++t_out;
    t_avg = t_avg + t_out;
    t_run = t_level > 512 ? t_run : !t_run;
    analogWrite(9, t_out);
    digitalWrite(13, t_run);
    Serial.print(t_level);
    Serial.println(t_avg);
    switch (t_out) {
    case 3:
        t_out--;
        break;
    default:
        break;
    }
    KIVO_HMI.poll();
    KIVO_HMI.applyForces();
    if (KIVO_HMI.count() > 400)
        KIVO_HMI.clearAllForces();
}
