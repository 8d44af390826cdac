// The full LDmicro conversion: each instruction as a table, a nested rung against LDmicro's
// own power-flow rule over every input (the converted networks compiled for this machine),
// and a traffic light run on a virtual Uno.

#include "core/codegen/arduino_code_generator.h"
#include "core/importers/ldmicro_importer.h"
#include "core/model/project.h"
#include "core/retain/retain_layout.h"
#include "core/tags/logic_tag_synchronizer.h"
#include "core/toolchain/arduino_cli.h"
#include "tests/support/virtual_board.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

using namespace kivo;

namespace {

const QString FULL_DIR = QStringLiteral(TEST_DATA_DIR "/importers/ldmicro_full/");

// One network as text: elements in list order, "KIND symbol,parameter,parameter2", "/" when
// negated, "@<branch>" on a leg; networks joined by " | ".
QString describe(const std::vector<LadderRung>& networks)
{
    QStringList out;
    for (const LadderRung& r : networks) {
        QStringList elements;
        for (const LadderElement& e : r.elements) {
            QStringList operands{e.symbol};
            if (!e.parameter.isEmpty() || !e.parameter2.isEmpty())
                operands << e.parameter;
            if (!e.parameter2.isEmpty())
                operands << e.parameter2;
            QString s = e.kind + QLatin1Char(' ') + operands.join(QLatin1Char(','));
            if (e.negated)
                s += QLatin1Char('/');
            if (!e.branch_id.isEmpty())
                s += QLatin1Char('@') + e.branch_id;
            elements << s;
        }
        out << elements.join(QStringLiteral("; "));
    }
    return out.join(QStringLiteral(" | "));
}

LdmicroImport convert_rung(const QString& body, const QString& io = {})
{
    const QString text = QStringLiteral("LDmicro0.1\nMICRO=Atmel AVR ATmega328 28-PDIP\n"
                                        "CYCLE=10000 us\n\nIO LIST\n%1END\n\nPROGRAM\nRUNG\n%2"
                                        "END\n")
                             .arg(io, body);
    return import_ldmicro_full_text(text.toLatin1(), QStringLiteral("t.ld"));
}

const Variable* tag(const Project& p, const QString& name)
{
    for (const Variable& v : p.variables)
        if (v.name == name)
            return &v;
    return nullptr;
}

struct InstructionCase
{
    const char* name;
    const char* body;
    const char* networks;
};

class LdmicroFullInstruction : public ::testing::TestWithParam<InstructionCase>
{
};

TEST_P(LdmicroFullInstruction, ConvertsWithLdmicroMeaning)
{
    const LdmicroImport r = convert_rung(QString::fromUtf8(GetParam().body));
    EXPECT_EQ(describe(r.project.ladder), QString::fromUtf8(GetParam().networks));
    EXPECT_EQ(r.converted, r.instructions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LdmicroFullInstruction,
    ::testing::Values(
        InstructionCase{"contacts_and_coil", "CONTACTS Xa 0\nCONTACTS Xb 1\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; CONTACT Xb/; COIL Yq"},
        InstructionCase{
            "negated_set_reset_coils",
            "CONTACTS Xa 0\nPARALLEL\nCOIL Yq 1 0 0\nCOIL Ys 0 1 0\nCOIL Yr 0 0 1\nEND\n",
            "CONTACT Xa; COIL Yq/; SET Ys; RESET Yr"},
        InstructionCase{"timers_in_milliseconds", "TON Ta 1500000\nTOF Tb 2500\nCOIL Yq 0 0 0\n",
                        "TON Ta,1500; TOF Tb,2; COIL Yq"},
        // The retentive timer is our RTO; RES on it clears its elapsed time.
        InstructionCase{"retentive_timer", "CONTACTS Xa 0\nRTO Tr 2000000\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; RTO Tr,2000,false; COIL Yq"},
        InstructionCase{"reset_of_a_retentive_timer", "CONTACTS Xa 0\nRTO Tr 5000\nRES Tr\n",
                        "CONTACT Xa; RTO Tr,5,false; MOVE Tr.ET,0"},
        InstructionCase{"up_counter", "CONTACTS Xa 0\nCTU Cc 5\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; CTU Cc,5,false | GE Cc.CV,5; COIL Yq"},
        InstructionCase{"down_counter_output_is_count_at_least_max",
                        "CONTACTS Xa 0\nCTD Cc 2\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; CTD Cc,2,false | GE Cc.CV,2; COIL Yq"},
        InstructionCase{"circular_counter", "CONTACTS Xa 0\nCTC Cc 7\n",
                        "CONTACT Xa; R_TRIG LD_R1_CTC1; ADD Cc,Cc,1 | GT Cc,7; MOVE Cc,0"},
        InstructionCase{"reset_of_a_counter", "CONTACTS Xa 0\nCTU Cc 3\nRES Cc\n",
                        "CONTACT Xa; CTU Cc,3,false | GE Cc.CV,3; MOVE Cc.CV,0"},
        InstructionCase{"one_shots", "CONTACTS Xa 0\nOSR\nOSF\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; R_TRIG LD_R1_OSR1; F_TRIG LD_R1_OSF1; COIL Yq"},
        InstructionCase{
            "comparisons",
            "EQU Va 1\nNEQ Va Vb\nGRT Va 2\nGEQ Va 3\nLES Va 4\nLEQ Va 5\nCOIL Yq 0 0 0\n",
            "EQ Va,1; NE Va,Vb; GT Va,2; GE Va,3; LT Va,4; LE Va,5; COIL Yq"},
        InstructionCase{"move_and_arithmetic",
                        "MOVE Va 7\nADD Vb Va 1\nSUB Vb Vb Va\nMUL Vc Vb 3\nDIV Vc Vc Va\n",
                        "MOVE Va,7; ADD Vb,Va,1; SUB Vb,Vb,Va; MUL Vc,Vb,3; DIV Vc,Vc,Va"},
        InstructionCase{"short_and_open", "CONTACTS Xa 0\nSHORT\nOPEN\nCOIL Yq 0 0 0\n",
                        "CONTACT Xa; CONTACT false; COIL Yq"},
        // A parallel the branch model holds: one group, the empty leg a short circuit.
        InstructionCase{
            "parallel_group",
            "PARALLEL\nSERIES\nCONTACTS Xa 0\nCONTACTS Xb 0\nEND\nCONTACTS Xc 0\n"
            "SHORT\nEND\nCONTACTS Xd 1\nCOIL Yq 0 0 0\n",
            "CONTACT Xa; CONTACT Xb; CONTACT Xc@B1; CONTACT true@B2; CONTACT Xd/; COIL Yq"}),
    [](const ::testing::TestParamInfo<InstructionCase>& info) {
        return std::string(info.param.name);
    });

TEST(LdmicroFull, RetentiveTimerIsKeptAcrossPowerCutsAndNeedsNoTag)
{
    const LdmicroImport r =
        convert_rung(QStringLiteral("CONTACTS Xa 0\nRTO Tr 2000000\nCOIL Yq 0 0 0\n"));
    ASSERT_EQ(r.project.ladder[0].elements.size(), 3u);
    const LadderElement& rto = r.project.ladder[0].elements[1];
    EXPECT_TRUE(rto.retentive);
    EXPECT_FALSE(r.project.ladder[0].elements[0].retentive);
    EXPECT_EQ(tag(r.project, QStringLiteral("Tr")), nullptr);
    // Its elapsed time is in the retentive set of the project, and the sketch runs it.
    const retain::RetainLayout layout = retain::layout_of(r.project);
    ASSERT_EQ(layout.items.size(), 1u);
    EXPECT_EQ(layout.items[0].name, QStringLiteral("Tr.ET"));
    const QString sketch = ArduinoCodeGenerator(r.project).generate();
    EXPECT_TRUE(sketch.contains(QStringLiteral("KIVO_RTO Tr;")));
    EXPECT_TRUE(sketch.contains(QStringLiteral("Tr.update(")));
}

TEST(LdmicroFull, IntegerVariablesCountersAndPinsBecomeTags)
{
    const LdmicroImport r = convert_rung(
        QStringLiteral("CONTACTS Xin 0\nREAD_ADC Alevel\nMOVE Vbig 40000\nADD Vsum Vsum Cc\n"
                       "CTU Cc 3\nCOIL Yout 0 0 0\n"),
        QStringLiteral("Xin at 4\nYout at 19\nAlevel at 25\nXodd at 9\n"));
    const Project& p = r.project;
    struct Expect
    {
        const char* name;
        const char* type;
        const char* area;
        const char* pin;
    } expected[] = {
        {"Xin", "BOOL", "I", "2"}, {"Yout", "BOOL", "Q", "13"}, {"Alevel", "INT", "M", ""},
        {"Xodd", "BOOL", "I", ""}, {"Vbig", "DINT", "M", ""},   {"Vsum", "INT", "M", ""},
    };
    for (const Expect& e : expected) {
        const Variable* v = tag(p, QString::fromUtf8(e.name));
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->data_type, QString::fromUtf8(e.type)) << e.name;
        EXPECT_EQ(v->area, QString::fromUtf8(e.area)) << e.name;
        EXPECT_EQ(v->pin, QString::fromUtf8(e.pin)) << e.name;
    }
    // A crystal pin is no Arduino pin: the tag keeps the note to remap it.
    EXPECT_TRUE(tag(p, QStringLiteral("Xodd"))->comment.contains(QStringLiteral("Remapear")));
    // The counter is an instance, read through its value; no tag of that name.
    EXPECT_EQ(tag(p, QStringLiteral("Cc")), nullptr);
    EXPECT_EQ(describe(p.ladder),
              QStringLiteral("CONTACT Xin; ANALOG_READ Alevel,A2; MOVE Vbig,40000; "
                             "ADD Vsum,Vsum,Cc.CV; CTU Cc,3,false | GE Cc.CV,3; "
                             "COIL Yout"));
    EXPECT_EQ(p.scan_ms, 10);
}

TEST(LdmicroFull, PackagePinsOfTheUnoChip)
{
    const std::map<int, const char*> pins = {
        {1, ""},   {2, "0"},   {6, "4"}, {7, ""},  {9, ""},    {11, "5"},  {13, "7"},
        {14, "8"}, {19, "13"}, {20, ""}, {22, ""}, {23, "A0"}, {28, "A5"}, {29, ""}};
    for (const auto& [package, arduino] : pins)
        EXPECT_EQ(atmega328_dip_arduino_pin(package), QString::fromUtf8(arduino)) << package;
}

TEST(LdmicroFull, OtherChipsKeepTheirPinsForRemapping)
{
    const QString text = QStringLiteral("LDmicro0.1\nMICRO=Microchip PIC16F877 40-PDIP\n"
                                        "CYCLE=2500 us\nIO LIST\n    Xa at 33\nEND\nPROGRAM\n"
                                        "RUNG\n    CONTACTS Xa 0\n    UART_SEND Xa\nEND\n");
    const LdmicroImport r = import_ldmicro_full_text(text.toLatin1(), QStringLiteral("pic.ld"));
    EXPECT_EQ(tag(r.project, QStringLiteral("Xa"))->pin, QString());
    EXPECT_EQ(tag(r.project, QStringLiteral("Xa"))->comment,
              QStringLiteral("Importado LDmicro; pin histórico 33. Remapear."));
    // 2.5 ms is no whole number of milliseconds: the scan stays at its default and says so.
    EXPECT_EQ(r.project.scan_ms, 10);
    EXPECT_EQ(r.converted, 1);
    EXPECT_EQ(r.instructions, 2);
    ASSERT_EQ(r.project.ladder.size(), 1u);
    EXPECT_TRUE(r.project.ladder[0].comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")));
    EXPECT_TRUE(r.notes.join(QLatin1Char('\n')).contains(QStringLiteral("UART_SEND Xa")));
    EXPECT_TRUE(r.notes.join(QLatin1Char('\n')).contains(QStringLiteral("2500 µs")));
}

TEST(LdmicroFull, CommentRungAndFileWithoutRungs)
{
    const LdmicroImport r = convert_rung(QStringLiteral("COMMENT Bomba\\r\\nde riego\n"));
    ASSERT_EQ(r.project.ladder.size(), 1u);
    EXPECT_EQ(r.project.ladder[0].comment, QStringLiteral("Bomba\nde riego"));
    EXPECT_TRUE(r.project.ladder[0].elements.empty());

    const LdmicroImport empty =
        import_ldmicro_full_text(QByteArrayLiteral("LDmicro0.1\n"), QStringLiteral("x.ld"));
    ASSERT_EQ(empty.project.ladder.size(), 1u);
    EXPECT_TRUE(
        empty.notes.contains(QStringLiteral("No se encontraron rungs LDmicro reconocibles.")));
}

// The specified shallow import is not touched by the full one.
TEST(LdmicroFull, ShallowImportUnchanged)
{
    const QString path = QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld");
    const LdmicroImport shallow = import_ldmicro(path, false);
    const LdmicroImport plain = import_ldmicro(path);
    EXPECT_EQ(shallow.project, plain.project);
    EXPECT_EQ(shallow.notes, plain.notes);
    const LdmicroImport full = import_ldmicro(path, true);
    EXPECT_EQ(full.converted, full.instructions);
    EXPECT_GT(full.project.ladder.size(), plain.project.ladder.size());
}

// ---- The nested rung, against LDmicro's rule -------------------------------------------------

struct LdNode
{
    QString line; // empty for SERIES / PARALLEL
    bool parallel = false;
    std::vector<LdNode> children;
};

// LDmicro's power flow: a series passes power through its parts in order, a parallel gives
// the OR of its legs, all fed by the same power; a coil stores its power and hands it on.
bool evaluate(const LdNode& n, bool power, const std::map<QString, bool>& in,
              std::map<QString, bool>& out)
{
    if (n.line.isEmpty()) {
        if (!n.parallel) {
            for (const LdNode& c : n.children)
                power = evaluate(c, power, in, out);
            return power;
        }
        bool any = false;
        for (const LdNode& c : n.children)
            any = evaluate(c, power, in, out) || any;
        return any;
    }
    const QStringList w = n.line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w[0] == QLatin1String("CONTACTS"))
        return power && (in.at(w[1]) != (w[2] == QLatin1String("1")));
    if (w[0] == QLatin1String("COIL"))
        out[w[1]] = power != (w[2] == QLatin1String("1"));
    return power;
}

LdNode parse_rung(const QString& file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
    LdNode root;
    std::vector<LdNode*> stack{&root};
    bool in_rung = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (raw == QLatin1String("RUNG")) {
            in_rung = true;
            continue;
        }
        if (!in_rung || line.isEmpty())
            continue;
        if (line == QLatin1String("END")) {
            stack.pop_back();
            if (stack.empty())
                break;
            continue;
        }
        LdNode n;
        if (line == QLatin1String("PARALLEL") || line == QLatin1String("SERIES")) {
            n.parallel = line == QLatin1String("PARALLEL");
            stack.back()->children.push_back(n);
            stack.push_back(&stack.back()->children.back());
            continue;
        }
        n.line = line;
        stack.back()->children.push_back(n);
    }
    return root;
}

TEST(LdmicroFull, NestedRungGivesLdmicrosTruthTable)
{
    const QString file = FULL_DIR + QStringLiteral("nested.ld");
    const LdmicroImport r = import_ldmicro(file, true);
    Project p = r.project;
    // Three levels of parallel cannot live in one network.
    ASSERT_GT(p.ladder.size(), 1u);

    const QStringList inputs = {QStringLiteral("Xa"), QStringLiteral("Xb"), QStringLiteral("Xc"),
                                QStringLiteral("Xd"), QStringLiteral("Xe"), QStringLiteral("Xf"),
                                QStringLiteral("Xg")};
    const QStringList outputs = {QStringLiteral("Yq"), QStringLiteral("Yr"), QStringLiteral("Ys")};

    // The converted networks exactly as the sketch runs them, compiled for this machine.
    ArduinoCodeGenerator generator(p);
    QString program = QStringLiteral("#include <cstdint>\n#include <cstdio>\n");
    for (const Variable& v : p.variables)
        program += QStringLiteral("bool %1 = false;\n").arg(v.name);
    program += QStringLiteral("static void scan() {\n") + generator._ladder_scan() +
               QStringLiteral("}\nint main() {\n  for (unsigned m = 0; m < %1u; ++m) {\n")
                   .arg(1 << inputs.size());
    for (int i = 0; i < inputs.size(); ++i)
        program += QStringLiteral("    %1 = (m >> %2) & 1u;\n").arg(inputs[i]).arg(i);
    program += QStringLiteral("    scan();\n    std::printf(\"%u");
    for (int i = 0; i < outputs.size(); ++i)
        program += QStringLiteral(" %d");
    program += QStringLiteral("\\n\", m");
    for (const QString& o : outputs)
        program += QStringLiteral(", (int)") + o;
    program += QStringLiteral(");\n  }\n}\n");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile source(dir.filePath(QStringLiteral("rung.cpp")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(program.toUtf8());
    source.close();
    QProcess cc;
    cc.start(QStringLiteral(KIVO_HOST_CXX),
             {QStringLiteral("-std=c++17"), source.fileName(), QStringLiteral("-o"),
              dir.filePath(QStringLiteral("rung"))});
    ASSERT_TRUE(cc.waitForFinished(120000));
    ASSERT_EQ(cc.exitCode(), 0) << cc.readAllStandardError().toStdString() << program.toStdString();
    QProcess run;
    run.start(dir.filePath(QStringLiteral("rung")));
    ASSERT_TRUE(run.waitForFinished(30000));
    const QStringList rows =
        QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 1 << inputs.size());

    const LdNode rung = parse_rung(file);
    int true_outputs = 0;
    for (const QString& row : rows) {
        const QStringList cells = row.split(QLatin1Char(' '));
        const unsigned m = cells[0].toUInt();
        std::map<QString, bool> in, out;
        for (int i = 0; i < inputs.size(); ++i)
            in[inputs[i]] = (m >> i) & 1u;
        evaluate(rung, true, in, out);
        for (int i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(cells[i + 1] == QLatin1String("1"), out.at(outputs[i]))
                << outputs[i].toStdString() << " for inputs " << m;
            true_outputs += out.at(outputs[i]) ? 1 : 0;
        }
    }
    // The table is no constant: every output takes both values somewhere.
    EXPECT_GT(true_outputs, 0);
    EXPECT_LT(true_outputs, static_cast<int>(rows.size() * outputs.size()));
}

// ---- The traffic light on a virtual Uno ------------------------------------------------------

TEST(LdmicroFullBoard, TrafficLightCyclesWithLdmicroDurations)
{
    LdmicroImport r = import_ldmicro(FULL_DIR + QStringLiteral("traffic_light.ld"), true);
    EXPECT_EQ(r.converted, r.instructions);
    Project p = r.project;
    p.fqbn = QStringLiteral("arduino:avr:uno");
    LogicTagSynchronizer::synchronize(p);

    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    ASSERT_TRUE(cli.executable().has_value());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
    const QString folder = QFileInfo(ino).absolutePath();
    const ToolResult built = cli.compile_sketch(folder, p.fqbn);
    ASSERT_EQ(built.code, 0) << built.text.toStdString();

    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const ToolResult up = cli.upload_sketch(folder, p.fqbn, board.port());
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    // Pins as LDmicro's package pins 17, 18, 19 and 16 map on the Uno.
    const int green = 11, yellow = 12, red = 13, walk = 10;
    // Sample the lamps and note when each one changes; a sample costs a few milliseconds.
    std::map<int, std::vector<qint64>> edges;
    std::map<int, int> level;
    // Times are the board's own (simulated) milliseconds, so a loaded machine that slows the
    // simulation does not stretch what is measured.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 14000) {
        const QJsonObject reading = board.pins();
        const QJsonArray list = reading.value(QStringLiteral("pins")).toArray();
        const qint64 now =
            static_cast<qint64>(reading.value(QStringLiteral("uptime_ms")).toDouble());
        for (const auto& entry : list) {
            const QJsonObject pin = entry.toObject();
            const int n = pin.value(QStringLiteral("pin")).toInt();
            const int l = pin.value(QStringLiteral("level")).toInt();
            if (n != green && n != yellow && n != red && n != walk)
                continue;
            if (level.count(n) && level[n] != l)
                edges[n].push_back(l ? now : -now);
            level[n] = l;
        }
        QThread::msleep(2);
    }

    // The first full green phase after the start of sampling, then the rest of the cycle.
    auto rise_after = [&](int pin, qint64 t) -> qint64 {
        for (qint64 e : edges[pin])
            if (e > t)
                return e;
        return -1;
    };
    auto fall_after = [&](int pin, qint64 t) -> qint64 {
        for (qint64 e : edges[pin])
            if (e < 0 && -e > t)
                return -e;
        return -1;
    };
    const qint64 g0 = rise_after(green, 0);
    ASSERT_GE(g0, 0) << "green never lit";
    const qint64 g1 = fall_after(green, g0);
    const qint64 y0 = rise_after(yellow, g0);
    const qint64 y1 = fall_after(yellow, y0);
    const qint64 r0 = rise_after(red, y0);
    const qint64 r1 = fall_after(red, r0);
    const qint64 w1 = fall_after(walk, r1);
    ASSERT_TRUE(g1 > 0 && y0 > 0 && y1 > 0 && r0 > 0 && r1 > 0 && w1 > 0);

    // LDmicro: each phase lasts its timer plus the scan in which the step is taken (10 ms); the
    // walk lamp stays on 1 s after red. Allowed: one scan, plus the sampling period.
    const qint64 slack = 10 + 40;
    std::printf("green %lld yellow %lld red %lld walk after red %lld ms\n",
                static_cast<long long>(g1 - g0), static_cast<long long>(y1 - y0),
                static_cast<long long>(r1 - r0), static_cast<long long>(w1 - r1));
    EXPECT_NEAR(g1 - g0, 3010, slack);
    EXPECT_NEAR(y1 - y0, 1010, slack);
    EXPECT_NEAR(r1 - r0, 2010, slack);
    EXPECT_NEAR(w1 - r1, 1000, slack);
    // One lamp at a time, in order.
    EXPECT_NEAR(y0, g1, slack);
    EXPECT_NEAR(r0, y1, slack);
}

} // namespace
