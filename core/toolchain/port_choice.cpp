#include "core/toolchain/port_choice.h"

#include <algorithm>

namespace kivo {

PortRank port_board_rank(const SerialPortRecord& port)
{
    const QString vid = port.vid.toUpper();
    // Arduino LLC and Arduino SRL.
    if (vid == QLatin1String("2341") || vid == QLatin1String("2A03"))
        return PORT_RANK_ARDUINO;
    if (port.hwid.startsWith(QLatin1String("KIVO-VBOARD")))
        return PORT_RANK_VIRTUAL;
    // QinHeng CH340/CH341, FTDI, Silicon Labs CP210x.
    if (vid == QLatin1String("1A86") || vid == QLatin1String("0403") ||
        vid == QLatin1String("10C4"))
        return PORT_RANK_BRIDGE;
    return PORT_RANK_OTHER;
}

std::vector<SerialPortRecord> ports_boards_first(std::vector<SerialPortRecord> ports)
{
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPortRecord& a, const SerialPortRecord& b) {
                         return port_board_rank(a) < port_board_rank(b);
                     });
    return ports;
}

QString preferred_port(const std::vector<SerialPortRecord>& ports, const QString& wanted)
{
    if (!wanted.isEmpty())
        for (const SerialPortRecord& p : ports)
            if (p.device == wanted)
                return wanted;
    const SerialPortRecord* best = nullptr;
    for (const SerialPortRecord& p : ports)
        if (port_board_rank(p) < PORT_RANK_OTHER &&
            (!best || port_board_rank(p) < port_board_rank(*best)))
            best = &p;
    return best ? best->device : QString();
}

} // namespace kivo
