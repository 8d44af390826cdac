// Test firmware for the virtual board: echoes serial lines, mirrors input D2 (pull-up, active
// low) onto output D13, reports A0, and times a 1000 ms millis() interval.

String line;

void setup()
{
    Serial.begin(115200);
    pinMode(2, INPUT_PULLUP);
    pinMode(13, OUTPUT);
    Serial.println("READY");
}

void handle(const String& l)
{
    if (l == "MILLIS") {
        Serial.print("MILLIS ");
        Serial.println(millis());
    } else if (l == "WAIT1000") {
        const unsigned long start = millis();
        while (millis() - start < 1000UL) {
        }
        Serial.println("DONE");
    } else if (l == "A0") {
        Serial.print("A0 ");
        Serial.println(analogRead(A0));
    } else {
        Serial.print("ECHO ");
        Serial.println(l);
    }
}

void loop()
{
    digitalWrite(13, digitalRead(2) == LOW ? HIGH : LOW);
    while (Serial.available() > 0) {
        const char c = static_cast<char>(Serial.read());
        if (c == '\n') {
            handle(line);
            line = "";
        } else if (c != '\r') {
            line += c;
        }
    }
}
