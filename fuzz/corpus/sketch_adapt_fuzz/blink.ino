#include <Servo.h>
const int LED = 13;
int count = 0;
float level = 1.5;
void setup() {
  pinMode(LED, OUTPUT);
  Serial.begin(9600);
}
void loop() {
  digitalWrite(LED, count % 2 ? HIGH : LOW); /* toggle */
  count++;
  delay(500);
}
