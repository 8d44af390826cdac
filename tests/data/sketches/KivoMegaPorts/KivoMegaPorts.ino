// Each of the Mega's Serial1-3 answers what it receives with its own port number in front:
// a byte that goes to the wrong port, or comes back from another, shows.
void setup() {
    Serial1.begin(115200);
    Serial2.begin(57600);
    Serial3.begin(9600);
}

static void answer(HardwareSerial& port, char number) {
    while (port.available() > 0) {
        const int c = port.read();
        port.write(number);
        port.write((uint8_t)c);
    }
}

void loop() {
    answer(Serial1, '1');
    answer(Serial2, '2');
    answer(Serial3, '3');
}
