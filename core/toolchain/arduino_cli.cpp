#include "core/toolchain/arduino_cli.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/model/json.h"
#include "core/toolchain/device_entries.h"
#include "core/toolchain/port_choice.h"
#include "core/toolchain/tool_process.h"
#include "core/toolchain/virtual_boards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kivo {

const QString ArduinoCLI::NOT_FOUND_TEXT =
    QStringLiteral("Arduino CLI no encontrado. Ejecuta INSTALL.bat.");
const QString ArduinoCLI::NO_PORT_TEXT = QStringLiteral("No hay puerto COM seleccionado.");
const QString ArduinoCLI::CANCELLED_TEXT = QStringLiteral("Cancelado por el usuario.");

const std::vector<BoardEntry> ArduinoCLI::COMMON_BOARDS = {
    {QStringLiteral("Arduino Uno"), QStringLiteral("arduino:avr:uno")},
    {QStringLiteral("Arduino Nano"), QStringLiteral("arduino:avr:nano")},
    {QStringLiteral("Arduino Mega 2560"), QStringLiteral("arduino:avr:mega")},
    {QStringLiteral("Arduino Leonardo"), QStringLiteral("arduino:avr:leonardo")},
    {QStringLiteral("Arduino Uno R4 Minima"), QStringLiteral("arduino:renesas_uno:minima")},
    {QStringLiteral("Arduino Uno R4 WiFi"), QStringLiteral("arduino:renesas_uno:unor4wifi")},
    {QStringLiteral("Arduino Nano Every"), QStringLiteral("arduino:megaavr:nona4809")},
    {QStringLiteral("Arduino MKR WiFi 1010"), QStringLiteral("arduino:samd:mkrwifi1010")},
    {QStringLiteral("ESP32 Dev Module"), QStringLiteral("esp32:esp32:esp32")},
    {QStringLiteral("ESP32-S3 Dev Module"), QStringLiteral("esp32:esp32:esp32s3")},
    {QStringLiteral("ESP8266 Generic"), QStringLiteral("esp8266:esp8266:generic")},
    {QStringLiteral("Raspberry Pi Pico"), QStringLiteral("rp2040:rp2040:rpipico")},
};

JsonObject SerialPortRecord::to_json() const
{
    return JsonObject{
        {QStringLiteral("device"), device}, {QStringLiteral("description"), description},
        {QStringLiteral("hwid"), hwid},     {QStringLiteral("vid"), vid},
        {QStringLiteral("pid"), pid},       {QStringLiteral("manufacturer"), manufacturer}};
}

namespace {

QString program_folder()
{
    if (!QCoreApplication::instance())
        return {};
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString canonical = exe.canonicalPath();
    return canonical.isEmpty() ? exe.absolutePath() : canonical;
}

JsonValue parse_tool_json(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.trimmed().isEmpty())
        return {};
    return parse_json(utf8);
}

} // namespace

QString format_usb_id(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

QString find_installation_root()
{
    QString folder = program_folder();
    if (folder.isEmpty())
        return {};
    QDir dir(folder);
    while (true) {
        if (QFileInfo(dir.filePath(QStringLiteral("tools/arduino-cli"))).isDir() ||
            QFileInfo(dir.filePath(QStringLiteral("resources"))).isDir())
            return dir.absolutePath();
        const QString installed = dir.filePath(QStringLiteral("share/kivo-plc-studio"));
        if (QFileInfo(installed).isDir())
            return QDir(installed).absolutePath();
        if (!dir.cdUp())
            return {};
    }
}

ArduinoCLI::ArduinoCLI(const QString& root)
    : root_(root.isEmpty() ? find_installation_root() : root)
{
}

std::optional<QString> ArduinoCLI::executable() const
{
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("arduino-cli"));
    if (!on_path.isEmpty())
        return on_path;
    QSet<QString> tried;
    for (const QString& base : {root_, program_folder(), QDir::currentPath()}) {
        if (base.isEmpty())
            continue;
        const QString key = base.toLower();
        if (tried.contains(key))
            continue;
        tried.insert(key);
        for (const char* name :
             {"tools/arduino-cli/arduino-cli.exe", "tools/arduino-cli/arduino-cli"}) {
            const QString candidate = QDir(base).filePath(QString::fromLatin1(name));
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return std::nullopt;
}

ToolResult ArduinoCLI::run(const QStringList& args, const LineCallback& callback, int timeout) const
{
    const auto tool = executable();
    if (!tool)
        return {NOT_FOUND, NOT_FOUND_TEXT};
    return run_tool_process(*tool, args, callback, timeout, ToolRunControl{cancel_, {}});
}

bool ArduinoCLI::is_no_board_line(const QString& line)
{
    // avrdude's first failed handshake with the bootloader (STK500 v1 on Uno and Nano, v2 on
    // the Mega); the remaining attempts only repeat it.
    static const QRegularExpression pattern(
        QStringLiteral("not in sync|programmer is not responding|stk500v2_ReceiveMessage\\(\\): "
                       "timeout|timeout communicating with programmer"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(line).hasMatch();
}

QString ArduinoCLI::no_board_text(const QString& port, const std::vector<SerialPortRecord>& ports)
{
    QStringList boards;
    for (const SerialPortRecord& p : ports)
        if (p.device != port && port_board_rank(p) < PORT_RANK_OTHER)
            boards << device_entry_text(p.device, p.description);
    return QStringLiteral("No responde ninguna placa en %1. Placas detectadas: %2")
        .arg(port, boards.isEmpty() ? QStringLiteral("ninguna") : boards.join(QStringLiteral(", ")));
}

JsonValue ArduinoCLI::json_command(const QStringList& args) const
{
    const ToolResult r = run(args + QStringList{QStringLiteral("--json")});
    return json_answer(r.code, r.text);
}

JsonValue ArduinoCLI::json_answer(int code, const QString& text)
{
    if (code != 0)
        throw ToolError(code, text);
    return parse_tool_json(text);
}

std::vector<SerialPortRecord> ArduinoCLI::serial_ports()
{
    std::vector<SerialPortRecord> ports;
    try {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            SerialPortRecord r;
#ifdef Q_OS_WIN
            r.device = info.portName();
#else
            r.device = info.systemLocation();
#endif
            r.description = info.description();
            if (info.hasVendorIdentifier())
                r.vid = format_usb_id(info.vendorIdentifier());
            if (info.hasProductIdentifier())
                r.pid = format_usb_id(info.productIdentifier());
            if (!r.vid.isEmpty() || !r.pid.isEmpty()) {
                r.hwid = QStringLiteral("USB VID:PID=%1:%2").arg(r.vid, r.pid);
                if (!info.serialNumber().isEmpty())
                    r.hwid += QStringLiteral(" SER=") + info.serialNumber();
            }
            r.manufacturer = info.manufacturer();
            ports.push_back(r);
        }
        for (const VirtualBoardInfo& b : running_virtual_boards()) {
            SerialPortRecord r;
            r.device = b.port;
            r.description = QStringLiteral("KIVO virtual board %1 (%2)").arg(b.name, b.fqbn);
            r.hwid = QStringLiteral("KIVO-VBOARD %1 %2").arg(b.name, b.device);
            r.manufacturer = QStringLiteral("KIVO");
            ports.push_back(r);
        }
    } catch (...) {
        // Whatever was built so far stands; enumeration never fails its caller.
    }
    return ports;
}

JsonArray ArduinoCLI::board_list() const
{
    const JsonValue answer = json_command({QStringLiteral("board"), QStringLiteral("list")});
    if (answer.is_array())
        return answer.as_array();
    if (answer.is_object()) {
        for (const char* key : {"detected_ports", "ports", "boards"}) {
            const JsonValue* v = answer.as_object().find(QString::fromLatin1(key));
            if (v && v->is_array())
                return v->as_array();
        }
    }
    return {};
}

JsonValue ArduinoCLI::lib_list() const
{
    return json_command({QStringLiteral("lib"), QStringLiteral("list"), QStringLiteral("--all")});
}

ToolResult ArduinoCLI::compile_sketch(const QString& sketch_folder, const QString& fqbn,
                                      const LineCallback& callback) const
{
    return run({QStringLiteral("compile"), QStringLiteral("--fqbn"), fqbn,
                QStringLiteral("--export-binaries"), sketch_folder},
               callback, COMPILE_TIMEOUT);
}

ToolResult ArduinoCLI::upload_sketch(const QString& sketch_folder, const QString& fqbn,
                                     const QString& port, const LineCallback& callback) const
{
    const auto tool = executable();
    if (!tool)
        return {NOT_FOUND, NOT_FOUND_TEXT};
    // The uploader retries its handshake for most of a minute; the first failure already
    // says that nothing answers there.
    ToolResult r = run_tool_process(*tool,
                                    {QStringLiteral("upload"), QStringLiteral("-p"), port,
                                     QStringLiteral("--fqbn"), fqbn, sketch_folder},
                                    callback, UPLOAD_TIMEOUT,
                                    ToolRunControl{cancel_, &ArduinoCLI::is_no_board_line});
    if (r.code == NO_BOARD) {
        const QString message = no_board_text(port, serial_ports());
        if (callback)
            callback(message);
        r.text += message + QLatin1Char('\n');
    }
    return r;
}

QString ArduinoCLI::export_sketch(const Project& project, const QString& parent_folder) const
{
    // The generator works on its own copy: the caller's project keeps its columns.
    const QString ino = ArduinoCodeGenerator(project).export_sketch(parent_folder);
    return QFileInfo(ino).absolutePath();
}

CompileResult ArduinoCLI::compile(const Project& project, const LineCallback& callback) const
{
    QTemporaryDir temp(QDir(QDir::tempPath()).filePath(QStringLiteral("kivo_plc_XXXXXX")));
    if (!temp.isValid())
        throw std::runtime_error(QStringLiteral("cannot create a temporary folder: %1")
                                     .arg(temp.errorString())
                                     .toStdString());
    temp.setAutoRemove(false); // the upload and the user look at the images afterwards
    const QString sketch_folder = export_sketch(project, temp.path());
    const ToolResult r = compile_sketch(sketch_folder, project.fqbn, callback);
    if (r.code == CANCELLED) {
        // Nothing of a cancelled build is worth looking at.
        QDir(temp.path()).removeRecursively();
        return {r.code, r.text, QString()};
    }
    return {r.code, r.text, sketch_folder};
}

ToolResult ArduinoCLI::upload(const Project& project, const LineCallback& callback) const
{
    if (project.port.isEmpty())
        return {NO_PORT, NO_PORT_TEXT};
    const CompileResult built = compile(project, callback);
    if (built.code != 0)
        return {built.code, built.text};
    const ToolResult sent =
        upload_sketch(built.sketch_folder, project.fqbn, project.port, callback);
    return {sent.code, built.text + sent.text};
}

} // namespace kivo
