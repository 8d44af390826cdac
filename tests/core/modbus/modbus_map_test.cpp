/*
 * Checks how a project's tags and ladder blocks are turned into a Modbus register map, how tag
 * addresses are fixed, and which Modbus settings are refused. The map tests build a small project
 * in memory, pass it to map_of, then read back entries with find, which returns null for a tag or
 * block value that was left out. Problems come back as Spanish messages in a list, so the tests
 * compare both the number of messages and a piece of their text. The last two tests cover saving
 * the settings in the project file and checking them against the board and the serial port.
 */
#include "core/modbus/modbus_map.h"
#include "core/model/project.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using modbus::Table;

namespace {

// An address of -1 marks a tag that has none yet, so map_of has to choose one. Access defaults to
// RW, which lets the cases show where the area alone makes a tag read-only.
Variable tag(const QString& name, const QString& type, const QString& area,
             const QString& access = QStringLiteral("RW"), int address = -1)
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    v.hmi_access = access;
    v.modbus_address = address;
    return v;
}

// Replaces whatever variables the blank project has, so the map holds no tags other than the ones
// given.
Project with_tags(std::vector<Variable> tags)
{
    Project p = Project::blank();
    p.variables = std::move(tags);
    return p;
}

// The same time preset goes into every kind, counters included. The map tests depend only on the
// kind and on the symbol, which becomes the first half of names such as T_Fill.ET.
LadderElement block(const QString& kind, const QString& symbol)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = QStringLiteral("T#1s");
    return e;
}

} // namespace

// BOOL tags go to discrete inputs (area I) or coils (Q and M); the other types go to input
// registers (AI) or holding registers (AQ and M). The two input tables are read-only even for an
// RW tag, as Start and LevelRaw show, while RO also takes writing away from a coil or holding
// register. NONE keeps the tag out of the map without raising an error.
TEST(ModbusMap, EachTagGoesToTheTableOfItsAreaAndType)
{
    struct Case
    {
        Variable v;
        // Empty means the tag must have no entry at all; count and writable are then not compared.
        std::optional<Table> table;
        // Length in coils or registers. A DINT or REAL takes two registers and a LINT four, but an
        // LREAL takes two here, not four.
        int count;
        bool writable;
    };
    const Case cases[] = {
        {tag("Start", "BOOL", "I"), Table::DiscreteInput, 1, false},
        {tag("Pump", "BOOL", "Q"), Table::Coil, 1, true},
        {tag("Lamp", "BOOL", "Q", "RO"), Table::Coil, 1, false},
        {tag("Flag", "BOOL", "M"), Table::Coil, 1, true},
        {tag("LevelRaw", "INT", "AI"), Table::InputRegister, 1, false},
        {tag("Level", "REAL", "AI"), Table::InputRegister, 2, false},
        {tag("Valve", "INT", "AQ"), Table::HoldingRegister, 1, true},
        {tag("Total", "DINT", "M"), Table::HoldingRegister, 2, true},
        {tag("Setpoint", "REAL", "M", "RO"), Table::HoldingRegister, 2, false},
        {tag("Big", "LREAL", "M"), Table::HoldingRegister, 2, true},
        {tag("Mode", "BYTE", "M"), Table::HoldingRegister, 1, true},
        {tag("Wide", "LINT", "M"), Table::HoldingRegister, 4, true},
        {tag("Hidden", "INT", "M", "NONE"), std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.name.toStdString());
        // Each tag is mapped in a project of its own, so the expected address is 0 whichever table
        // it lands in.
        const modbus::ModbusMap map = modbus::map_of(with_tags({c.v}));
        EXPECT_TRUE(map.errors.isEmpty());
        const modbus::MapEntry* e = map.find(c.v.name);
        if (!c.table) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        // An ASSERT and not an EXPECT, because the lines below dereference the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->table, *c.table);
        EXPECT_EQ(e->count, c.count);
        EXPECT_EQ(e->writable, c.writable);
        EXPECT_EQ(e->address, 0);
    }

    // An alias gets no entry under its own name, even though the tag it points to is in the same
    // project.
    Variable alias = tag("Other", "BOOL", "M");
    alias.alias_of = QStringLiteral("Flag");
    EXPECT_EQ(modbus::map_of(with_tags({tag("Flag", "BOOL", "M"), alias})).find("Other"),
              nullptr);
}

// assign_addresses writes the chosen addresses into the project and returns how many tags received
// one. From then on those tags are fixed, and map_of has to fit newcomers around them.
TEST(ModbusMap, AddressesStayWhenTagsAreAddedOnceAssigned)
{
    Project p = with_tags({tag("A", "INT", "M"), tag("B", "DINT", "M"), tag("C", "INT", "M")});
    EXPECT_EQ(modbus::assign_addresses(p), 3);
    EXPECT_EQ(p.variables[0].modbus_address, 0);
    EXPECT_EQ(p.variables[1].modbus_address, 1); // two registers: 1 and 2
    EXPECT_EQ(p.variables[2].modbus_address, 3);
    EXPECT_EQ(modbus::assign_addresses(p), 0); // nothing left to give

    // A tag inserted at the top and one removed: the others keep theirs, the newcomer takes
    // the lowest free room.
    p.variables.erase(p.variables.begin()); // A frees register 0
    p.variables.insert(p.variables.begin(), tag("New", "REAL", "M"));
    p.variables.push_back(tag("Small", "WORD", "M"));
    // assign_addresses is not run again, so New and Small still hold -1 and map_of finds them room
    // itself. B holds 1 and 2, C holds 3. New needs two registers in a row, so it gets 4 and 5,
    // and Small, handled after it, still fits in 0.
    const modbus::ModbusMap map = modbus::map_of(p);
    ASSERT_TRUE(map.errors.isEmpty()) << map.errors.join('\n').toStdString();
    EXPECT_EQ(map.find("B")->address, 1);
    EXPECT_EQ(map.find("C")->address, 3);
    EXPECT_EQ(map.find("New")->address, 4); // register 0 alone is too small for a REAL
    EXPECT_TRUE(map.find("New")->automatic);
    EXPECT_EQ(map.find("Small")->address, 0); // the gap is filled
    EXPECT_FALSE(map.find("B")->automatic);

    // Map order: by table, then address.
    QStringList order;
    // All four are holding registers, so only the address decides: 0, 1, 3, 4. New comes last
    // although it is the first variable of the project.
    for (const modbus::MapEntry& e : map.entries)
        order << e.name;
    EXPECT_EQ(order, QStringList({"Small", "B", "C", "New"}));
}

TEST(ModbusMap, ClashesAndAddressesBeyondTheTableAreErrors)
{
    // D and E sit at the top of the 16-bit address range. One register at 65535 still fits, but a
    // DINT there would run on to 65536. E is reported only for not fitting, not also for sharing
    // 65535 with D, hence two errors in total.
    const modbus::ModbusMap clash = modbus::map_of(with_tags({
        tag("A", "DINT", "M", "RW", 10), // 10 and 11
        tag("B", "INT", "M", "RW", 11),  // inside A
        tag("C", "BOOL", "M", "RW", 11), // another table: no clash
        tag("D", "INT", "M", "RW", 65535),
        tag("E", "DINT", "M", "RW", 65535), // needs 65536
    }));
    ASSERT_EQ(clash.errors.size(), 2) << clash.errors.join('\n').toStdString();
    EXPECT_TRUE(clash.errors[0].contains("A y B comparten la dirección 11"));
    EXPECT_TRUE(clash.errors[1].contains("E no cabe en la dirección 65535"));
    EXPECT_EQ(clash.find("B"), nullptr); // never served at someone else's address
    EXPECT_EQ(clash.find("E"), nullptr);
    EXPECT_EQ(clash.find("C")->address, 11);
    EXPECT_EQ(clash.find("D")->address, 65535);
}

// Each timer or counter instance gets two values of two registers each in the input registers,
// starting at 1000 and following the order of first use, main ladder before subroutines. T_Fill
// takes 1000 to 1003, C_Parts 1004 to 1007 and T_Run 1008 to 1011.
TEST(ModbusMap, TimersAndCountersAreReadableFromTheirBlock)
{
    Project p = with_tags({tag("Level", "REAL", "AI")});
    LadderRung rung;
    rung.elements = {block("TON", "T_Fill"), block("CTU", "C_Parts")};
    p.ladder = {rung};
    LadderSubroutine sub;
    LadderRung sub_rung;
    // T_Fill appears again under another timer kind. It must not get a second pair of entries,
    // otherwise T_Run would start at 1012.
    sub_rung.elements = {block("TOF", "T_Fill"), block("RTO", "T_Run")};
    sub.rungs = {sub_rung};
    p.subroutines = {sub};

    const modbus::ModbusMap map = modbus::map_of(p);
    ASSERT_TRUE(map.errors.isEmpty()) << map.errors.join('\n').toStdString();
    struct Expect
    {
        const char* name;
        int address;
        const char* type;
        modbus::Source source;
    };
    const Expect expected[] = {
        {"T_Fill.ET", 1000, "UDINT", modbus::Source::TimerElapsed},
        {"T_Fill.PT", 1002, "UDINT", modbus::Source::TimerPreset},
        {"C_Parts.CV", 1004, "DINT", modbus::Source::CounterValue},
        {"C_Parts.PV", 1006, "DINT", modbus::Source::CounterPreset},
        {"T_Run.ET", 1008, "UDINT", modbus::Source::TimerElapsed},
        {"T_Run.PT", 1010, "UDINT", modbus::Source::TimerPreset},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name);
        const modbus::MapEntry* e = map.find(x.name);
        ASSERT_NE(e, nullptr);
        // Presets are read-only too: they share the input register table with the running values.
        EXPECT_EQ(e->table, Table::InputRegister);
        EXPECT_EQ(e->address, x.address);
        EXPECT_EQ(e->count, 2);
        EXPECT_EQ(e->data_type, x.type);
        EXPECT_EQ(e->source, x.source);
        EXPECT_FALSE(e->writable);
    }
    // Automatic tag addresses still begin at 0 in the same table, well below the instances.
    EXPECT_EQ(map.find("Level")->address, 0);

    // A tag placed inside the block takes it from the instance, which is then left out.
    p.variables.push_back(tag("Probe", "INT", "AI", "RO", 1005));
    // Probe is a single register at 1005, the second half of C_Parts.CV at 1004 and 1005. Only
    // that value is dropped; C_Parts.PV at 1006 is not touched and stays in the map.
    const modbus::ModbusMap clash = modbus::map_of(p);
    ASSERT_EQ(clash.errors.size(), 1);
    EXPECT_TRUE(clash.errors[0].contains("Probe ocupa los registros de entrada 1004–1005, reservados a C_Parts.CV")) <<
        clash.errors[0].toStdString();
    EXPECT_EQ(clash.find("C_Parts.CV"), nullptr);
    EXPECT_NE(clash.find("C_Parts.PV"), nullptr);
}

// A reference is the digit of the table followed by the address plus one, padded to at least four
// digits. Input register 99 gives 3 and 0100, so 30100; holding register 9999 gives 4 and 10000,
// so the text grows to six digits.
TEST(ModbusMap, ReferencesAndCsv)
{
    struct Ref
    {
        Table table;
        int address;
        const char* text;
    };
    const Ref refs[] = {
        {Table::Coil, 0, "00001"},          {Table::DiscreteInput, 0, "10001"},
        {Table::InputRegister, 99, "30100"}, {Table::HoldingRegister, 0, "40001"},
        {Table::HoldingRegister, 9998, "49999"}, {Table::HoldingRegister, 9999, "410000"},
        {Table::HoldingRegister, 65535, "465536"},
    };
    for (const Ref& r : refs)
        EXPECT_EQ(modbus::reference(r.table, r.address), QString::fromLatin1(r.text));

    // The tags are given out of table order to show that the CSV follows the map: coils, discrete
    // inputs, input registers, holding registers. A name with a comma or quotes is wrapped in
    // quotes and its own quotes are doubled. The access column holds the effective right, so Start
    // and Level read RO although they were declared RW.
    const modbus::ModbusMap map = modbus::map_of(
        with_tags({tag("Level", "REAL", "AI"), tag("Pump", "BOOL", "Q"),
                   tag("Niño, \"1\"", "INT", "M", "RO"), tag("Start", "BOOL", "I")}));
    EXPECT_EQ(QString::fromUtf8(modbus::to_csv(map)),
              QStringLiteral("tag,table,address,type,access\n"
                             "Pump,coil,0,BOOL,RW\n"
                             "Start,discrete_input,0,BOOL,RO\n"
                             "Level,input_register,0,REAL,RO\n"
                             "\"Niño, \"\"1\"\"\",holding_register,0,INT,RO\n"));
}

TEST(ModbusConfig, SavedOnlyWhenSetAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Project plain = Project::demo();
    // The search runs over the raw bytes, so it also rules out a modbus key inside any tag. A
    // project that never used Modbus keeps a file without a trace of it.
    EXPECT_FALSE(plain.to_file_bytes().contains("modbus"));

    Project p = plain;
    // A field lost on saving would come back as its default, so values such as the port are moved
    // away from theirs to make the loss show.
    p.modbus.enabled = true;
    p.modbus.unit_id = 17;
    p.modbus.port = QStringLiteral("Serial2");
    p.modbus.baud = 19200;
    p.modbus.parity = QStringLiteral("even");
    p.modbus.de_pin = 22;
    p.modbus.word_order = QStringLiteral("little");
    // Only the first tag gets an address; the second shows that a tag saved without one is read
    // back as -1.
    p.variables[0].modbus_address = 7;
    const QString path = dir.filePath(QStringLiteral("p.kivoplc"));
    p.save(path);
    const Project back = Project::load(path);
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.modbus.unit_id, 17);
    EXPECT_EQ(back.variables[0].modbus_address, 7);
    EXPECT_EQ(back.variables[1].modbus_address, -1);
    // The embedded image carries it too (what a board gives back).
    EXPECT_EQ(Project::from_dict(p.to_dict()), p);

    // A hand-edited file: partial object, null.
    const Project partial = Project::from_file_bytes(
        R"({"name":"x","modbus":{"enabled":true,"unit_id":5},"variables":[]})");
    // Fields missing from the object keep their defaults, and a null object gives a default
    // configuration. Any other JSON type, such as the array below, is refused with an exception.
    EXPECT_TRUE(partial.modbus.enabled);
    EXPECT_EQ(partial.modbus.unit_id, 5);
    EXPECT_EQ(partial.modbus.port, QStringLiteral("USB"));
    EXPECT_EQ(Project::from_file_bytes(R"({"name":"x","modbus":null})").modbus, ModbusConfig{});
    EXPECT_THROW(Project::from_file_bytes(R"({"name":"x","modbus":[1]})"), ProjectFileError);
}

// Each case starts from a valid project with one BOOL output and changes only what it needs, so a
// bad setting must yield exactly one message.
TEST(ModbusConfig, SettingsAreCheckedAgainstBoardAndLink)
{
    struct Case
    {
        const char* what;
        const char* fqbn;
        std::function<void(Project&)> change;
        const char* error; // empty: no error
    };
    const Case cases[] = {
        {"defaults on an Uno", "arduino:avr:uno", [](Project&) {}, ""},
        {"unit id 0", "arduino:avr:uno", [](Project& p) { p.modbus.unit_id = 0; },
         "dirección de esclavo 0"},
        {"unit id 248", "arduino:avr:uno", [](Project& p) { p.modbus.unit_id = 248; },
         "dirección de esclavo 248"},
        {"odd baud", "arduino:avr:mega", [](Project& p) {
             // Moved off USB first: there a speed other than 115200 is refused for sharing the
             // line with the HMI link, which would hide the check on the speed itself.
             p.modbus.port = QStringLiteral("Serial1");
             p.modbus.baud = 12345;
         }, "velocidad 12345"},
        {"USB with parity", "arduino:avr:uno",
         [](Project& p) { p.modbus.parity = QStringLiteral("even"); }, "comparte la línea"},
        {"USB at another speed", "arduino:avr:uno", [](Project& p) { p.modbus.baud = 9600; },
         "115200 baudios"},
        {"USB alone at its own speed", "arduino:avr:uno", [](Project& p) {
             // With the HMI link off nobody shares the USB port, so speed and parity are free.
             p.hmi.enabled = false;
             p.modbus.baud = 9600;
             p.modbus.parity = QStringLiteral("even");
         }, ""},
        {"Serial1 on an Uno", "arduino:avr:uno",
         [](Project& p) { p.modbus.port = QStringLiteral("Serial1"); }, "no tiene el puerto"},
        {"Serial3 on a Mega", "arduino:avr:mega", [](Project& p) {
             p.modbus.port = QStringLiteral("Serial3");
             p.modbus.baud = 19200;
             p.modbus.parity = QStringLiteral("even");
             p.modbus.de_pin = 2;
         }, ""},
        {"Serial2 on a Leonardo", "arduino:avr:leonardo",
         [](Project& p) { p.modbus.port = QStringLiteral("Serial2"); }, "no tiene el puerto"},
        {"a tag on the port's pins", "arduino:avr:mega", [](Project& p) {
             p.modbus.port = QStringLiteral("Serial1");
             // Pin 18 is the transmit pin of Serial1 on a Mega, so the tag cannot have it while
             // Modbus uses that port.
             p.variables[0].pin = QStringLiteral("18");
         }, "es del puerto Serial1"},
        {"direction pin used by a tag", "arduino:avr:mega", [](Project& p) {
             p.modbus.port = QStringLiteral("Serial1");
             p.modbus.de_pin = 13;
             p.variables[0].pin = QStringLiteral("13");
         }, "ya lo usa"},
        {"direction pin on USB", "arduino:avr:uno", [](Project& p) { p.modbus.de_pin = 4; },
         "solo se usa con Serial1"},
        // On the shared port a request starting with 'K', '\r' or '\n' would be the link's.
        {"unit id 'K' beside the link", "arduino:avr:uno",
         [](Project& p) { p.modbus.unit_id = 75; }, "dirección de esclavo 75 se confunde"},
        {"unit id CR beside the link", "arduino:avr:nano",
         [](Project& p) { p.modbus.unit_id = 13; }, "retorno de carro"},
        {"unit id LF beside the link", "arduino:avr:leonardo",
         [](Project& p) { p.modbus.unit_id = 10; }, "salto de línea"},
        {"unit id 'K' with the port to itself", "arduino:avr:uno", [](Project& p) {
             p.hmi.enabled = false;
             p.modbus.unit_id = 75;
         }, ""},
        {"unit id 'K' on Serial1", "arduino:avr:mega", [](Project& p) {
             // The HMI link stays on here, but it is on USB, so requests on Serial1 cannot be
             // mistaken for its own.
             p.modbus.port = QStringLiteral("Serial1");
             p.modbus.unit_id = 75;
         }, ""},
        {"a tag on the USB port's pins, the link off", "arduino:avr:uno", [](Project& p) {
             // Turning the link off does not free pins 0 and 1 on an Uno, because Modbus itself
             // still talks through them.
             p.hmi.enabled = false;
             p.variables[0].pin = QStringLiteral("1");
         }, "es del puerto USB"},
        {"D1 on a Leonardo, whose USB port has no pins", "arduino:avr:leonardo", [](Project& p) {
             p.hmi.enabled = false;
             p.variables[0].pin = QStringLiteral("1");
         }, ""},
        {"USB on a Nano", "arduino:avr:nano", [](Project&) {}, ""},
        {"USB on a Mega", "arduino:avr:mega", [](Project&) {}, ""},
        {"USB on a Leonardo", "arduino:avr:leonardo", [](Project&) {}, ""},
        {"no such port", "arduino:avr:mega",
         [](Project& p) { p.modbus.port = QStringLiteral("Serial9"); }, "no existe"},
        {"word order", "arduino:avr:uno",
         [](Project& p) { p.modbus.word_order = QStringLiteral("middle"); }, "orden de palabras"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = with_tags({tag("Out", "BOOL", "Q")});
        p.fqbn = QString::fromLatin1(c.fqbn);
        // Enabled before the change is applied, since config_errors checks nothing while Modbus is
        // off.
        p.modbus.enabled = true;
        c.change(p);
        const QStringList errors = modbus::config_errors(p);
        if (*c.error == 0) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        } else {
            // Exactly one message is required, so that one wrong setting does not set off other
            // checks as well.
            ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
            EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.error)))
                << errors[0].toStdString();
        }
    }
    Project off = with_tags({});
    off.modbus.unit_id = 0; // not checked while Modbus is off
    EXPECT_TRUE(modbus::config_errors(off).isEmpty());
}
