#pragma once

// ArduinoCLI: the one door to the Arduino build tools. Finds arduino-cli (PATH first, then
// tools/arduino-cli/ under the installation root, the program's folder and the working
// directory), runs it with a time limit while streaming its merged output line by line to a
// callback on the calling thread, parses its JSON answers and enumerates serial ports.

#include "core/model/json_value.h"
#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kivo {

// (code, text) of one tool run: the tool's exit code and everything it printed, or one of the
// wrapper's own codes below.
struct ToolResult
{
    int code = 0;
    QString text;
    bool operator==(const ToolResult&) const = default;
};

// Set from any thread to cancel the runs that watch it.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

// What may end a tool run early besides its time limit: the cancel flag, and a test on each
// output line (true ends the run with STOPPED).
struct ToolRunControl
{
    CancelFlag cancel;
    std::function<bool(const QString& line)> stop_at_line;
};

struct CompileResult
{
    int code = 0;
    QString text;
    QString sketch_folder;
};

// One serial port, fields in their fixed order; a field the port does not report is empty.
struct SerialPortRecord
{
    QString device;
    QString description;
    QString hwid;
    QString vid; // four upper-case hex digits, or empty
    QString pid;
    QString manufacturer;

    JsonObject to_json() const;
    bool operator==(const SerialPortRecord&) const = default;
};

struct BoardEntry
{
    QString name;
    QString fqbn;
};

// A json_command whose tool run ended with a non-zero code; text is the tool's output.
class ToolError : public std::runtime_error
{
public:
    ToolError(int code, const QString& text)
        : std::runtime_error(text.toStdString()), code_(code), text_(text)
    {
    }
    int code() const { return code_; }
    const QString& text() const { return text_; }

private:
    int code_;
    QString text_;
};

class ArduinoCLI
{
public:
    using LineCallback = std::function<void(const QString&)>;

    static constexpr int NOT_FOUND = 127;
    static constexpr int TIMED_OUT = 124;
    static constexpr int FAILED = 1;
    static constexpr int NO_PORT = 2;
    // An upload whose uploader found no board answering on the port (stopped at its first
    // failed sync instead of going through all its retries).
    static constexpr int NO_BOARD = 3;
    // A run cancelled by the user.
    static constexpr int CANCELLED = 130;
    static const QString CANCELLED_TEXT;
    static constexpr int COMPILE_TIMEOUT = 300;
    static constexpr int UPLOAD_TIMEOUT = 120;
    static const QString NOT_FOUND_TEXT;
    static const QString NO_PORT_TEXT;

    static const std::vector<BoardEntry> COMMON_BOARDS;

    // An empty root means the folder that holds the program's own files
    // (find_installation_root).
    explicit ArduinoCLI(const QString& root = {});
    virtual ~ArduinoCLI() = default;

    const QString& root() const { return root_; }

    // The tool's path, looked up afresh on every call.
    std::optional<QString> executable() const;

    // Runs the tool with args (no shell). The callback first gets "$ <command>", then every
    // output line without its trailing white space, always on the calling thread. timeout is in
    // whole seconds; anything below 1 allows one second.
    ToolResult run(const QStringList& args, const LineCallback& callback = {},
                   int timeout = 300) const;

    // Every later run of this wrapper (and of its copies) watches `flag` and ends, with
    // CANCELLED, once it is set.
    void set_cancel_flag(CancelFlag flag) { cancel_ = std::move(flag); }
    const CancelFlag& cancel_flag() const { return cancel_; }
    bool cancelled() const { return cancel_ && cancel_->load(); }

    // Whether an uploader's output line says that no board answered on the port (a failed
    // sync of the bootloader protocol).
    static bool is_no_board_line(const QString& line);
    // "No responde ninguna placa en PORT. Placas detectadas: …": the ports among `ports` that
    // look like boards, other than `port`, or "ninguna".
    static QString no_board_text(const QString& port, const std::vector<SerialPortRecord>& ports);

    // args + "--json", parsed. Throws ToolError on a non-zero code and JsonParseError on an
    // answer that is not JSON; an empty answer is null.
    JsonValue json_command(const QStringList& args) const;
    // What json_command makes of a run's exit code and output (the same errors), for a run
    // started elsewhere.
    static JsonValue json_answer(int code, const QString& text);

    // Serial ports from QSerialPortInfo, then the running virtual boards (pseudo-terminals the
    // library does not list). Never throws.
    static std::vector<SerialPortRecord> serial_ports();

    JsonArray board_list() const;
    JsonValue lib_list() const;

    // Exports the project's sketch into a new kivo_plc_* temporary folder and compiles it.
    CompileResult compile(const Project& project, const LineCallback& callback = {}) const;
    // Compiles, then uploads to the project's port (code 2 without a port).
    ToolResult upload(const Project& project, const LineCallback& callback = {}) const;

    // The tool commands behind compile and upload, on a sketch folder that already exists.
    ToolResult compile_sketch(const QString& sketch_folder, const QString& fqbn,
                              const LineCallback& callback = {}) const;
    ToolResult upload_sketch(const QString& sketch_folder, const QString& fqbn, const QString& port,
                             const LineCallback& callback = {}) const;

protected:
    // Writes the project's sketch folder inside parent_folder and returns the folder holding
    // the .ino file. Throws on failure.
    virtual QString export_sketch(const Project& project, const QString& parent_folder) const;

private:
    QString root_;
    CancelFlag cancel_;
};

// The installation root: walking up from the running program's folder (symbolic links
// resolved), the first folder that holds tools/arduino-cli/ or resources/, or
// share/kivo-plc-studio/ below it (the installed layout). The build folder holds
// tools/arduino-cli/, so programs run from a build tree find it too. Empty when none is found.
QString find_installation_root();

// A USB vendor or product id as four upper-case hexadecimal digits (42 -> "002A").
QString format_usb_id(quint16 id);

} // namespace kivo
