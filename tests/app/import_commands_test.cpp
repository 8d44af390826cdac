#include "window_fixture.h"

#include "app/adapter/arduino_adapter_widget.h"
#include "app/tags/tags_widget.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace kivo::test {
namespace {

// An LDmicro program of our own: one series rung, one with a nested parallel block (whose
// indented END must not end the rung) and one with an instruction we do not convert.
const QByteArray LDMICRO_PROGRAM = "LDmicro0.2\n"
                                   "MICRO=Atmel AVR ATmega328 28-PDIP\n"
                                   "CYCLE=10000 JITTER=0\n"
                                   "\n"
                                   "IO LIST\n"
                                   "    Xmarcha at 2\n"
                                   "    Ybomba at 13\n"
                                   "END\n"
                                   "\n"
                                   "PROGRAM\n"
                                   "RUNG\n"
                                   "    CONTACTS Xmarcha 0\n"
                                   "    TON Tretardo 1500000\n"
                                   "    COIL Ybomba 0 0 0\n"
                                   "END\n"
                                   "RUNG\n"
                                   "    PARALLEL\n"
                                   "        CONTACTS Xa 0\n"
                                   "        CONTACTS Xb 0\n"
                                   "    END\n"
                                   "    COIL Ybomba 0 0 0\n"
                                   "END\n"
                                   "RUNG\n"
                                   "    CONTACTS Rnivel\xe9 1\n" // Latin-1 é
                                   "    TOF Tapagado 100000\n"
                                   "    COIL Ybomba 0 1 0\n"
                                   "END\n";

QStringList kinds(const LadderRung& rung)
{
    QStringList out;
    for (const LadderElement& e : rung.elements)
        out << e.kind + QLatin1Char(' ') + e.symbol + (e.negated ? "/" : "") +
                   (e.parameter.isEmpty() ? QString() : QLatin1Char('=') + e.parameter);
    return out;
}

TEST_F(WindowTest, LdmicroImportReplacesTheProjectAndReportsWhatNeedsReview)
{
    const QString file = path(QStringLiteral("planta riego.ld"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(LDMICRO_PROGRAM);
    }
    window->document().project().name = QStringLiteral("Anterior");
    window->document().set_path(path(QStringLiteral("anterior.kivoplc")));
    window->document().set_modified(false); // an unchanged project is replaced without a question
    script.files = {file};
    window->files().import_ldmicro_project();

    EXPECT_EQ(script.count("unsaved"), 0);
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[0].kind, "open");
    EXPECT_EQ(script.asked[0].text, "|LDmicro (*.ld);;Todos (*.*)");
    EXPECT_EQ(script.asked[1].kind, "warning");
    EXPECT_EQ(script.asked[1].title, "Importación LDmicro");
    EXPECT_EQ(script.asked[1].text, "Importado con 2 observaciones. Revisa la consola.");

    const Project& p = window->document().project();
    EXPECT_EQ(p.name, "planta_riego");
    EXPECT_TRUE(window->document().path().isEmpty());
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(window->windowTitle().startsWith("*planta_riego"));
    ASSERT_EQ(p.ladder.size(), 3u);
    EXPECT_EQ(kinds(p.ladder[0]),
              (QStringList{"CONTACT Xmarcha", "TON Tretardo=1500", "COIL Ybomba"}));
    EXPECT_TRUE(p.ladder[1].elements.empty());
    EXPECT_EQ(kinds(p.ladder[2]), (QStringList{"CONTACT Rnivelé/", "SET Ybomba"}));

    QStringList tags;
    for (const Variable& v : p.variables)
        tags << v.name + QLatin1Char(' ') + v.area;
    EXPECT_EQ(tags, (QStringList{"Xmarcha I", "Ybomba Q", "Rnivelé M"}));
    EXPECT_EQ(tags_page_of(*window)->model->rowCount(), 3); // the tag table shows the new project

    const QStringList lines = console_lines();
    const qsizetype imported = lines.indexOf("Importado LDmicro: " + file);
    ASSERT_GE(imported, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(imported + 1),
              (QStringList{"[REVISAR] Network 2: contiene PARALLEL/SERIES; no se convirtió "
                           "automáticamente.",
                           "[REVISAR] Network 3: instrucción no soportada todavía: TOF Tapagado "
                           "100000"}));
}

TEST_F(WindowTest, FullLdmicroConversionFromTheFileMenu)
{
    const QString file = path(QStringLiteral("planta.ld"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(LDMICRO_PROGRAM);
    }
    QAction* full = nullptr;
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Importar LDmicro (conversión completa)…"))
            full = a;
    ASSERT_NE(full, nullptr);
    script.files = {file};
    full->trigger();

    const Project& p = window->document().project();
    ASSERT_EQ(p.ladder.size(), 3u);
    // The nested rung is converted (a branch group) and the TOF is kept.
    EXPECT_EQ(kinds(p.ladder[1]), (QStringList{"CONTACT Xa", "CONTACT Xb", "COIL Ybomba"}));
    EXPECT_EQ(p.ladder[1].branches.size(), 1u);
    EXPECT_EQ(kinds(p.ladder[2]),
              (QStringList{"CONTACT Rnivelé/", "TOF Tapagado=100", "SET Ybomba"}));
    // Package pin 2 of the Uno's chip is D0.
    EXPECT_EQ(p.variables[0].pin, QStringLiteral("0"));
    const QStringList lines = console_lines();
    EXPECT_TRUE(lines.contains("[REVISAR] Conversión completa: 9 de 9 instrucciones LDmicro "
                               "convertidas."))
        << lines.join('\n').toStdString();
}

TEST_F(WindowTest, AnUnreadableLdmicroFileLeavesTheProject)
{
    window->document().project().name = QStringLiteral("Se_queda");
    script.files = {path(QStringLiteral("no_existe.ld"))};
    window->files().import_ldmicro_project();
    ASSERT_EQ(script.count("critical", "Importar LDmicro"), 1);
    EXPECT_TRUE(script.asked.back().text.contains("no_existe.ld"))
        << script.asked.back().text.toStdString();
    EXPECT_EQ(window->document().project().name, "Se_queda");

    script.asked.clear();
    window->files().import_ldmicro_project(); // cancelled dialog: nothing at all
    EXPECT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(window->document().project().name, "Se_queda");
}

TEST_F(WindowTest, AdaptingASketchTwiceLeavesOneBlockAndOneCallLineEach)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pages_of(*window)->setCurrentIndex(TAB_ADAPTER);
    ArduinoAdapterWidget* adapter = window->findChild<ArduinoAdapterWidget*>();

    QTest::mouseClick(child_named<QPushButton>(adapter, "primary"), Qt::LeftButton); // nothing to adapt yet
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, "warning");
    EXPECT_EQ(script.asked[0].text, "Pegue o importe un sketch primero.");
    EXPECT_FALSE(window->document().is_modified());

    script.files = {QStringLiteral(TEST_DATA_DIR "/importers/riego.ino")};
    QTest::mouseClick(child_named<QPushButton>(adapter, "adapterImport"), Qt::LeftButton);
    EXPECT_TRUE(child_named<QPlainTextEdit>(adapter, "adapterSketch")->toPlainText().contains("void setup()"));
    EXPECT_EQ(window->document().project().arduino_source_name, "riego.ino");
    EXPECT_FALSE(window->document().is_modified()); // loading a file adapts nothing

    QTest::mouseClick(child_named<QPushButton>(adapter, "primary"), Qt::LeftButton);
    // A user's edit of the pasted code, then the second adaptation.
    child_named<QPlainTextEdit>(adapter, "adapterSketch")->setFocus();
    child_named<QPlainTextEdit>(adapter, "adapterSketch")->moveCursor(QTextCursor::End);
    QTest::keyClick(child_named<QPlainTextEdit>(adapter, "adapterSketch"), Qt::Key_Return);
    QTest::keyClicks(child_named<QPlainTextEdit>(adapter, "adapterSketch"), "int extra = 3;");
    QTest::mouseClick(child_named<QPushButton>(adapter, "primary"), Qt::LeftButton);

    const Project& p = window->document().project();
    EXPECT_EQ(p.cpp_globals.count("// ===== Arduino sketch adaptado: riego.ino ====="), 1);
    EXPECT_EQ(p.cpp_globals.count("// ===== FIN Arduino sketch adaptado ====="), 1);
    EXPECT_EQ(p.cpp_setup.count("KIVO_USER_setup(); // sketch Arduino adaptado"), 1);
    EXPECT_EQ(p.cpp_loop_pre.count("KIVO_USER_loop(); // sketch Arduino adaptado"), 1);
    // The window's editors, tag table and preview show the adapted project.
    EXPECT_EQ(editor_of(*window, "cppGlobals")->toPlainText(), p.cpp_globals);
    EXPECT_EQ(editor_of(*window, "cppSetup")->toPlainText(), p.cpp_setup);
    EXPECT_EQ(editor_of(*window, "cppLoop")->toPlainText(), p.cpp_loop_pre);
    EXPECT_EQ(editor_of(*window, "libraryHeaders")->toPlainText(), "#include <EEPROM.h>\n#include <Wire.h>");
    QStringList names;
    for (const Variable& v : p.variables)
        names << v.name;
    EXPECT_TRUE(names.contains("humedad") && names.contains("extra"))
        << names.join(' ').toStdString();
    EXPECT_EQ(tags_page_of(*window)->model->rowCount(), static_cast<int>(p.variables.size()));
    EXPECT_TRUE(generated_of(*window).text().contains("KIVO_USER_loop();"));
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(child_named<QPlainTextEdit>(adapter, "adapterReport")->toPlainText().startsWith(QStringLiteral("• ")));

    EXPECT_EQ(script.count("information", "Arduino integrado"), 2);
    const QStringList lines = console_lines();
    EXPECT_EQ(lines.count("===== ADAPTADOR ARDUINO ====="), 2);
    // The second run adds only the new global; the constant is skipped both times.
    EXPECT_EQ(
        lines.mid(lines.size() - 2),
        (QStringList{"[INFO] Variables Arduino globales detectadas y acopladas a KIVO HMI: 1.",
                     "[INFO] Se omitieron 1 constante(s) global(es); KIVO HMI publica "
                     "variables modificables, no constantes de compilación."}));
}

} // namespace
} // namespace kivo::test
