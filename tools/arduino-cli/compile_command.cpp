// compile --fqbn F [--export-binaries] SKETCH: arduino-builder on Debian's AVR core, with a
// persistent per-user cache of the built cores, exporting the images where the real tool does.

#include "tools/arduino-cli/avr_platform.h"
#include "tools/arduino-cli/sketch_paths.h"
#include "tools/arduino-cli/stand_in.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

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

// A digest of what a build depends on: the builder's options and every file of the sketch
// folder (names and contents), the exported images excepted.
QByteArray build_key(const QString& sketch_folder, const QStringList& builder_args)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The last argument is the sketch's own path, which differs between exports of one project.
    hash.addData(builder_args.mid(0, builder_args.size() - 1).join(QLatin1Char('\n')).toUtf8());
    for (const QString& lib : library_folders())
        hash.addData(QFileInfo(lib).lastModified().toString(Qt::ISODateWithMs).toUtf8());
    const QDir root(sketch_folder);
    QStringList files;
    QDirIterator it(sketch_folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = root.relativeFilePath(it.next());
        if (!rel.startsWith(QLatin1String("build/")))
            files << rel;
    }
    files.sort();
    for (const QString& rel : files) {
        QFile f(root.filePath(rel));
        if (!f.open(QIODevice::ReadOnly))
            return {}; // unreadable: never matches, the builder reports it
        hash.addData(rel.toUtf8() + '\0');
        hash.addData(QByteArray::number(f.size()) + '\0');
        hash.addData(f.readAll());
    }
    return hash.result().toHex();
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

    // One build folder per sketch name and board, kept between runs as the real tool keeps
    // its own: a second build of an unchanged sketch reuses the compiled files. A lock keeps
    // two builds of the same name apart.
    const QString cache = core_cache_dir(fqbn_text);
    QDir().mkpath(cache);
    const QString build_path =
        QDir(cache).filePath(QStringLiteral("sketches/") + QFileInfo(sketch->main_file).fileName());
    if (!QDir().mkpath(build_path))
        return fail(QStringLiteral("build"),
                    QStringLiteral("cannot create a build folder in %1").arg(cache));
    QLockFile lock(build_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10 * 60 * 1000); // longer than any build
    if (!lock.lock())
        return fail(QStringLiteral("build"),
                    QStringLiteral("cannot lock the build folder %1").arg(build_path));
    struct
    {
        QString path() const { return folder; }
        QString folder;
    } build_dir{build_path};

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
    // The same sources, board and options as the last good build in this folder: its images
    // and its report stand, so the builder is not run again.
    const QByteArray key = build_key(QFileInfo(sketch->main_file).absolutePath(), builder_args);
    QFile key_file(QDir(build_dir.path()).filePath(QStringLiteral("kivo-build.key")));
    QFile report_file(QDir(build_dir.path()).filePath(QStringLiteral("kivo-build.log")));
    int code = 0;
    if (key_file.open(QIODevice::ReadOnly) && key_file.readAll() == key &&
        report_file.open(QIODevice::ReadOnly)) {
        const QByteArray report = report_file.readAll();
        std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
        std::fflush(stdout);
    } else {
        key_file.close();
        report_file.close();
        QFile::remove(key_file.fileName()); // until this build succeeds
        QByteArray report;
        code = run_streamed(builder, builder_args, &report);
        if (code == 0 && report_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The core stays cached: a later run has nothing to archive.
            for (const QByteArray& line : report.split('\n'))
                if (!line.isEmpty() && !line.startsWith("Archiving built core"))
                    report_file.write(line + '\n');
            report_file.close();
            if (key_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                key_file.write(key);
        }
    }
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
