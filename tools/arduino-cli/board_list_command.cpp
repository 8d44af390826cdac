// board list [--json]: real serial ports with their USB ids and the boards that match them,
// then every running virtual board.

#include "core/toolchain/arduino_cli.h"
#include "core/toolchain/virtual_boards.h"
#include "tools/arduino-cli/avr_platform.h"
#include "tools/arduino-cli/stand_in.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>

namespace kivo::standin {

namespace {

struct Detected
{
    QString address, protocol_label, hardware_id, vid, pid, serial;
    QList<QPair<QString, QString>> boards; // name, fqbn
};

// The real tool orders members: matching_boards, then port with address, label, protocol,
// protocol_label, properties, hardware_id. QJsonObject sorts keys, so this is written by hand.
QString json_text(const QString& s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

QString to_json(const std::vector<Detected>& ports)
{
    QStringList entries;
    for (const Detected& d : ports) {
        QStringList lines;
        lines << QStringLiteral("    {");
        if (!d.boards.isEmpty()) {
            QStringList boards;
            for (const auto& b : d.boards)
                boards
                    << QStringLiteral(
                           "        {\n          \"name\": %1,\n          \"fqbn\": %2\n        }")
                           .arg(json_text(b.first), json_text(b.second));
            lines << QStringLiteral("      \"matching_boards\": [\n%1\n      ],")
                         .arg(boards.join(QStringLiteral(",\n")));
        }
        QStringList props;
        if (!d.pid.isEmpty())
            props << QStringLiteral("          \"pid\": %1")
                         .arg(json_text(QStringLiteral("0x") + d.pid));
        if (!d.serial.isEmpty())
            props << QStringLiteral("          \"serialNumber\": %1").arg(json_text(d.serial));
        if (!d.vid.isEmpty())
            props << QStringLiteral("          \"vid\": %1")
                         .arg(json_text(QStringLiteral("0x") + d.vid));
        QString port = QStringLiteral("      \"port\": {\n"
                                      "        \"address\": %1,\n"
                                      "        \"label\": %1,\n"
                                      "        \"protocol\": \"serial\",\n"
                                      "        \"protocol_label\": %2")
                           .arg(json_text(d.address), json_text(d.protocol_label));
        if (!props.isEmpty())
            port += QStringLiteral(",\n        \"properties\": {\n%1\n        }")
                        .arg(props.join(QStringLiteral(",\n")));
        if (!d.hardware_id.isEmpty())
            port += QStringLiteral(",\n        \"hardware_id\": %1").arg(json_text(d.hardware_id));
        port += QStringLiteral("\n      }");
        lines << port << QStringLiteral("    }");
        entries << lines.join(QLatin1Char('\n'));
    }
    if (entries.isEmpty())
        return QStringLiteral("{\n  \"detected_ports\": []\n}");
    return QStringLiteral("{\n  \"detected_ports\": [\n%1\n  ]\n}")
        .arg(entries.join(QStringLiteral(",\n")));
}

void print_table(const std::vector<Detected>& ports)
{
    if (ports.empty()) {
        print_line(QStringLiteral("No boards found."));
        return;
    }
    QList<QStringList> rows{{QStringLiteral("Port"), QStringLiteral("Protocol"),
                             QStringLiteral("Type"), QStringLiteral("Board Name"),
                             QStringLiteral("FQBN"), QStringLiteral("Core")}};
    for (const Detected& d : ports) {
        if (d.boards.isEmpty()) {
            rows.append({d.address, QStringLiteral("serial"), d.protocol_label,
                         QStringLiteral("Unknown"), QString(), QString()});
            continue;
        }
        for (int i = 0; i < d.boards.size(); ++i) {
            const QString fqbn = d.boards[i].second;
            rows.append({i == 0 ? d.address : QString(),
                         i == 0 ? QStringLiteral("serial") : QString(),
                         i == 0 ? d.protocol_label : QString(), d.boards[i].first, fqbn,
                         fqbn.section(QLatin1Char(':'), 0, 1)});
        }
    }
    print_columns(rows);
}

} // namespace

int board_list_command(const QStringList& arguments)
{
    QStringList args = arguments;
    QString format = take_option(args, {QStringLiteral("--format")});
    const bool json =
        take_flag(args, {QStringLiteral("--json")}) || format == QLatin1String("json");
    take_option(args, {QStringLiteral("--discovery-timeout"), QStringLiteral("--timeout")});

    const auto platform = AvrPlatform::load();
    std::vector<Detected> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Detected d;
        d.address = info.systemLocation();
        d.protocol_label = info.hasVendorIdentifier() ? QStringLiteral("Serial Port (USB)")
                                                      : QStringLiteral("Serial Port");
        if (info.hasVendorIdentifier())
            d.vid = format_usb_id(info.vendorIdentifier()).toLower();
        if (info.hasProductIdentifier())
            d.pid = format_usb_id(info.productIdentifier()).toLower();
        d.serial = info.serialNumber();
        if (!d.vid.isEmpty() && !d.pid.isEmpty())
            d.hardware_id = d.serial;
        if (platform) {
            for (const QString& id : platform->boards_for_usb(d.vid, d.pid))
                d.boards.append({platform->board_name(id), QStringLiteral("arduino:avr:") + id});
        }
        ports.push_back(d);
    }
    for (const VirtualBoardInfo& b : running_virtual_boards()) {
        Detected d;
        d.address = b.port;
        d.protocol_label = QStringLiteral("Virtual Board (kivo-vboard %1)").arg(b.name);
        d.hardware_id = QStringLiteral("KIVO-VBOARD:") + b.name;
        const QString fqbn = b.fqbn.isEmpty() ? QStringLiteral("arduino:avr:uno") : b.fqbn;
        QString name =
            platform ? platform->board_name(fqbn.section(QLatin1Char(':'), 2, 2)) : QString();
        if (name.isEmpty())
            name = QStringLiteral("Arduino Uno");
        d.boards.append({name, fqbn});
        ports.push_back(d);
    }
    if (json)
        print_line(to_json(ports));
    else
        print_table(ports);
    return 0;
}

} // namespace kivo::standin
