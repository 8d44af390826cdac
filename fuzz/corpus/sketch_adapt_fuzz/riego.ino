// Control de riego con sensor de humedad y registro en EEPROM
#include <EEPROM.h>
#include <Wire.h>

#define PIN_SENSOR A0
#define PIN_VALVULA 7

const int UMBRAL = 600;          // umbral de humedad
bool riegoActivo = false;        // estado de la válvula
boolean alarma;
byte modo = 1;
uint8_t intentos = 0;
int8_t ajuste = -2;
short lecturas = 0;
int humedad = 0; // lectura cruda
int16_t desvio = 0;
unsigned int ciclos = 0;
uint16_t pulsos = 0;
long acumulado = 0L;
int32_t totalRiegos = 0;
unsigned long ultimoMs = 0;
uint32_t periodo = 1000UL; /* ms */
float temperatura = 21.5;
double media = 0.0;

struct Lectura {
  int valor;
  unsigned long ms;
};

Lectura ultima;

void setup() {
  Serial.begin(9600);
  Wire.begin();
  pinMode(PIN_VALVULA, OUTPUT);
  modo = EEPROM.read(0);
}

void loop() {
  humedad = leerHumedad(PIN_SENSOR);
  if (millis() - ultimoMs >= periodo) {
    ultimoMs = millis();
    actualizarValvula();
  }
  delay(20);
}

int leerHumedad(int pin) {
  int v = analogRead(pin) + ajuste + desvio;
  ultima.valor = v;
  ultima.ms = millis();
  lecturas++;
  media = (media * 9.0 + v) / 10.0;
  return v;
}

void actualizarValvula()
{
  bool antes = riegoActivo;
  riegoActivo = humedad < UMBRAL && !alarma;
  if (riegoActivo && !antes) {
    totalRiegos++;
    acumulado += periodo;
  }
  ciclos++;
  pulsos = (uint16_t)(pulsos + intentos);
  temperatura = temperatura * 0.99f;
  digitalWrite(PIN_VALVULA, riegoActivo ? HIGH : LOW);
}
