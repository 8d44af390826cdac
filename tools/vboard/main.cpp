// kivo-vboard: a virtual Arduino Uno, Nano or Mega 2560. Runs real compiled firmware on libsimavr,
// paced to the wall clock, with UART0 on a pseudo-terminal and a control socket for loading
// firmware and driving pins. See --help.

#include "core/toolchain/virtual_boards.h"
#include "tools/vboard/board_simulator.h"
#include "tools/vboard/control_server.h"
#include "tools/vboard/pty_bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::vboard;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

const char* HELP =
    "Usage: kivo-vboard [--board uno|nano|mega] [--name NAME] [--firmware FILE] [--no-open-reset]\n"
    "                   [--boot-ms MS] [--eeprom FILE]\n"
    "       kivo-vboard --name NAME --command 'LINE'   (send one control command, print the "
    "reply)\n"
    "\n"
    "A virtual Arduino Uno or Nano (ATmega328P) or Mega 2560 (ATmega2560), at 16 MHz on "
    "libsimavr,\n"
    "running real compiled firmware\n"
    "(ELF or Intel HEX), paced so that millis() follows the wall clock. UART0 is a\n"
    "pseudo-terminal. When ready the board prints the path of its serial port alone on the\n"
    "first line of standard output, then runs until SIGTERM or SIGINT. A Mega's Serial1–3\n"
    "(UART1–3) are pseudo-terminals too: one line each follows, 'Serial1 PATH' and so on.\n"
    "\n"
    "Runtime folder: $XDG_RUNTIME_DIR/kivo-vboard/NAME/ (or /tmp/kivo-vboard-UID/NAME/ when\n"
    "XDG_RUNTIME_DIR is unset or not writable), holding\n"
    "  tty        link to the pseudo-terminal: the port name to open (any baud rate)\n"
    "  serial1, serial2, serial3  (Mega) links to the pseudo-terminals of Serial1–3\n"
    "  control    Unix socket, one command per line, one reply line per command\n"
    "  info.json  name, board, fqbn, pid, device, port (and serial: Serial1–3 on a Mega)\n"
    "The folder is removed when the board stops; folders of dead boards are removed at start.\n"
    "\n"
    "Restarts follow a real Uno on Linux: opening the port raises DTR and restarts the board;\n"
    "closing it with HUPCL set (the port's default) drops DTR, so the next open restarts it\n"
    "again, while a port closed with HUPCL cleared keeps DTR up and the next open does not.\n"
    "After a restart by DTR or 'reset' the bootloader waits --boot-ms before the sketch runs;\n"
    "what arrives on the port meanwhile is lost. A loaded image starts at once.\n"
    "\n"
    "Options:\n"
    "  --board uno|nano|mega  the board: uno and nano are an ATmega328P, mega an ATmega2560\n"
    "                     with the Mega's pins (default uno)\n"
    "  --name NAME        letters, digits, '-' and '_' (default: the board)\n"
    "  --firmware FILE    load this image at start (otherwise the board waits for one)\n"
    "  --no-open-reset    never restart the firmware when a program opens the port\n"
    "  --boot-ms MS       how long the bootloader waits after a restart before the sketch\n"
    "                     starts (default 1000, as the Uno's; 0 starts it at once)\n"
    "  --eeprom FILE      where the board keeps its EEPROM across resets, uploads and\n"
    "                     restarts of kivo-vboard (default: NAME.eeprom in\n"
    "                     $XDG_DATA_HOME/kivo-vboard/, written once the firmware writes the\n"
    "                     EEPROM); a missing file is an erased EEPROM (every byte 0xFF)\n"
    "  --command LINE     do not start a board: send LINE to the running board NAME and print\n"
    "                     its reply (exit 1 when it cannot be reached or answers an error)\n"
    "\n"
    "Control commands (reply \"ok\" or \"error: ...\" unless stated):\n"
    "  load FILE                  load an ELF or HEX image; the board restarts\n"
    "  reset                      restart the firmware\n"
    "  reset --power [US]         a power cut: the board runs US more microseconds (default\n"
    "                             a random 0..20000), then loses its supply; an EEPROM cell\n"
    "                             being written then keeps a random value (the reply then\n"
    "                             is \"ok cut an EEPROM write at ADDRESS\")\n"
    "  pin PIN high|low|released  drive an input pin from outside; released leaves it to the\n"
    "                             firmware: HIGH with its pull-up on, LOW otherwise\n"
    "  analog PIN VALUE           analog input A0..A5 (A15 on a mega), VALUE 0..1023 (5 V\n"
    "                             reference)\n"
    "  pins                       one JSON line: every pin's mode, level and drive (and duty,\n"
    "                             0..255, while a timer drives it as PWM), and the analog\n"
    "                             inputs, with uptime_ms (simulated time since the last\n"
    "                             start) of the reading\n"
    "  info                       one JSON line: name, board, fqbn, port, device, serial\n"
    "                             (a Mega's Serial1-3: name -> terminal link), firmware,\n"
    "                             running, pid, starts (how many times the firmware has\n"
    "                             started), uptime_ms (simulated time since the last start),\n"
    "                             eeprom_file, eeprom_size, eeprom_writes (erase/write cycles\n"
    "                             since kivo-vboard started), eeprom_max_cell_writes and\n"
    "                             eeprom_cell_writes ([address, cycles] of every cell written)\n"
    "  stop                       stop the board\n"
    "PIN is 0..19, D0..D13 or A0..A5 (A0 = 14); on a mega 0..69, D0..D53 or A0..A15 (A0 = 54).\n"
    "\n"
    "Example:\n"
    "  kivo-vboard --name demo > demo.port &\n"
    "  arduino-cli upload -p \"$(head -1 demo.port)\" --fqbn arduino:avr:uno SKETCH\n"
    "  kivo-vboard --name demo --command 'pin 2 low'\n";

struct Options
{
    QString board = QStringLiteral("uno");
    QString name;
    QString firmware;
    bool open_reset = true;
    int boot_ms = 1000;
    QString command;
    QString eeprom;
};

int usage_error(const QString& message)
{
    std::fprintf(stderr, "kivo-vboard: %s (see kivo-vboard --help)\n", qPrintable(message));
    return 2;
}

// Folders of boards whose process is gone; a folder without info.json is left alone for a
// while since a board may be starting in it.
void remove_stale_boards(const QDir& base)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir folder(base.filePath(name));
        QFile info(folder.filePath(QStringLiteral("info.json")));
        if (info.open(QIODevice::ReadOnly)) {
            const qint64 pid = static_cast<qint64>(QJsonDocument::fromJson(info.readAll())
                                                       .object()
                                                       .value(QStringLiteral("pid"))
                                                       .toDouble());
            info.close();
            if (process_alive(pid))
                continue;
        } else if (QFileInfo(folder.absolutePath()).lastModified().toUTC().secsTo(now) < 10) {
            continue;
        }
        folder.removeRecursively();
    }
}

QJsonObject pins_json(const BoardSimulator& sim)
{
    QJsonArray pins;
    const auto states = sim.pins();
    for (int i = 0; i < static_cast<int>(states.size()); ++i) {
        const PinState& p = states[static_cast<size_t>(i)];
        const char* mode = p.output ? "OUTPUT" : p.pull_up ? "INPUT_PULLUP" : "INPUT";
        const char* drive = p.drive == Drive::High  ? "high"
                            : p.drive == Drive::Low ? "low"
                                                    : "released";
        QJsonObject pin{{QStringLiteral("pin"), i},
                        {QStringLiteral("name"), sim.model().pin_name(i)},
                        {QStringLiteral("mode"), QString::fromLatin1(mode)},
                        {QStringLiteral("level"), p.level ? 1 : 0},
                        {QStringLiteral("drive"), QString::fromLatin1(drive)}};
        if (p.duty >= 0)
            pin.insert(QStringLiteral("duty"), p.duty);
        pins.append(pin);
    }
    QJsonArray analog;
    for (int v : sim.analog_values())
        analog.append(v);
    // The simulated time of the reading lets a client time what it sees whatever the host's
    // load does to the pacing.
    return {{QStringLiteral("pins"), pins},
            {QStringLiteral("analog"), analog},
            {QStringLiteral("uptime_ms"), static_cast<double>(sim.uptime_us()) / 1000.0}};
}

QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

struct Board
{
    explicit Board(Options o) : options(std::move(o)), sim(*BoardModel::find(options.board)) {}

    Options options;
    QString fqbn;
    QString folder;
    QString port;
    PtyBridge pty;
    BoardSimulator sim;
    // UART1–3 of a Mega: no DTR or bootloader of their own, bytes in and out only.
    std::vector<std::unique_ptr<PtyBridge>> serial_ptys;
    QStringList serial_ports; // the links in the runtime folder
    QByteArray serial_rx[3];
    ControlServer control;
    bool restarted = false; // pacing starts afresh
    std::chrono::steady_clock::time_point last_eeprom_save{};
    // Until then the bootloader holds the sketch back (after a restart by DTR or reset).
    std::chrono::steady_clock::time_point boot_until{};

    void restart_through_bootloader()
    {
        sim.reset();
        boot_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.boot_ms);
        restarted = true;
    }
    bool in_bootloader() const { return std::chrono::steady_clock::now() < boot_until; }

    // The EEPROM file: read at start, written whole (temporary file, then rename) soon after
    // the firmware changed a cell, after a power cut and when the board stops.
    QString load_eeprom()
    {
        QFile f(options.eeprom);
        if (!f.exists())
            return {};
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1: %2").arg(options.eeprom, f.errorString());
        const QByteArray bytes = f.read(sim.eeprom_size() + 1);
        if (bytes.size() != sim.eeprom_size())
            std::fprintf(stderr,
                         "kivo-vboard: %s holds %lld bytes, the EEPROM %d; the rest is erased\n",
                         qPrintable(options.eeprom), static_cast<long long>(bytes.size()),
                         sim.eeprom_size());
        QByteArray image(sim.eeprom_size(), '\xFF');
        image.replace(0, std::min(bytes.size(), image.size()), bytes.left(image.size()));
        sim.set_eeprom(image);
        return {};
    }

    void save_eeprom()
    {
        if (!sim.take_eeprom_dirty())
            return;
        last_eeprom_save = std::chrono::steady_clock::now();
        QDir().mkpath(QFileInfo(options.eeprom).absolutePath());
        QSaveFile f(options.eeprom);
        if (!f.open(QIODevice::WriteOnly) || f.write(sim.eeprom()) != sim.eeprom_size() ||
            !f.commit())
            std::fprintf(stderr, "kivo-vboard: cannot write %s\n", qPrintable(options.eeprom));
    }

    qint64 eeprom_total_writes() const
    {
        qint64 n = 0;
        for (const uint32_t w : sim.eeprom_writes())
            n += w;
        return n;
    }

    qint64 eeprom_max_cell_writes() const
    {
        uint32_t n = 0;
        for (const uint32_t w : sim.eeprom_writes())
            n = std::max(n, w);
        return n;
    }

    QJsonArray eeprom_cell_writes() const
    {
        QJsonArray out;
        const auto& writes = sim.eeprom_writes();
        for (size_t i = 0; i < writes.size(); ++i)
            if (writes[i] > 0)
                out.append(QJsonArray{static_cast<qint64>(i), static_cast<qint64>(writes[i])});
        return out;
    }

    QString handle(const QString& line)
    {
        const QStringList words =
            line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        const QString cmd = words.value(0).toLower();
        if (cmd == QLatin1String("load")) {
            const QString file =
                line.section(QRegularExpression(QStringLiteral("\\s+")), 1).trimmed();
            if (file.isEmpty())
                return QStringLiteral("error: load needs a file");
            const QString error = sim.load_firmware(file);
            boot_until = {}; // after an upload the bootloader starts the sketch at once
            restarted = true;
            return error.isEmpty() ? QStringLiteral("ok loaded ") + sim.firmware()
                                   : QStringLiteral("error: ") + error;
        }
        if (cmd == QLatin1String("reset") && words.size() == 1) {
            restart_through_bootloader();
            return QStringLiteral("ok");
        }
        if (cmd == QLatin1String("reset") && words.size() <= 3 &&
            words.value(1) == QLatin1String("--power")) {
            qint64 after_us = QRandomGenerator::global()->bounded(20001);
            if (words.size() == 3) {
                bool ok = false;
                after_us = words[2].toLongLong(&ok);
                if (!ok || after_us < 0 || after_us > 10000000)
                    return QStringLiteral("error: reset --power takes 0 to 10000000 us");
            }
            if (sim.has_firmware() && !sim.stopped() && !in_bootloader())
                sim.run(static_cast<uint64_t>(after_us) * (BoardSimulator::FREQUENCY / 1000000));
            const int cut = sim.power_cut();
            save_eeprom();
            boot_until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(options.boot_ms);
            restarted = true;
            return cut < 0 ? QStringLiteral("ok")
                           : QStringLiteral("ok cut an EEPROM write at %1").arg(cut);
        }
        if (cmd == QLatin1String("pin") && words.size() == 3) {
            const auto pin = sim.model().parse_pin(words[1]);
            if (!pin)
                return QStringLiteral("error: no pin %1").arg(words[1]);
            const QString level = words[2].toLower();
            if (level == QLatin1String("high") || level == QLatin1String("1"))
                sim.set_drive(*pin, Drive::High);
            else if (level == QLatin1String("low") || level == QLatin1String("0"))
                sim.set_drive(*pin, Drive::Low);
            else if (level == QLatin1String("released") || level == QLatin1String("release"))
                sim.set_drive(*pin, Drive::Released);
            else
                return QStringLiteral("error: level must be high, low or released");
            return QStringLiteral("ok");
        }
        if (cmd == QLatin1String("analog") && words.size() == 3) {
            QString name = words[1].toUpper();
            if (!name.startsWith(QLatin1Char('A')))
                name.prepend(QLatin1Char('A'));
            const auto pin = sim.model().parse_pin(name);
            bool ok = false;
            const int value = words[2].toInt(&ok);
            const int first = sim.model().analog_first;
            if (!pin || *pin < first)
                return QStringLiteral("error: no analog input %1").arg(words[1]);
            if (!ok || value < 0 || value > 1023)
                return QStringLiteral("error: value must be 0..1023");
            sim.set_analog(*pin - first, value);
            return QStringLiteral("ok");
        }
        if (cmd == QLatin1String("pins") && words.size() == 1)
            return compact(pins_json(sim));
        if (cmd == QLatin1String("info") && words.size() == 1)
            return compact(
                {{QStringLiteral("name"), options.name},
                 {QStringLiteral("board"), options.board},
                 {QStringLiteral("fqbn"), fqbn},
                 {QStringLiteral("port"), port},
                 {QStringLiteral("device"), pty.device()},
                 {QStringLiteral("serial"), serial_json()},
                 {QStringLiteral("firmware"), sim.firmware()},
                 {QStringLiteral("running"), !sim.stopped()},
                 {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
                 {QStringLiteral("starts"), sim.starts()},
                 {QStringLiteral("uptime_ms"), static_cast<double>(sim.uptime_us()) / 1000.0},
                 {QStringLiteral("eeprom_file"), options.eeprom},
                 {QStringLiteral("eeprom_size"), sim.eeprom_size()},
                 {QStringLiteral("eeprom_writes"), eeprom_total_writes()},
                 {QStringLiteral("eeprom_max_cell_writes"), eeprom_max_cell_writes()},
                 {QStringLiteral("eeprom_cell_writes"), eeprom_cell_writes()}});
        if (cmd == QLatin1String("stop") && words.size() == 1) {
            g_stop = 1;
            return QStringLiteral("ok");
        }
        return QStringLiteral("error: unknown command '%1' (load, reset, reset --power, pin, "
                              "analog, pins, info, "
                              "stop)")
            .arg(line);
    }

    // "Serial1" → its link, for the Mega's extra ports.
    QJsonObject serial_json() const
    {
        QJsonObject out;
        for (qsizetype i = 0; i < serial_ports.size(); ++i)
            out.insert(QStringLiteral("Serial%1").arg(i + 1), serial_ports[i]);
        return out;
    }

    // The Mega's Serial1–3: what a client sent goes to the UART, what the UART sent to it.
    void serve_serial_ports()
    {
        for (size_t i = 0; i < serial_ptys.size(); ++i) {
            PtyBridge& p = *serial_ptys[i];
            const int uart = static_cast<int>(i) + 1;
            QByteArray& rx = serial_rx[i];
            // What a client wrote just before it closed is still on the line, as on a real
            // wire: left in the terminal it would run into the next client's first frame.
            if (!p.connected())
                p.discard();
            if (rx.isEmpty())
                rx = p.read(256);
            if (!rx.isEmpty())
                rx.remove(0, sim.feed_uart_input(rx.constData(), static_cast<int>(rx.size()), 16,
                                                 uart));
        }
    }

    void collect_serial_ports()
    {
        for (size_t i = 0; i < serial_ptys.size(); ++i) {
            const QByteArray out = sim.take_uart_output(static_cast<int>(i) + 1);
            if (serial_ptys[i]->connected())
                serial_ptys[i]->write(out);
        }
    }

    void run()
    {
        using clock = std::chrono::steady_clock;
        constexpr uint64_t SLICE = BoardSimulator::FREQUENCY / 1000; // 1 ms of simulated time
        auto base_wall = clock::now();
        uint64_t base_cycle = sim.cycle();
        bool was_connected = pty.connected();
        // DTR as the board sees it: up while a program holds the port, and still up after a
        // close with HUPCL cleared.
        bool dtr = was_connected;
        QByteArray rx;
        while (!g_stop) {
            for (ControlRequest& r : control.take())
                r.reply.set_value(handle(r.line));
            const bool connected = pty.connected();
            if (connected && !was_connected) {
                rx.clear();
                // HUPCL still set means the last close dropped DTR, also when this loop was
                // too busy to see that close (or the whole open and close) happen.
                if ((!dtr || pty.hangs_up_on_close()) && options.open_reset && sim.has_firmware())
                    restart_through_bootloader();
                dtr = true;
            } else if (!connected && was_connected && pty.hangs_up_on_close()) {
                dtr = false;
            }
            if (!connected)
                pty.discard();
            was_connected = connected;
            if (sim.has_firmware() && in_bootloader()) {
                // The bootloader takes what arrives and gives nothing to the sketch.
                rx.clear();
                if (connected)
                    pty.read(4096);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                restarted = true;
                continue;
            }
            if (restarted) {
                base_wall = clock::now();
                base_cycle = sim.cycle();
                restarted = false;
            }
            if (sim.stopped()) {
                if (connected)
                    pty.read(4096); // nothing listens on the board side
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                restarted = true;
                continue;
            }
            if (connected) {
                if (rx.isEmpty())
                    rx = pty.read(256);
                if (!rx.isEmpty())
                    rx.remove(0,
                              sim.feed_uart_input(rx.constData(), static_cast<int>(rx.size()), 16));
            }
            serve_serial_ports();
            sim.run(SLICE);
            collect_serial_ports();
            if (clock::now() - last_eeprom_save > std::chrono::milliseconds(200))
                save_eeprom();
            const QByteArray out = sim.take_uart_output();
            if (connected && !out.isEmpty())
                pty.write(out);
            else if (connected)
                pty.write({});

            const auto sim_elapsed = std::chrono::microseconds(static_cast<int64_t>(
                (sim.cycle() - base_cycle) / (BoardSimulator::FREQUENCY / 1000000)));
            const auto wall_elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - base_wall);
            if (sim_elapsed > wall_elapsed)
                std::this_thread::sleep_for(sim_elapsed - wall_elapsed);
            else if (wall_elapsed - sim_elapsed > std::chrono::milliseconds(2000))
                restarted = true; // a stall (a stopped process): start afresh, not in a rush
            // Shorter lags (a busy host) are caught up, so millis() keeps to the wall clock.
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options opt;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(HELP, stdout);
            return 0;
        } else if (a == QLatin1String("--board")) {
            opt.board = value().toLower();
        } else if (a == QLatin1String("--name")) {
            opt.name = value();
        } else if (a == QLatin1String("--firmware")) {
            opt.firmware = value();
        } else if (a == QLatin1String("--no-open-reset")) {
            opt.open_reset = false;
        } else if (a == QLatin1String("--boot-ms")) {
            bool ok = false;
            opt.boot_ms = value().toInt(&ok);
            if (!ok || opt.boot_ms < 0 || opt.boot_ms > 60000)
                return usage_error(QStringLiteral("--boot-ms needs 0 to 60000 milliseconds"));
        } else if (a == QLatin1String("--command")) {
            opt.command = value();
        } else if (a == QLatin1String("--eeprom")) {
            opt.eeprom = value();
            if (opt.eeprom.isEmpty())
                return usage_error(QStringLiteral("--eeprom needs a file"));
        } else {
            return usage_error(QStringLiteral("unknown argument '%1'").arg(a));
        }
    }
    if (!BoardModel::find(opt.board))
        return usage_error(QStringLiteral("board must be uno, nano or mega"));
    if (opt.name.isEmpty())
        opt.name = opt.board;
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{1,40}$")).match(opt.name).hasMatch())
        return usage_error(QStringLiteral("name must be 1 to 40 letters, digits, '-' or '_'"));

    if (!opt.command.isEmpty()) {
        const QString control =
            QDir(virtual_board_runtime_dir()).filePath(opt.name + QStringLiteral("/control"));
        const auto reply = send_virtual_board_command(control, opt.command, 15000);
        if (!reply) {
            std::fprintf(stderr, "kivo-vboard: no board %s answers on %s\n", qPrintable(opt.name),
                         qPrintable(control));
            return 1;
        }
        std::printf("%s\n", qPrintable(*reply));
        return reply->startsWith(QLatin1String("error")) ? 1 : 0;
    }

    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa
    {
    };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    auto board = std::make_unique<Board>(opt);
    board->fqbn = QStringLiteral("arduino:avr:") + opt.board;

    const QString base_path = virtual_board_runtime_dir();
    if (!QDir().mkpath(base_path)) {
        std::fprintf(stderr, "kivo-vboard: cannot create %s\n", qPrintable(base_path));
        return 1;
    }
    if (!virtual_board_runtime_dir_trusted(base_path)) {
        std::fprintf(stderr, "kivo-vboard: %s is not a folder of this user; not using it\n",
                     qPrintable(base_path));
        return 1;
    }
    ::chmod(QFile::encodeName(base_path).constData(), 0700);
    const QDir base(base_path);
    remove_stale_boards(base);
    board->folder = base.filePath(opt.name);
    if (!QDir().mkdir(board->folder)) {
        std::fprintf(stderr, "kivo-vboard: a board named %s is already running (%s)\n",
                     qPrintable(opt.name), qPrintable(board->folder));
        return 1;
    }
    struct FolderGuard
    {
        QString path;
        ~FolderGuard() { QDir(path).removeRecursively(); }
    } guard{board->folder};

    auto fail = [](const QString& message) {
        std::fprintf(stderr, "kivo-vboard: %s\n", qPrintable(message));
        return 1;
    };
    if (QString error = board->pty.open(); !error.isEmpty())
        return fail(error);
    board->port = QDir(board->folder).filePath(QStringLiteral("tty"));
    if (!QFile::link(board->pty.device(), board->port))
        return fail(QStringLiteral("cannot create %1").arg(board->port));
    for (int u = 1; u < board->sim.uart_count(); ++u) {
        auto extra = std::make_unique<PtyBridge>();
        if (QString error = extra->open(); !error.isEmpty())
            return fail(error);
        const QString link = QDir(board->folder).filePath(QStringLiteral("serial%1").arg(u));
        if (!QFile::link(extra->device(), link))
            return fail(QStringLiteral("cannot create %1").arg(link));
        board->serial_ports << link;
        board->serial_ptys.push_back(std::move(extra));
    }
    if (opt.eeprom.isEmpty())
        board->options.eeprom =
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                .filePath(QStringLiteral("kivo-vboard/") + opt.name + QStringLiteral(".eeprom"));
    else
        board->options.eeprom = QFileInfo(opt.eeprom).absoluteFilePath();
    if (QString error = board->load_eeprom(); !error.isEmpty())
        return fail(error);
    if (!opt.firmware.isEmpty()) {
        if (QString error = board->sim.load_firmware(opt.firmware); !error.isEmpty())
            return fail(error);
    }
    const QString control = QDir(board->folder).filePath(QStringLiteral("control"));
    if (QString error = board->control.listen(control); !error.isEmpty())
        return fail(error);
    // Written whole or not at all: a board starting beside this one must never read a
    // half-written file, take the pid for dead and remove this folder.
    QSaveFile info(QDir(board->folder).filePath(QStringLiteral("info.json")));
    if (!info.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(info.fileName()));
    info.write(QJsonDocument(QJsonObject{{QStringLiteral("name"), opt.name},
                                         {QStringLiteral("board"), opt.board},
                                         {QStringLiteral("fqbn"), board->fqbn},
                                         {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
                                         {QStringLiteral("device"), board->pty.device()},
                                         {QStringLiteral("port"), board->port},
                                         {QStringLiteral("serial"), board->serial_json()}})
                   .toJson());
    if (!info.commit())
        return fail(QStringLiteral("cannot write %1").arg(info.fileName()));

    std::printf("%s\n", qPrintable(board->port));
    for (qsizetype i = 0; i < board->serial_ports.size(); ++i)
        std::printf("Serial%lld %s\n", static_cast<long long>(i + 1),
                    qPrintable(board->serial_ports[i]));
    std::fflush(stdout);
    std::fprintf(stderr, "kivo-vboard: %s (%s) on %s -> %s%s\n", qPrintable(opt.name),
                 qPrintable(board->fqbn), qPrintable(board->port), qPrintable(board->pty.device()),
                 board->sim.has_firmware() ? "" : ", waiting for firmware");

    board->run();
    board->control.stop();
    board->save_eeprom();
    std::fprintf(stderr, "kivo-vboard: %s stopped\n", qPrintable(opt.name));
    return 0;
}
