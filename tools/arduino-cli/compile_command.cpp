// compile --fqbn F [--export-binaries] SKETCH: arduino-builder on Debian's AVR core, with a
// persistent per-user cache of the built cores, exporting the images where the real tool does.

#include "tools/arduino-cli/avr_platform.h"
#include "tools/arduino-cli/sketch_paths.h"
#include "tools/arduino-cli/stand_in.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kivo::standin {

namespace {

// The builder needs the Debian core's platform for ctags; the AVR toolchain is in /usr/bin.
QStringList builder_base_args()
{
    return {QStringLiteral("-hardware"), QString::fromLatin1(AvrPlatform::HARDWARE_DIR),
            QStringLiteral("-hardware"), QString::fromLatin1(AvrPlatform::BUILDER_DIR),
            QStringLiteral("-tools"),    QString::fromLatin1(AvrPlatform::BUILDER_DIR)};
}

QStringList library_folders()
{
    QStringList folders;
    for (const QString& f : sketchbook_library_folders())
        if (QFileInfo(f).isDir())
            folders << f;
    return folders;
}

QString core_cache_dir(const QString& fqbn)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    QString key = fqbn;
    key.replace(QLatin1Char(':'), QLatin1Char('.'))
        .replace(QLatin1Char('='), QLatin1Char('_'))
        .replace(QLatin1Char(','), QLatin1Char('_'));
    return QDir(base).filePath(QStringLiteral("kivo-arduino-cli/cores/") + key);
}

} // namespace

int compile_command(const QStringList& arguments)
{
    QStringList args = arguments;
    const QString fqbn_text = take_option(args, {QStringLiteral("--fqbn"), QStringLiteral("-b")});
    take_flag(args, {QStringLiteral("--export-binaries"), QStringLiteral("-e")});
    const QString output_dir = take_option(args, {QStringLiteral("--output-dir")});
    if (args.size() != 1)
        return fail(
            QStringLiteral("build"),
            QStringLiteral("expected one sketch folder, got: %1").arg(args.join(QLatin1Char(' '))));
    if (fqbn_text.isEmpty())
        return fail(QStringLiteral("build"), QStringLiteral("missing FQBN (use --fqbn)"));
    const auto fqbn = Fqbn::parse(fqbn_text);
    if (!fqbn)
        return fail(QStringLiteral("build"), QStringLiteral("Invalid FQBN: %1").arg(fqbn_text));
    if (fqbn->platform() != QLatin1String("arduino:avr"))
        return fail(QStringLiteral("build"),
                    QStringLiteral("Platform '%1' not found: platform not installed (this "
                                   "arduino-cli stand-in builds arduino:avr boards only)")
                        .arg(fqbn->platform()));
    const auto platform = AvrPlatform::load();
    const QString builder = QStandardPaths::findExecutable(QStringLiteral("arduino-builder"));
    if (!platform || builder.isEmpty())
        return fail(QStringLiteral("build"),
                    QStringLiteral("the AVR toolchain is not installed (arduino-builder, "
                                   "arduino-core-avr, gcc-avr, avr-libc): run "
                                   "scripts/install-deps.sh"));
    if (!platform->has_board(fqbn->board))
        return fail(QStringLiteral("build"),
                    QStringLiteral("Invalid FQBN: board %1 not found").arg(fqbn->base()));

    if (!platform->valid_options(*fqbn) ||
        platform->property(*fqbn, QStringLiteral("build.mcu")).isEmpty())
        return fail(QStringLiteral("build"),
                    QStringLiteral("Invalid FQBN: %1 has no such option").arg(fqbn_text));

    const auto sketch = Sketch::locate(args.first());
    if (!sketch)
        return fail(QStringLiteral("build"), Sketch::not_found_message(args.first()));

    QTemporaryDir build_dir(
        QDir(QDir::tempPath()).filePath(QStringLiteral("kivo-arduino-build-XXXXXX")));
    if (!build_dir.isValid())
        return fail(QStringLiteral("build"),
                    QStringLiteral("cannot create a build folder in %1").arg(QDir::tempPath()));
    const QString cache = core_cache_dir(fqbn_text);
    QDir().mkpath(cache);

    QStringList builder_args = {QStringLiteral("-compile"), QStringLiteral("-logger"),
                                QStringLiteral("human")};
    builder_args << builder_base_args();
    for (const QString& lib : library_folders())
        builder_args << QStringLiteral("-libraries") << lib;
    builder_args << QStringLiteral("-fqbn") << platform->full_fqbn(*fqbn)
                 << QStringLiteral("-build-path") << build_dir.path()
                 << QStringLiteral("-build-cache")
                 << cache
                 // Debian's core with avr-gcc 5.4 misses this constant in <float.h>.
                 << QStringLiteral("-prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17")
                 << sketch->main_file;
    const int code = run_streamed(builder, builder_args);
    if (code != 0)
        return fail(QStringLiteral("build"), code < 0
                                                 ? QStringLiteral("arduino-builder did not run")
                                                 : QStringLiteral("exit status %1").arg(code));

    const QString export_dir = output_dir.isEmpty() ? sketch->export_dir(fqbn_text) : output_dir;
    if (!QDir().mkpath(export_dir))
        return fail(QStringLiteral("build"), QStringLiteral("cannot create %1").arg(export_dir));
    const QString stem = QFileInfo(sketch->main_file).fileName();
    const QStringList suffixes = {QStringLiteral(".hex"),
                                  QStringLiteral(".elf"),
                                  QStringLiteral(".eep"),
                                  QStringLiteral(".bin"),
                                  QStringLiteral(".with_bootloader.hex"),
                                  QStringLiteral(".with_bootloader.bin")};
    int exported = 0;
    for (const QString& suffix : suffixes) {
        const QString from = QDir(build_dir.path()).filePath(stem + suffix);
        if (!QFileInfo::exists(from))
            continue;
        const QString to = QDir(export_dir).filePath(stem + suffix);
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return fail(QStringLiteral("build"), QStringLiteral("cannot write %1").arg(to));
        ++exported;
    }
    if (exported == 0)
        return fail(QStringLiteral("build"), QStringLiteral("the builder produced no images"));
    return 0;
}

} // namespace kivo::standin
