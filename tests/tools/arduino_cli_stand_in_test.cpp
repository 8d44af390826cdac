// The arduino-cli stand-in on Debian's AVR toolchain, through ArduinoCLI as the studio runs it.

#include "tests/tools/tools_fixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

using namespace kivo;

TEST_F(ToolsTest, CompileExportsTheImagesAndPrintsTheSizeReport)
{
    ASSERT_TRUE(cli.executable().has_value());
    ASSERT_EQ(*cli.executable(), QStringLiteral(KIVO_ARDUINO_CLI_PATH));
    const QString sketch_folder = sketch(QStringLiteral("KivoEcho"));
    QStringList lines;
    const ToolResult r = cli.compile_sketch(sketch_folder, QStringLiteral("arduino:avr:uno"),
                                            [&lines](const QString& l) { lines << l; });
    ASSERT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("$ ")));
    EXPECT_TRUE(r.text.contains(QRegularExpression(
        QStringLiteral("Sketch uses \\d+ bytes \\(\\d+%\\) of program storage space"))));
    EXPECT_TRUE(
        r.text.contains(QRegularExpression(QStringLiteral("Global variables use \\d+ bytes"))));

    const QDir exported(sketch_folder + QStringLiteral("/build/arduino.avr.uno"));
    for (const char* suffix : {".hex", ".elf", ".eep"})
        EXPECT_TRUE(
            QFileInfo(exported.filePath(QStringLiteral("KivoEcho.ino") + QLatin1String(suffix)))
                .isFile())
            << suffix;
    QFile hex(exported.filePath(QStringLiteral("KivoEcho.ino.hex")));
    ASSERT_TRUE(hex.open(QIODevice::ReadOnly));
    EXPECT_TRUE(hex.readLine().startsWith(":"));
    QFile elf(exported.filePath(QStringLiteral("KivoEcho.ino.elf")));
    ASSERT_TRUE(elf.open(QIODevice::ReadOnly));
    EXPECT_EQ(elf.read(4), QByteArray("\x7f"
                                      "ELF"));

    // The built core is kept in the per-user cache, under the board, for the next compile.
    EXPECT_TRUE(r.text.contains(QStringLiteral("Archiving built core")));
    bool cached_core = false;
    for (QDirIterator it(cache_dir() + QStringLiteral("/kivo-arduino-cli/cores/arduino.avr.uno"),
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        if (it.next().endsWith(QStringLiteral(".a")))
            cached_core = true;
    }
    EXPECT_TRUE(cached_core);
    const ToolResult again = cli.compile_sketch(sketch_folder, QStringLiteral("arduino:avr:uno"));
    EXPECT_EQ(again.code, 0);
    EXPECT_FALSE(again.text.contains(QStringLiteral("Archiving built core")))
        << again.text.toStdString();
}

TEST_F(ToolsTest, ASecondBuildOfTheSameSourcesGivesTheSameImagesAndAChangedOneIsRebuilt)
{
    // The studio exports every build into a new folder: the same sketch from another folder
    // counts as unchanged, an edited one is built again.
    const QString first = sketch(QStringLiteral("KivoEcho"));
    const QString ino = QStringLiteral("KivoEcho.ino");
    const QString copy = temp_path(QStringLiteral("again/KivoEcho"));
    ASSERT_TRUE(QDir().mkpath(copy));
    ASSERT_TRUE(QFile::copy(QDir(first).filePath(ino), QDir(copy).filePath(ino)));
    auto images = [&ino](const QString& folder) {
        QFile hex(folder + QStringLiteral("/build/arduino.avr.uno/") + ino +
                  QStringLiteral(".hex"));
        return hex.open(QIODevice::ReadOnly) ? hex.readAll() : QByteArray();
    };
    auto report = [](const ToolResult& r) {
        QStringList lines;
        for (const QString& line : r.text.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Sketch uses")) ||
                line.startsWith(QLatin1String("Global variables use")))
                lines << line;
        return lines;
    };
    const ToolResult a = cli.compile_sketch(first, QStringLiteral("arduino:avr:uno"));
    ASSERT_EQ(a.code, 0) << a.text.toStdString();
    const ToolResult b = cli.compile_sketch(copy, QStringLiteral("arduino:avr:uno"));
    ASSERT_EQ(b.code, 0) << b.text.toStdString();
    ASSERT_EQ(report(a).size(), 2) << a.text.toStdString();
    EXPECT_EQ(report(b), report(a));
    ASSERT_FALSE(images(first).isEmpty());
    EXPECT_EQ(images(copy), images(first));

    // A larger sketch under the same name: new images and a new size report.
    QFile f(QDir(copy).filePath(ino));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\nvolatile unsigned char kivo_padding[300];\n"
            "struct KivoPad { KivoPad() { for (int i = 0; i < 300; ++i) kivo_padding[i] = i; } };\n"
            "KivoPad kivo_pad;\n");
    f.close();
    const ToolResult c = cli.compile_sketch(copy, QStringLiteral("arduino:avr:uno"));
    ASSERT_EQ(c.code, 0) << c.text.toStdString();
    EXPECT_NE(report(c), report(a)) << c.text.toStdString();

    // And a broken one fails, also after a good build of its name.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\nint broken = undefined_function_here();\n");
    f.close();
    const ToolResult d = cli.compile_sketch(copy, QStringLiteral("arduino:avr:uno"));
    EXPECT_NE(d.code, 0);
    EXPECT_TRUE(d.text.contains(QStringLiteral("undefined_function_here"))) << d.text.toStdString();
}

TEST_F(ToolsTest, FailuresAreClearAndNonZero)
{
    struct Case
    {
        QStringList args;
        QString expected;
    };
    const QString echo = sketch(QStringLiteral("KivoEcho"));
    const QString broken = sketch(QStringLiteral("KivoBroken"));
    const QString empty = temp_path(QStringLiteral("Empty"));
    QDir().mkpath(empty);
    const Case cases[] = {
        {{QStringLiteral("compile"), QStringLiteral("--fqbn"), QStringLiteral("esp32:esp32:esp32"),
          QStringLiteral("--export-binaries"), echo},
         QStringLiteral("Platform 'esp32:esp32' not found")},
        {{QStringLiteral("compile"), QStringLiteral("--fqbn"), QStringLiteral("arduino:avr:nosuch"),
          QStringLiteral("--export-binaries"), echo},
         QStringLiteral("board arduino:avr:nosuch not found")},
        {{QStringLiteral("compile"), QStringLiteral("--fqbn"), QStringLiteral("arduino:avr:uno"),
          QStringLiteral("--export-binaries"), broken},
         QStringLiteral("undefined_function_here")},
        {{QStringLiteral("compile"), QStringLiteral("--fqbn"), QStringLiteral("arduino:avr:uno"),
          QStringLiteral("--export-binaries"), empty},
         QStringLiteral("no valid sketch found")},
        {{QStringLiteral("upload"), QStringLiteral("-p"), QStringLiteral("/dev/null"),
          QStringLiteral("--fqbn"), QStringLiteral("arduino:avr:uno"), echo},
         QStringLiteral("compile the sketch first")},
        {{QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("esp32:esp32")},
         QStringLiteral("cannot download")},
        {{QStringLiteral("lib"), QStringLiteral("install"), QStringLiteral("NoSuchLibraryKivo")},
         QStringLiteral("cannot download")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolResult r = cli.run(c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(r.text.contains(c.expected)) << r.text.toStdString();
    }
}

TEST_F(ToolsTest, UploadToASerialDeviceRunsAvrdudeWithTheBoardsSettings)
{
    struct Case
    {
        const char* fqbn;
        const char* settings; // what avrdude gets from boards.txt, default menu entries included
    };
    const Case cases[] = {
        {"arduino:avr:uno", "-patmega328p -carduino -P/dev/null -b115200 "},
        {"arduino:avr:nano", "-patmega328p -carduino -P/dev/null -b115200 "},
        {"arduino:avr:nano:cpu=atmega328old", "-patmega328p -carduino -P/dev/null -b57600 "},
        {"arduino:avr:mega", "-patmega2560 -cwiring -P/dev/null -b115200 "},
    };
    const QString folder = sketch(QStringLiteral("KivoEcho"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fqbn);
        const QString fqbn = QString::fromLatin1(c.fqbn);
        ASSERT_EQ(cli.compile_sketch(folder, fqbn).code, 0);
        QString exported = fqbn;
        exported.replace(QLatin1Char(':'), QLatin1Char('.'));
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/build/") + exported +
                                      QStringLiteral("/KivoEcho.ino.hex")));
        // /dev/null is no board: avrdude runs with the right settings and fails; the wrapper
        // stops it at its first failed handshake and says so.
        const ToolResult r = cli.upload_sketch(folder, fqbn, QStringLiteral("/dev/null"));
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(r.text.contains(QLatin1String(c.settings))) << r.text.toStdString();
        EXPECT_TRUE(r.text.contains(QStringLiteral("Error during Upload: Failed uploading")) ||
                    (r.code == ArduinoCLI::NO_BOARD &&
                     r.text.contains(QStringLiteral("No responde ninguna placa en /dev/null. "
                                                    "Placas detectadas: "))))
            << r.text.toStdString();
    }
    const ToolResult bad = cli.compile_sketch(folder, QStringLiteral("arduino:avr:uno:cpu=x"));
    EXPECT_NE(bad.code, 0);
    EXPECT_TRUE(bad.text.contains(QStringLiteral("Invalid FQBN"))) << bad.text.toStdString();
}

TEST_F(ToolsTest, UploadStopsAtAFailingCompile)
{
    FixtureExportCLI broken(QStringLiteral(KIVO_BINARY_DIR),
                            QStringLiteral(TEST_DATA_DIR "/sketches/KivoBroken"));
    Project p;
    p.port = QStringLiteral("/dev/null");
    QStringList commands;
    const ToolResult r = broken.upload(p, [&commands](const QString& l) {
        if (l.startsWith(QStringLiteral("$ ")))
            commands << l;
    });
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.text.contains(QStringLiteral("undefined_function_here")));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_TRUE(commands.first().contains(
        QStringLiteral(" compile --fqbn arduino:avr:uno --export-binaries ")));
}

TEST_F(ToolsTest, LibraryAndCoreAnswersInTheRealToolsTextShapes)
{
    const ToolResult search =
        cli.run({QStringLiteral("lib"), QStringLiteral("search"), QStringLiteral("wire")});
    EXPECT_EQ(search.code, 0);
    EXPECT_TRUE(search.text.contains(QStringLiteral("Name: \"Wire\"\n")))
        << search.text.toStdString();

    const ToolResult list =
        cli.run({QStringLiteral("lib"), QStringLiteral("list"), QStringLiteral("--all")});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.text.startsWith(QStringLiteral("Name "))) << list.text.toStdString();
    EXPECT_TRUE(list.text.contains(QRegularExpression(QStringLiteral("\\nSPI +\\S+"))));

    const JsonValue libs = cli.lib_list();
    ASSERT_TRUE(libs.is_object());
    const JsonValue* installed = libs.as_object().find(QStringLiteral("installed_libraries"));
    ASSERT_TRUE(installed && installed->is_array());
    EXPECT_FALSE(installed->as_array().empty());

    // The library manager installs the name as a search's "Name:" line gives it.
    const ToolResult installed_wire =
        cli.run({QStringLiteral("lib"), QStringLiteral("install"), QStringLiteral("\"Wire\"")});
    EXPECT_EQ(installed_wire.code, 0);
    EXPECT_TRUE(installed_wire.text.startsWith(QStringLiteral("Already installed Wire@")));

    const ToolResult cores = cli.run({QStringLiteral("core"), QStringLiteral("list")});
    EXPECT_EQ(cores.code, 0);
    EXPECT_TRUE(cores.text.startsWith(QStringLiteral("ID ")));
    EXPECT_TRUE(cores.text.contains(QRegularExpression(QStringLiteral("\\narduino:avr +\\d"))));
    const ToolResult install =
        cli.run({QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("arduino:avr")});
    EXPECT_EQ(install.code, 0);
    EXPECT_TRUE(install.text.contains(QStringLiteral("already installed")));
}
