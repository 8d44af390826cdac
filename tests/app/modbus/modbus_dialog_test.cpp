#include "app/modbus/modbus_dialog.h"
#include "core/modbus/modbus_map.h"
#include "tests/app/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

Project mega_project()
{
    Project p = Project::demo();
    p.fqbn = QStringLiteral("arduino:avr:mega");
    return p;
}

template <class W> W* child(QWidget& parent, const char* name)
{
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Picks an entry of a closed combo box with the keyboard, as a user tabbing through does.
void choose(QComboBox* box, const QString& text)
{
    box->setFocus();
    const int target = box->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    while (box->currentIndex() < target)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > target)
        QTest::keyClick(box, Qt::Key_Up);
}

} // namespace

TEST(ModbusDialog, SettingsAreCheckedAsTheyAreChosen)
{
    test::ScriptedPrompts script;
    const UiPrompts prompts = script.make();
    ModbusDialog dialog(mega_project(), {}, prompts);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* errors = child<QLabel>(dialog, "modbusErrors");

    QTest::mouseClick(child<QCheckBox>(dialog, "modbusEnabled"), Qt::LeftButton, {},
                      QPoint(8, 8));
    EXPECT_TRUE(dialog.config().enabled);
    // The USB port, shared with the engineering link at its own 8N1 speed, is fine.
    EXPECT_TRUE(errors->isHidden()) << errors->text().toStdString();

    // Even parity on the USB port clashes with the engineering link's 8N1: said at once, not
    // at the next build.
    choose(child<QComboBox>(dialog, "modbusParity"), QStringLiteral("Par"));
    EXPECT_FALSE(errors->isHidden());
    EXPECT_TRUE(errors->text().contains(QStringLiteral("comparte la línea")));

    // On Serial2 it is fine, at 19200 baud with a direction pin.
    choose(child<QComboBox>(dialog, "modbusPort"), QStringLiteral("Serial2"));
    choose(child<QComboBox>(dialog, "modbusBaud"), QStringLiteral("19200"));
    EXPECT_TRUE(errors->isHidden()) << errors->text().toStdString();
    const ModbusConfig c = dialog.config();
    EXPECT_EQ(c.port, QStringLiteral("Serial2"));
    EXPECT_EQ(c.parity, QStringLiteral("even"));
    EXPECT_EQ(c.baud, 19200);

    // The map lists every entry the board will serve, with its reference.
    auto* map = child<QTableWidget>(dialog, "modbusMap");
    const modbus::ModbusMap expected = modbus::map_of(mega_project());
    ASSERT_EQ(map->rowCount(), static_cast<int>(expected.entries.size()));
    bool found = false;
    for (int r = 0; r < map->rowCount(); ++r)
        if (map->item(r, 0)->text() == QLatin1String("Counter")) {
            found = true;
            const modbus::MapEntry* e = expected.find(QStringLiteral("Counter"));
            EXPECT_EQ(map->item(r, 2)->text(),
                      QStringLiteral("%1–%2").arg(e->address).arg(e->address + 1));
            EXPECT_EQ(map->item(r, 3)->text(), modbus::reference(e->table, e->address));
        }
    EXPECT_TRUE(found);
}

TEST(ModbusDialog, ExportWritesTheMapBesideTheProject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::ScriptedPrompts script;
    const QString csv = dir.filePath(QStringLiteral("mapa.csv"));
    script.files.push_back(csv);
    const UiPrompts prompts = script.make();
    const Project project = mega_project();
    ModbusDialog dialog(project, dir.filePath(QStringLiteral("planta.kivoplc")), prompts);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(child<QPushButton>(dialog, "modbusExport"), Qt::LeftButton);
    ASSERT_EQ(script.count(QStringLiteral("save")), 1);
    EXPECT_TRUE(script.asked[0].text.startsWith(dir.filePath(QStringLiteral("planta_modbus.csv"))));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), modbus::to_csv(modbus::map_of(project)));

    // Into a folder that does not exist: said, nothing left behind.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/mapa.csv"));
    script.files.push_back(nowhere);
    QTest::mouseClick(child<QPushButton>(dialog, "modbusExport"), Qt::LeftButton);
    EXPECT_EQ(script.count(QStringLiteral("critical")), 1);
    EXPECT_FALSE(QFile::exists(nowhere));
}
