// Compiled for the ATmega2560 by ctest: the Modbus slave header must build warning-free with
// the Arduino AVR core, beside the bridge (whose force bits it reads) and with every value
// kind a generated map holds.

#define KIVO_HMI_MAX_VARS 8
#define KIVO_HMI_FORCE_BITS 2
#include "KIVO_HMI_Arduino.h"
#include "KIVO_Modbus.h"

KivoTag<bool, 0> t_run(false);
KivoTag<float, 1> t_set(0.0f);
bool v_in;
uint8_t v_u8;
int16_t v_i16;
uint16_t v_u16;
int32_t v_l;
uint32_t v_u32;
double v_f64;

const KivoModbusEntry KIVO_MODBUS_MAP[] PROGMEM = {
    {0, KIVO_MB_COIL, KIVO_MB_BOOL, 1, KIVO_MB_WRITABLE, 0, (void*)&t_run},
    {0, KIVO_MB_DISCRETE_INPUT, KIVO_MB_BOOL, 1, 0, KIVO_MB_NO_HOLD, (void*)&v_in},
    {0, KIVO_MB_INPUT_REGISTER, KIVO_MB_L_I64, 4, 0, KIVO_MB_NO_HOLD, (void*)&v_l},
    {0, KIVO_MB_HOLDING_REGISTER, KIVO_MB_F32, 2, KIVO_MB_WRITABLE, 1, (void*)&t_set},
    {2, KIVO_MB_HOLDING_REGISTER, KIVO_MB_U8, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_u8},
    {3, KIVO_MB_HOLDING_REGISTER, KIVO_MB_I16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_i16},
    {4, KIVO_MB_HOLDING_REGISTER, KIVO_MB_U16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_u16},
    {5, KIVO_MB_HOLDING_REGISTER, KIVO_MB_L_I16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_l},
    {6, KIVO_MB_HOLDING_REGISTER, KIVO_MB_32, 2, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_u32},
    {8, KIVO_MB_HOLDING_REGISTER, KIVO_MB_F64, 2, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_f64},
};

void setup()
{
    Serial.begin(115200);
    KIVO_HMI.begin(Serial, "AVR");
    Serial1.begin(19200, SERIAL_8E1);
    KIVO_Modbus.begin(Serial1, 1, 19200, 4, KIVO_MODBUS_MAP,
                      sizeof KIVO_MODBUS_MAP / sizeof KIVO_MODBUS_MAP[0], false, &UCSR1A, TXC1);
}

void loop()
{
    KIVO_HMI.poll();
    KIVO_Modbus.poll();
}
