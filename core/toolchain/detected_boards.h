#pragma once

// The boards arduino-cli recognised on the connected ports, read from the answer of
// "board list --json". The answer's layout differs between tool versions, so it is walked
// whole instead of by fixed keys.

#include "core/model/json_value.h"
#include "core/toolchain/arduino_cli.h"

#include <vector>

namespace kivo {

// Every board entry in the answer, repeats included, in document order. In each object at any
// depth the "matching_boards" list is used when it is present and not empty, otherwise
// "boards"; each object entry with a non-empty "fqbn" gives (name, fqbn), the name being
// "name", else "board_name", else "Detectada".
std::vector<BoardEntry> detected_boards(const JsonValue& answer);

} // namespace kivo
