// Compiled for the ATmega328P by ctest: the slave and the bridge sharing the USB port through
// KivoModbusShared must build warning-free with the Arduino AVR core, with a 2 KB board's
// request buffer.

#define KIVO_HMI_MAX_VARS 4
#include "KIVO_HMI_Arduino.h"
#define KIVO_MODBUS_RX_BUFFER 23
#include "KIVO_Modbus.h"

int16_t v_i16;
float v_f32;

const KivoModbusEntry KIVO_MODBUS_MAP[] PROGMEM = {
    {0, KIVO_MB_HOLDING_REGISTER, KIVO_MB_I16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_i16},
    {1, KIVO_MB_HOLDING_REGISTER, KIVO_MB_F32, 2, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, (void*)&v_f32},
};

static KivoModbusShared KIVO_Modbus_USB;

void setup()
{
    Serial.begin(115200);
    KIVO_Modbus_USB.begin(Serial, 7, 115200UL);
    KIVO_HMI.begin(KIVO_Modbus_USB.link, "AVR");
    KIVO_Modbus.begin(KIVO_Modbus_USB.modbus, 7, 115200UL, -1, KIVO_MODBUS_MAP,
                      sizeof KIVO_MODBUS_MAP / sizeof KIVO_MODBUS_MAP[0], false);
}

void loop()
{
    KIVO_HMI.poll();
    KIVO_Modbus.poll();
}
