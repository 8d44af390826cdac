// Needs more SRAM than an Uno has: a 3000-byte table, filled and checked. D13 goes HIGH when
// every byte reads back, D12 when one does not; D44 (timer 5) then runs at a duty of 77.
volatile uint8_t table[3000];

void setup()
{
    pinMode(12, OUTPUT);
    pinMode(13, OUTPUT);
    for (unsigned i = 0; i < sizeof(table); ++i)
        table[i] = static_cast<uint8_t>(i * 7 + 3);
    bool good = true;
    for (unsigned i = 0; i < sizeof(table); ++i)
        good = good && table[i] == static_cast<uint8_t>(i * 7 + 3);
    digitalWrite(good ? 13 : 12, HIGH);
    pinMode(44, OUTPUT);
    analogWrite(44, 77);
}

void loop()
{
}
