// Toolchain commands: ports (serial ports, virtual boards included) and boards (detection
// through arduino-cli board list --json).

#include "cli/command.h"
#include "core/model/json.h"
#include "core/toolchain/arduino_cli.h"

#include <algorithm>

namespace kivo::cli {

namespace {

// On false the error is already printed and code holds the exit status, so the caller returns code
// as it stands. On true code is left untouched and json is set, false unless the flag was given; a
// repeated --json changes nothing.
bool parse_json_flag(const QStringList& args, const QString& usage, Io& io, bool& json, int& code)
{
    json = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--json")) {
            json = true;
        } else {
            code = fail(io, QStringLiteral("unexpected argument '%1' (%2)").arg(a, usage));
            return false;
        }
    }
    return true;
}

// Takes the rows by value because the cells are cleaned in place. That happens before anything is
// measured, so the widths count the characters that are really printed.
void print_table(Io& io, std::vector<QStringList> rows)
{
    // Descriptions and names come from the devices themselves.
    for (QStringList& r : rows)
        for (QString& cell : r)
            cell = terminal_safe(cell);
    std::vector<qsizetype> widths;
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i) {
            // Grows with the longest row seen so far, so rows need not have the same number of
            // cells.
            if (static_cast<qsizetype>(widths.size()) <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], r[i].size());
        }
    for (const QStringList& r : rows) {
        QString line;
        // Each cell but the last is padded to its column's width plus two: "COM3" under "DEVICE"
        // (6 wide) is filled up to 8. The last one needs no padding, as nothing follows it.
        for (qsizetype i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(widths[i] + 2) : r[i];
        io.out << line.trimmed() << "\n";
    }
}

int run_ports(const QStringList& args, Io& io)
{
    bool json = false;
    int code = 0;
    if (!parse_json_flag(args, QStringLiteral("usage: kivoplc ports [--json]"), io, json, code))
        return code;
    const std::vector<SerialPortRecord> ports = ArduinoCLI::serial_ports();
    if (json) {
        JsonArray list;
        for (const SerialPortRecord& p : ports)
            list.push_back(p.to_json());
        io.out << QString::fromUtf8(write_json_pretty(JsonValue(std::move(list)))) << "\n";
        return 0;
    }
    // Reached in text mode only. With --json an empty result has already gone out as an empty
    // array, so a script never has to parse this sentence.
    if (ports.empty()) {
        io.out << "No serial ports found.\n";
        return 0;
    }
    std::vector<QStringList> rows{{QStringLiteral("DEVICE"), QStringLiteral("VID:PID"),
                                   QStringLiteral("DESCRIPTION"), QStringLiteral("MANUFACTURER")}};
    for (const SerialPortRecord& p : ports)
        rows.push_back({p.device,
                        p.vid.isEmpty() ? QStringLiteral("-") : p.vid + QLatin1Char(':') + p.pid,
                        p.description.isEmpty() ? QStringLiteral("-") : p.description,
                        p.manufacturer.isEmpty() ? QStringLiteral("-") : p.manufacturer});
    print_table(io, rows);
    return 0;
}

// A value that is not a string reads as empty, so callers test isEmpty() and need no type check of
// their own.
QString text_of(const JsonObject& o, const char* key)
{
    const JsonValue& v = o.value(QString::fromLatin1(key));
    return v.is_string() ? v.as_string() : QString();
}

// Every board entry at any depth of the answer, with the port address of the object around it.
void collect_boards(const JsonValue& v, const QString& port, std::vector<QStringList>& rows)
{
    // An array adds no address of its own; its items inherit the port handed in.
    if (v.is_array()) {
        for (const JsonValue& item : v.as_array())
            collect_boards(item, port, rows);
        return;
    }
    if (!v.is_object())
        return;
    const JsonObject& o = v.as_object();
    QString here = port;
    // A "port" object wins over an "address" beside it, and both win over the inherited port. For
    // {"port":{"address":"COM3"},"matching_boards":[{"name":"Uno","fqbn":"arduino:avr:uno"}]} the
    // row becomes COM3, Uno, arduino:avr:uno.
    if (const JsonValue* p = o.find(QStringLiteral("port")); p && p->is_object())
        here = text_of(p->as_object(), "address");
    else if (!text_of(o, "address").isEmpty())
        here = text_of(o, "address");
    for (const char* key : {"matching_boards", "boards"}) {
        const JsonValue* list = o.find(QString::fromLatin1(key));
        if (!list || !list->is_array())
            continue;
        for (const JsonValue& b : list->as_array()) {
            // An entry without an FQBN gives no row, so a port whose board was not identified does
            // not appear in the table.
            if (!b.is_object() || text_of(b.as_object(), "fqbn").isEmpty())
                continue;
            QString name = text_of(b.as_object(), "name");
            if (name.isEmpty())
                name = text_of(b.as_object(), "board_name");
            rows.push_back({here, name, text_of(b.as_object(), "fqbn")});
        }
    }
    // The two lists were read above. Every other member is searched with the address found here,
    // so wrapper objects around the ports need not be known by name.
    for (int i = 0; i < o.size(); ++i) {
        const QString& key = o.key_at(i);
        if (key != QLatin1String("matching_boards") && key != QLatin1String("boards"))
            collect_boards(o.value_at(i), here, rows);
    }
}

int run_boards(const QStringList& args, Io& io)
{
    bool json = false;
    int code = 0;
    if (!parse_json_flag(args, QStringLiteral("usage: kivoplc boards [--json]"), io, json, code))
        return code;
    const ArduinoCLI cli;
    JsonValue answer;
    try {
        answer = cli.json_command({QStringLiteral("board"), QStringLiteral("list")});
    } catch (const ToolError& e) {
        // The tool's own message goes out first, then fail() adds the summary with the code.
        io.err << terminal_safe(e.text().trimmed(), true) << "\n";
        return fail(
            io, QStringLiteral("boards: arduino-cli board list failed (code %1)").arg(e.code()));
    } catch (const JsonParseError& e) {
        return fail(io,
                    QStringLiteral("boards: arduino-cli answered no JSON: %1").arg(e.message()));
    }
    if (json) {
        // Prints the whole answer of arduino-cli, not the rows the table would show.
        io.out << QString::fromUtf8(write_json_pretty(answer)) << "\n";
        return 0;
    }
    // The heading is the first row, which is why a size of 1 below means that no board was found.
    std::vector<QStringList> rows{
        {QStringLiteral("PORT"), QStringLiteral("BOARD"), QStringLiteral("FQBN")}};
    collect_boards(answer, QString(), rows);
    if (rows.size() == 1) {
        io.out << "No boards detected.\n";
        return 0;
    }
    print_table(io, rows);
    return 0;
}

// Constructed at namespace scope, so the command is handed over during static initialization,
// before main() runs, and no call to run_ports appears here.
const Registrar ports_command({QStringLiteral("ports"), QStringLiteral("ports [--json]"),
                               QStringLiteral("serial ports, virtual boards included"), run_ports,
                               58});
const Registrar boards_command({QStringLiteral("boards"), QStringLiteral("boards [--json]"),
                                QStringLiteral("boards detected by arduino-cli board list"),
                                run_boards, 59});

} // namespace

} // namespace kivo::cli
