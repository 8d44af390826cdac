#pragma once

// Which serial port most likely has a board behind it: an Arduino by its USB vendor id, a
// running virtual board, a USB-serial bridge of the kind clone boards carry, then the rest
// (built-in UARTs such as /dev/ttyS0, where a board is rare).

#include "core/toolchain/arduino_cli.h"

#include <QString>

#include <vector>

namespace kivo {

enum PortRank {
    PORT_RANK_ARDUINO = 0, // USB vendor id of Arduino
    PORT_RANK_VIRTUAL = 1, // a running kivo-vboard
    PORT_RANK_BRIDGE = 2,  // CH340, FTDI, CP210x: the bridges of clone boards
    PORT_RANK_OTHER = 3,
};

PortRank port_board_rank(const SerialPortRecord& port);

// The ports, boards first (by rank; the order received within a rank).
std::vector<SerialPortRecord> ports_boards_first(std::vector<SerialPortRecord> ports);

// The port to select among `ports` for a project whose port is `wanted`: `wanted` when it is
// listed, else the first port that looks like a board, else empty.
QString preferred_port(const std::vector<SerialPortRecord>& ports, const QString& wanted);

} // namespace kivo
