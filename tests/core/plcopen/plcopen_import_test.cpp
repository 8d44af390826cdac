// PLCopen XML import: each LD element kind as a table, connection patterns checked over every
// input combination with the editor's power-flow evaluation, a file written by hand the way
// another editor writes it, and what an untrusted file must not get through.

#include "core/codegen/arduino_code_generator.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/model/instruction_set.h"
#include "core/plcopen/plcopen_import.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;

namespace {

// ---- Writing small LD bodies by hand -------------------------------------------------------

QString refs(const QList<int>& from)
{
    // An empty list yields an empty string, so the element gets an empty connectionPointIn.
    // Several ids give several connection tags in one connectionPointIn, which is how these bodies
    // draw a parallel join.
    QString s;
    for (int r : from)
        s += QStringLiteral("<connection refLocalId=\"%1\"/>").arg(r);
    return s;
}

// y is scrambled on purpose: connections, not positions, decide the network.
QString pos(int id)
{
    // Id 3 lands at x 111, y 69 and id 4 at x 148, y 32, so a later element can sit above the one
    // that feeds it. The modulo keeps x under 300 and y under 90.
    return QStringLiteral("<position x=\"%1\" y=\"%2\"/>").arg((id * 37) % 300).arg((id * 53) % 90);
}

// The left rail has only an output point, so nothing can feed it. The bodies below give it id 1,
// and an element with {1} as its source hangs directly from the rail.
QString rail(int id)
{
    return QStringLiteral(
               "<leftPowerRail localId=\"%1\">%2<connectionPointOut formalParameter=\"\"/>"
               "</leftPowerRail>")
        .arg(id)
        .arg(pos(id));
}
// The right rail is the mirror case: it only takes connections. Bodies that end in a block without
// a coil use it to close the network, and it adds no element to the expected lists.
QString rrail(int id, const QList<int>& from)
{
    return QStringLiteral(
               "<rightPowerRail localId=\"%1\">%2<connectionPointIn>%3</connectionPointIn>"
               "</rightPowerRail>")
        .arg(id)
        .arg(pos(id), refs(from));
}
// `extra` is pasted as raw attributes into the start tag, for example negated="true" or
// edge="rising". `var` goes in as element text without escaping, so it must be well-formed XML
// text; quotes are allowed there.
QString contact(int id, const QString& var, const QList<int>& from, const QString& extra = {})
{
    return QStringLiteral("<contact localId=\"%1\" %5>%2<connectionPointIn>%3</connectionPointIn>"
                          "<connectionPointOut/><variable>%4</variable></contact>")
        .arg(id)
        .arg(pos(id), refs(from), var, extra);
}
// Same layout as contact(). Here `extra` carries negated or storage, which decides whether the
// importer should produce a COIL, a SET or a RESET.
QString coil(int id, const QString& var, const QList<int>& from, const QString& extra = {})
{
    return QStringLiteral("<coil localId=\"%1\" %5>%2<connectionPointIn>%3</connectionPointIn>"
                          "<connectionPointOut/><variable>%4</variable></coil>")
        .arg(id)
        .arg(pos(id), refs(from), var, extra);
}
// A value source for a block input. It has no input point and no link to the rail, so it takes no
// part in the power path; a block input finds it by its id.
QString in_var(int id, const QString& expression)
{
    return QStringLiteral("<inVariable localId=\"%1\">%2<connectionPointOut/><expression>%3"
                          "</expression></inVariable>")
        .arg(id)
        .arg(pos(id), expression);
}
QString out_var(int id, const QString& expression, int block, const QString& formal)
{
    // A destination names the block and also the output pin, because a block has several outputs
    // and only one of them carries the value, such as OUT beside ENO. Each arg() call fills the
    // lowest marker still left, so the order of the calls must follow the numbering.
    return QStringLiteral("<outVariable localId=\"%1\">%2<connectionPointIn><connection "
                          "refLocalId=\"%3\" formalParameter=\"%4\"/></connectionPointIn>"
                          "<expression>%5</expression></outVariable>")
        .arg(id)
        .arg(pos(id))
        .arg(block)
        .arg(formal, expression);
}
// inputs: formal -> source id (the power input takes `power_from`)
QString block(int id, const QString& type, const QString& instance,
              const QList<std::pair<QString, QList<int>>>& inputs, const QStringList& outputs)
{
    QString in;
    // The pins are written in list order. A pin is tied to its source by formal name and id, so
    // power into EN, IN or CU is written exactly like a preset or an operand.
    for (const auto& [formal, from] : inputs)
        in += QStringLiteral("<variable formalParameter=\"%1\"><connectionPointIn>%2"
                             "</connectionPointIn></variable>")
                  .arg(formal, refs(from));
    QString out;
    // Outputs are declared without any target. The elements that use them hold the reference, as
    // coils, out_var() and rrail() do.
    for (const QString& o : outputs)
        out += QStringLiteral("<variable formalParameter=\"%1\"><connectionPointOut/></variable>")
                   .arg(o);
    // Without an instance name the whole attribute is left out, not written empty. Comparisons,
    // MOVE and arithmetic blocks keep no state and are written that way; timers, counters and edge
    // blocks pass a name.
    return QStringLiteral("<block localId=\"%1\" typeName=\"%2\" %3>%4<inputVariables>%5"
                          "</inputVariables><inOutVariables/><outputVariables>%6"
                          "</outputVariables></block>")
        .arg(id)
        .arg(type,
             instance.isEmpty() ? QString() : QStringLiteral("instanceName=\"%1\"").arg(instance),
             pos(id), in, out);
}

// Wraps a body as the program Main, run by one 20 ms task. `extra_pous` follows Main in the POU
// list and `globals` fills the configuration's global variables; either may be empty.
QByteArray document(const QString& ld_body, const QString& extra_pous = {},
                    const QString& globals = {})
{
    // Later tests patch this text with replace(), looking for the exact strings <interface/>,
    // <globalVars> and the pouInstance of Main. If one of them changes here, the replace does
    // nothing and gives no error. The xhtml prefix has to be declared on the root because ST
    // bodies and documentation use xhtml:p.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\" "
               "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">"
               "<fileHeader companyName=\"X\" productName=\"Other\" productVersion=\"1\" "
               "creationDateTime=\"2026-01-01T00:00:00\"/>"
               "<contentHeader name=\"Prueba\"><coordinateInfo><fbd><scaling x=\"1\" "
               "y=\"1\"/></fbd>"
               "<ld><scaling x=\"1\" y=\"1\"/></ld><sfc><scaling x=\"1\" y=\"1\"/></sfc>"
               "</coordinateInfo></contentHeader>"
               "<types><dataTypes/><pous>"
               "<pou name=\"Main\" pouType=\"program\"><interface/><body><LD>%1</LD></body></pou>%2"
               "</pous></types><instances><configurations><configuration name=\"C\">"
               "<resource name=\"R\"><task name=\"T\" interval=\"T#20ms\" priority=\"0\">"
               "<pouInstance name=\"m\" typeName=\"Main\"/></task></resource>"
               "<globalVars>%3</globalVars></configuration></configurations></instances>"
               "</project>")
        .arg(ld_body, extra_pous, globals)
        .toUtf8();
}

// Gives an element as one comparable string: kind, a slash if negated, then the symbol and its
// parameters. A timer T1 with preset 1000 reads "TON T1,1000", and a negated contact on A reads
// "CONTACT/ A".
QString describe(const LadderElement& e)
{
    QStringList ops{e.symbol};
    for (const QString& p : {e.parameter, e.parameter2, e.parameter3, e.parameter4, e.parameter5})
        ops << p;
    // Only empty operands at the end are cut. An empty one in the middle stays as two commas in a
    // row, so a value stored in the wrong parameter still shows up as a difference.
    while (!ops.isEmpty() && ops.back().isEmpty())
        ops.removeLast();
    return e.kind + (e.negated ? QStringLiteral("/") : QString()) + QLatin1Char(' ') +
           ops.join(QLatin1Char(','));
}

// The project's OB1 run once through the editor's power-flow rule: each network in order,
// coils, SET and RESET writing the values later networks read.
QMap<QString, QString> scan(const Project& project, QMap<QString, QString> values)
{
    // `values` is a by-value copy that gathers the writes of this one scan, so the caller's map
    // stays as it was and each call starts from the inputs it is given.
    for (size_t ri = 0; ri < project.ladder.size(); ++ri) {
        const LadderRung& rung = project.ladder[ri];
        // The evaluator is built anew for every network, after the previous network's writes are
        // in `values`. Built once before the loop, it could not be relied on to show later
        // networks those results.
        LadderPowerFlow flow(project, values);
        // The states are read by the same index as rung.elements, so states[i] must belong to
        // elements[i].
        const std::vector<ElementState> states = flow._states_for_rung(static_cast<int>(ri), rung);
        QMap<QString, QString> writes;
        for (size_t i = 0; i < rung.elements.size(); ++i) {
            const LadderElement& e = rung.elements[i];
            const bool p = states[i].power_in;
            // A coil writes on every scan, also when it has no power: power true with negated true
            // gives "0", power false with negated true gives "1". SET and RESET write only when
            // powered and otherwise leave the old value alone.
            if (e.kind == QLatin1String("COIL"))
                writes[e.symbol] = (p != e.negated) ? QStringLiteral("1") : QStringLiteral("0");
            else if (e.kind == QLatin1String("SET") && p)
                writes[e.symbol] = QStringLiteral("1");
            else if (e.kind == QLatin1String("RESET") && p)
                writes[e.symbol] = QStringLiteral("0");
        }
        // Writes are applied once the whole network has been evaluated. If two coils in it share a
        // symbol, the later element wins, because it replaced the entry in the map.
        for (auto it = writes.begin(); it != writes.end(); ++it)
            values[it.key()] = it.value();
    }
    return values;
}

// The position in this list is the bit number in the input loop, which counts to 32 for these five
// names. A sixth input would need that bound doubled.
const QStringList INPUTS = {"A", "B", "C", "D", "E"};

// ---- Element kinds -------------------------------------------------------------------------

struct KindCase
{
    const char* name;
    QString body;     // between rail 1 and right rail 99, the last element id 50
    QString expected; // describe() of the network's elements in list order, " ; " joined
};

// Each body is imported as the only network of Main and compared as text. A case expects either an
// exact list of elements with everything counted as converted, or the word REVIEW for a network
// set aside as a whole.
TEST(PlcopenImport, ElementKinds)
{
    // Literals come out normalised: T#1m2s500ms is 60000 + 2000 + 500 = 62500, INT#5 is 5, 16#0A
    // is 10 and FALSE becomes false. Operand order is that of the element, not of the pins:
    // counters hold the preset before the reset or load input, and blocks with a result put the
    // destination first, so LIMIT reads destination, IN, MN, MX. Value sources and destinations
    // appear only as operands, never as elements of their own.
    const std::vector<KindCase> cases = {
        {"contact and coil", contact(2, "A", {1}) + coil(50, "Y", {2}), "CONTACT A ; COIL Y"},
        {"normally closed", contact(2, "A", {1}, "negated=\"true\"") + coil(50, "Y", {2}),
         "CONTACT/ A ; COIL Y"},
        {"negated coil", contact(2, "A", {1}) + coil(50, "Y", {2}, "negated=\"true\""),
         "CONTACT A ; COIL/ Y"},
        {"set coil", contact(2, "A", {1}) + coil(50, "Y", {2}, "storage=\"set\""),
         "CONTACT A ; SET Y"},
        {"reset coil", contact(2, "A", {1}) + coil(50, "Y", {2}, "storage=\"reset\""),
         "CONTACT A ; RESET Y"},
        {"TON with a duration",
         contact(2, "A", {1}) + in_var(3, "T#1m2s500ms") +
             block(4, "TON", "T1", {{"IN", {2}}, {"PT", {3}}}, {"Q", "ET"}) + coil(50, "Y", {4}),
         "CONTACT A ; TON T1,62500 ; COIL Y"},
        {"TOF with a tag preset",
         contact(2, "A", {1}) + in_var(3, "Preset") +
             block(4, "TOF", "T2", {{"IN", {2}}, {"PT", {3}}}, {"Q", "ET"}) + coil(50, "Y", {4}),
         "CONTACT A ; TOF T2,Preset ; COIL Y"},
        {"CTU",
         contact(2, "A", {1}) + in_var(3, "B") + in_var(5, "INT#5") +
             block(4, "CTU", "C1", {{"CU", {2}}, {"R", {3}}, {"PV", {5}}}, {"Q", "CV"}) +
             coil(50, "Y", {4}),
         "CONTACT A ; CTU C1,5,B ; COIL Y"},
        {"CTD",
         contact(2, "A", {1}) + in_var(3, "FALSE") + in_var(5, "16#0A") +
             block(4, "CTD", "C2", {{"CD", {2}}, {"LD", {3}}, {"PV", {5}}}, {"Q", "CV"}) +
             coil(50, "Y", {4}),
         "CONTACT A ; CTD C2,10,false ; COIL Y"},
        {"R_TRIG",
         contact(2, "A", {1}) + block(4, "R_TRIG", "E1", {{"CLK", {2}}}, {"Q"}) +
             coil(50, "Y", {4}),
         "CONTACT A ; R_TRIG E1 ; COIL Y"},
        {"F_TRIG",
         contact(2, "A", {1}) + block(4, "F_TRIG", "E2", {{"CLK", {2}}}, {"Q"}) +
             coil(50, "Y", {4}),
         "CONTACT A ; F_TRIG E2 ; COIL Y"},
        {"comparison",
         in_var(3, "Level") + in_var(5, "100") +
             block(4, "GE", {}, {{"EN", {1}}, {"IN1", {3}}, {"IN2", {5}}}, {"ENO", "OUT"}) +
             coil(50, "Y", {4}),
         "GE Level,100 ; COIL Y"},
        {"MOVE",
         contact(2, "A", {1}) + in_var(3, "42") +
             block(4, "MOVE", {}, {{"EN", {2}}, {"IN", {3}}}, {"ENO", "OUT"}) +
             out_var(5, "Target", 4, "OUT") + rrail(50, {4}),
         "CONTACT A ; MOVE Target,42"},
        {"ADD",
         contact(2, "A", {1}) + in_var(3, "X1") + in_var(5, "2.5") +
             block(4, "ADD", {}, {{"EN", {2}}, {"IN1", {3}}, {"IN2", {5}}}, {"ENO", "OUT"}) +
             out_var(6, "Sum", 4, "OUT") + rrail(50, {4}),
         "CONTACT A ; ADD Sum,X1,2.5"},
        {"LIMIT",
         in_var(3, "0") + in_var(5, "X1") + in_var(6, "50") +
             block(4, "LIMIT", {}, {{"EN", {1}}, {"MN", {3}}, {"IN", {5}}, {"MX", {6}}},
                   {"ENO", "OUT"}) +
             out_var(7, "Lim", 4, "OUT") + rrail(50, {4}),
         "LIMIT Lim,X1,0,50"},
        // Not convertible: the network stays, marked, and nothing of it is kept.
        {"unknown block",
         contact(2, "A", {1}) + block(4, "PID", "P1", {{"EN", {2}}}, {"ENO"}) + coil(50, "Y", {4}),
         "REVIEW"},
        {"edge contact", contact(2, "A", {1}, "edge=\"rising\"") + coil(50, "Y", {2}), "REVIEW"},
        {"expression operand",
         contact(2, "A", {1}) + in_var(3, "X1 + 1") + in_var(5, "0") +
             block(4, "GT", {}, {{"EN", {2}}, {"IN1", {3}}, {"IN2", {5}}}, {"ENO", "OUT"}) +
             coil(50, "Y", {4}),
         "REVIEW"},
        {"jump",
         contact(2, "A", {1}) + coil(50, "Y", {2}) +
             QStringLiteral("<jump localId=\"3\" label=\"L1\"><position x=\"1\" y=\"1\"/>"
                            "<connectionPointIn><connection refLocalId=\"2\"/>"
                            "</connectionPointIn></jump>"),
         "REVIEW"},
        {"code in a variable", contact(2, "A); system(\"x\"", {1}) + coil(50, "Y", {2}), "REVIEW"},
        {"ADD without destination",
         contact(2, "A", {1}) + in_var(3, "1") + in_var(5, "2") +
             block(4, "ADD", {}, {{"EN", {2}}, {"IN1", {3}}, {"IN2", {5}}}, {"ENO", "OUT"}) +
             rrail(50, {4}),
         "REVIEW"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rail is added here for every case, so a body must not use id 1 itself but has to
        // refer to it.
        const PlcopenImport r = import_plcopen_bytes(document(rail(1) + c.body), "k.xml");
        // This has to stop the test, since front() on an empty list would be undefined. It also
        // ends the whole loop, so the cases after a failing one do not run.
        ASSERT_EQ(r.project.ladder.size(), 1u);
        const LadderRung& rung = r.project.ladder.front();
        // REVIEW is a marker of this table, not something the importer returns. One element that
        // cannot be converted is enough: the plain contact on A and the coil in the same body must
        // not survive either.
        if (QString(c.expected) == QLatin1String("REVIEW")) {
            EXPECT_TRUE(rung.elements.empty());
            EXPECT_TRUE(rung.comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")))
                << rung.comment.toStdString();
            // Zero, not a partial count: the elements that could have been converted alone are not
            // credited when their network is set aside.
            EXPECT_EQ(r.converted, 0);
            ASSERT_FALSE(r.notes.isEmpty());
            // The last note must tell the user which network to look at, and networks are numbered
            // from 1 there.
            EXPECT_TRUE(r.notes.back().contains(QStringLiteral("Network 1")));
            continue;
        }
        QStringList got;
        for (const LadderElement& e : rung.elements)
            got << describe(e);
        EXPECT_EQ(got.join(QStringLiteral(" ; ")), c.expected);
        EXPECT_EQ(r.converted, r.elements);
        // Both markers are %1, so a single arg() fills the two places: a count of 2 gives "2 de 2
        // elementos convertidos".
        EXPECT_EQ(r.summary(), QStringLiteral("%1 de %1 elementos convertidos").arg(r.elements));
    }
}

// ---- Connection patterns -------------------------------------------------------------------

struct PatternCase
{
    // Shown through SCOPED_TRACE, so a failed expectation names the pattern it came from.
    const char* name;
    QString body;
    // expected output values for inputs A..E
    std::function<QMap<QString, bool>(const QMap<QString, bool>&)> expected;
    // Number of networks the import must give. Zero skips that check, and the case then rests on
    // its output values alone.
    size_t networks;
};

// The tests compare behaviour, not structure: each pattern is imported, then scanned for all 32
// input combinations and checked against a plain boolean formula. How the importer arranges
// branches may therefore change as long as the logic and any stated network count hold.
TEST(PlcopenImport, ConnectionPatternsOverEveryInput)
{
    // An element that lists several sources is an OR of those paths, and several elements that
    // list the same source form a fan-out. In contact(4, "C", {2, 3}) power arrives through A or
    // through B.
    const std::vector<PatternCase> cases = {
        {"series", contact(2, "A", {1}) + contact(3, "B", {2}) + coil(4, "Y", {3}),
         [](const auto& in) {
             return QMap<QString, bool>{{"Y", in["A"] && in["B"]}};
         },
         1},
        {"parallel",
         contact(2, "A", {1}) + contact(3, "B", {1}) + contact(4, "C", {2, 3}) + coil(5, "Y", {4}),
         [](const auto& in) {
             return QMap<QString, bool>{{"Y", (in["A"] || in["B"]) && in["C"]}};
         },
         1},
        {"parallel of series legs",
         contact(2, "A", {1}) + contact(3, "B", {2}) + contact(4, "C", {1}) + coil(5, "Y", {3, 4}),
         [](const auto& in) {
             // The legs have different lengths: coil 5 is fed by contact 3, the end of A then B,
             // and by contact 4, which is C alone. Both legs start at the rail.
             return QMap<QString, bool>{{"Y", (in["A"] && in["B"]) || in["C"]}};
         },
         1},
        {"nested parallel",
         // A || (B && (C || D)), then E
         contact(2, "A", {1}) + contact(3, "B", {1}) + contact(4, "C", {3}) + contact(5, "D", {3}) +
             contact(6, "E", {2, 4, 5}) + coil(7, "Y", {6}),
         [](const auto& in) {
             // Contact 6 lists 2, 4 and 5, so the inner branch (C, D) and the outer one (A against
             // B) close at the same point. With only B, D and E on, power goes 3, 5, 6 and Y is
             // on.
             return QMap<QString, bool>{
                 {"Y", (in["A"] || (in["B"] && (in["C"] || in["D"]))) && in["E"]}};
         },
         1},
        {"nested parallel with a series inside",
         // A || (B && ((C && D) || E))
         contact(2, "A", {1}) + contact(3, "B", {1}) + contact(4, "C", {3}) + contact(5, "D", {4}) +
             contact(6, "E", {3}) + coil(7, "Y", {2, 5, 6}),
         [](const auto& in) {
             // The three paths into the coil are A, then B-C-D, then B-E. With B and C on but D
             // and E off, none is complete and Y stays off.
             return QMap<QString, bool>{
                 {"Y", in["A"] || (in["B"] && ((in["C"] && in["D"]) || in["E"]))}};
         },
         0},
        {"fan-out to several coils",
         contact(2, "A", {1}) + contact(3, "B", {2}) + coil(4, "Y", {3}) + coil(5, "Z", {3}) +
             coil(6, "W", {5}),
         [](const auto& in) {
             // W is wired behind coil 5, not to the contacts, and still has to equal p: a coil
             // passes on the power it receives.
             const bool p = in["A"] && in["B"];
             return QMap<QString, bool>{{"Y", p}, {"Z", p}, {"W", p}};
         },
         1},
        {"fan-out at different points",
         // A -> Y; A && B -> Z; A && C -> W
         contact(2, "A", {1}) + coil(3, "Y", {2}) + contact(4, "B", {2}) + coil(5, "Z", {4}) +
             contact(6, "C", {2}) + coil(7, "W", {6}),
         [](const auto& in) {
             // The coils leave the path at different points, Y right after A and the others behind
             // one more contact, which must give three networks. A has to act in each of them, so
             // with A off all three outputs are off.
             return QMap<QString, bool>{
                 {"Y", in["A"]}, {"Z", in["A"] && in["B"]}, {"W", in["A"] && in["C"]}};
         },
         3},
        {"two rungs on one rail",
         contact(2, "A", {1}) + coil(3, "Y", {2}) + contact(4, "B", {1}) + coil(5, "Z", {4}),
         [](const auto& in) {
             // Sharing the left rail does not join circuits. Nothing else connects A's path to
             // B's, so they become two networks.
             return QMap<QString, bool>{{"Y", in["A"]}, {"Z", in["B"]}};
         },
         2},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlcopenImport r = import_plcopen_bytes(document(rail(1) + c.body), "p.xml");
        EXPECT_EQ(r.converted, r.elements);
        // Converted counts alone would not show a network that was kept but marked, so the comment
        // of every network is checked for the marker too.
        for (const LadderRung& rung : r.project.ladder)
            EXPECT_FALSE(rung.comment.contains(QStringLiteral("REVISIÓN")))
                << rung.comment.toStdString();
        if (c.networks > 0) {
            EXPECT_EQ(r.project.ladder.size(), c.networks);
        }
        for (int bits = 0; bits < 32; ++bits) {
            QMap<QString, QString> values;
            QMap<QString, bool> in;
            for (int i = 0; i < INPUTS.size(); ++i) {
                // Bit i drives input i: for bits = 5, binary 00101, A and C are on and B, D and E
                // are off.
                in[INPUTS[i]] = (bits >> i) & 1;
                values[INPUTS[i]] = in[INPUTS[i]] ? QStringLiteral("1") : QStringLiteral("0");
            }
            // Only the inputs are given, so no output value carries over from one combination to
            // the next.
            const QMap<QString, QString> out = scan(r.project, values);
            const QMap<QString, bool> want = c.expected(in);
            // Only the outputs named by the formula are compared. One that was never written gives
            // an empty string and counts as off, so a lost coil shows up in the combinations that
            // expect it on.
            for (auto it = want.begin(); it != want.end(); ++it)
                EXPECT_EQ(out.value(it.key()) == QLatin1String("1"), it.value())
                    << it.key().toStdString() << " for inputs " << bits;
        }
    }
}

// Instance names are local to a POU in the file but share one project here. Main keeps its names
// as the main ladder, while Aux becomes a subroutine whose timer takes the POU name as a prefix,
// which keeps the two T1 timers apart.
TEST(PlcopenImport, InstancesStayLocalAndEveryTaskProgramRuns)
{
    // Both programs have their own T1; the task runs Main and then Aux.
    const QString ton = contact(2, "A", {1}) + in_var(3, "T#1s") +
                        block(4, "TON", "T1", {{"IN", {2}}, {"PT", {3}}}, {"Q", "ET"});
    const QString aux = QStringLiteral("<pou name=\"Aux\" pouType=\"program\"><body><LD>%1</LD>"
                                       "</body></pou>")
                            .arg(rail(1) + ton + coil(5, "Z", {4}));
    QByteArray xml = document(rail(1) + ton + coil(5, "Y", {4}), aux);
    // document() schedules only Main. The second instance goes after it in the same task, which is
    // what makes Aux a program that has to be called.
    xml.replace("<pouInstance name=\"m\" typeName=\"Main\"/>",
                "<pouInstance name=\"m\" typeName=\"Main\"/><pouInstance name=\"a\" "
                "typeName=\"Aux\"/>");
    const PlcopenImport r = import_plcopen_bytes(xml, "t.xml");
    ASSERT_EQ(r.project.subroutines.size(), 1u);
    const LadderSubroutine& sub = r.project.subroutines[0];
    EXPECT_EQ(sub.name, QStringLiteral("Aux"));
    ASSERT_EQ(sub.rungs.size(), 1u);
    // Index 1 is the timer, since the contact on A comes first in both programs. T#1s becomes
    // 1000.
    EXPECT_EQ(describe(r.project.ladder[0].elements[1]), QStringLiteral("TON T1,1000"));
    EXPECT_EQ(describe(sub.rungs[0].elements[1]), QStringLiteral("TON Aux_T1,1000"));
    // One network comes from Main's own body and one is added after it to call Aux. Without the
    // call, Aux would be in the project but would never run.
    ASSERT_EQ(r.project.ladder.size(), 2u);
    ASSERT_EQ(r.project.ladder[1].elements.size(), 1u);
    EXPECT_EQ(describe(r.project.ladder[1].elements[0]), QStringLiteral("CALL_SUB Aux"));
}

// ---- A file from another editor ------------------------------------------------------------

// RETAIN and PERSISTENT lists of another editor: their counters and timers become retentive
// instances, their plain variables retentive tags (never an input), and an ST POU keeps them
// in a VAR RETAIN section.
TEST(PlcopenImport, RetainListsMakeRetentiveInstancesAndTags)
{
    // Declares an instance of a function block type. Which variable list it is put in, not the
    // declaration itself, decides whether it is retentive.
    auto fb = [](const char* name, const char* type) {
        return QStringLiteral("<variable name=\"%1\"><type><derived name=\"%2\"/></type>"
                              "</variable>")
            .arg(QLatin1String(name), QLatin1String(type));
    };
    // The blocks are chained through their power inputs: A, C1, T1, C2, then the coil. The same B
    // source, id 3, resets both counters, and a second one, id 7, resets the timer.
    const QString body =
        rail(1) + contact(2, "A", {1}) + in_var(3, "B") + in_var(4, "5") +
        block(5, "CTU", "C1", {{"CU", {2}}, {"R", {3}}, {"PV", {4}}}, {"Q", "CV"}) +
        in_var(6, "T#2s") + in_var(7, "B") +
        block(8, "RTO", "T1", {{"IN", {5}}, {"PT", {6}}, {"R", {7}}}, {"Q", "ET"}) +
        block(9, "CTU", "C2", {{"CU", {8}}, {"R", {3}}, {"PV", {4}}}, {"Q", "CV"}) +
        coil(10, "Y", {9});
    // The ST program splits its counters the same way: C4 in a plain list and C3 in a retained
    // one. The flag is written as 1 here and as true for Main, the two XML spellings of a true
    // boolean.
    const QString st =
        QStringLiteral(
            "<pou name=\"Cuenta\" pouType=\"program\"><interface><localVars>%1</localVars>"
            "<localVars retain=\"1\">%2</localVars></interface><body><ST><xhtml:p>"
            "C3(CU := A, R := B, PV := 5); C4(CU := A, R := B, PV := 5);</xhtml:p></ST></body>"
            "</pou>")
            .arg(fb("C4", "CTU"), fb("C3", "CTU"));
    QByteArray xml =
        document(body, st,
                 QStringLiteral("<variable name=\"A\" address=\"%IX0.2\"><type><BOOL/></type>"
                                "</variable><variable name=\"Consigna\"><type><INT/></type>"
                                "</variable>"));
    // Only document()'s empty interface matches, because the ST program writes its own in full. C2
    // goes in the plain list; C1, T1 and Total go in the retained one.
    xml.replace("<interface/>",
                QStringLiteral("<interface><localVars>%1</localVars><localVars retain=\"true\">"
                               "%2%3<variable name=\"Total\"><type><DINT/></type></variable>"
                               "</localVars></interface>")
                    .arg(fb("C2", "CTU"), fb("C1", "CTU"), fb("T1", "RTO"))
                    .toUtf8());
    // Marks the whole global list as persistent, so it covers A as well as Consigna. A has an
    // input address, and that must win over the flag.
    xml.replace("<globalVars>", "<globalVars persistent=\"true\">");
    xml.replace("<pouInstance name=\"m\" typeName=\"Main\"/>",
                "<pouInstance name=\"m\" typeName=\"Main\"/><pouInstance name=\"c\" "
                "typeName=\"Cuenta\"/>");
    const PlcopenImport r = import_plcopen_bytes(xml, "retain.xml");
    ASSERT_EQ(r.project.ladder.size(), 2u) << r.notes.join('\n').toStdString();
    QStringList kept;
    // A trailing " R" is added for retentive elements, since describe() does not show that flag.
    // In the expected text C2 has none, though it is the same block type as C1.
    for (const LadderElement& e : r.project.ladder[0].elements)
        kept << describe(e) + (e.retentive ? QStringLiteral(" R") : QString());
    EXPECT_EQ(kept.join(QStringLiteral(" ; ")),
              QStringLiteral("CONTACT A ; CTU C1,5,B R ; RTO T1,2000,B R ; CTU C2,5,B ; COIL Y"));

    QMap<QString, bool> tags;
    for (const Variable& v : r.project.variables)
        tags.insert(v.name, v.retentive);
    EXPECT_EQ(tags.value("Total"), true);
    EXPECT_EQ(tags.value("Consigna"), true);
    // value() returns false for a missing name, so expecting false proves nothing unless the tag
    // is there. The two checks for true above need no such guard.
    ASSERT_TRUE(tags.contains("A"));
    EXPECT_EQ(tags.value("A"), false);

    ASSERT_EQ(r.project.st_blocks.size(), 1u);
    const QString code = r.project.st_blocks[0].code;
    EXPECT_TRUE(code.contains(QStringLiteral("VAR RETAIN\n    C3 : CTU;\nEND_VAR")))
        << code.toStdString();
    EXPECT_TRUE(code.contains(QStringLiteral("VAR\n    C4 : CTU;\nEND_VAR"))) << code.toStdString();
}

TEST(PlcopenImport, FileWrittenByAnotherEditor)
{
    // TEST_DATA_DIR must be a string literal supplied by the build, because it is joined to the
    // path at compile time.
    QFile f(QStringLiteral(TEST_DATA_DIR "/plcopen/other_editor.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const PlcopenImport r = import_plcopen_bytes(f.readAll(), "other_editor.xml");
    const Project& p = r.project;
    EXPECT_EQ(p.name, QStringLiteral("Mezcladora"));
    EXPECT_EQ(p.scan_ms, 20);
    EXPECT_TRUE(p.iec_timers); // written elsewhere: IEC timers

    // Tags: located inputs and outputs get their pins back from the address.
    auto tag = [&](const QString& name) -> const Variable* {
        // Returns a pointer into the imported project's own list, valid while `r` lives. A name
        // that is absent gives null, which is why all five tags are asserted before any is
        // dereferenced.
        for (const Variable& v : p.variables)
            if (v.name == name)
                return &v;
        return nullptr;
    };
    ASSERT_TRUE(tag("Marcha") && tag("Paro") && tag("Motor") && tag("Nivel") && tag("Lote"));
    EXPECT_EQ(tag("Marcha")->area, QStringLiteral("I"));
    EXPECT_EQ(tag("Marcha")->pin, QStringLiteral("2"));
    // The pin number is byte times eight plus bit: 1 * 8 + 3 = 11.
    EXPECT_EQ(tag("Paro")->pin, QStringLiteral("11")); // %IX1.3
    EXPECT_EQ(tag("Motor")->area, QStringLiteral("Q"));
    EXPECT_EQ(tag("Motor")->pin, QStringLiteral("13"));
    EXPECT_EQ(tag("Nivel")->area, QStringLiteral("AI"));
    EXPECT_EQ(tag("Nivel")->pin, QStringLiteral("A1"));
    EXPECT_EQ(tag("Lote")->data_type, QStringLiteral("INT"));
    EXPECT_EQ(tag("Lote")->initial, QStringLiteral("25"));
    EXPECT_EQ(tag("Marcha")->comment, QStringLiteral("Pulsador de marcha"));

    // Networks in the order the editor drew them, whatever the ids say.
    ASSERT_EQ(p.ladder.size(), 3u);
    QStringList first;
    // "@leg" marks an element that belongs to a branch. It shows that Motor's own contact runs
    // parallel to Marcha while Paro stays in series for both, which is what lets the motor hold
    // itself on.
    for (const LadderElement& e : p.ladder[0].elements)
        first << describe(e) + (e.branch_id.isEmpty() ? QString() : QStringLiteral("@leg"));
    EXPECT_EQ(first.join(QStringLiteral(" ; ")),
              QStringLiteral("CONTACT Marcha ; CONTACT Motor@leg ; CONTACT/ Paro ; COIL Motor"));
    EXPECT_EQ(p.ladder[0].comment, QStringLiteral("Arranque con autorretención"));
    QStringList second;
    for (const LadderElement& e : p.ladder[1].elements)
        second << describe(e);
    EXPECT_EQ(second.join(QStringLiteral(" ; ")),
              QStringLiteral(
                  "CONTACT Motor ; GT Nivel,300 ; TON T_Mezcla,5000 ; COIL Valvula ; COIL Piloto"));
    EXPECT_TRUE(p.ladder[2].comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")));

    // The ST POU through our parser; the SFC one marked for review.
    ASSERT_EQ(p.st_blocks.size(), 1u);
    EXPECT_EQ(p.st_blocks[0].name, QStringLiteral("Contar"));
    EXPECT_TRUE(p.st_blocks[0].code.contains(QStringLiteral("Lote := Lote + 1;")));
    // The POU that cannot be converted is not dropped. It stays under its own name as a subroutine
    // whose first network carries the marker.
    ASSERT_EQ(p.subroutines.size(), 1u);
    EXPECT_EQ(p.subroutines[0].name, QStringLiteral("Secuencia"));
    EXPECT_TRUE(
        p.subroutines[0].rungs.at(0).comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")));

    // 4 + 5 LD objects converted, the PID block's network (2 objects) not; ST yes, SFC no.
    EXPECT_EQ(r.summary(), QStringLiteral("10 de 13 elementos convertidos"));
    EXPECT_TRUE(r.notes.join('\n').contains(QStringLiteral("PID")));
    EXPECT_TRUE(r.notes.join('\n').contains(QStringLiteral("SFC")));

    // A runnable project: the build gate finds nothing to stop a build.
    Project runnable = p;
    // Works on a copy because `p` is const. The tags are synchronised before the generator is
    // built, so the generator is made from the finished project.
    LogicTagSynchronizer::synchronize(runnable);
    const ArduinoCodeGenerator generator(runnable);
    EXPECT_EQ(generator.physical_io_issues().errors, QStringList());
    EXPECT_TRUE(generator.st_diagnostics().empty());
}

// ---- Untrusted input -----------------------------------------------------------------------

TEST(PlcopenImport, RefusesDtdAndEntities)
{
    const QByteArray entity =
        "<?xml version=\"1.0\"?><!DOCTYPE project [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\"><types>&x;</types></project>";
    // These inputs throw, and no project comes back at all. That differs from an element that is
    // merely unsupported, which leaves a marked network in a project that can still be opened.
    EXPECT_THROW(import_plcopen_bytes(entity, "e.xml"), PlcopenImportError);
    QByteArray deep = "<project><types>";
    // The count follows the importer's constant, so the test still goes past the limit if that
    // value changes. The two outer elements add to the depth.
    for (int i = 0; i < PLCOPEN_MAX_DEPTH + 5; ++i)
        deep += "<a>";
    EXPECT_THROW(import_plcopen_bytes(deep, "d.xml"), PlcopenImportError);
    // Well-formed XML is not enough: the root here is html, not project. The next input has the
    // right root but ends before its elements are closed.
    EXPECT_THROW(import_plcopen_bytes("<html><body/></html>", "h.xml"), PlcopenImportError);
    EXPECT_THROW(import_plcopen_bytes("<project><types>", "t.xml"), PlcopenImportError);
}

TEST(PlcopenImport, NothingFromTheFileBecomesCode)
{
    // Three POUs in a fixed order that the indexes below rely on: Calc holds lines that start with
    // cxx in two spellings, Calls uses a function the file does not define, and Clean uses only
    // ABS and another POU of the file.
    const QString st =
        "<pou name=\"Calc\" pouType=\"function\"><body><ST><xhtml:p><![CDATA[X := 1;\n"
        "  cxx : system(\"rm -rf /\");\nCXX:asm(\"\");\n]]></xhtml:p></ST></body></pou>"
        "<pou name=\"Calls\" pouType=\"function\"><body><ST><xhtml:p>X := 2; Calc(); "
        "digitalWrite(13, 1);</xhtml:p></ST></body></pou>"
        "<pou name=\"Clean\" pouType=\"function\"><body><ST><xhtml:p>X := ABS(X - 3); Calc();"
        "</xhtml:p></ST></body></pou>";
    // X has an initial value with code after the number and a documentation text with a line break
    // and an escaped include. The second variable's name contains a space, so it is no identifier.
    const QString globals =
        "<variable name=\"X\"><type><INT/></type><initialValue><simpleValue value=\"1); evil(\"/>"
        "</initialValue><documentation><xhtml:p>line one\n#include "
        "&lt;evil&gt;</xhtml:p></documentation></variable>"
        "<variable name=\"bad name\"><type><BOOL/></type></variable>";
    const PlcopenImport r = import_plcopen_bytes(
        document(rail(1) + contact(2, "X", {1}) + coil(3, "Y", {2}) + rrail(4, {3}), st, globals),
        "s.xml");
    // Guards the indexes 0 to 2 used below, and shows that the two marked blocks stay in the
    // project instead of being removed.
    ASSERT_EQ(r.project.st_blocks.size(), 3u);
    // Blocks with CXX: lines or calls of functions outside the file keep their code only as
    // comments, marked; a clean block stays as it was.
    for (int i : {0, 1}) {
        const STBlock& b = r.project.st_blocks[static_cast<size_t>(i)];
        SCOPED_TRACE(b.name.toStdString());
        EXPECT_TRUE(b.comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")));
        // Checked line by line, because a // comment ends with its line: one line without the
        // prefix would be live code. The prefix must be in the first column, as the line is
        // trimmed only for the blank test.
        for (const QString& line : b.code.split('\n'))
            EXPECT_TRUE(line.trimmed().isEmpty() || line.startsWith(QStringLiteral("//")))
                << line.toStdString();
    }
    // The comment names the call that caused the marking, so the user knows what to replace.
    EXPECT_TRUE(r.project.st_blocks[1].comment.contains(QStringLiteral("digitalWrite")));
    // Calc() is accepted because the file defines that POU, even though Calc itself was set aside.
    // The text must match exactly.
    EXPECT_EQ(r.project.st_blocks[2].code, QStringLiteral("X := ABS(X - 3); Calc();"));
    // The two missing elements are the marked ST blocks; everything else, including the ladder
    // network, counts as converted.
    EXPECT_EQ(r.converted, r.elements - 2);

    ASSERT_FALSE(r.project.variables.empty());
    const Variable& x = r.project.variables.front();
    EXPECT_EQ(x.name, QStringLiteral("X"));
    // The value is not cut down to its leading 1. Text that is not a plain literal is discarded
    // and the INT starts at 0.
    EXPECT_EQ(x.initial, QStringLiteral("0"));
    // The line break becomes a space. A comment that kept it would put the include on a line of
    // its own wherever the text is written out as a one-line comment.
    EXPECT_EQ(x.comment, QStringLiteral("line one #include <evil>"));
    for (const Variable& v : r.project.variables)
        EXPECT_NE(v.name, QStringLiteral("bad name"));

    // A chain longer than any editor draws is refused, not followed to the end of the stack.
    QString chain = rail(1);
    // Contacts 2 to 2999 each take power from the one before, which makes 2998 in series ahead of
    // the coil. Following such a chain by recursion would need a call level for each contact.
    for (int i = 2; i < 3000; ++i)
        chain += contact(i, "X", {i - 1});
    chain += coil(3000, "Y", {2999});
    const PlcopenImport long_chain = import_plcopen_bytes(document(chain), "c.xml");
    // The import itself does not throw here. The network keeps its place and only gets the marker,
    // as with any other network that cannot be converted.
    ASSERT_EQ(long_chain.project.ladder.size(), 1u);
    EXPECT_TRUE(
        long_chain.project.ladder[0].comment.startsWith(QStringLiteral("REQUIERE REVISIÓN")));
}

} // namespace
