// "Archivo → Exportar PLCopen XML…" and "Importar PLCopen XML…" in the window: the export
// writes what the core export makes of the open project, the import asks about unsaved changes
// first and reports what it could not convert, and a file that is no PLCopen project changes
// nothing.

#include "window_fixture.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"

#include <QFile>

namespace kivo::test {
namespace {

class PlcopenCommandsTest : public WindowTest
{
protected:
    void trigger(const char* id) { action_of(*window, QString::fromLatin1(id))->trigger(); }
};

TEST_F(PlcopenCommandsTest, ExportWritesTheProjectAndTheImportBringsItBack)
{
    window->document().replace(Project::relay_demo(), QString());
    window->files().reload();
    window->document().set_modified(false);
    const QString sketch = ArduinoCodeGenerator(window->document().project()).generate();

    script.files.push_back(path(QStringLiteral("planta"))); // ".xml" is added
    trigger("file.export_plcopen");
    const QString file = path(QStringLiteral("planta.xml"));
    ASSERT_TRUE(QFile::exists(file));
    // The file holds the project as the core export writes it (the header's time aside).
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_TRUE(bytes.contains("http://www.plcopen.org/xml/tc6_0201"));
    EXPECT_EQ(bytes.size(), export_plcopen(window->document().project()).xml.size());
    EXPECT_TRUE(console_lines().contains(QStringLiteral("PLCopen XML exportado: ") + file));
    // Exporting is no edit.
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 0);

    // Another project, then the file back: nothing to lose, so no question.
    window->document().replace(Project::blank(), QString());
    window->files().reload();
    window->document().set_modified(false);
    script.files.push_back(file);
    trigger("file.import_plcopen");
    EXPECT_EQ(script.count(QStringLiteral("unsaved")), 0);
    const Project& back = window->document().project();
    EXPECT_EQ(back.variables.size(), Project::relay_demo().variables.size());
    EXPECT_EQ(back.ladder.size(), Project::relay_demo().ladder.size());
    EXPECT_EQ(ArduinoCodeGenerator(back).generate(), sketch);
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_TRUE(window->document().path().isEmpty());
    const PlcopenImport direct = import_plcopen(file);
    EXPECT_TRUE(console_lines().contains(
        QStringLiteral("Importado PLCopen XML: %1 (%2)").arg(file, direct.summary())));
    // The tree and the tag table show the imported project.
    EXPECT_EQ(tags_page_of(*window)->model->rowCount(), static_cast<int>(back.variables.size()));
    window->document().set_modified(false);
}

TEST_F(PlcopenCommandsTest, ImportAsksAboutUnsavedChangesFirst)
{
    window->document().project().name = QStringLiteral("Sin_guardar");
    window->document().set_modified(true);
    script.choices.push_back(UnsavedChoice::Cancel);
    trigger("file.import_plcopen");
    EXPECT_EQ(script.count(QStringLiteral("unsaved"), QStringLiteral("Importar PLCopen XML")), 1);
    EXPECT_EQ(script.count(QStringLiteral("open")), 0); // no file asked for
    EXPECT_EQ(window->document().project().name, QStringLiteral("Sin_guardar"));

    // Discarded: the file dialog; cancelling it keeps the project as well.
    script.choices.push_back(UnsavedChoice::Discard);
    trigger("file.import_plcopen");
    EXPECT_EQ(script.count(QStringLiteral("open"), QStringLiteral("Importar PLCopen XML")), 1);
    EXPECT_EQ(window->document().project().name, QStringLiteral("Sin_guardar"));
    window->document().set_modified(false);
}

TEST_F(PlcopenCommandsTest, AFileThatIsNoPlcopenProjectChangesNothing)
{
    const QString file = path(QStringLiteral("otro.xml"));
    QFile bad(file);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<?xml version=\"1.0\"?><html><body>no</body></html>");
    bad.close();
    window->document().project().name = QStringLiteral("Se_queda");
    window->document().set_modified(false);
    script.files.push_back(file);
    trigger("file.import_plcopen");
    EXPECT_EQ(script.count(QStringLiteral("critical"), QStringLiteral("Importar PLCopen XML")), 1);
    EXPECT_EQ(window->document().project().name, QStringLiteral("Se_queda"));
    EXPECT_FALSE(window->document().is_modified());
}

TEST_F(PlcopenCommandsTest, AnotherEditorsFileIsImportedWithItsReport)
{
    // An SFC POU beside an LD one, written as another editor would: not convertible, so the
    // report says so and the user is told.
    const QString file = path(QStringLiteral("ajeno.xml"));
    QFile xml(file);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(R"(<?xml version="1.0" encoding="utf-8"?>
<project xmlns="http://www.plcopen.org/xml/tc6_0201">
  <fileHeader companyName="Otro" productName="Otro" productVersion="1" creationDateTime="2026-01-01T00:00:00"/>
  <contentHeader name="Ajeno"><coordinateInfo><fbd><scaling x="1" y="1"/></fbd><ld><scaling x="1" y="1"/></ld><sfc><scaling x="1" y="1"/></sfc></coordinateInfo></contentHeader>
  <types><dataTypes/><pous>
    <pou name="Pasos" pouType="program"><body><SFC/></body></pou>
  </pous></types>
  <instances><configurations/></instances>
</project>)");
    xml.close();
    script.files.push_back(file);
    trigger("file.import_plcopen");
    ASSERT_EQ(script.count(QStringLiteral("critical")), 0);
    const PlcopenImport direct = import_plcopen(file);
    ASSERT_FALSE(direct.notes.isEmpty());
    EXPECT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Importación PLCopen XML")), 1);
    EXPECT_TRUE(script.asked.back().text.startsWith(direct.summary()));
    for (const QString& note : direct.notes)
        EXPECT_TRUE(console_lines().contains(QStringLiteral("[REVISAR] ") + note));
    window->document().set_modified(false);
}

} // namespace
} // namespace kivo::test
