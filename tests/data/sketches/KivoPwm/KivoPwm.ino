// Every PWM pin of the Uno at a known duty, D13 a plain output, then nothing changes.
void setup()
{
    pinMode(13, OUTPUT);
    digitalWrite(13, HIGH);
    const int pins[] = {3, 5, 6, 9, 10, 11};
    const int duties[] = {200, 1, 64, 128, 254, 255};
    for (int i = 0; i < 6; ++i) {
        pinMode(pins[i], OUTPUT);
        analogWrite(pins[i], duties[i]);
    }
}

void loop()
{
}
