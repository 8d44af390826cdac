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
    EXPECT_EQ(v.analog_raw_max, 1023.0);
    EXPECT_EQ(v.analog_eng_max, 100.0);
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
                             "arduino_source_name,embed_project,hmi"));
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

TEST(ProjectModel, Factories)
{
    const Project blank = Project::blank();
    EXPECT_EQ(blank.name, QStringLiteral("Nuevo_Proyecto_PLC"));
    EXPECT_EQ(blank.hmi.device_name, QStringLiteral("Nuevo Proyecto PLC"));
    ASSERT_EQ(blank.ladder.size(), 1u);
    EXPECT_EQ(blank.ladder[0].name, QStringLiteral("Network 1"));
    EXPECT_TRUE(blank.ladder[0].elements.empty());

    const Project demo = Project::demo();
    ASSERT_EQ(demo.variables.size(), 6u);
    EXPECT_TRUE(demo.variables[0].inverted);
    EXPECT_EQ(demo.variables[0].io_mode, QStringLiteral("INPUT_PULLUP"));
    EXPECT_FALSE(demo.variables[2].inverted);
    EXPECT_EQ(demo.variables[4].data_type, QStringLiteral("DINT"));
    EXPECT_EQ(demo.variables[5].initial, QStringLiteral("100"));
    ASSERT_EQ(demo.ladder.size(), 3u);
    EXPECT_EQ(demo.ladder[2].name, QStringLiteral("Network 3"));
    EXPECT_TRUE(demo.ladder[0].elements[1].negated);
    EXPECT_EQ(demo.ladder[1].elements[1].symbol, QStringLiteral("T_Proceso"));
    EXPECT_EQ(demo.st_blocks[0].comment, QStringLiteral("Bloque de cálculo de ejemplo"));
    EXPECT_TRUE(demo.st_blocks[0].code.startsWith(QStringLiteral("// Structured Text IEC\n")));
    EXPECT_TRUE(demo.subroutines.empty());

    const Project relay = Project::relay_demo();
    EXPECT_EQ(relay.name, QStringLiteral("KIVO_4_Reles_Power"));
    EXPECT_EQ(relay.scan_ms, 20);
    EXPECT_EQ(relay.hmi.device_name, QStringLiteral("KIVO 4 Reles"));
    ASSERT_EQ(relay.variables.size(), 8u);
    EXPECT_EQ(relay.variables[0].comment, QStringLiteral("Relé 1"));
    EXPECT_EQ(relay.variables[7].hmi_access, QStringLiteral("RO"));
    for (const Variable& v : relay.variables)
        EXPECT_FALSE(v.inverted);
    EXPECT_EQ(relay.st_blocks[0].comment, QStringLiteral("Demo 4 relés"));
    for (const Project* p : {&blank, &demo, &relay}) {
        EXPECT_EQ(p->fqbn, QStringLiteral("arduino:avr:uno"));
        EXPECT_TRUE(p->embed_project);
        EXPECT_TRUE(p->hmi.enabled);
        EXPECT_EQ(p->hmi.baud, 115200);
    }
}
