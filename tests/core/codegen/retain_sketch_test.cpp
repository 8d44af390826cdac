// Retentive values in the generated sketch: the record table in layout order with the layout's
// own hash and ring, the load before the user's set-up and the first scan, VAR RETAIN
// variables moved to globals, nothing added without retentive values, and real builds.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/retain_sketch.h"
#include "core/retain/retain_layout.h"
#include "core/toolchain/arduino_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// Builds tags that differ only in name, type, retention and starting value; area and HMI access
// are fixed. The initial value is passed as text, so one helper serves BOOL, REAL and the integer
// types alike.
Variable number(const char* name, const char* type, bool retentive, const char* initial = "0")
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QStringLiteral("M");
    v.initial = QString::fromLatin1(initial);
    v.hmi_access = QStringLiteral("RW");
    v.retentive = retentive;
    return v;
}

// Leaves the retentive flag at its default, so kept() sets it by hand on the counter and the
// timer.
LadderElement element(const char* kind, const char* symbol, const char* parameter = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    e.parameter = QString::fromLatin1(parameter);
    return e;
}

// Tags of several widths and signs, a retentive counter and timer, and a VAR RETAIN variable.
Project kept(bool hmi)
{
    Project p;
    p.name = QStringLiteral("Kept");
    p.fqbn = QStringLiteral("arduino:avr:uno");
    p.hmi.enabled = hmi;
    p.embed_project = false;
    // Order matters here: the four retentive tags become the first four rows of the expected
    // table, in this sequence. Run and Plain are not retentive and must not show up there.
    p.variables = {number("Run", "BOOL", false),       number("Flag", "BOOL", true),
                   number("Trim", "SINT", true, "-3"), number("Level", "REAL", true, "2.5"),
                   number("Count", "DINT", true),      number("Plain", "INT", false)};
    LadderElement counter = element("CTU", "C_Parts", "100");
    counter.retentive = true;
    LadderElement hours = element("RTO", "T_Hours", "3600000");
    hours.retentive = true;
    LadderRung r1;
    r1.elements = {element("CONTACT", "Run"), counter};
    LadderRung r2;
    r2.elements = {element("CONTACT", "Run"), hours};
    LadderRung r3;
    // The symbol has to match the name of the ST block below, since that is how the ladder refers
    // to it.
    r3.elements = {element("CALL_ST", "Meter")};
    p.ladder = {r1, r2, r3};
    STBlock block;
    block.name = QStringLiteral("Meter");
    // Runs and Temp sit in separate sections so that one block covers both outcomes: a variable
    // moved to a global and one that stays inside the function.
    block.code = QStringLiteral("VAR RETAIN\n    Runs : DINT := 5;\nEND_VAR\nVAR\n    Temp : INT;\n"
                                "END_VAR\nRuns := Runs + 1;\nTemp := Temp + 1;\n");
    p.st_blocks = {block};
    return p;
}

} // namespace

TEST(RetainSketch, TheTableFollowsTheLayoutAndTheLoadComesFirst)
{
    const Project p = kept(true);
    const retain::RetainLayout layout = retain::layout_of(p);
    // Seven is four tags, the counter, the timer and the block variable Runs. The test stops here
    // on a mismatch because the loop below indexes layout.items up to 6.
    ASSERT_EQ(layout.items.size(), 7u);
    const QString sketch = ArduinoCodeGenerator(p).generate();

    // The expected text is built from the layout itself, so generator and layout must agree. The
    // hash is padded to eight hex digits: a value of 0x1a2b would have to appear as 0x00001a2bUL.
    EXPECT_TRUE(sketch.contains(QStringLiteral("#define KIVO_RETAIN_HASH 0x%1UL\n")
                                    .arg(layout.hash, 8, 16, QLatin1Char('0'))));
    EXPECT_TRUE(
        sketch.contains(QStringLiteral("#define KIVO_RETAIN_SLOTS %1\n").arg(layout.slots)));
    EXPECT_TRUE(sketch.contains(
        QStringLiteral("#define KIVO_RETAIN_RECORD_SIZE %1\n").arg(layout.record_size)));
    // kept() does not set retain_interval_s, so this pins the interval a project gets by default.
    EXPECT_TRUE(sketch.contains(QStringLiteral("#define KIVO_RETAIN_INTERVAL_MS 5000UL\n")));

    // One entry per item in layout order: variable, bytes kept, sign extension.
    struct Entry
    {
        const char* variable;
        int size;
        int is_signed;
    };
    // Written by hand rather than taken from the layout, so a change in order, width or sign shows
    // up. REAL and the timer's ET are flagged 0 although they take four bytes, while SINT keeps
    // one byte and is flagged 1. The block variable's global joins the block name and its own.
    const Entry expected[] = {{"Flag", 1, 0},
                              {"Trim", 1, 1},
                              {"Level", 4, 0},
                              {"Count", 4, 1},
                              {"C_Parts.CV", 4, 1},
                              {"T_Hours.ET", 4, 0},
                              {"KIVO_RETAIN_Meter_Runs", 4, 1}};
    // The backreference \1 demands that sizeof names the same variable whose address is taken. A
    // row such as "{(void*)&Trim, 1, sizeof(Trim), 1}, // " yields Trim, 1 and 1. Multiline mode
    // lets ^ match at the start of each row.
    static const QRegularExpression entry(
        QStringLiteral("^    \\{\\(void\\*\\)&(\\S+), (\\d+), sizeof\\(\\1\\), (\\d)\\}, // "),
        QRegularExpression::MultilineOption);
    // Declared outside the loop so that the number of rows found can still be checked afterwards.
    int i = 0;
    for (auto m = entry.globalMatch(sketch); m.hasNext(); ++i) {
        const auto match = m.next();
        // Stops before an eighth row would read past the end of expected; the check after the loop
        // catches too few rows.
        ASSERT_LT(i, 7);
        EXPECT_EQ(match.captured(1), QString::fromLatin1(expected[i].variable));
        EXPECT_EQ(match.captured(2).toInt(), expected[i].size) << expected[i].variable;
        EXPECT_EQ(match.captured(3).toInt(), expected[i].is_signed) << expected[i].variable;
        EXPECT_EQ(expected[i].size, layout.items[size_t(i)].size);
    }
    EXPECT_EQ(i, 7);

    // The retained block variable is a global with its initial value; the other stays local.
    EXPECT_TRUE(sketch.contains(QStringLiteral("\nint32_t KIVO_RETAIN_Meter_Runs = 5;\n")));
    // The reference lets the block's code go on using the plain name Runs while the storage is the
    // global.
    EXPECT_TRUE(sketch.contains(QStringLiteral("int32_t& Runs = KIVO_RETAIN_Meter_Runs;")));
    EXPECT_TRUE(sketch.contains(QStringLiteral("static int16_t Temp = 0;")));

    // The load runs in setup() before the user's set-up; inputs are read only in the scan.
    const qsizetype setup = sketch.indexOf(QStringLiteral("void setup() {"));
    // indexOf gives -1 for missing text, so the combined condition below also fails if the load,
    // setup() or the scan function is absent.
    const qsizetype load = sketch.indexOf(QStringLiteral("KIVO_Retain.begin("));
    const qsizetype scan = sketch.indexOf(QStringLiteral("void plcScan() {"));
    EXPECT_TRUE(setup >= 0 && load > setup && load < scan);
    Project with_user = p;
    with_user.cpp_setup = QStringLiteral("    Count = Count + 1; // sees the kept value");
    const QString user = ArduinoCodeGenerator(with_user).generate();
    EXPECT_LT(user.indexOf(QStringLiteral("KIVO_Retain.begin(")),
              user.indexOf(QStringLiteral("Count = Count + 1;")));
    // The scan call is searched from this position on, so the order compared is the one inside
    // loop(): poll first, then the scan.
    const qsizetype loop = sketch.indexOf(QStringLiteral("void loop() {"));
    const qsizetype poll = sketch.indexOf(QStringLiteral("    KIVO_Retain.poll();"));
    EXPECT_TRUE(loop >= 0 && poll > loop &&
                poll < sketch.indexOf(QStringLiteral("plcScan();"), loop));

    // The check no longer says the values are lost; the life warning stays for short intervals.
    EXPECT_TRUE(ArduinoCodeGenerator(p)
                    .physical_io_issues()
                    .warnings.filter(QStringLiteral("Retentivo"))
                    .isEmpty());
    // Works on a copy with a one-second interval, which must raise the EEPROM life warning exactly
    // once.
    Project often = p;
    often.retain_interval_s = 1;
    EXPECT_EQ(ArduinoCodeGenerator(often)
                  .physical_io_issues()
                  .warnings.filter(QStringLiteral("Vida estimada de la EEPROM"))
                  .size(),
              1);
}

TEST(RetainSketch, WithoutRetentiveValuesTheSketchIsUnchanged)
{
    // plain is an independent copy, so clearing retention in it leaves marked retentive for the
    // unknown-board check at the end.
    Project marked = kept(true);
    Project plain = marked;
    for (Variable& v : plain.variables)
        v.retentive = false;
    // Retention is held in three places: the tag flags, the element flags and the VAR RETAIN text
    // of the block. All three must be cleared, as one left over would bring the store back.
    for (LadderRung& r : plain.ladder)
        for (LadderElement& e : r.elements)
            e.retentive = false;
    plain.st_blocks[0].code.replace(QStringLiteral("VAR RETAIN"), QStringLiteral("VAR"));
    const QString sketch = ArduinoCodeGenerator(plain).generate();
    EXPECT_FALSE(sketch.contains(QStringLiteral("KIVO_Retain")));
    EXPECT_FALSE(sketch.contains(QStringLiteral("KIVO_RETAIN")));
    // Without RETAIN, Runs is an ordinary static of the function again and keeps its initial value
    // of 5.
    EXPECT_TRUE(sketch.contains(QStringLiteral("static int32_t Runs = 5;")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ino = ArduinoCodeGenerator(plain).export_sketch(dir.path());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(ino).dir().filePath(QStringLiteral("KIVO_Retain.h"))));

    // A board whose EEPROM is unknown gets no store (the check refuses the build).
    marked.fqbn = QStringLiteral("esp32:esp32:esp32");
    // This project still has its retentive values; only the board differs from the one that gets a
    // store.
    EXPECT_FALSE(retain_in_sketch(marked));
    EXPECT_FALSE(ArduinoCodeGenerator(marked)
                     .physical_io_issues()
                     .errors.filter(QStringLiteral("EEPROM conocida"))
                     .isEmpty());
}

TEST(RetainSketch, BuildsForTheUnoWithAndWithoutTheLink)
{
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    // A missing tool fails the test instead of skipping it, so the build check cannot drop out
    // unnoticed.
    ASSERT_TRUE(cli.executable().has_value())
        << "no arduino-cli and no stand-in under " KIVO_BINARY_DIR;
    for (const bool hmi : {true, false}) {
        // Each pass exports into a new folder, so a header left by the first cannot satisfy the
        // second.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const Project p = kept(hmi);
        const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
        QFile header(QFileInfo(ino).dir().filePath(QStringLiteral("KIVO_Retain.h")));
        ASSERT_TRUE(header.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(header.readAll()), retain_header_text());
        // The compiler is given the sketch's folder, where the exported header lies beside the
        // .ino, rather than the .ino path itself.
        const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
        EXPECT_EQ(r.code, 0) << "link " << hmi << ": " << r.text.toStdString();
    }
}
