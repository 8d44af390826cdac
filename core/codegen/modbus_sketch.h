#pragma once

// The Modbus RTU slave in the generated sketch: the map as a constant table for
// KIVO_Modbus.h, the port's set-up, and the build check of the Modbus settings.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

namespace kivo {

// Whether the sketch carries the slave: Modbus enabled on the USB port or Serial1–3.
bool modbus_in_sketch(const Project& p);

// Modbus on the USB port with the engineering link on: the two share the port through
// KivoModbusShared (KIVO_Modbus_USB), the bridge begun with its link side.
bool modbus_shares_usb(const Project& p);

// The slave's request buffer in bytes on a board of 2 KB SRAM (the longest write the map can
// take); 0 elsewhere, where the header's default holds any valid request.
int modbus_request_buffer(const Project& p);

// The slave's sizing defines, before the header is included; empty for the defaults.
QString modbus_defines(const Project& p);

// With modbus_shares_usb(): the link set-up's line that begins the demultiplexer on Serial,
// before the bridge is begun with KIVO_Modbus_USB.link.
QString modbus_usb_link_lines(const Project& p);

// The build check's errors of the Modbus settings and map; empty while Modbus is off.
QStringList modbus_build_errors(const Project& p);

// The map table KIVO_MODBUS_MAP and its size KIVO_MODBUS_ENTRIES, one entry per line, in
// map order (by table, then address). Declared after the tags and the runtime objects.
QString modbus_map_table(const Project& p);

// setup()'s lines: the port begun with the baud rate and frame format, then the slave.
QString modbus_setup_lines(const Project& p);

// "SERIAL_8N1", "SERIAL_8E2", …
QString modbus_serial_config(const ModbusConfig& m);

// The text of firmware/KIVO_Modbus.h, written beside the sketch.
QString modbus_header_text();

} // namespace kivo
