// PLCopen XML export: the files validate against the TC6 XML 2.01 schema (xmllint), the
// located addresses follow the documented pin mapping, and an export imported again gives a
// project whose generated sketch is the same.

#include "bench/bench_workloads.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// The schema lives beside the source tree (its text carries no licence that would let us
// copy it in); KIVO_PLCOPEN_XSD may point elsewhere. A missing schema fails the test.
QString schema_path()
{
    const QString env =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("KIVO_PLCOPEN_XSD"));
    if (!env.isEmpty())
        return env;
    return QFileInfo(QStringLiteral(KIVO_SOURCE_DIR "/../shared/plcopen/tc6_xml_v201.xsd"))
        .absoluteFilePath();
}

// xmllint's verdict on the file: empty when it validates.
QString schema_errors(const QByteArray& xml)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.xml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
        return QStringLiteral("cannot write the export");
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmllint"),
            {QStringLiteral("--noout"), QStringLiteral("--schema"), schema_path(), path});
    if (!p.waitForFinished(120000))
        return QStringLiteral("xmllint did not run (package libxml2-utils)");
    const QString out = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return out.left(4000);
    return {};
}

LadderElement el(const char* kind, const QString& symbol, const QString& p1 = {},
                 const QString& p2 = {}, bool negated = false)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = symbol;
    e.parameter = p1;
    e.parameter2 = p2;
    e.negated = negated;
    return e;
}

// Every kind of the instruction set once, branches, a subroutine and located tags on
// numbered, analog and macro pins.
Project every_kind()
{
    Project p = Project::demo();
    p.name = QStringLiteral("Todos_Los_Tipos");
    auto tag = [&](const char* name, const char* type, const char* area, const char* pin) {
        Variable v;
        v.name = QString::fromLatin1(name);
        v.data_type = QString::fromLatin1(type);
        v.area = QString::fromLatin1(area);
        v.pin = QString::fromLatin1(pin);
        v.initial =
            v.data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE") : QStringLiteral("0");
        p.variables.push_back(v);
    };
    tag("Sensor", "INT", "AI", "A2");
    tag("Salida_PWM", "INT", "AQ", "9");
    tag("Led", "BOOL", "Q", "LED_BUILTIN");
    tag("V1", "INT", "M", "");
    tag("V2", "REAL", "M", "");
    tag("Flag", "BOOL", "M", "");
    p.variables.back().comment = QStringLiteral("Una marca");

    LadderRung r;
    r.name = QStringLiteral("Network 4");
    r.title = QStringLiteral("Todo");
    r.elements = {el("CONTACT", "Flag"),
                  el("PARALLEL_CONTACTS", "X_Start", "X_Stop"),
                  el("TOF", "T_Off", "250"),
                  el("TP", "T_Pulse", ""),
                  el("CTU", "C_Up", "5", "X_Stop"),
                  el("CTD", "C_Down", "3", "Flag"),
                  el("R_TRIG", "E_Up"),
                  el("F_TRIG", "E_Down"),
                  el("NE", "V1", "3"),
                  el("MOVE", "V1", "7"),
                  el("ADD", "V1", "V1", "1"),
                  el("SUB", "V1", "V1", "2"),
                  el("MUL", "V2", "V2", "1.5"),
                  el("DIV", "V1", "V1", "2"),
                  el("MOD", "V1", "V1", "3"),
                  el("SCALE", "V2", "Sensor"),
                  el("ANALOG_READ", "Sensor", "A2"),
                  el("PWM_WRITE", "V1", "9"),
                  el("CALL_SUB", "FC_Sub"),
                  el("NOP", ""),
                  el("COIL", "Led", {}, {}, true),
                  el("SET", "Flag"),
                  el("RESET", "M_Run")};
    p.ladder.push_back(r);

    // A rung with two branch groups, one leg holding two elements.
    LadderRung b;
    b.name = QStringLiteral("Network 5");
    auto at = [](LadderElement e, int col, int lane = 0, const QString& branch = {}) {
        e.column = col;
        e.lane = lane;
        e.branch_id = branch;
        return e;
    };
    b.elements = {at(el("CONTACT", "X_Start"), 0),
                  at(el("CONTACT", "Flag"), 1),
                  at(el("CONTACT", "M_Run"), 0, 1, "B1"),
                  at(el("GE", "V1", "10"), 1, 1, "B1"),
                  at(el("CONTACT", "Y_LED", {}, {}, true), 2),
                  at(el("LT", "V2", "2.5"), 2, 2, "B2"),
                  at(el("COIL", "Flag"), 3)};
    BranchRecord b1;
    b1.insert("id", "B1");
    b1.insert("group", "G1");
    b1.insert("lane", 1);
    b1.insert("from_col", 0);
    b1.insert("to_col", 1);
    BranchRecord b2;
    b2.insert("id", "B2");
    b2.insert("group", "G2");
    b2.insert("lane", 2);
    b2.insert("from_col", 2);
    b2.insert("to_col", 2);
    b.branches = {b1, b2};
    p.ladder.push_back(b);
    p.ladder.push_back(LadderRung{QStringLiteral("Network 6")}); // empty

    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Sub");
    sub.comment = QStringLiteral("Subrutina");
    LadderRung s1;
    s1.name = QStringLiteral("Network 1");
    s1.elements = {el("EQ", "V1", "0"), el("LIMIT", "V1", "V1"), el("COIL", "Flag")};
    s1.elements[1].parameter2 = QStringLiteral("0");
    s1.elements[1].parameter3 = QStringLiteral("50");
    sub.rungs = {s1};
    p.subroutines.push_back(sub);
    return p;
}

struct Sample
{
    const char* name;
    Project project;
};

std::vector<Sample> samples()
{
    Project kept = Project::demo();
    kept.variables[4].retentive = true;
    kept.variables[5].retentive = true;
    LadderRung hours;
    hours.name = QStringLiteral("Network 4");
    hours.elements = {
        el("CONTACT", QStringLiteral("M_Run")),
        el("RTO", QStringLiteral("T_Horas"), QStringLiteral("3600000"), QStringLiteral("X_Stop"))};
    hours.elements[1].retentive = true;
    kept.ladder.push_back(hours);
    // Retentive and plain instances side by side, in the main program and in a subroutine.
    LadderRung parts;
    parts.name = QStringLiteral("Network 5");
    parts.elements = {
        el("CONTACT", QStringLiteral("X_Start")),
        el("CTU", QStringLiteral("C_Piezas"), QStringLiteral("100"), QStringLiteral("X_Stop")),
        el("CTU", QStringLiteral("C_Lote"), QStringLiteral("10"), QStringLiteral("X_Stop")),
        el("RTO", QStringLiteral("T_Paso"), QStringLiteral("500"), QStringLiteral("M_Run"))};
    parts.elements[1].retentive = true;
    kept.ladder.push_back(parts);
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Turnos");
    LadderRung turn;
    turn.name = QStringLiteral("Network 1");
    turn.elements = {
        el("CONTACT", QStringLiteral("M_Run")),
        el("CTD", QStringLiteral("C_Resto"), QStringLiteral("50"), QStringLiteral("X_Stop"))};
    turn.elements[1].retentive = true;
    sub.rungs = {turn};
    kept.subroutines.push_back(sub);
    return {{"demo", Project::demo()},
            {"retentive tags", kept},
            {"relay", Project::relay_demo()},
            {"every kind", every_kind()},
            {"large benchmark", bench::large_project()}};
}

// The sketch without the embedded project image (that is the project file, which is allowed
// to differ in layout details such as element columns).
QString sketch(Project p)
{
    p.embed_project = false;
    return ArduinoCodeGenerator(p).generate();
}

TEST(PlcopenExport, ValidatesAgainstTheSchema)
{
    ASSERT_TRUE(QFileInfo::exists(schema_path()))
        << "TC6 schema not found at " << schema_path().toStdString() << " (set KIVO_PLCOPEN_XSD)";
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const PlcopenExport e = export_plcopen(s.project);
        EXPECT_EQ(schema_errors(e.xml), QString());
    }
}

// "routine/instance" of every retentive counter and timer instance of a project.
QStringList retentive_instances(const Project& p)
{
    QStringList out;
    auto collect = [&](const QString& routine, const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements)
                if (e.retentive)
                    out << routine + QLatin1Char('/') + e.symbol;
    };
    collect(QStringLiteral("OB1"), p.ladder);
    for (const LadderSubroutine& sub : p.subroutines)
        collect(sub.name, sub.rungs);
    out.sort();
    return out;
}

TEST(PlcopenExport, RoundTripGivesTheSameSketch)
{
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const PlcopenExport e = export_plcopen(s.project);
        const PlcopenImport back = import_plcopen_bytes(e.xml, QStringLiteral("x.xml"));
        EXPECT_EQ(back.converted, back.elements) << back.notes.join('\n').toStdString();
        ASSERT_EQ(back.project.variables.size(), s.project.variables.size());
        for (size_t i = 0; i < s.project.variables.size(); ++i)
            EXPECT_EQ(canonical_json(back.project.variables[i]).toStdString(),
                      canonical_json(s.project.variables[i]).toStdString());
        EXPECT_EQ(back.project.ladder.size(), s.project.ladder.size());
        EXPECT_EQ(retentive_instances(back.project).join(' ').toStdString(),
                  retentive_instances(s.project).join(' ').toStdString());
        ASSERT_EQ(back.project.st_blocks.size(), s.project.st_blocks.size());
        for (size_t i = 0; i < s.project.st_blocks.size(); ++i)
            EXPECT_EQ(canonical_json(back.project.st_blocks[i]).toStdString(),
                      canonical_json(s.project.st_blocks[i]).toStdString());
        EXPECT_EQ(back.project.scan_ms, s.project.scan_ms);
        EXPECT_EQ(back.project.fqbn, s.project.fqbn);
        const QString want = sketch(s.project);
        const QString got = sketch(back.project);
        if (want != got) {
            // The first differing line, for the failure message.
            const QStringList a = want.split('\n');
            const QStringList b = got.split('\n');
            for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
                if (a[i] != b[i]) {
                    ADD_FAILURE() << "line " << i + 1 << ":\n  " << a[i].toStdString() << "\n  "
                                  << b[i].toStdString();
                    break;
                }
        }
        EXPECT_TRUE(want == got);
    }
}

TEST(PlcopenExport, LocatedAddressesFollowThePinMapping)
{
    const QString xml = QString::fromUtf8(export_plcopen(every_kind()).xml);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"X_Start", "%IX0.2"},  {"X_Stop", "%IX0.3"}, {"Y_LED", "%QX1.5"}, {"Sensor", "%IW2"},
        {"Salida_PWM", "%QW9"}, {"Led", "%QX32.0"}, // a macro pin: a spare address, the pin kept in
                                                    // addData
    };
    for (const auto& [name, address] : expected)
        EXPECT_TRUE(xml.contains(QStringLiteral("<variable name=\"%1\" address=\"%2\">")
                                     .arg(QLatin1String(name), QLatin1String(address))))
            << name;
    EXPECT_FALSE(xml.contains(QStringLiteral("<variable name=\"M_Run\" address=")));

    // Without our addData another tool still gets the areas and numbered pins.
    QString foreign = xml;
    foreign.remove(QRegularExpression(QStringLiteral("<addData>.*?</addData>"),
                                      QRegularExpression::DotMatchesEverythingOption));
    const PlcopenImport back = import_plcopen_bytes(foreign.toUtf8(), QStringLiteral("f.xml"));
    auto find = [&](const QString& name) {
        for (const Variable& v : back.project.variables)
            if (v.name == name)
                return v;
        return Variable{};
    };
    EXPECT_EQ(find("X_Start").area, QStringLiteral("I"));
    EXPECT_EQ(find("X_Start").pin, QStringLiteral("2"));
    EXPECT_EQ(find("Y_LED").pin, QStringLiteral("13"));
    EXPECT_EQ(find("Sensor").area, QStringLiteral("AI"));
    EXPECT_EQ(find("Sensor").pin, QStringLiteral("A2"));
    EXPECT_EQ(find("Salida_PWM").area, QStringLiteral("AQ"));
    EXPECT_EQ(find("Salida_PWM").pin, QStringLiteral("9"));
    EXPECT_EQ(find("Led").area, QStringLiteral("Q"));
    EXPECT_EQ(find("Led").pin, QString());
    EXPECT_EQ(find("Flag").comment, QStringLiteral("Una marca"));
}

} // namespace
