#include "core/model/json.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

using namespace kivo;

TEST(ProjectModel, DefaultsOfRecords)
{
    const Variable v{QStringLiteral("Tag")};
    EXPECT_EQ(v.data_type, QStringLiteral("BOOL"));
    EXPECT_EQ(v.area, QStringLiteral("M"));
    EXPECT_EQ(v.initial, QStringLiteral("FALSE"));
    EXPECT_EQ(v.hmi_access, QStringLiteral("RW"));
    EXPECT_EQ(v.io_mode, QStringLiteral("AUTO"));
    EXPECT_EQ(v.source, QStringLiteral("PLC"));
    EXPECT_FALSE(v.inverted);
    EXPECT_EQ(v.analog_raw_min, 0.0);
    EXPECT_EQ(v.analog_raw_max, 1023.0);
    EXPECT_EQ(v.analog_eng_min, 0.0);
    EXPECT_EQ(v.analog_eng_max, 100.0);
    EXPECT_FALSE(v.auto_created);
    EXPECT_FALSE(v.analog_auto_scale);

    const LadderElement e{QStringLiteral("COIL"), QStringLiteral("Y")};
    EXPECT_EQ(e.column, -1);
    EXPECT_EQ(e.lane, 0);
    EXPECT_TRUE(Project().ladder.empty());
    EXPECT_EQ(Project().scan_ms, 10);
    EXPECT_EQ(Project().hmi.baud, 115200);
}

TEST(ProjectModel, CopiesAreDeepAndEqualityCoversEveryLevel)
{
    Project a = Project::demo();
    a.ladder[0].branches.push_back(JsonObject{{"id", "B1"}, {"extra", JsonArray{1, 2}}});
    Project b = a;
    EXPECT_EQ(a, b);

    b.ladder[0].branches[0].find(QStringLiteral("extra"))->as_array().push_back(3);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.ladder[0].branches[0].value(QStringLiteral("extra")).as_array().size(), 2u);

    b = a;
    b.ladder[1].elements[1].parameter = QStringLiteral("2000");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.ladder[1].elements[1].parameter, QStringLiteral("1000"));

    b = a;
    b.hmi.device_name += QLatin1Char('!');
    EXPECT_NE(a, b);

    // Branch key order is part of the value.
    b = a;
    b.ladder[0].branches[0] = JsonObject{{"extra", JsonArray{1, 2}}, {"id", "B1"}};
    EXPECT_NE(a, b);

    // A dict made from the project is a copy too.
    JsonValue d = a.to_dict();
    d.as_object().find(QStringLiteral("variables"))->as_array().clear();
    EXPECT_EQ(a.variables.size(), 6u);
    EXPECT_EQ(Project::from_dict(a.to_dict()), a);
}

TEST(ProjectModel, DictKeysInFieldOrder)
{
    Project p = Project::demo();
    const JsonObject d = p.to_dict().as_object();
    EXPECT_EQ(QStringList(d.keys().begin(), d.keys().end()).join(','),
              QStringLiteral("name,fqbn,port,scan_ms,variables,ladder,st_blocks,subroutines,"
                             "libraries,cpp_globals,cpp_setup,cpp_loop_pre,arduino_source,"
                             "arduino_source_name,embed_project,hmi,iec_timers"));
    // A project without IEC timers (a file from before the field) has no such key.
    p.iec_timers = false;
    EXPECT_FALSE(p.to_dict().as_object().contains(QStringLiteral("iec_timers")));
    EXPECT_FALSE(Project::from_dict(p.to_dict()).iec_timers);
    const JsonObject& v = d.value("variables").as_array()[0].as_object();
    EXPECT_EQ(v.size(), 19);
    EXPECT_EQ(v.key_at(18), QStringLiteral("logic_usage"));
    EXPECT_TRUE(v.value("analog_raw_max").is_real());
    const JsonObject& r = d.value("ladder").as_array()[0].as_object();
    EXPECT_EQ(QStringList(r.keys().begin(), r.keys().end()).join(','),
              QStringLiteral("name,comment,elements,title,branches"));
    const JsonObject& e = r.value("elements").as_array()[0].as_object();
    EXPECT_EQ(e.size(), 12);
    EXPECT_TRUE(e.value("column").is_int());
    EXPECT_EQ(e.key_at(3), QStringLiteral("negated"));
    const JsonObject& h = d.value("hmi").as_object();
    EXPECT_EQ(QStringList(h.keys().begin(), h.keys().end()).join(','),
              QStringLiteral("enabled,baud,device_name,protocol_version,auto_publish"));
}

namespace {

QStringList tag_rows(const Project& p)
{
    QStringList rows;
    for (const Variable& v : p.variables)
        rows << QStringList({v.name, v.data_type, v.area, v.pin, v.initial, v.comment, v.hmi_access,
                             v.io_mode, v.inverted ? "inverted" : ""})
                    .join('|');
    return rows;
}

// "name|comment|KIND symbol [parameter] [NC], ..." per rung; every element unplaced on the
// main line, with no operand beyond symbol and parameter.
QStringList rung_rows(const Project& p)
{
    QStringList rows;
    for (const LadderRung& r : p.ladder) {
        QStringList elements;
        for (const LadderElement& e : r.elements) {
            QStringList parts = {e.kind, e.symbol};
            if (!e.parameter.isEmpty())
                parts << e.parameter;
            if (e.negated)
                parts << QStringLiteral("NC");
            elements << parts.join(' ');
            LadderElement bare;
            bare.kind = e.kind;
            bare.symbol = e.symbol;
            bare.parameter = e.parameter;
            bare.negated = e.negated;
            EXPECT_EQ(e, bare) << e.symbol.toStdString();
        }
        EXPECT_TRUE(r.title.isEmpty() && r.branches.empty());
        rows << r.name + '|' + r.comment + '|' + elements.join(", ");
    }
    return rows;
}

} // namespace

TEST(ProjectModel, Factories)
{
    const Project blank = Project::blank();
    EXPECT_EQ(blank.name, QStringLiteral("Nuevo_Proyecto_PLC"));
    EXPECT_EQ(blank.hmi.device_name, QStringLiteral("Nuevo Proyecto PLC"));
    EXPECT_TRUE(blank.variables.empty());
    EXPECT_EQ(rung_rows(blank), QStringList({"Network 1||"}));

    const Project demo = Project::demo();
    EXPECT_EQ(demo.name, QStringLiteral("KIVO_Arduino_PLC"));
    EXPECT_EQ(demo.hmi.device_name, QStringLiteral("KIVO Arduino PLC"));
    EXPECT_EQ(tag_rows(demo),
              QStringList({"X_Start|BOOL|I|2|FALSE|Pulsador de marcha|RO|INPUT_PULLUP|inverted",
                           "X_Stop|BOOL|I|3|FALSE|Pulsador de paro|RO|INPUT_PULLUP|inverted",
                           "Y_LED|BOOL|Q|13|FALSE|Salida LED|RW|OUTPUT|",
                           "M_Run|BOOL|M||FALSE|Memoria de marcha|RW|AUTO|",
                           "Counter|DINT|M||0|Contador libre|RW|AUTO|",
                           "Setpoint|INT|M||100|Setpoint HMI|RW|AUTO|"}));
    EXPECT_EQ(
        rung_rows(demo),
        QStringList({"Network 1|Marcha y paro|CONTACT X_Start, CONTACT X_Stop NC, COIL Y_LED",
                     "Network 2|Temporizador IEC|CONTACT Y_LED, TON T_Proceso 1000, COIL M_Run",
                     "Network 3|Llamada a bloque ST|CONTACT M_Run, CALL_ST FC_Calculo"}));
    ASSERT_EQ(demo.st_blocks.size(), 1u);
    EXPECT_EQ(demo.st_blocks[0].name, QStringLiteral("FC_Calculo"));
    EXPECT_EQ(demo.st_blocks[0].comment, QStringLiteral("Bloque de cálculo de ejemplo"));
    EXPECT_TRUE(demo.st_blocks[0].code.startsWith(QStringLiteral("// Structured Text IEC\n")));

    const Project relay = Project::relay_demo();
    EXPECT_EQ(relay.name, QStringLiteral("KIVO_4_Reles_Power"));
    EXPECT_EQ(relay.scan_ms, 20);
    EXPECT_EQ(relay.hmi.device_name, QStringLiteral("KIVO 4 Reles"));
    EXPECT_EQ(tag_rows(relay), QStringList({"Relay1|BOOL|Q|4|FALSE|Relé 1|RW|OUTPUT|",
                                            "Relay2|BOOL|Q|5|FALSE|Relé 2|RW|OUTPUT|",
                                            "Relay3|BOOL|Q|6|FALSE|Relé 3|RW|OUTPUT|",
                                            "Relay4|BOOL|Q|7|FALSE|Relé 4|RW|OUTPUT|",
                                            "AutoRun|BOOL|M||TRUE|Secuencias automáticas|RW|AUTO|",
                                            "Sequence|INT|M||1|Secuencia 1..10|RW|AUTO|",
                                            "SpeedMs|INT|M||250|Velocidad secuencia|RW|AUTO|",
                                            "Step|INT|M||0|Paso actual|RO|AUTO|"}));
    EXPECT_EQ(rung_rows(relay), QStringList({"Network 1|Ejecuta el secuenciador|CONTACT AutoRun, "
                                             "CALL_ST FC_Secuencias"}));
    ASSERT_EQ(relay.st_blocks.size(), 1u);
    EXPECT_EQ(relay.st_blocks[0].name, QStringLiteral("FC_Secuencias"));
    EXPECT_EQ(relay.st_blocks[0].comment, QStringLiteral("Demo 4 relés"));
    EXPECT_TRUE(relay.st_blocks[0].code.startsWith(
        QStringLiteral("// Use CXX: para código Arduino avanzado si se necesita\n")));

    for (const Project* p : {&blank, &demo, &relay}) {
        SCOPED_TRACE(p->name.toStdString());
        EXPECT_EQ(p->scan_ms, p == &relay ? 20 : 10);
        EXPECT_EQ(p->fqbn, QStringLiteral("arduino:avr:uno"));
        EXPECT_TRUE(p->port.isEmpty() && p->libraries.isEmpty() && p->cpp_globals.isEmpty() &&
                    p->cpp_setup.isEmpty() && p->cpp_loop_pre.isEmpty() &&
                    p->arduino_source.isEmpty() && p->arduino_source_name.isEmpty());
        EXPECT_TRUE(p->subroutines.empty());
        EXPECT_TRUE(p->embed_project);
        EXPECT_TRUE(p->hmi.enabled);
        EXPECT_EQ(p->hmi.baud, 115200);
        EXPECT_EQ(p->hmi.protocol_version, QStringLiteral("1"));
        EXPECT_TRUE(p->hmi.auto_publish);
        for (const Variable& v : p->variables)
            EXPECT_EQ(v, [&] {
                // Only the columns of the tag tables differ from a new tag.
                Variable d;
                d.name = v.name;
                d.data_type = v.data_type;
                d.area = v.area;
                d.pin = v.pin;
                d.initial = v.initial;
                d.comment = v.comment;
                d.hmi_access = v.hmi_access;
                d.io_mode = v.io_mode;
                d.inverted = v.inverted;
                return d;
            }());
    }
}
