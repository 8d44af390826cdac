// Test firmware for the virtual board's EEPROM: one DINT counter kept in a ring of records
// (layout hash, sequence, value, CRC-16/MODBUS), written with avr-libc's update functions.
// While D2 is held low the counter counts, and a record is written when the value changed
// and RETAIN_INTERVAL_MS have passed since the last one. The test puts the layout hash and
// the interval in front of this text.

#include <avr/eeprom.h>
#include <util/crc16.h>

#ifndef RETAIN_HASH
#define RETAIN_HASH 0UL
#endif
#ifndef RETAIN_INTERVAL_MS
#define RETAIN_INTERVAL_MS 0UL
#endif

struct Record
{
    uint32_t hash;
    uint32_t sequence;
    int32_t value;
    uint16_t crc;
};

const int SLOT = sizeof(Record);
const int SLOTS = (E2END + 1) / SLOT;

int32_t counter = 0;
uint32_t sequence = 0;
int next_slot = 0;
int32_t saved = 0;
unsigned long last_write = 0;

uint16_t crc_of(const Record& r)
{
    uint16_t crc = 0xFFFF;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    for (unsigned i = 0; i < sizeof(Record) - sizeof(uint16_t); ++i)
        crc = _crc16_update(crc, p[i]);
    return crc;
}

const char* load()
{
    bool blank = true, hash_seen = false, found = false;
    for (int a = 0; a <= E2END; ++a)
        if (eeprom_read_byte(reinterpret_cast<const uint8_t*>(a)) != 0xFF) {
            blank = false;
            break;
        }
    for (int s = 0; s < SLOTS; ++s) {
        Record r;
        eeprom_read_block(&r, reinterpret_cast<const void*>(s * SLOT), sizeof r);
        if (r.hash != RETAIN_HASH)
            continue;
        hash_seen = true;
        if (r.crc != crc_of(r))
            continue;
        if (!found || r.sequence > sequence) {
            found = true;
            sequence = r.sequence;
            counter = r.value;
            next_slot = (s + 1) % SLOTS;
        }
    }
    saved = counter;
    if (found)
        return "loaded";
    return blank ? "empty" : hash_seen ? "crc" : "layout";
}

void store()
{
    Record r;
    r.hash = RETAIN_HASH;
    r.sequence = ++sequence;
    r.value = counter;
    r.crc = crc_of(r);
    eeprom_update_block(&r, reinterpret_cast<void*>(next_slot * SLOT), sizeof r);
    next_slot = (next_slot + 1) % SLOTS;
    saved = counter;
}

void setup()
{
    Serial.begin(115200);
    pinMode(2, INPUT_PULLUP);
    const char* state = load();
    Serial.print("BOOT ");
    Serial.print(state);
    Serial.print(' ');
    Serial.print(counter);
    Serial.print(' ');
    Serial.println(sequence);
}

void loop()
{
    if (digitalRead(2) == LOW)
        ++counter;
    if (counter != saved && millis() - last_write >= RETAIN_INTERVAL_MS) {
        last_write = millis();
        store();
    }
}
