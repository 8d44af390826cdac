// upload -p PORT --fqbn F SKETCH: a virtual board's port takes the exported firmware through
// its control socket; a real serial device gets avrdude with the core's upload settings.

#include "core/toolchain/virtual_boards.h"
#include "tools/arduino-cli/avr_platform.h"
#include "tools/arduino-cli/sketch_paths.h"
#include "tools/arduino-cli/stand_in.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace kivo::standin {

int upload_command(const QStringList& arguments)
{
    const QString what = QStringLiteral("Upload");
    QStringList args = arguments;
    const QString port = take_option(args, {QStringLiteral("-p"), QStringLiteral("--port")});
    const QString fqbn_text = take_option(args, {QStringLiteral("--fqbn"), QStringLiteral("-b")});
    QString input_dir = take_option(args, {QStringLiteral("--input-dir")});
    take_flag(args, {QStringLiteral("-t"), QStringLiteral("--verify")});
    if (args.size() != 1)
        return fail(
            what,
            QStringLiteral("expected one sketch folder, got: %1").arg(args.join(QLatin1Char(' '))));
    if (port.isEmpty())
        return fail(what, QStringLiteral("No upload port provided (use -p PORT)"));
    const auto fqbn = Fqbn::parse(fqbn_text);
    if (!fqbn)
        return fail(what, QStringLiteral("Invalid FQBN: %1").arg(fqbn_text));
    if (fqbn->platform() != QLatin1String("arduino:avr"))
        return fail(what, QStringLiteral("Platform '%1' not found: platform not installed (this "
                                         "arduino-cli stand-in uploads arduino:avr boards only)")
                              .arg(fqbn->platform()));
    const auto sketch = Sketch::locate(args.first());
    if (!sketch)
        return fail(what, Sketch::not_found_message(args.first()));
    if (input_dir.isEmpty())
        input_dir = sketch->export_dir(fqbn_text);
    const QString stem = QDir(input_dir).filePath(QFileInfo(sketch->main_file).fileName());
    const QString hex = stem + QStringLiteral(".hex");
    const QString elf = stem + QStringLiteral(".elf");
    if (!QFileInfo::exists(hex) && !QFileInfo::exists(elf))
        return fail(what, QStringLiteral("no compiled firmware in %1: compile the sketch first "
                                         "(arduino-cli compile --fqbn %2 --export-binaries %3)")
                              .arg(input_dir, fqbn_text, sketch->folder));

    const auto platform = AvrPlatform::load();
    if (!platform)
        return fail(what, QStringLiteral("the AVR core is not installed (arduino-core-avr)"));
    if (!platform->has_board(fqbn->board) || !platform->valid_options(*fqbn))
        return fail(what, QStringLiteral("Invalid FQBN: %1").arg(fqbn_text));

    if (const auto board = virtual_board_for_port(port)) {
        const QString mcu = platform->property(*fqbn, QStringLiteral("build.mcu"));
        const QString board_mcu = board->board == QLatin1String("mega")
                                      ? QStringLiteral("atmega2560")
                                      : QStringLiteral("atmega328p");
        if (mcu != board_mcu)
            return fail(what, QStringLiteral("virtual board %1 is an %2; %3 builds for %4")
                                  .arg(board->name,
                                       board_mcu.toUpper().replace(QStringLiteral("ATMEGA"),
                                                                   QStringLiteral("ATmega")),
                                       fqbn_text, mcu));
        // The board opens the file itself, from its own working directory.
        const QString image = QFileInfo(QFileInfo::exists(elf) ? elf : hex).absoluteFilePath();
        const auto reply =
            send_virtual_board_command(board->control, QStringLiteral("load ") + image, 15000);
        if (!reply)
            return fail(what, QStringLiteral("virtual board %1 does not answer on %2")
                                  .arg(board->name, board->control));
        if (!reply->startsWith(QLatin1String("ok")))
            return fail(what, QStringLiteral("virtual board %1: %2").arg(board->name, *reply));
        print_line(
            QStringLiteral("Firmware %1 loaded into virtual board %2 (%3); the board restarts.")
                .arg(QFileInfo(image).fileName(), board->name, board->port));
        return 0;
    }

    if (platform->property(*fqbn, QStringLiteral("upload.use_1200bps_touch")) ==
        QLatin1String("true"))
        return fail(what, QStringLiteral("%1 needs the 1200 bps reset of the real arduino-cli; the "
                                         "stand-in uploads Uno, Nano and Mega class boards")
                              .arg(fqbn->base()));
    if (!QFileInfo::exists(hex))
        return fail(what, QStringLiteral("%1 is missing").arg(hex));
    const QString avrdude = QStandardPaths::findExecutable(QStringLiteral("avrdude"));
    if (avrdude.isEmpty())
        return fail(what, QStringLiteral("avrdude is not installed (scripts/install-deps.sh)"));
    const QString mcu = platform->property(*fqbn, QStringLiteral("build.mcu"));
    const QString protocol = platform->property(*fqbn, QStringLiteral("upload.protocol"));
    const QString speed = platform->property(*fqbn, QStringLiteral("upload.speed"));
    if (mcu.isEmpty() || protocol.isEmpty())
        return fail(what, QStringLiteral("no upload settings for %1 in boards.txt").arg(fqbn_text));
    QStringList avr_args;
    if (QFileInfo::exists(QStringLiteral("/etc/avrdude.conf")))
        avr_args << QStringLiteral("-C/etc/avrdude.conf");
    avr_args << QStringLiteral("-p") + mcu << QStringLiteral("-c") + protocol
             << QStringLiteral("-P") + port;
    if (!speed.isEmpty())
        avr_args << QStringLiteral("-b") + speed;
    avr_args << QStringLiteral("-D") << QStringLiteral("-Uflash:w:") + hex + QStringLiteral(":i");
    print_line(QStringLiteral("%1 %2").arg(avrdude, avr_args.join(QLatin1Char(' '))));
    const int code = run_streamed(avrdude, avr_args);
    if (code != 0)
        return fail(
            what,
            code < 0
                ? QStringLiteral("avrdude did not run")
                : QStringLiteral("Failed uploading: uploading error: exit status %1").arg(code));
    return 0;
}

} // namespace kivo::standin
