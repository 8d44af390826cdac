#include "core/codegen/modbus_sketch.h"

#include "core/codegen/hmi_exposure.h"
#include "core/modbus/modbus_map.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

// The firmware headers are a resource of the static core library; the initialiser must be
// referenced from outside any namespace so that the linker keeps it.
static void init_modbus_firmware_resource()
{
    Q_INIT_RESOURCE(kivo_firmware);
}

namespace kivo {

namespace {

const char* table_macro(modbus::Table t)
{
    switch (t) {
    case modbus::Table::Coil:
        return "KIVO_MB_COIL";
    case modbus::Table::DiscreteInput:
        return "KIVO_MB_DISCRETE_INPUT";
    case modbus::Table::InputRegister:
        return "KIVO_MB_INPUT_REGISTER";
    case modbus::Table::HoldingRegister:
        return "KIVO_MB_HOLDING_REGISTER";
    }
    return "KIVO_MB_COIL";
}

// How the slave reads the entry's variable: by the C++ type the sketch declares it with
// (see ArduinoCodeGenerator::cpp_types) and the registers it takes on the wire.
const char* type_macro(const modbus::MapEntry& e)
{
    if (e.source != modbus::Source::Tag)
        return "KIVO_MB_32"; // ET/PT are uint32_t, CV/PV int32_t
    const QString t = e.data_type;
    if (t == QLatin1String("BOOL"))
        return "KIVO_MB_BOOL";
    if (t == QLatin1String("BYTE"))
        return "KIVO_MB_U8";
    if (t == QLatin1String("INT"))
        return "KIVO_MB_I16";
    if (t == QLatin1String("WORD"))
        return "KIVO_MB_U16";
    if (t == QLatin1String("REAL"))
        return "KIVO_MB_F32";
    if (t == QLatin1String("LREAL"))
        return "KIVO_MB_F64";
    // Everything else is stored as int32_t.
    if (e.count == 1)
        return t == QLatin1String("USINT") || t == QLatin1String("UINT") ? "KIVO_MB_L_U16"
                                                                        : "KIVO_MB_L_I16";
    if (e.count == 4)
        return t == QLatin1String("LINT") ? "KIVO_MB_L_I64" : "KIVO_MB_L_U64";
    return "KIVO_MB_32";
}

QString pointer_of(const modbus::MapEntry& e)
{
    // Timers' and counters' members are named "T_1.ET" in the map, as in the sketch.
    return QStringLiteral("(void*)&%1").arg(e.name);
}

} // namespace

bool modbus_in_sketch(const Project& p)
{
    return p.modbus.enabled && (p.modbus.port.startsWith(QLatin1String("Serial")) ||
                                p.modbus.port == QLatin1String("USB"));
}

bool modbus_shares_usb(const Project& p)
{
    return modbus_in_sketch(p) && p.modbus.port == QLatin1String("USB") && p.hmi.enabled;
}

int modbus_request_buffer(const Project& p)
{
    const QString fqbn = p.fqbn.trimmed().toLower();
    if (!is_avr_fqbn(fqbn) || fqbn.startsWith(QLatin1String("arduino:avr:mega")))
        return 0;
    // On a 2 KB board the buffer holds the longest write that can succeed: the longest run of
    // writable holding registers or coils with no gap (a longer one meets an address outside
    // the map or a read-only one). Reads and single writes are 8 bytes.
    const modbus::ModbusMap map = modbus::map_of(p);
    int longest = 8;
    int run = 0, next = -1;
    modbus::Table table = modbus::Table::Coil;
    for (const modbus::MapEntry& e : map.entries) {
        const bool bits = e.table == modbus::Table::Coil;
        if (!e.writable || (!bits && e.table != modbus::Table::HoldingRegister)) {
            run = 0;
            next = -1;
            continue;
        }
        if (e.table != table || e.address != next)
            run = 0;
        table = e.table;
        run += e.count;
        next = e.address + e.count;
        // Unit, function, address, quantity, byte count, the values, the CRC.
        const int bytes = bits ? 9 + (std::min(run, 1968) + 7) / 8 : 9 + 2 * std::min(run, 123);
        longest = std::max(longest, bytes);
    }
    return longest;
}

QString modbus_defines(const Project& p)
{
    const int buffer = modbus_request_buffer(p);
    if (buffer <= 0)
        return {};
    return QStringLiteral("#define KIVO_MODBUS_RX_BUFFER %1").arg(buffer);
}

QString modbus_usb_link_lines(const Project& p)
{
    return QStringLiteral("    // The USB port is shared: requests for unit %1 go to the Modbus "
                          "slave, the rest to the link.\n"
                          "    KIVO_Modbus_USB.begin(Serial, %1, %2UL);")
        .arg(p.modbus.unit_id)
        .arg(p.hmi.baud);
}

QStringList modbus_build_errors(const Project& p)
{
    QStringList out;
    if (!p.modbus.enabled)
        return out;
    out << modbus::config_errors(p);
    out << modbus::map_of(p).errors;
    out.removeDuplicates();
    return out;
}

QString modbus_map_table(const Project& p)
{
    const modbus::ModbusMap map = modbus::map_of(p);
    const QHash<QString, int> bits = hmi_tag_bits(p);
    QStringList lines;
    lines << QStringLiteral("// Modbus map: table, 0-based address, registers, access.");
    lines << QStringLiteral("#define KIVO_MODBUS_ENTRIES %1").arg(map.entries.size());
    lines << QStringLiteral("const KivoModbusEntry KIVO_MODBUS_MAP[%1] PROGMEM = {")
                 .arg(std::max<size_t>(1, map.entries.size()));
    for (const modbus::MapEntry& e : map.entries) {
        const int bit = e.source == modbus::Source::Tag ? bits.value(e.name, -1) : -1;
        lines << QStringLiteral("    {%1, %2, %3, %4, %5, %6, %7}, // %8")
                     .arg(e.address)
                     .arg(QLatin1String(table_macro(e.table)), QLatin1String(type_macro(e)))
                     .arg(e.count)
                     .arg(e.writable ? QStringLiteral("KIVO_MB_WRITABLE") : QStringLiteral("0"))
                     .arg(bit >= 0 ? QString::number(bit) : QStringLiteral("KIVO_MB_NO_HOLD"))
                     .arg(pointer_of(e), modbus::reference(e.table, e.address));
    }
    lines << QStringLiteral("};");
    if (modbus_shares_usb(p))
        lines << QStringLiteral("// The USB port between the engineering link and the slave.")
              << QStringLiteral("static KivoModbusShared KIVO_Modbus_USB;");
    return lines.join(QLatin1Char('\n'));
}

QString modbus_serial_config(const ModbusConfig& m)
{
    const QChar parity = m.parity == QLatin1String("even")  ? QLatin1Char('E')
                         : m.parity == QLatin1String("odd") ? QLatin1Char('O')
                                                            : QLatin1Char('N');
    return QStringLiteral("SERIAL_8%1%2").arg(parity).arg(m.stop_bits == 2 ? 2 : 1);
}

QString modbus_setup_lines(const Project& p)
{
    const ModbusConfig& m = p.modbus;
    const QString little =
        m.word_order == QLatin1String("little") ? QStringLiteral("true") : QStringLiteral("false");
    if (m.port == QLatin1String("USB")) {
        // Shared with the link, whose set-up has begun the port and the demultiplexer.
        if (p.hmi.enabled)
            return QStringLiteral("    // Modbus RTU slave on the USB port, beside the link.\n"
                                  "    KIVO_Modbus.begin(KIVO_Modbus_USB.modbus, %1, %2UL, -1, "
                                  "KIVO_MODBUS_MAP, KIVO_MODBUS_ENTRIES, %3);")
                .arg(m.unit_id)
                .arg(p.hmi.baud)
                .arg(little);
        return QStringLiteral("    // Modbus RTU slave on the USB port.\n"
                              "    Serial.begin(%1UL, %2);\n"
                              "    KIVO_Modbus.begin(Serial, %3, %1UL, -1, KIVO_MODBUS_MAP, "
                              "KIVO_MODBUS_ENTRIES, %4);")
            .arg(m.baud)
            .arg(modbus_serial_config(m))
            .arg(m.unit_id)
            .arg(little);
    }
    const QString port = m.port;
    const QString n = port.mid(QStringLiteral("Serial").size());
    QString status = QStringLiteral(", 0, 0");
    // The UART's status register tells when the last reply byte has left (RS-485).
    if (is_avr_fqbn(p.fqbn))
        status = QStringLiteral(", &UCSR%1A, TXC%1").arg(n);
    return QStringLiteral("    // Modbus RTU slave on %1.\n"
                          "    %1.begin(%2UL, %3);\n"
                          "    KIVO_Modbus.begin(%1, %4, %2UL, %5, KIVO_MODBUS_MAP, "
                          "KIVO_MODBUS_ENTRIES, %6%7);")
        .arg(port)
        .arg(m.baud)
        .arg(modbus_serial_config(m))
        .arg(m.unit_id)
        .arg(m.de_pin)
        .arg(m.word_order == QLatin1String("little") ? QStringLiteral("true")
                                                      : QStringLiteral("false"),
             status);
}

QString modbus_header_text()
{
    static const bool registered = (init_modbus_firmware_resource(), true);
    (void)registered;
    QFile file(QStringLiteral(":/kivo/firmware/KIVO_Modbus.h"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the Modbus header resource is missing");
    return QString::fromUtf8(file.readAll());
}

} // namespace kivo
