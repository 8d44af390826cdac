#include "core/importers/ldmicro_importer.h"

#include "../tags/project_builders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

QString element_text(const LadderElement& e)
{
    QString s = e.kind + QLatin1Char(' ') + e.symbol;
    if (!e.parameter.isEmpty())
        s += QLatin1Char(' ') + e.parameter;
    if (e.negated)
        s += QStringLiteral(" /");
    return s;
}

QStringList elements_of(const LadderRung& r)
{
    QStringList out;
    for (const LadderElement& e : r.elements)
        out << element_text(e);
    return out;
}

LdmicroImport import_text(const QByteArray& text, const QString& name = QStringLiteral("t.ld"))
{
    return import_ldmicro_text(text, name);
}

} // namespace

TEST(LdmicroImporter, DelayIsRoundedHalfToEvenMilliseconds)
{
    const struct
    {
        const char* us;
        const char* ms;
    } cases[] = {
        {"1000000", "1000"},
        {"1500", "2"},
        {"2500", "2"},
        {"3500", "4"},
        {"400", "1"},
        {"0", "1"},
        {"500", "1"},
        {"1499", "1"},
        {"1501", "2"},
        {"999500", "1000"},
        {"0000250000", "250"},
        {"123456789012345678901500", "123456789012345678902"},
        {"99999999999999999999500", "100000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ldmicro_delay_to_ms(QString::fromLatin1(c.us)), QString::fromLatin1(c.ms))
            << c.us;
}

TEST(LdmicroImporter, FixtureProgramBecomesTagsNetworksAndNotes)
{
    const LdmicroImport r = import_ldmicro(QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld"));
    const Project& p = r.project;
    EXPECT_EQ(p.name, QStringLiteral("bomba"));
    EXPECT_EQ(r.notes,
              (QStringList{
                  QStringLiteral("Network 1: instrucción no soportada todavía: COMMENT Marcha/paro "
                                 "de la bomba pequeña"),
                  QStringLiteral("Network 3: contiene PARALLEL/SERIES; no se convirtió "
                                 "automáticamente."),
                  QStringLiteral("Network 4: instrucción no soportada todavía: TOF Tapagado 2500"),
              }));

    const struct
    {
        const char* name;
        const char* area;
        const char* hmi;
        const char* comment;
    } tags[] = {
        {"Xarranque", "I", "RO", "Importado LDmicro; pin histórico 2. Remapear."},
        {"Xparo", "I", "RO", "Importado LDmicro; pin histórico 3. Remapear."},
        {"Ybomba", "Q", "RW", "Importado LDmicro; pin histórico 13. Remapear."},
        {"Ralarma", "M", "RW", "Importado LDmicro; pin histórico 0. Remapear."},
        {"Rmarcha", "M", "RW", ""},
        {"Xaux", "M", "RW", ""},
    };
    ASSERT_EQ(p.variables.size(), std::size(tags));
    for (size_t i = 0; i < std::size(tags); ++i) {
        Variable expected;
        expected.name = QString::fromUtf8(tags[i].name);
        expected.area = QString::fromUtf8(tags[i].area);
        expected.hmi_access = QString::fromUtf8(tags[i].hmi);
        expected.comment = QString::fromUtf8(tags[i].comment);
        EXPECT_EQ(p.variables[i], expected) << tags[i].name;
    }

    ASSERT_EQ(p.ladder.size(), 4u);
    const QString imported = QStringLiteral("Importado desde LDmicro");
    EXPECT_EQ(p.ladder[0].name, QStringLiteral("Network 1"));
    EXPECT_EQ(p.ladder[0].comment, imported);
    EXPECT_EQ(elements_of(p.ladder[0]),
              (QStringList{"CONTACT Xarranque", "CONTACT Xparo /", "COIL Ybomba"}));
    EXPECT_EQ(elements_of(p.ladder[1]), (QStringList{"CONTACT Ybomba", "CONTACT Rmarcha",
                                                     "TON Tretardo 1500", "SET Ralarma"}));
    EXPECT_EQ(p.ladder[2].name, QStringLiteral("Network 3"));
    EXPECT_EQ(p.ladder[2].comment,
              QStringLiteral("REQUIERE REVISIÓN: estructura paralela/serie anidada LDmicro"));
    EXPECT_TRUE(p.ladder[2].elements.empty());
    EXPECT_EQ(elements_of(p.ladder[3]),
              (QStringList{"CONTACT Ralarma", "RESET Ybomba", "COIL Xaux /"}));
    for (const LadderRung& rung : p.ladder) {
        for (const LadderElement& e : rung.elements) {
            EXPECT_EQ(e.column, -1);
            EXPECT_EQ(e.lane, 0);
        }
    }

    ASSERT_EQ(p.st_blocks.size(), 1u);
    EXPECT_EQ(p.st_blocks[0].name, QStringLiteral("FC_ST_1"));
    EXPECT_EQ(p.st_blocks[0].code,
              QStringLiteral("// Bloque ST agregado por KIVO PLC Arduino Studio\n"));
    EXPECT_EQ(p.st_blocks[0].block_type, QStringLiteral("FC"));
    EXPECT_TRUE(p.st_blocks[0].enabled);
    EXPECT_EQ(p.fqbn, Project().fqbn);
    EXPECT_TRUE(p.subroutines.empty());
}

TEST(LdmicroImporter, LineLevelRules)
{
    const struct
    {
        const char* text;
        const char* networks; // elements per network, "|" between networks, "-" for none
        const char* tags;     // name:area of every tag in order
        int notes;
    } cases[] = {
        // An unterminated rung runs to the end of the file; CR-only line ends split lines.
        {"RUNG\r  CONTACTS Xa 0\r  COIL Yb 0 0 0", "CONTACT Xa,COIL Yb", "Xa:I Yb:Q", 0},
        // "RUNG " with a blank and an indented "END" are not rung boundaries.
        {"RUNG \nCONTACTS A 0\nEND\n", "-", "", 1},
        {"RUNG\n  CONTACTS A 0\n  END\n  COIL B 0 0 0\nEND\n", "CONTACT A,COIL B", "A:M B:M", 1},
        // A third number, a bad digit, or a missing delay are not recognised.
        {"RUNG\nCONTACTS A 0 1\nCONTACTS B 2\nTON T1\nTON T2 10x\nCOIL C 0 1 1\nEND", "SET C",
         "C:M", 4},
        // Set-only wins over reset-only; a second use of a name creates no second tag.
        {"RUNG\nCONTACTS Xa 0\nCONTACTS Xa 1\nCOIL Xa 0 0 1\nCOIL Xa 0 1 1\nEND",
         "CONTACT Xa,CONTACT Xa /,RESET Xa,SET Xa", "Xa:I", 0},
        // I/O entries: re-opened lists, duplicates, and lines that are no entry.
        {"IO LIST\n  Xa at 2\n  Xa at 5\n  9bad at 1\n  Yq AT 3\nEND\n  Yout at 4\n"
         "IO LIST\n  Rm at P1 (pin 3)\nEND\n",
         "", "Xa:I Xa:I Rm:M", 1},
        // Only the keyword case the program uses.
        {"RUNG\ncontacts a 0\nEND\nRUNG\nPARALLEL\nEND\nRUNG\nEND", "-|-|-", "", 2},
    };
    for (const auto& c : cases) {
        const LdmicroImport r = import_text(QByteArray(c.text));
        QStringList networks;
        for (const LadderRung& rung : r.project.ladder) {
            const QStringList e = elements_of(rung);
            networks << (e.isEmpty() ? QStringLiteral("-") : e.join(QLatin1Char(',')));
        }
        QStringList tags;
        for (const Variable& v : r.project.variables)
            tags << v.name + QLatin1Char(':') + v.area;
        const QString expected_networks = QString::fromUtf8(c.networks);
        EXPECT_EQ(networks.join(QLatin1Char('|')),
                  expected_networks.isEmpty() ? QStringLiteral("-") : expected_networks)
            << c.text;
        EXPECT_EQ(tags.join(QLatin1Char(' ')), QString::fromUtf8(c.tags)) << c.text;
        EXPECT_EQ(r.notes.size(), c.notes) << c.text << "\n" << r.notes.join("\n").toStdString();
    }
}

TEST(LdmicroImporter, RungNumbersCountEveryRung)
{
    const LdmicroImport r = import_text(
        "RUNG\nPARALLEL\nEND\nRUNG\nADD d a b\nCONTACTS a 0\nEND\nRUNG\nRTO t 100\nEND\n");
    EXPECT_EQ(r.notes,
              (QStringList{"Network 1: contiene PARALLEL/SERIES; no se convirtió automáticamente.",
                           "Network 2: instrucción no soportada todavía: ADD d a b",
                           "Network 3: instrucción no soportada todavía: RTO t 100"}));
    ASSERT_EQ(r.project.ladder.size(), 3u);
    EXPECT_EQ(r.project.ladder[2].name, QStringLiteral("Network 3"));
    EXPECT_EQ(r.project.ladder[1].elements.size(), 1u);
}

TEST(LdmicroImporter, FileWithoutRungsStillGivesAUsableProject)
{
    const LdmicroImport r =
        import_text("LDmicro0.1\nIO LIST\n  Xa at 2\nEND\n", QStringLiteral("  --.ld"));
    EXPECT_EQ(r.notes, QStringList{"No se encontraron rungs LDmicro reconocibles."});
    ASSERT_EQ(r.project.ladder.size(), 1u);
    EXPECT_EQ(r.project.ladder[0].name, QStringLiteral("Network 1"));
    EXPECT_TRUE(r.project.ladder[0].comment.isEmpty());
    EXPECT_TRUE(r.project.ladder[0].elements.empty());
    EXPECT_EQ(r.project.name, QStringLiteral("_"));
    EXPECT_EQ(import_text("", QStringLiteral(".ld")).project.name,
              QStringLiteral("LDmicro_Import"));
    EXPECT_EQ(import_text("", QStringLiteral("Planta 2 (v1.3).ld")).project.name,
              QStringLiteral("Planta_2_v1_3_"));
}

TEST(LdmicroImporter, UnreadableFilesFailClearly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile huge(dir.filePath(QStringLiteral("huge.ld")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(LDMICRO_MAX_FILE_BYTES + 1)); // sparse: no time, no disk
    huge.close();
    for (const QString& path : {dir.filePath("missing.ld"), dir.path(), huge.fileName()}) {
        try {
            import_ldmicro(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const LdmicroImportError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
    }
}

TEST(LdmicroImporter, BinaryAndHugeInputDoNotBreakTheImport)
{
    // Every byte value, then a rung that never ends made of a long run of noise lines.
    QByteArray noise;
    for (int i = 0; i < 256; ++i)
        noise.append(char(i));
    QByteArray text = noise + "\nRUNG\n";
    for (int i = 0; i < 20000; ++i)
        text += noise.mid(14) + "\n";
    text += "CONTACTS X\xe9t 0\n";
    const LdmicroImport r = import_text(text);
    ASSERT_EQ(r.project.ladder.size(), 1u);
    EXPECT_EQ(r.notes.size(), 20000);
    ASSERT_EQ(r.project.variables.size(), 1u);
    EXPECT_EQ(r.project.variables[0].name, QStringLiteral("Xét"));
}
