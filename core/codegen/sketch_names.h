#pragma once

// Which names a tag or a block may carry in the generated sketch: a C++ identifier in ASCII
// that neither C++, the Arduino core, avr-libc nor the sketch's own code already uses.

#include <QString>

namespace kivo {

class SketchNames
{
public:
    // Why `name`, used as written as a global C++ name, breaks the sketch for the board
    // `fqbn`; empty when it does not. A board the list does not know is checked against the
    // names of every board.
    static QString problem(const QString& name, const QString& fqbn = {});
    // True for a name of C++, the Arduino core or avr-libc on that board (case-sensitive).
    static bool is_reserved(const QString& name, const QString& fqbn = {});
};

} // namespace kivo
