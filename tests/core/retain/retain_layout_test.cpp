#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/st_parser.h"
#include "core/retain/retain_layout.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;
using namespace kivo::retain;

namespace {

Variable tag(const char* name, const char* type, const char* area = "M", bool retentive = true)
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.retentive = retentive;
    return v;
}

LadderElement instance(const char* kind, const char* symbol, bool retentive = true)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    e.retentive = retentive;
    return e;
}

// Counter (DINT), Setpoint (INT), Run (BOOL), a plain tag, a counter and a retentive timer.
Project sample()
{
    Project p;
    p.variables = {tag("Counter", "DINT"), tag("Plain", "INT", "M", false), tag("Setpoint", "INT"),
                   tag("Run", "BOOL", "Q")};
    LadderRung r;
    r.elements = {instance("CTU", "C_Piezas"), instance("TON", "T_Normal"),
                  instance("RTO", "T_Horas")};
    p.ladder = {r};
    return p;
}

} // namespace

TEST(RetainLayout, ItemsOffsetsAndRecordSize)
{
    Project p = sample();
    p.variables.push_back(tag("Rate", "real"));
    p.variables.push_back(tag("Other", "STRINGX"));
    p.variables.push_back(tag("Ref", "INT"));
    p.variables.back().alias_of = QStringLiteral("Setpoint");
    LadderSubroutine sub;
    LadderRung r;
    // The same counter again, a plain counter and one without a name.
    r.elements = {instance("ctu", "C_Piezas"), instance("CTD", "C_Libre", false),
                  instance("CTD", "")};
    sub.rungs = {r};
    p.subroutines = {sub};

    const RetainLayout l = layout_of(p);
    struct Expected
    {
        const char* name;
        const char* type;
        int size;
        int offset;
    };
    const std::vector<Expected> expected = {
        {"Counter", "DINT", 4, 0},      {"Setpoint", "INT", 2, 4},   {"Run", "BOOL", 1, 6},
        {"Rate", "REAL", 4, 7},         {"Other", "STRINGX", 4, 11}, {"C_Piezas.CV", "DINT", 4, 15},
        {"T_Horas.ET", "UDINT", 4, 19}, {"I1001.CV", "DINT", 4, 23},
    };
    ASSERT_EQ(l.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(l.items[i].name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(l.items[i].data_type, QString::fromLatin1(expected[i].type));
        EXPECT_EQ(l.items[i].size, expected[i].size);
        EXPECT_EQ(l.items[i].offset, expected[i].offset);
    }
    EXPECT_EQ(l.data_size, 27);
    EXPECT_EQ(l.record_size, 8 + 27 + 2);
    EXPECT_EQ(l.eeprom_size, 1024);
    EXPECT_EQ(l.slots, 1024 / 37);
    EXPECT_EQ(l.interval_s, 5);

    const RetainLayout none = layout_of(Project::demo());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.record_size, 0);
    EXPECT_EQ(none.slots, 0);
}

TEST(RetainLayout, VarRetainOfStructuredTextBlocks)
{
    Project p = sample();
    STBlock b;
    b.name = QStringLiteral("FC_Horas");
    b.code = QStringLiteral("VAR RETAIN\n  Horas, Minutos : UDINT;\n  Piezas : CTU;\n"
                            "  Paso : SINT := 1;\n  Flanco : R_TRIG;\nEND_VAR\n"
                            "VAR tmp : INT; T_Plain : TON; END_VAR\n"
                            "VAR retain : BOOL; END_VAR\n"
                            "Horas := Horas + 1;");
    STBlock off = b;
    off.name = QStringLiteral("FC_Off");
    off.enabled = false;
    p.st_blocks = {b, off};
    const RetainLayout l = layout_of(p);
    QStringList names;
    for (const RetainItem& item : l.items)
        names << item.name + QLatin1Char(':') + item.data_type + QLatin1Char(':') +
                     QString::number(item.size);
    EXPECT_EQ(names.join(QLatin1Char(' ')),
              QStringLiteral("Counter:DINT:4 Setpoint:INT:2 Run:BOOL:1 C_Piezas.CV:DINT:4 "
                             "T_Horas.ET:UDINT:4 FC_Horas.Horas:UDINT:4 FC_Horas.Minutos:UDINT:4 "
                             "Piezas.CV:DINT:4 FC_Horas.Paso:SINT:1"));
    // The instances of a VAR RETAIN section are still declared as instances.
    const auto instances = st_declared_instances(b.code);
    EXPECT_EQ(instances.size(), 3u);
    // Retained ST values are encoded by their IEC type.
    const QByteArray data =
        encode_values(l, {{"FC_Horas.Paso", "-3"}, {"FC_Horas.Horas", "4000000000"}});
    const QHash<QString, QString> back = decode_values(l, data);
    EXPECT_EQ(back.value("FC_Horas.Paso"), "-3");
    EXPECT_EQ(back.value("FC_Horas.Horas"), "4000000000");
}

TEST(RetainLayout, TypeSizesAreTheAvrOnes)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"BOOL", 1},  {"BYTE", 1},  {"WORD", 2},  {"INT", 2},   {"DINT", 4},
        {"DWORD", 4}, {"REAL", 4},  {"LREAL", 4}, {"lreal", 4}, {"TIME", 4},
        {"SINT", 1},  {"USINT", 1}, {"UINT", 2},  {"UDINT", 4},
    };
    for (const auto& [type, size] : cases)
        EXPECT_EQ(type_size(QString::fromLatin1(type)), size) << type;
}

TEST(RetainLayout, HashFollowsSetTypesAndOrderOnly)
{
    const std::uint32_t base = layout_of(sample()).hash;
    struct Case
    {
        const char* what;
        std::function<void(Project&)> change;
        bool same;
    };
    const std::vector<Case> cases = {
        {"plain tag edited", [](Project& p) { p.variables[1].data_type = "REAL"; }, true},
        {"plain tag added", [](Project& p) { p.variables.push_back(tag("N", "INT", "M", false)); },
         true},
        {"comment and initial of a kept tag",
         [](Project& p) {
             p.variables[0].comment = "x";
             p.variables[0].initial = "99";
             p.variables[0].hmi_access = "RO";
         },
         true},
        {"plain tag moved between kept ones",
         [](Project& p) { std::swap(p.variables[1], p.variables[2]); }, true},
        {"interval", [](Project& p) { p.retain_interval_s = 60; }, true},
        {"board", [](Project& p) { p.fqbn = "arduino:avr:mega"; }, true},
        {"non-retentive timer renamed", [](Project& p) { p.ladder[0].elements[1].symbol = "T9"; },
         true},
        {"type changed", [](Project& p) { p.variables[2].data_type = "DINT"; }, false},
        {"kept tag renamed", [](Project& p) { p.variables[0].name = "Counter2"; }, false},
        {"order of kept tags", [](Project& p) { std::swap(p.variables[0], p.variables[2]); },
         false},
        {"tag made retentive", [](Project& p) { p.variables[1].retentive = true; }, false},
        {"tag no longer retentive", [](Project& p) { p.variables[3].retentive = false; }, false},
        {"counter no longer retentive",
         [](Project& p) { p.ladder[0].elements[0].retentive = false; }, false},
        {"counter renamed", [](Project& p) { p.ladder[0].elements[0].symbol = "C_X"; }, false},
    };
    for (const Case& c : cases) {
        Project p = sample();
        c.change(p);
        EXPECT_EQ(layout_of(p).hash == base, c.same) << c.what;
    }
}

TEST(RetainLayout, EepromSizeOfBoards)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"arduino:avr:uno", 1024},
        {"arduino:avr:nano", 1024},
        {"arduino:avr:nano:cpu=atmega328old", 1024},
        {"arduino:avr:nano:cpu=atmega168", 512},
        {"arduino:avr:leonardo", 1024},
        {"arduino:avr:mega", 4096},
        {"arduino:avr:mega:cpu=atmega2560", 4096},
        {"Arduino:AVR:Mega", 4096},
        {"esp32:esp32:esp32", 0},
        {"arduino:avr", 0},
        {"", 0},
    };
    for (const auto& [fqbn, size] : cases)
        EXPECT_EQ(eeprom_size(QString::fromLatin1(fqbn)), size) << fqbn;
}

TEST(RetainLayout, LifeEstimateAndWarning)
{
    struct Case
    {
        const char* fqbn;
        int tags; // DINT tags kept
        int interval_s;
        const char* text;
        bool warns;
    };
    // One DINT: 14-byte records, 73 slots on 1 KB, 292 on the Mega.
    const std::vector<Case> cases = {
        {"arduino:avr:uno", 1, 5, "Vida estimada de la EEPROM: ≈ 1,2 años", true},
        {"arduino:avr:uno", 1, 60, "Vida estimada de la EEPROM: ≈ 14 años", false},
        {"arduino:avr:uno", 1, 0, "Vida estimada de la EEPROM: ≈ 0,2 años", true},
        {"arduino:avr:mega", 1, 5, "Vida estimada de la EEPROM: ≈ 4,6 años", true},
        {"arduino:avr:mega", 1, 6, "Vida estimada de la EEPROM: ≈ 5,6 años", false},
        // 100 DINTs: 410-byte records, 2 slots on 1 KB.
        {"arduino:avr:uno", 100, 3600, "Vida estimada de la EEPROM: ≈ 23 años", false},
        {"arduino:avr:uno", 0, 5, "", false},
        {"esp32:esp32:esp32", 1, 5, "", false},
    };
    for (const Case& c : cases) {
        Project p;
        p.fqbn = QString::fromLatin1(c.fqbn);
        p.retain_interval_s = c.interval_s;
        for (int i = 0; i < c.tags; ++i)
            p.variables.push_back(tag(QStringLiteral("V%1").arg(i).toLatin1().constData(), "DINT"));
        const RetainLayout l = layout_of(p);
        SCOPED_TRACE(QStringLiteral("%1 x%2 every %3 s")
                         .arg(p.fqbn)
                         .arg(c.tags)
                         .arg(c.interval_s)
                         .toStdString());
        EXPECT_EQ(life_text(l), QString::fromUtf8(c.text));
        EXPECT_EQ(!life_warning(l).isEmpty(), c.warns);
        if (c.warns) {
            EXPECT_TRUE(life_warning(l).contains(life_text(l)));
        }
    }
    Project p;
    p.variables = {tag("A", "DINT")};
    p.retain_interval_s = 60;
    EXPECT_NEAR(*eeprom_life_years(layout_of(p)), 1e5 * 73 * 60 / (365.25 * 86400), 1e-9);
}

TEST(RetainLayout, BuildCheckRefusesInputsAliasesAndWhatDoesNotFit)
{
    struct Case
    {
        const char* what;
        std::function<void(Project&)> change;
        const char* error; // a part of the one error expected, or null for none
    };
    const std::vector<Case> cases = {
        {"memory, output and analog output",
         [](Project& p) {
             p.variables.push_back(tag("Pwm", "INT", "AQ"));
             p.variables.push_back(tag("Db", "DWORD", "DB"));
         },
         nullptr},
        {"digital input", [](Project& p) { p.variables.push_back(tag("X", "BOOL", "i")); },
         "X: un tag de área I no puede ser retentivo"},
        {"analog input", [](Project& p) { p.variables.push_back(tag("Nivel", "INT", "AI")); },
         "Nivel: un tag de área AI no puede ser retentivo"},
        {"input not retentive",
         [](Project& p) { p.variables.push_back(tag("X", "BOOL", "I", false)); }, nullptr},
        {"alias",
         [](Project& p) {
             p.variables.push_back(tag("Ref", "INT"));
             p.variables.back().alias_of = " Setpoint ";
         },
         "Ref: un alias no puede ser retentivo; marca como retentivo el tag Setpoint."},
        {"unknown board", [](Project& p) { p.fqbn = "esp32:esp32:esp32"; },
         "la placa esp32:esp32:esp32 no tiene una EEPROM conocida"},
        {"too large for two slots",
         [](Project& p) {
             for (int i = 0; i < 128; ++i)
                 p.variables.push_back(
                     tag(QStringLiteral("B%1").arg(i).toLatin1().constData(), "DINT"));
         },
         "cada registro ocupa 537 bytes y la EEPROM de la placa (1024 bytes)"},
        {"fits on the Mega",
         [](Project& p) {
             p.fqbn = "arduino:avr:mega";
             for (int i = 0; i < 128; ++i)
                 p.variables.push_back(
                     tag(QStringLiteral("B%1").arg(i).toLatin1().constData(), "DINT"));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        Project p = sample();
        c.change(p);
        const QStringList errors = retain_errors(p);
        SCOPED_TRACE(c.what);
        if (!c.error) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.error))) << errors[0].toStdString();
        // The build gate stops on it.
        EXPECT_TRUE(ArduinoCodeGenerator(p).physical_io_issues().errors.contains(errors[0]));
    }
}

TEST(RetainLayout, BuildCheckWarnsOfAShortEepromLife)
{
    Project p = sample();
    const auto warns = [](const Project& project) {
        for (const QString& w : ArduinoCodeGenerator(project).physical_io_issues().warnings)
            if (w.contains(QStringLiteral("Vida estimada de la EEPROM")))
                return true;
        return false;
    };
    EXPECT_TRUE(warns(p));
    p.retain_interval_s = 600;
    EXPECT_FALSE(warns(p));
}

// The sketch stores the marked values now: the check no longer says they are lost.
TEST(RetainLayout, BuildCheckNoLongerSaysMarkedValuesAreLost)
{
    const auto notice = [](const Project& project) {
        int n = 0;
        for (const QString& w : ArduinoCodeGenerator(project).physical_io_issues().warnings)
            n += w.startsWith(QStringLiteral("Retentivo: ")) &&
                 w.contains(QStringLiteral("vuelven a su valor inicial"));
        return n;
    };
    Project p = sample();
    ASSERT_FALSE(layout_of(p).empty());
    EXPECT_EQ(notice(p), 0);
    for (Variable& v : p.variables)
        v.retentive = false;
    for (LadderRung& r : p.ladder)
        for (LadderElement& e : r.elements)
            e.retentive = false;
    ASSERT_TRUE(layout_of(p).empty());
    EXPECT_EQ(notice(p), 0);
}

TEST(RetainRecord, ValuesEncodeAndDecodeByType)
{
    Project p;
    p.variables = {tag("B", "BOOL"), tag("By", "BYTE"),  tag("W", "WORD"), tag("I", "INT"),
                   tag("D", "DINT"), tag("Dw", "DWORD"), tag("R", "REAL"), tag("L", "LREAL")};
    const RetainLayout l = layout_of(p);
    const QHash<QString, QString> values = {
        {"B", "1"},      {"By", "255"},        {"W", "65535"}, {"I", "-2"},
        {"D", "-70000"}, {"Dw", "4294967295"}, {"R", "2.5"},   {"L", "0.1"},
    };
    const QByteArray data = encode_values(l, values);
    ASSERT_EQ(data.size(), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 4);
    // Little endian, as the AVR keeps them.
    EXPECT_EQ(data.mid(4, 2), QByteArray("\xFE\xFF", 2));
    EXPECT_EQ(data.mid(6, 4), QByteArray::fromHex("90eefeff"));
    EXPECT_EQ(data.mid(14, 4), QByteArray::fromHex("00002040"));
    EXPECT_EQ(decode_values(l, data), values);
    EXPECT_EQ(decode_values(l, encode_values(l, {{"B", "TRUE"}})).value("B"), "1");
    EXPECT_EQ(decode_values(l, encode_values(l, {})).value("D"), "0");

    for (const auto& [name, text] :
         std::vector<std::pair<const char*, const char*>>{{"B", "2"},
                                                          {"By", "256"},
                                                          {"I", "32768"},
                                                          {"I", "-32769"},
                                                          {"W", "-1"},
                                                          {"D", "x"},
                                                          {"R", "abc"}})
        EXPECT_THROW(encode_values(l, {{name, text}}), std::invalid_argument) << name << text;
}

TEST(RetainRecord, RecordHasHashSequenceDataAndModbusCrc)
{
    Project p;
    p.variables = {tag("D", "DINT")};
    const RetainLayout l = layout_of(p);
    const QByteArray data = encode_values(l, {{"D", "1234"}});
    const QByteArray record = encode_record(l, 7, data);
    ASSERT_EQ(record.size(), l.record_size);
    const std::uint32_t h = l.hash;
    const char hash_bytes[] = {char(h & 0xFF), char((h >> 8) & 0xFF), char((h >> 16) & 0xFF),
                               char(h >> 24)};
    EXPECT_EQ(record.left(4), QByteArray(hash_bytes, 4));
    EXPECT_EQ(record.mid(4, 4), QByteArray("\x07\0\0\0", 4));
    EXPECT_EQ(record.mid(8, 4), QByteArray::fromHex("d2040000"));
    // CRC-16/MODBUS, worked bit by bit here.
    std::uint16_t crc = 0xFFFF;
    for (const char c : record.left(12)) {
        crc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    EXPECT_EQ(static_cast<unsigned char>(record[12]), crc & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(record[13]), crc >> 8);
    EXPECT_THROW(encode_record(l, 1, QByteArray(3, '\0')), std::invalid_argument);
}

namespace {

// An EEPROM holding records of `l` with these sequences in slots 0, 1, ...
QByteArray ring(const RetainLayout& l, const std::vector<std::pair<std::uint32_t, QString>>& recs)
{
    QByteArray eeprom(l.eeprom_size, '\xFF');
    for (size_t i = 0; i < recs.size(); ++i)
        eeprom.replace(static_cast<qsizetype>(i) * l.record_size, l.record_size,
                       encode_record(l, recs[i].first, encode_values(l, {{"D", recs[i].second}})));
    return eeprom;
}

} // namespace

TEST(RetainImage, NewestGoodRecordWins)
{
    Project p;
    p.variables = {tag("D", "DINT")};
    const RetainLayout l = layout_of(p);
    const int rs = l.record_size;
    struct Case
    {
        const char* what;
        std::function<QByteArray()> eeprom;
        ImageState state;
        const char* value; // of the record taken
        int slot;
    };
    const std::vector<Case> cases = {
        {"blank", [&] { return QByteArray(l.eeprom_size, '\xFF'); }, ImageState::Empty, "", -1},
        {"one record",
         [&] {
             return ring(l, {{1, "10"}});
         },
         ImageState::Loaded, "10", 0},
        {"ring wrapped: the slot after the newest holds the oldest",
         [&] {
             return ring(l, {{5, "50"}, {6, "60"}, {3, "30"}, {4, "40"}});
         },
         ImageState::Loaded, "60", 1},
        {"newest with a bad CRC",
         [&] {
             QByteArray e = ring(l, {{1, "10"}, {2, "20"}});
             e[rs + 9] = static_cast<char>(e[rs + 9] ^ 0x01);
             return e;
         },
         ImageState::Loaded, "10", 0},
        {"newest half-written (tail still erased)",
         [&] {
             QByteArray e = ring(l, {{1, "10"}, {2, "20"}});
             e.replace(rs + 10, rs - 10, QByteArray(rs - 10, '\xFF'));
             return e;
         },
         ImageState::Loaded, "10", 0},
        {"every record damaged",
         [&] {
             QByteArray e = ring(l, {{1, "10"}, {2, "20"}});
             e[8] = static_cast<char>(e[8] ^ 0x80);
             e[rs + 8] = static_cast<char>(e[rs + 8] ^ 0x80);
             return e;
         },
         ImageState::BadCrc, "", -1},
        {"records of another layout",
         [&] {
             Project other;
             other.variables = {tag("D", "INT")};
             const RetainLayout o = layout_of(other);
             QByteArray e(l.eeprom_size, '\xFF');
             e.replace(0, o.record_size, encode_record(o, 9, encode_values(o, {{"D", "1"}})));
             return e;
         },
         ImageState::LayoutChanged, "", -1},
        {"garbage", [&] { return QByteArray(l.eeprom_size, '\x00'); }, ImageState::LayoutChanged,
         "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedImage d = decode_image(l, c.eeprom());
        EXPECT_EQ(d.state, c.state);
        EXPECT_EQ(d.slot, c.slot);
        if (c.state == ImageState::Loaded) {
            EXPECT_EQ(decode_values(l, d.data).value("D"), QString::fromLatin1(c.value));
        }
    }
    EXPECT_EQ(reset_reason(ImageState::LayoutChanged), "layout");
    EXPECT_EQ(reset_reason(ImageState::BadCrc), "crc");
    EXPECT_EQ(reset_reason(ImageState::Empty), "empty");
    EXPECT_TRUE(reset_reason(ImageState::Loaded).isEmpty());
}

// A write cut after any byte, whatever the cell held before, leaves either the old newest
// record or the new one: never a mixture.
TEST(RetainImage, AWriteCutAtAnyByteNeverYieldsAMixture)
{
    Project p;
    p.variables = {tag("D", "DINT"), tag("S", "INT")};
    const RetainLayout l = layout_of(p);
    QByteArray before(l.eeprom_size, '\xFF');
    const QByteArray r1 = encode_record(l, 1, encode_values(l, {{"D", "1233"}, {"S", "7"}}));
    const QByteArray r2 = encode_record(l, 2, encode_values(l, {{"D", "1234"}, {"S", "7"}}));
    const QByteArray r3 = encode_record(l, 3, encode_values(l, {{"D", "1235"}, {"S", "8"}}));
    before.replace(0, l.record_size, r1);
    before.replace(l.record_size, l.record_size, r2);
    // Record 3 goes into slot 2 (erased), record 4 would overwrite slot 0 (record 1).
    const QByteArray r4 = encode_record(l, 4, encode_values(l, {{"D", "1236"}, {"S", "8"}}));
    for (const auto& [slot, record, old_value, new_value] :
         std::vector<std::tuple<int, QByteArray, const char*, const char*>>{
             {2, r3, "1234", "1235"}}) {
        for (int cut = 0; cut <= l.record_size; ++cut) {
            QByteArray e = before;
            // Bytes before the cut are written, the byte at the cut is garbage.
            for (int i = 0; i < cut; ++i)
                e[slot * l.record_size + i] = record[i];
            if (cut < l.record_size)
                e[slot * l.record_size + cut] = static_cast<char>(record[cut] ^ 0x5A);
            const DecodedImage d = decode_image(l, e);
            ASSERT_EQ(d.state, ImageState::Loaded) << cut;
            EXPECT_EQ(decode_values(l, d.data).value("D"),
                      QString::fromLatin1(cut == l.record_size ? new_value : old_value))
                << cut;
        }
    }
    // Overwriting the oldest record once the ring is full.
    QByteArray full = before;
    full.replace(2 * l.record_size, l.record_size, r3);
    for (int cut = 0; cut <= l.record_size; ++cut) {
        QByteArray e = full;
        for (int i = 0; i < cut; ++i)
            e[i] = r4[i];
        if (cut < l.record_size)
            e[cut] = static_cast<char>(r4[cut] ^ 0xA5);
        const DecodedImage d = decode_image(l, e);
        ASSERT_EQ(d.state, ImageState::Loaded) << cut;
        EXPECT_EQ(decode_values(l, d.data).value("D"),
                  QString::fromLatin1(cut == l.record_size ? "1236" : "1235"))
            << cut;
    }
}
