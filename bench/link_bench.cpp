// The link benchmark: the studio's OnlineLink against a virtual Uno running the generated
// firmware (built with the arduino-cli the studio finds, a real one on PATH or the stand-in of
// the build tree). Two figures, each against the line time of the bytes it moved, counted on
// the port in both directions at the link's baud rate with 10 bits per byte:
//   - one ENGALL round trip of the realistic project (median of many), request sent to the
//     end of the reply handled, and the same through the compact frames;
//   - the line time of one frame refresh of the large project (against 100 ms; the text
//     form's time beside it);
//   - the line bytes of one changed-only refresh of the realistic project after 7 of its
//     values were written (against 60 B; median of many);
//   - reading back a project image close to the 12000-byte limit, from opening the port to
//     the checked, inflated project (median of a few): as text lines against the line time
//     of the bytes moved, and through frames against the line time of the image's raw bytes.
// The virtual board paces the firmware to real time and times its UART from the firmware's
// own baud setting, so the line time is the board's. It does not restart when the port is
// opened (as after the first connection to a real Uno), so no bootloader wait is measured.
// Prints one table in the studio benchmark's format; exits 1 when a budget is missed.
//
// Usage: kivo_link_bench [--rounds N] [--readbacks N]

#include "bench_events.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/model/project.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"
#include "uno_bench_projects.h"
#include "virtual_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kivo;
using kivo::bench::wait_until;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Deterministic words that zlib cannot shrink much, so a few kilobytes of comments give an
// image of a known size.
QString words(unsigned& seed, int count)
{
    QString out;
    for (int w = 0; w < count; ++w) {
        seed = seed * 1103515245u + 12345u;
        const int len = 3 + static_cast<int>((seed >> 16) % 7);
        if (w)
            out += QLatin1Char(' ');
        for (int i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += QChar(QLatin1Char(static_cast<char>('a' + (seed >> 16) % 26)));
        }
    }
    return out;
}

// The realistic project with network comments grown until its image is just below the limit.
Project image_project(int* image_bytes)
{
    Project p = bench::realistic_project();
    p.name = QStringLiteral("KIVO_Link_Bench");
    // The realistic project with a near-limit image no longer fits an Uno's flash beside both
    // forms of the link: a Mega carries it (the same 115200-baud line).
    p.fqbn = QStringLiteral("arduino:avr:mega");
    unsigned seed = 2026;
    int size = project_archive(p).compressed.size();
    // Coarse steps, then single words, never past the limit.
    for (int step : {40, 8, 1}) {
        for (;;) {
            Project next = p;
            LadderRung& r = next.ladder[next.ladder.size() % p.ladder.size()];
            unsigned s = seed;
            r.comment += QLatin1Char(' ') + words(s, step);
            const int n = project_archive(next).compressed.size();
            if (n > PROJECT_IMAGE_LIMIT - 40)
                break;
            p = std::move(next);
            seed = s;
            size = n;
        }
    }
    *image_bytes = size;
    return p;
}

struct Row
{
    QString figure;
    QString measured;
    double ratio = 0;
    double budget = 0;
    QString error;
};

// Generates, builds and uploads the project onto a started board.
bool prepare(const ArduinoCLI& cli, const Project& p, const QString& folder,
             VirtualBoardProcess& board, QString* error)
{
    const QString ino = ArduinoCodeGenerator(p).export_sketch(folder);
    const QString sketch = QFileInfo(ino).absolutePath();
    ToolResult r = cli.compile_sketch(sketch, p.fqbn);
    if (r.code != 0) {
        *error = QStringLiteral("build failed: ") + r.text.right(400).simplified();
        return false;
    }
    if (!board.start()) {
        *error = board.error();
        return false;
    }
    r = cli.upload_sketch(sketch, p.fqbn, board.port());
    if (r.code != 0) {
        *error = QStringLiteral("upload failed: ") + r.text.right(400).simplified();
        return false;
    }
    return true;
}

double line_ms(qint64 bytes, int baud)
{
    return 1000.0 * static_cast<double>(bytes) * 10.0 / baud;
}

// One refresh round trip, many times: request sent to the end of the reply handled, with the
// bytes it moved. frames: the compact form (catalog once, then packed values), else ENGALL.
struct Refresh
{
    QString error;
    double ms = 0;   // median round trip
    double wire = 0; // median line time of its bytes
    qint64 bytes = 0;
    double ratio = 0; // median of round trip / line time
};

Refresh refresh_round_trips(const ArduinoCLI& cli, const QString& folder, const Project& p,
                            int rounds, bool frames)
{
    Refresh out;
    VirtualBoardProcess board({}, {QStringLiteral("--no-open-reset")});
    if (!prepare(cli, p, folder, board, &out.error))
        return out;
    OnlineLink link;
    link.set_project(&p);
    link.set_compact_frames(frames);
    link.set_changed_only(false); // every value in every refresh
    if (link.connect_serial(board.port(), p.hmi.baud) != ConnectError::None) {
        out.error = QStringLiteral("cannot open ") + board.port();
        return out;
    }
    if (!wait_until([&] { return link.firmware_catalog_ready(); }, 30000)) {
        out.error = QStringLiteral("no catalog reply");
        return out;
    }
    // Only the measured requests from here on.
    link.set_automatic_requests(false);
    wait_until([&] { return !link.reply_pending(); }, 10000);
    if (frames && !link.compact_frames()) {
        out.error = QStringLiteral("the board does not offer frames");
        return out;
    }
    int replies = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&replies] { ++replies; });
    std::vector<double> ms;
    std::vector<double> wire;
    std::vector<double> bytes;
    // The first frame refresh also fetches the catalog: a warm-up, like the first ENGALL.
    for (int i = 0; i <= rounds; ++i) {
        const qint64 before = link.bytes_sent() + link.bytes_received();
        const int seen = replies;
        QElapsedTimer t;
        t.start();
        link.request_catalog();
        if (!wait_until([&] { return replies > seen; }, 10000)) {
            out.error = QStringLiteral("refresh reply %1 missing").arg(i);
            return out;
        }
        const double elapsed = t.nsecsElapsed() / 1e6;
        if (i == 0)
            continue;
        const qint64 moved = link.bytes_sent() + link.bytes_received() - before;
        ms.push_back(elapsed);
        wire.push_back(line_ms(moved, p.hmi.baud));
        bytes.push_back(static_cast<double>(moved));
    }
    link.disconnect_serial();
    std::vector<double> ratios;
    for (size_t i = 0; i < ms.size(); ++i)
        ratios.push_back(ms[i] / wire[i]);
    out.ratio = median(ratios);
    out.ms = median(ms);
    out.wire = median(wire);
    out.bytes = static_cast<qint64>(median(bytes));
    return out;
}

Row round_trip_row(const QString& figure, const Refresh& r)
{
    Row row;
    row.figure = figure;
    row.budget = 1.3;
    row.error = r.error;
    row.ratio = r.ratio;
    row.measured = QStringLiteral("%1 / %2 ms").arg(r.ms, 0, 'f', 1).arg(r.wire, 0, 'f', 1);
    return row;
}

// A whole refresh of the large project through frames, as line time against 100 ms.
Row large_refresh_row(const Refresh& frames, const Refresh& text)
{
    Row row;
    row.figure = QStringLiteral("frame refresh line time (large) / 100 ms");
    row.budget = 1.0;
    row.error = frames.error;
    row.ratio = frames.wire / 100.0;
    row.measured =
        QStringLiteral("%1 ms, %2 B, text %3")
            .arg(frames.wire, 0, 'f', 1)
            .arg(frames.bytes)
            .arg(text.error.isEmpty() ? QString::number(text.wire, 'f', 0) : QStringLiteral("?"));
    return row;
}

// The seven values of a changed-only refresh of the realistic project: four memory tags its
// logic leaves alone (M_6 only counts while AI_Temp is above M_4, which stays above any analog
// value) written, the PWM output AQ_Valvula forced (the logic copies AI_Nivel into it on
// every scan), and the elapsed times of the two on-delays T_1 and T_2, which run on as long
// as their inputs are on.
struct Written
{
    const char* name;
    std::function<QString(int)> value;
};
const Written WRITTEN_FOUR[] = {
    {"M_4", [](int i) { return QString::number(2000 + i); }},
    {"M_5", [](int i) { return QString::number(-200 - i); }},
    {"M_7", [](int i) { return QString::number(-400000 - i); }},
    {"M_8", [](int i) { return QStringLiteral("%1.500000").arg(i); }},
};
const char* const RUNNING[] = {"@T_1.ET", "@T_2.ET"};

// Per round: the writes and the force (each confirmed by its echo), then one refresh, whose
// bytes in both directions are counted. The refresh must be a changed-only reply of exactly
// those seven entries that shows the values.
Row changed_refresh_row(const ArduinoCLI& cli, const QString& folder, const Project& p, int rounds)
{
    Row row;
    row.figure = QStringLiteral("changed-only refresh, 7 values (realistic) / 60 B");
    row.budget = 1.0;
    VirtualBoardProcess board({}, {QStringLiteral("--no-open-reset")});
    if (!prepare(cli, p, folder, board, &row.error))
        return row;
    OnlineLink link;
    link.set_project(&p);
    if (link.connect_serial(board.port(), p.hmi.baud) != ConnectError::None) {
        row.error = QStringLiteral("cannot open ") + board.port();
        return row;
    }
    if (!wait_until([&] { return link.firmware_catalog_ready(); }, 30000)) {
        row.error = QStringLiteral("no catalog reply");
        return row;
    }
    link.set_automatic_requests(false);
    wait_until([&] { return !link.reply_pending(); }, 10000);
    int replies = 0;
    int confirmed = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&replies] { ++replies; });
    QObject::connect(&link, &OnlineLink::commandEchoed,
                     [&confirmed](const CommandEcho& e) { confirmed += e.confirmed(); });
    // The on-delays' inputs on: their elapsed times go on changing.
    if (!board.command(QStringLiteral("pin 2 high")) ||
        !board.command(QStringLiteral("pin A2 high"))) {
        row.error = QStringLiteral("the board took no input level");
        return row;
    }
    const auto refresh = [&] {
        const int seen = replies;
        link.request_catalog();
        return wait_until([&] { return replies > seen; }, 10000);
    };
    // The pulse timers of a board that has just started run for a few seconds: the rounds
    // begin once a refresh finds only the two on-delays changed.
    QElapsedTimer settle;
    settle.start();
    do {
        if (!refresh()) {
            row.error = QStringLiteral("no first refresh");
            return row;
        }
        wait_until([] { return false; }, 200);
    } while ((link.changed_value_replies() == 0 || link.last_reply_entries() != 2) &&
             settle.elapsed() < 20000);
    std::vector<double> bytes;
    std::vector<double> ms;
    for (int i = 1; i <= rounds; ++i) {
        const int before_writes = confirmed;
        const QString forced = QString::number(100 + i * 7);
        link.force_tag(QStringLiteral("AQ_Valvula"), forced);
        for (const Written& w : WRITTEN_FOUR)
            link.write_tag(QLatin1String(w.name), w.value(i));
        if (!wait_until([&] { return confirmed - before_writes == 5 && !link.reply_pending(); },
                        10000)) {
            row.error = QStringLiteral("round %1: the writes were not confirmed").arg(i);
            return row;
        }
        const int changed_before = link.changed_value_replies();
        const QMap<QString, QString> shown_before = link.values();
        const qint64 moved_before = link.bytes_sent() + link.bytes_received();
        QElapsedTimer t;
        t.start();
        if (!refresh()) {
            row.error = QStringLiteral("round %1: no refresh").arg(i);
            return row;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
        bytes.push_back(
            static_cast<double>(link.bytes_sent() + link.bytes_received() - moved_before));
        if (link.changed_value_replies() != changed_before + 1 || link.last_reply_entries() != 7) {
            QStringList moved;
            for (auto it = link.values().begin(); it != link.values().end(); ++it)
                if (shown_before.value(it.key()) != it.value())
                    moved << it.key() + QLatin1Char(' ') + shown_before.value(it.key()) +
                                 QStringLiteral("->") + it.value();
            row.error = QStringLiteral("round %1: not a changed-only reply of 7 entries (%2: %3)")
                            .arg(i)
                            .arg(link.last_reply_entries())
                            .arg(moved.join(QLatin1Char(' ')));
            return row;
        }
        if (link.values().value(QStringLiteral("AQ_Valvula")) != forced ||
            !link.forces().value(QStringLiteral("AQ_Valvula"))) {
            row.error = QStringLiteral("round %1: AQ_Valvula shows %2, not %3 forced")
                            .arg(i)
                            .arg(link.values().value(QStringLiteral("AQ_Valvula")), forced);
            return row;
        }
        for (const char* t : RUNNING)
            if (link.values().value(QLatin1String(t)).toLongLong() <=
                shown_before.value(QLatin1String(t)).toLongLong()) {
                row.error = QStringLiteral("round %1: %2 did not run on").arg(i).arg(t);
                return row;
            }
        for (const Written& w : WRITTEN_FOUR)
            if (link.values().value(QLatin1String(w.name)) != w.value(i)) {
                row.error = QStringLiteral("round %1: %2 shows %3, not %4")
                                .arg(i)
                                .arg(QLatin1String(w.name), link.values().value(w.name),
                                     w.value(i));
                return row;
            }
    }
    link.disconnect_serial();
    row.ratio = median(bytes) / 60.0;
    row.measured =
        QStringLiteral("%1 B, %2 ms").arg(median(bytes), 0, 'f', 0).arg(median(ms), 0, 'f', 1);
    return row;
}

Row readback(const Project& p, VirtualBoardProcess& board, int rounds, bool frames,
             int image_bytes, Row row);

// The text row and the frame row, read from one board.
std::vector<Row> readback_rows(const ArduinoCLI& cli, const QString& folder, int rounds)
{
    int image_bytes = 0;
    const Project p = image_project(&image_bytes);
    Row text;
    text.budget = 1.5;
    text.figure = QStringLiteral("read-back %1 B with connect / line time").arg(image_bytes);
    Row frames;
    frames.budget = 1.3;
    frames.figure = QStringLiteral("read-back %1 B frames / raw line time").arg(image_bytes);
    VirtualBoardProcess board({}, {QStringLiteral("--board"), QStringLiteral("mega"),
                                   QStringLiteral("--no-open-reset")});
    if (!prepare(cli, p, folder, board, &text.error)) {
        frames.error = text.error;
        return {text, frames};
    }
    return {readback(p, board, rounds, false, image_bytes, text),
            readback(p, board, rounds, true, image_bytes, frames)};
}

// frames off: ratio against the line time of the bytes moved; on: against the raw image's.
Row readback(const Project& p, VirtualBoardProcess& board, int rounds, bool frames,
             int image_bytes, Row row)
{
    std::vector<double> ms;
    std::vector<double> wire;
    std::vector<double> ratios;
    std::vector<double> received; // bytes from the board
    for (int i = 0; i <= rounds; ++i) {
        OnlineLink link;
        link.set_project(&p);
        link.set_compact_frames(frames);
        bool done = false;
        QString failure;
        QByteArray json;
        QObject::connect(&link, &OnlineLink::projectArchiveReceived,
                         [&](const QByteArray& data, const QString&) {
                             json = data;
                             done = true;
                         });
        QObject::connect(&link, &OnlineLink::projectArchiveFailed, [&](const QString& m) {
            failure = m;
            done = true;
        });
        QElapsedTimer t;
        t.start();
        // As the monitor's button does when offline: connect, then ask at once.
        if (link.connect_serial(board.port(), p.hmi.baud) != ConnectError::None) {
            row.error = QStringLiteral("cannot open ") + board.port();
            return row;
        }
        link.request_project_archive();
        if (!wait_until([&] { return done; }, 60000) || !failure.isEmpty()) {
            row.error = QStringLiteral("read-back %1 failed: %2")
                            .arg(i)
                            .arg(failure.isEmpty() ? QStringLiteral("no answer") : failure);
            return row;
        }
        const double elapsed = t.nsecsElapsed() / 1e6;
        const double bytes_ms =
            frames ? line_ms(image_bytes, p.hmi.baud)
                   : line_ms(link.bytes_sent() + link.bytes_received(), p.hmi.baud);
        const qint64 in = link.bytes_received();
        if (frames && !link.compact_frames()) {
            row.error = QStringLiteral("the board does not offer frames");
            return row;
        }
        Project back;
        QString why;
        if (!ProjectReadback::build_project(json, &back, &why) || !(back == p)) {
            row.error = QStringLiteral("the project read back differs: ") + why;
            return row;
        }
        // Let the replies the link asked for end before the port closes.
        link.set_automatic_requests(false);
        wait_until([&] { return !link.reply_pending(); }, 10000);
        link.disconnect_serial();
        if (i == 0)
            continue; // warm-up
        ms.push_back(elapsed);
        wire.push_back(bytes_ms);
        ratios.push_back(elapsed / bytes_ms);
        received.push_back(static_cast<double>(in));
    }
    row.ratio = median(ratios);
    row.measured =
        QStringLiteral("%1 / %2 ms").arg(median(ms), 0, 'f', 0).arg(median(wire), 0, 'f', 0);
    if (frames) // what the frames cost on the line: the board's bytes
        row.measured += QStringLiteral(", %1 B in").arg(median(received), 0, 'f', 0);
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 30;
    int readbacks = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--readbacks") && i + 1 < args.size())
            readbacks = std::max(1, args[++i].toInt());
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--readbacks N]\n", argv[0]);
            return 2;
        }
    }
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    if (!cli.executable()) {
        std::fprintf(stderr, "no arduino-cli and no stand-in under %s\n", KIVO_BINARY_DIR);
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::vector<Row> rows;
    const Project realistic = bench::realistic_project();
    const Project large = bench::large_project();
    rows.push_back(round_trip_row(QStringLiteral("ENGALL round trip / line time (realistic)"),
                                  refresh_round_trips(cli, dir.filePath(QStringLiteral("engall")),
                                                      realistic, rounds, false)));
    rows.push_back(round_trip_row(
        QStringLiteral("frames round trip / line time (realistic)"),
        refresh_round_trips(cli, dir.filePath(QStringLiteral("frames")), realistic, rounds, true)));
    const int large_rounds = std::max(1, rounds / 5);
    const Refresh large_text = refresh_round_trips(cli, dir.filePath(QStringLiteral("large-text")),
                                                   large, large_rounds, false);
    const Refresh large_frames = refresh_round_trips(
        cli, dir.filePath(QStringLiteral("large-frames")), large, large_rounds, true);
    rows.push_back(large_refresh_row(large_frames, large_text));
    rows.push_back(changed_refresh_row(cli, dir.filePath(QStringLiteral("changed")), realistic,
                                       rounds));
    for (const Row& r : readback_rows(cli, dir.filePath(QStringLiteral("readback")), readbacks))
        rows.push_back(r);

    int missed = 0;
    std::printf("Link benchmark, virtual Uno (read-back: Mega) at 115200 baud, against the line time of the bytes "
                "moved (10 bits per byte)\n");
    std::printf("| %-42s | %-26s | %-6s | %-9s | %s\n", "figure", "measured", "ratio", "budget",
                "result");
    for (const Row& r : rows) {
        if (!r.error.isEmpty()) {
            ++missed;
            std::printf("| %-42s | %s\n", qPrintable(r.figure), qPrintable(r.error));
            continue;
        }
        const bool ok = r.ratio <= r.budget;
        missed += ok ? 0 : 1;
        // The budget padded as characters: "≤" takes three bytes.
        std::printf("| %-42s | %-26s | %6.2f | %s | %s\n", qPrintable(r.figure),
                    qPrintable(r.measured), r.ratio,
                    qPrintable(QStringLiteral("≤ %1").arg(r.budget).leftJustified(9)),
                    ok ? "ok" : "MISSED");
    }
    return missed ? 1 : 0;
}
