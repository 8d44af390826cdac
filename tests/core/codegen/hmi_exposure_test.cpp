#include "core/codegen/hmi_exposure.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/model/json.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <zlib.h>

namespace kivo {
namespace {

Variable tag(const QString& name, const QString& type, const QString& area, const QString& pin,
             const QString& access = QStringLiteral("RW"))
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    v.pin = pin;
    v.hmi_access = access;
    return v;
}

QStringList names_of(const std::vector<DiagEntry>& entries)
{
    QStringList out;
    for (const DiagEntry& e : entries)
        out << e.name;
    return out;
}

TEST(HmiDiagEntries, MemberOrderInstancesSortedThenPins)
{
    Project p;
    p.variables = {tag("Y_LED", "BOOL", "Q", "13"), tag("M_x", "BOOL", "M", ""),
                   tag("Y_nopin", "BOOL", "Q", "  "), tag("AQ1", "INT", "Q", "5"),
                   tag("-Rel\u00e9 2-", "bool", "q", "7")};
    RuntimeInstances inst;
    inst.on_delay << "T1";
    inst.counters << "C1";
    inst.edges << "E1";
    const auto entries = runtime_diag_entries(p, inst);
    EXPECT_EQ(names_of(entries),
              QStringList({"@T1.Q", "@T1.DN", "@T1.TT", "@T1.EN", "@T1.IN", "@T1.ET", "@T1.PT",
                           "@C1.Q", "@C1.DN", "@C1.CV", "@C1.PV", "@E1.Q", "@IO.Y_LED.PIN_HIGH",
                           "@IO.-Rel\u00e9 2-.PIN_HIGH"}));
    EXPECT_EQ(entries[5].expression, "T1.ET");
    EXPECT_EQ(entries[12].expression, "__kivo_pinraw_Y_LED");
    EXPECT_EQ(entries[13].expression, "__kivo_pinraw_Rel\u00e9_2");
    EXPECT_EQ(hmi_max_vars(p, inst), 5 + 14);
}

TEST(HmiDiagEntries, PinLevelEntriesNameTheDeclaredShadows)
{
    // A letter outside the Basic Multilingual Plane (U+1D465) is a letter like any other.
    const QString script_x = QString::fromUcs4(U"\U0001D465", 1);
    Project p;
    p.variables = {tag("Y_LED", "BOOL", "Q", "13"), tag("Y_" + script_x, "BOOL", "Q", "7"),
                   tag("-Rel\u00e9 2-", "BOOL", "Q", "8"), tag("--", "BOOL", "Q", "9")};
    QStringList declared;
    for (const QString& line : ArduinoCodeGenerator(p)._io_shadow_declarations().split('\n'))
        declared << line.section(' ', 1, 1);
    QStringList registered;
    for (const DiagEntry& e : runtime_diag_entries(p, {}))
        registered << e.expression;
    EXPECT_EQ(registered, declared);
    EXPECT_EQ(registered, QStringList({"__kivo_pinraw_Y_LED", "__kivo_pinraw_Y_" + script_x,
                                       "__kivo_pinraw_Rel\u00e9_2", "__kivo_pinraw_IO"}));
}

TEST(HmiDiagEntries, TimersShareOneSortedListByCodePoint)
{
    Project p;
    RuntimeInstances inst;
    inst.on_delay << "b"
                  << "Z";
    inst.off_delay << "\u00e9"
                   << "b";
    // U+1D465 sorts after U+FF41 by code point, before it in UTF-16.
    const QString script_x = QString::fromUcs4(U"\U0001D465", 1);
    inst.pulse << script_x << "A"
               << "\uFF41";
    inst.counters << "K2"
                  << "K10"
                  << "K2";
    QStringList timers;
    for (const DiagEntry& e : runtime_diag_entries(p, inst))
        if (e.name.endsWith(".Q"))
            timers << e.name;
    EXPECT_EQ(timers, QStringList({"@A.Q", "@Z.Q", "@b.Q", "@\u00e9.Q", "@\uFF41.Q",
                                   "@" + script_x + ".Q", "@K10.Q", "@K2.Q"}));
    EXPECT_EQ(hmi_max_vars(p, RuntimeInstances{}), 1);
}

TEST(HmiSetup, RegistrationLines)
{
    Project p;
    p.fqbn = "esp32:esp32:esp32";
    p.hmi.baud = 57600;
    p.hmi.device_name = "Planta \"A\"\\1";
    p.variables = {tag("X", "BOOL", "I", "2", "ro"), tag("N", "INT", "M", "", "rw"),
                   tag("H", "REAL", "M", "", "NONE"), tag("Q1", "BOOL", "Q", "13", "odd")};
    RuntimeInstances inst;
    inst.pulse << "P";
    const QString expected_tail =
        "    KIVO_HMI.holdBitsFrom(KIVO_HMI.count());\n"
        "    KIVO_HMI.add(\"X\", X, false, true, true);\n"
        "    KIVO_HMI.add(\"N\", N, true, true, true);\n"
        "    KIVO_HMI.add(\"H\", H, false, false, true);\n"
        "    KIVO_HMI.add(\"Q1\", Q1, false, false, true);\n"
        "    KIVO_HMI.addBit(\"@P.Q\", P, 1, false, false, false);\n"
        "    KIVO_HMI.addBit(\"@P.DN\", P, 4, false, false, false);\n"
        "    KIVO_HMI.addBit(\"@P.TT\", P, 3, false, false, false);\n"
        "    KIVO_HMI.addBit(\"@P.EN\", P, 2, false, false, false);\n"
        "    KIVO_HMI.addBit(\"@P.IN\", P, 0, false, false, false);\n"
        "    KIVO_HMI.add(\"@P.ET\", P.ET, false, false, false);\n"
        "    KIVO_HMI.add(\"@P.PT\", P.PT, false, false, false);\n"
        "    KIVO_HMI.add(\"@IO.Q1.PIN_HIGH\", __kivo_pinraw_Q1, false, false, false);";
    EXPECT_EQ(hmi_setup(p, inst, true),
              "    Serial.begin(57600);\n"
              "    KIVO_HMI.begin(Serial, \"Planta A\\\\1\");\n"
              "    KIVO_HMI.setProjectImage(KIVO_PROJECT_IMAGE, KIVO_PROJECT_IMAGE_SIZE, "
              "KIVO_PROJECT_IMAGE_CRC);\n" +
                  expected_tail);
    EXPECT_EQ(hmi_setup(p, inst, false), "    Serial.begin(57600);\n"
                                         "    KIVO_HMI.begin(Serial, \"Planta A\\\\1\");\n" +
                                             expected_tail);
    // Changed-only values remember 4 non-BOOL entries (N, H, @P.ET, @P.PT) in a byte each
    // and 8 BOOLs in two bits each.
    EXPECT_EQ(hmi_defines(p, inst), "#define KIVO_HMI_MAX_VARS 12\n#define KIVO_HMI_FORCE_BITS 4\n"
                                    "#define KIVO_HMI_RX_BUFFER 160\n"
                                    "#define KIVO_HMI_CHANGE_BYTES 6");

    // AVR: the registry is one constant table in flash, names included; a repeated tag name
    // keeps its first entry, as add() would.
    p.fqbn = "arduino:avr:uno";
    p.variables.push_back(tag("N", "DINT", "M", "", "RO"));
    const QStringList avr = hmi_setup(p, inst, false).split('\n');
    const QStringList expected_avr = {
        "    Serial.begin(57600);",
        "    KIVO_HMI.begin(Serial, F(\"Planta A\\\\1\"));",
        "    static const char KIVO_HMI_N0[] PROGMEM = \"X\";",
        "    static const char KIVO_HMI_N1[] PROGMEM = \"N\";",
        "    static const char KIVO_HMI_N2[] PROGMEM = \"H\";",
        "    static const char KIVO_HMI_N3[] PROGMEM = \"Q1\";",
        "    static const char KIVO_HMI_N4[] PROGMEM = \"@P.Q\";",
        "    static const char KIVO_HMI_N5[] PROGMEM = \"@P.DN\";",
        "    static const char KIVO_HMI_N6[] PROGMEM = \"@P.TT\";",
        "    static const char KIVO_HMI_N7[] PROGMEM = \"@P.EN\";",
        "    static const char KIVO_HMI_N8[] PROGMEM = \"@P.IN\";",
        "    static const char KIVO_HMI_N9[] PROGMEM = \"@P.ET\";",
        "    static const char KIVO_HMI_N10[] PROGMEM = \"@P.PT\";",
        "    static const char KIVO_HMI_N11[] PROGMEM = \"@IO.Q1.PIN_HIGH\";",
        "    static constexpr KivoHmiBridge::VarRef KIVO_HMI_TABLE[] PROGMEM = {",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N0, X, KivoHmiBridge::VISIBLE | "
        "KivoHmiBridge::FORCEABLE),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N1, N, KivoHmiBridge::WRITABLE | KivoHmiBridge::VISIBLE | "
        "KivoHmiBridge::FORCEABLE),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N2, H, KivoHmiBridge::FORCEABLE),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N3, Q1, KivoHmiBridge::FORCEABLE),",
        "        KIVO_HMI_BIT_ENTRY(KIVO_HMI_N4, P, 1, 0),",
        "        KIVO_HMI_BIT_ENTRY(KIVO_HMI_N5, P, 4, 0),",
        "        KIVO_HMI_BIT_ENTRY(KIVO_HMI_N6, P, 3, 0),",
        "        KIVO_HMI_BIT_ENTRY(KIVO_HMI_N7, P, 2, 0),",
        "        KIVO_HMI_BIT_ENTRY(KIVO_HMI_N8, P, 0, 0),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N9, P.ET, 0),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N10, P.PT, 0),",
        "        KIVO_HMI_ENTRY(KIVO_HMI_N11, __kivo_pinraw_Q1, 0)",
        "    };",
        "    KIVO_HMI.setRegistry(KIVO_HMI_TABLE, sizeof KIVO_HMI_TABLE / sizeof "
        "KIVO_HMI_TABLE[0]);",
    };
    EXPECT_EQ(avr, expected_avr);
    // The forces' values: X, N (the first of the two), H and Q1 in their own sizes, twice.
    EXPECT_EQ(hmi_defines(p, inst), "#define KIVO_HMI_MAX_VARS 13\n#define KIVO_HMI_FORCE_BITS 4\n"
                                    "#define KIVO_HMI_RAM_VARS 0\n#define KIVO_HMI_RX_BUFFER 160\n"
                                    "#define KIVO_HMI_CHANGE_BYTES 7\n"
                                    "#define KIVO_HMI_FORCE_BYTES 16");

    p.hmi.enabled = false;
    EXPECT_EQ(hmi_setup(p, inst, true), "");
}

// The bridge leaves its real routines out only when no entry can be a real: no REAL or
// LREAL tag (in any case) and nothing the project's own C++ registers.
TEST(HmiExposure, RealRoutinesOnlyWhenAnEntryCanBeReal)
{
    const QString no_reals = QStringLiteral("#define KIVO_HMI_REALS 0");
    Project p;
    p.fqbn = "arduino:avr:uno";
    p.variables = {tag("X", "BOOL", "I", "2"), tag("D", "DINT", "M", ""),
                   tag("W", "WORD", "M", "")};
    const RuntimeInstances inst;
    EXPECT_TRUE(hmi_defines(p, inst).split('\n').contains(no_reals));
    for (const char* type : {"REAL", " lreal "}) {
        Project with = p;
        with.variables.push_back(tag("R", type, "M", ""));
        EXPECT_FALSE(hmi_defines(with, inst).contains(no_reals)) << type;
    }
    Project registers = p;
    registers.cpp_setup = QStringLiteral("KIVO_HMI_EXPOSE(extra, true);");
    EXPECT_FALSE(hmi_defines(registers, inst).contains(no_reals));
}

// The memory of what the last changed-only reply sent is a byte per number: on a 2 KB AVR up
// to 64 bytes, and none for a registry that needs more (it could not serve a changed-only
// reply); a Mega and boards beyond AVR keep it all.
TEST(HmiSetup, ChangedOnlyMemoryFitsTheBoard)
{
    const struct
    {
        const char* fqbn;
        int numbers;
        int bytes;
    } cases[] = {{"arduino:avr:uno", 64, 64},
                 {"arduino:avr:uno", 65, 0},
                 {"arduino:avr:uno", 300, 0},
                 {"arduino:avr:nano:cpu=atmega328old", 300, 0},
                 {"arduino:avr:mega", 300, 300},
                 {"arduino:avr:mega", 1025, 0},
                 {"arduino:samd:mkrzero", 300, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fqbn) + " " + std::to_string(c.numbers));
        Project p = Project::blank();
        for (int i = 0; i < c.numbers; ++i) {
            Variable v;
            v.name = QStringLiteral("N_%1").arg(i);
            v.data_type = QStringLiteral("INT");
            p.variables.push_back(v);
        }
        p.fqbn = QString::fromLatin1(c.fqbn);
        EXPECT_TRUE(hmi_defines(p, {}).contains(
            QStringLiteral("#define KIVO_HMI_CHANGE_BYTES %1\n").arg(c.bytes)))
            << hmi_defines(p, {}).toStdString();
    }
}

// On AVR the bridge keeps the values of its forces in the bytes that the 16 largest forceable
// entries need, twice (forced and from before); a tag whose type the project's own C++
// declares and a hand-written registration count as the largest size.
TEST(HmiSetup, ForceValuesFitTheLargestForceableTags)
{
    auto tags = [](const char* type, int n, const char* prefix) {
        std::vector<Variable> out;
        for (int i = 0; i < n; ++i)
            out.push_back(tag(QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(i),
                              QLatin1String(type), "M", ""));
        return out;
    };
    auto force_bytes = [](const Project& p) {
        static const QRegularExpression re(QStringLiteral("#define KIVO_HMI_FORCE_BYTES (\\d+)"));
        const QRegularExpressionMatch m = re.match(hmi_defines(p, {}));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    Project p;
    p.fqbn = "arduino:avr:uno";
    EXPECT_EQ(force_bytes(p), 2); // no tag: still room for a BOOL
    for (const auto& group : {tags("BOOL", 10, "B"), tags("INT", 3, "I"), tags("word", 1, "W"),
                              tags("REAL", 2, "R"), tags("DINT", 1, "D"), tags("BYTE", 2, "Y")})
        p.variables.insert(p.variables.end(), group.begin(), group.end());
    // 16 largest of 19: R, R, D (4), I, I, I, W (2), Y, Y and seven BOOLs (1).
    EXPECT_EQ(force_bytes(p), 2 * (3 * 4 + 4 * 2 + 9 * 1));
    Project repeated = p;
    repeated.variables.push_back(tag("B_0", "LREAL", "M", "")); // the first B_0 stays
    EXPECT_EQ(force_bytes(repeated), force_bytes(p));
    Project adapted = p;
    adapted.variables[0].source = QStringLiteral("arduino");
    adapted.variables[1].alias_of = QStringLiteral("R_0");
    EXPECT_EQ(force_bytes(adapted), 2 * (5 * 4 + 4 * 2 + 7 * 1));
    Project registers = p;
    registers.cpp_setup = QStringLiteral("KIVO_HMI_EXPOSE(a, true);\nKIVO_HMI.add(\"b\", b);");
    EXPECT_EQ(force_bytes(registers), 2 * (5 * 4 + 4 * 2 + 7 * 1));
    // Sixteen 4-byte tags take what the bridge keeps without the figure.
    Project large = p;
    const std::vector<Variable> reals = tags("REAL", 20, "MR");
    large.variables.insert(large.variables.end(), reals.begin(), reals.end());
    EXPECT_EQ(force_bytes(large), 16 * 2 * 4);
    // Beyond AVR the default stays.
    large.fqbn = "esp32:esp32:esp32";
    EXPECT_EQ(force_bytes(large), -1);
}

TEST(HmiSetup, StringLiteralsCannotBreak)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"KIVO Arduino PLC", "\"KIVO Arduino PLC\""},
        {"a\"b\"", "\"ab\""},
        {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
        {"line\nbreak\r", "\"line\\012break\\015\""},
        {"tab\t1", "\"tab\\0111\""},
        {"\x7f", "\"\\177\""},
        {"Rel\u00e9", "\"Rel\u00e9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c_string_literal(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Registered names keep their quotes, escaped.
    EXPECT_EQ(c_string_literal("a\"b\\", true), "\"a\\\"b\\\\\"");
    Project p;
    p.fqbn = "esp32:esp32:esp32";
    p.variables = {tag("Y\"1", "BOOL", "Q", "13")};
    EXPECT_TRUE(hmi_setup(p, {}, false)
                    .endsWith("    KIVO_HMI.add(\"Y\\\"1\", Y\"1, true, true, true);\n"
                              "    KIVO_HMI.add(\"@IO.Y\\\"1.PIN_HIGH\", __kivo_pinraw_Y_1, false, "
                              "false, false);"));
}

QByteArray inflate(const QByteArray& z)
{
    QByteArray out(1 << 20, '\0');
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                         reinterpret_cast<const Bytef*>(z.constData()),
                         static_cast<uLong>(z.size())),
              Z_OK);
    out.resize(static_cast<qsizetype>(n));
    return out;
}

// The bytes of the image block's array, parsed back from the text.
QByteArray image_bytes(const QString& block, int* rows)
{
    QByteArray bytes;
    *rows = 0;
    static const QRegularExpression row("^    (0x[0-9A-F]{2}(, 0x[0-9A-F]{2})*),?$");
    for (const QString& line : block.split('\n')) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        ++*rows;
        for (const QString& b : m.captured(1).split(", "))
            bytes.append(static_cast<char>(b.mid(2).toInt(nullptr, 16)));
    }
    return bytes;
}

TEST(ProjectImage, ArchiveRoundTripsAndBlockCarriesIt)
{
    Project p = Project::demo();
    p.variables[0].comment = QString::fromUtf8("Pulsador de marcha \u00f1");
    const ProjectArchive a = project_archive(p);
    // Keys sorted at every level, no blanks; the read-back below shows nothing is missing.
    EXPECT_TRUE(a.json.startsWith(
        R"({"arduino_source":"","arduino_source_name":"","cpp_globals":"","cpp_loop_pre":"",)"
        R"("cpp_setup":"","embed_project":true,"fqbn":"arduino:avr:uno","hmi":{"auto_publish":)"
        R"(true,"baud":115200,"device_name":"KIVO Arduino PLC","enabled":true,)"
        R"("protocol_version":"1"},"iec_timers":true,"ladder":[{"branches":[],"comment":"Marcha y paro",)"
        R"("elements":[{"branch_id":"","column":-1,"comment":"","kind":"CONTACT","lane":0,)"
        R"("negated":false,"parameter":"",)"))
        << a.json.constData();
    EXPECT_TRUE(a.json.contains("\xc3\xb1")); // UTF-8 as itself
    ASSERT_GE(a.compressed.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(a.compressed[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(a.compressed[1]), 0xDA); // level 9 header
    EXPECT_EQ(inflate(a.compressed), a.json);
    EXPECT_EQ(a.crc, crc32(0, reinterpret_cast<const Bytef*>(a.compressed.constData()),
                           static_cast<uInt>(a.compressed.size())));
    EXPECT_EQ(Project::from_dict(parse_json(inflate(a.compressed))), p);

    const ProjectImageBlock block = project_image_cpp(p);
    ASSERT_TRUE(block.emitted);
    const QStringList lines = block.text.split('\n');
    EXPECT_EQ(lines[0], "// Recoverable KIVO PLC project image (zlib-compressed JSON)");
    EXPECT_EQ(lines[1], "const uint8_t KIVO_PROJECT_IMAGE[] PROGMEM = {");
    int rows = 0;
    EXPECT_EQ(image_bytes(block.text, &rows), a.compressed);
    EXPECT_EQ(rows, (a.compressed.size() + 19) / 20);
    EXPECT_EQ(lines.size(), 2 + rows + 3);
    for (int i = 2; i < 2 + rows - 1; ++i)
        EXPECT_EQ(lines[i].count("0x"), 20) << i;
    // Four blanks, upper-case hexadecimal, ", " between bytes, "," at the end of a full row.
    EXPECT_TRUE(lines[2].startsWith("    0x78, 0xDA, ")) << lines[2].toStdString();
    const QRegularExpression full_row("^    (0x[0-9A-F]{2}, ){19}0x[0-9A-F]{2},$");
    const QRegularExpression last_row("^    (0x[0-9A-F]{2}, ){0,19}0x[0-9A-F]{2}$");
    for (int i = 2; i < 2 + rows - 1; ++i)
        EXPECT_TRUE(full_row.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(last_row.match(lines[1 + rows]).hasMatch()) << lines[1 + rows].toStdString();
    EXPECT_FALSE(lines[1 + rows].endsWith(','));
    EXPECT_TRUE(lines[rows].endsWith(','));
    EXPECT_EQ(lines[2 + rows], "};");
    EXPECT_EQ(lines[3 + rows],
              QString("const uint32_t KIVO_PROJECT_IMAGE_SIZE = %1UL;").arg(a.compressed.size()));
    EXPECT_EQ(lines[4 + rows], QString("const uint32_t KIVO_PROJECT_IMAGE_CRC = %1UL;").arg(a.crc));

    p.fqbn = "esp32:esp32:esp32";
    EXPECT_EQ(project_image_cpp(p).text.split('\n')[1], "const uint8_t KIVO_PROJECT_IMAGE[]  = {");
    p.fqbn = "Arduino:AVR:mega";
    EXPECT_EQ(project_image_cpp(p).text.split('\n')[1],
              "const uint8_t KIVO_PROJECT_IMAGE[] PROGMEM = {");
}

TEST(ProjectImage, DisabledOrNotEmbedded)
{
    for (const auto& [link, embed] : {std::pair{true, false}, {false, true}, {false, false}}) {
        Project p = Project::demo();
        p.hmi.enabled = link;
        p.embed_project = embed;
        const ProjectImageBlock block = project_image_cpp(p);
        EXPECT_EQ(block.text, "// Project image recovery disabled") << link << embed;
        EXPECT_FALSE(block.emitted);
    }
}

TEST(ProjectImage, SizeLimitIsInclusive)
{
    // Hexadecimal noise compresses to about half its length, so the compressed size grows by
    // at most one byte per added character and passes through every value.
    Project p = Project::blank();
    QString noise;
    quint32 seed = 12345;
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += QLatin1Char("0123456789abcdef"[(seed >> 16) & 15]);
    }
    auto size_for = [&](int len) {
        p.cpp_globals = noise.left(len);
        return project_archive(p).compressed.size();
    };
    int lo = 0, hi = noise.size();
    while (lo < hi) { // smallest length whose archive reaches the limit
        const int mid = (lo + hi) / 2;
        if (size_for(mid) >= PROJECT_IMAGE_LIMIT)
            hi = mid;
        else
            lo = mid + 1;
    }
    ASSERT_EQ(size_for(lo), PROJECT_IMAGE_LIMIT);
    EXPECT_TRUE(project_image_cpp(p).emitted);
    int len = lo;
    while (size_for(len) == PROJECT_IMAGE_LIMIT)
        ++len;
    ASSERT_EQ(size_for(len), PROJECT_IMAGE_LIMIT + 1);
    const ProjectImageBlock block = project_image_cpp(p);
    EXPECT_FALSE(block.emitted);
    EXPECT_EQ(
        block.text,
        "// Project image omitted: compressed archive is 12001 bytes (> 12000 byte safety limit)");
}

TEST(HmiCatalog, DocumentLayout)
{
    Project p;
    p.port = "/dev/ttyACM0";
    p.hmi.device_name = "Planta \"A\"";
    p.hmi.baud = 9600;
    Variable a = tag("X", "bool", "i", "2", "rw");
    a.address = "%I0.0";
    a.comment = "Marcha \u00f1";
    a.source = "plc";
    p.variables = {a, tag("H", "INT", "M", "", "NONE"), tag("R", "REAL", "M", "", "ro")};
    const QByteArray text = write_json_pretty(hmi_catalog(p));
    EXPECT_EQ(QString::fromUtf8(text), QString::fromUtf8(R"({
  "format": "KIVO_HMI_TAG_CATALOG",
  "version": 2,
  "device": "Planta \"A\"",
  "baud": 9600,
  "protocol": "KIVO Native Serial",
  "engineering_online": true,
  "force_supported": true,
  "port": "/dev/ttyACM0",
  "tags": [
    {
      "name": "X",
      "type": "BOOL",
      "access": "RW",
      "area": "I",
      "pin": "2",
      "address": "%I0.0",
      "alias_of": "",
      "source": "plc",
      "comment": "Marcha ñ"
    },
    {
      "name": "R",
      "type": "REAL",
      "access": "RO",
      "area": "M",
      "pin": "",
      "address": "",
      "alias_of": "",
      "source": "PLC",
      "comment": ""
    }
  ]
})"));
    p.variables.clear();
    EXPECT_TRUE(write_json_pretty(hmi_catalog(p)).endsWith("\"tags\": []\n}"));
}

TEST(BridgeHeader, ResourceIsTheFirmwareFile)
{
    QFile f(QStringLiteral(KIVO_SOURCE_DIR "/firmware/KIVO_HMI_Arduino.h"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = bridge_header_text();
    EXPECT_EQ(text, QString::fromUtf8(f.readAll()));
    EXPECT_TRUE(text.contains("class KivoHmiBridge"));
}

TEST(RuntimeClassesText, OnlyKindsInUseInOrderWithSortedDeclarations)
{
    RuntimeInstances none;
    EXPECT_EQ(runtime_classes(none).definitions, "");
    EXPECT_EQ(runtime_classes(none).declarations, "");

    RuntimeInstances ctd;
    ctd.counters << "C_Piezas";
    const RuntimeClasses only = runtime_classes(ctd);
    EXPECT_TRUE(only.definitions.startsWith("struct KIVO_COUNTER { "));
    EXPECT_FALSE(only.definitions.contains('\n'));
    EXPECT_EQ(only.declarations, "KIVO_COUNTER C_Piezas;");

    RuntimeInstances all;
    all.edges << "E";
    all.counters << "C";
    all.pulse << "P";
    all.off_delay << "F";
    all.on_delay << "T_b"
                 << "T_Proceso"
                 << "T_b";
    const RuntimeClasses rc = runtime_classes(all);
    QStringList heads;
    for (const QString& line : rc.definitions.split('\n'))
        heads << line.section(' ', 0, 1);
    EXPECT_EQ(heads, QStringList({"struct KIVO_TON", "struct KIVO_TOF", "struct KIVO_TP",
                                  "struct KIVO_COUNTER", "struct KIVO_EDGE"}));
    EXPECT_EQ(rc.declarations, "KIVO_TON T_Proceso;\nKIVO_TON T_b;\nKIVO_TOF F;\nKIVO_TP P;\n"
                               "KIVO_COUNTER C;\nKIVO_EDGE E;");
}

} // namespace
} // namespace kivo
