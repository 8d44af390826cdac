#pragma once

// The header pins of a board with the project's tags on them, as the virtual board panel
// shows them, and what pressing, sliding or reading a pin means for the tag on it: a pressed
// button on a pull-up input pulls the pin low, one on a plain input drives it high; an input
// tag reads the pin through its polarity, an analog tag through its scaling.

#include "core/model/project.h"

#include <QString>

#include <vector>

namespace kivo {

struct VirtualPinBinding
{
    enum Kind { Free, Button, Analog, Lamp, Pwm };

    int pin = -1;     // digital number on the board (A0 = 14 on an Uno)
    int channel = -1; // analog input channel, -1 when none
    QString label;    // "D2", "A0"
    Kind kind = Free;
    QString tag;  // the first tag on the pin; empty when none
    QString area; // its area ("I", "Q", "AI", "AQ")
    bool pull_up = false;
    bool inverted = false;
    Variable variable; // the tag as the project holds it (scaling)

    // The control command that presses (or releases) a button on this pin.
    QString press_command(bool pressed) const;
    // The control command that sets an analog input to `counts` (0..1023).
    QString analog_command(int counts) const;
    // The value the firmware gives a digital tag on this pin when the pin carries `level`.
    bool tag_state(int level) const;
    // The value of an analog input tag for `counts` (scaled when the tag scales).
    double scaled_value(int counts) const;
};

class VirtualBoardPinMap
{
public:
    VirtualBoardPinMap(const Project& project, const QString& fqbn);

    // Every header pin in board order (D0.., then A0..); empty for a board the pin table
    // does not know.
    const std::vector<VirtualPinBinding>& pins() const { return pins_; }
    const VirtualPinBinding* for_tag(const QString& tag) const;

private:
    std::vector<VirtualPinBinding> pins_;
};

} // namespace kivo
