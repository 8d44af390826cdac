#pragma once

// The pins of the boards in the board list that the I/O check knows: which digital pins
// exist, which are analog inputs, which have PWM, and which carry the serial port the
// engineering link uses. Boards not listed here are not checked.

#include <QString>

#include <optional>
#include <vector>

namespace kivo {

struct BoardPins
{
    QString fqbn;            // "arduino:avr:uno" (options after the third part are ignored)
    QString name;            // "Arduino Uno"
    int digital_count = 0;   // pin numbers 0 .. digital_count-1 (A-pins included)
    int analog_count = 0;    // A0 .. A<analog_count-1>
    int analog_first = 0;    // digital number of A0
    int analog_digital = 0;  // A-pins usable as digital pins: A0 .. A<analog_digital-1>
    std::vector<int> pwm;    // digital numbers with analogWrite
    std::vector<int> serial; // digital numbers of the link's serial port (RX, TX)

    // A pin text as the I/O table holds it: "13", "A0", "LED_BUILTIN".
    struct Pin
    {
        int digital = -1; // digital number, -1 when the pin has none (A6 on a Nano)
        int analog = -1;  // analog channel, -1 when not an analog input
    };
    // The pin a text names on this board, or nothing when the text is no pin of it.
    // Texts that are neither a number nor A<n> nor LED_BUILTIN are not pin names we know;
    // `known` is then false (the compiler judges them).
    std::optional<Pin> pin(const QString& text, bool* known = nullptr) const;
    bool has_pwm(int digital) const;
    bool is_serial(int digital) const;
    // "3, 5, 6, 9, 10, 11"
    QString pwm_list() const;
    // "A0–A5"
    QString analog_range() const;

    // The entry for a board id, or null for a board this table does not know.
    static const BoardPins* find(const QString& fqbn);
    static const std::vector<BoardPins>& all();
};

} // namespace kivo
