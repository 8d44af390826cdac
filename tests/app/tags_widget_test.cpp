#include "window_fixture.h"

#include "app/tags/tags_widget.h"
#include "core/retain/retain_layout.h"
#include "core/tags/tag_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <functional>

namespace kivo::test {
namespace {

using Col = TagsWidget::Column;

Variable tag(const QString& name, const QString& type = "BOOL", const QString& area = "M")
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    return v;
}

class TagsWidgetTest : public ::testing::Test
{
protected:
    void make(std::vector<Variable> variables)
    {
        project = Project::blank();
        project.variables = std::move(variables);
        widget = std::make_unique<TagsWidget>(project);
        widget->prompts = script.make();
        widget->resize(1500, 700);
        widget->show();
        QApplication::setActiveWindow(widget.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
        changed = std::make_unique<QSignalSpy>(widget.get(), &TagsWidget::changed);
    }

    QTableView* table() const { return child_named<QTableView>(widget.get(), "tagsTable"); }
    int rows() const { return widget->model->rowCount(); }

    QPoint centre(int row, int column) const
    {
        table()->scrollTo(table()->model()->index(row, column));
        return table()->visualRect(table()->model()->index(row, column)).center();
    }

    void click_row(int row)
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(row, Col::COL_NAME));
    }

    // Types into a text cell as a user does: double click, select all, type, Return.
    void type_into(int row, int column, const QString& text)
    {
        const QPoint at = centre(row, column);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "no cell editor opened";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(editor, Qt::Key_Delete);
        else
            QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the view commits the editor's text in a queued call
    }

    QModelIndex at(int row, int column) const { return widget->model->index(row, column); }
    // What a cell shows.
    QString cell(int row, int column) const { return at(row, column).data().toString(); }
    QString cell_tip(int row, int column) const
    {
        return at(row, column).data(Qt::ToolTipRole).toString();
    }
    QColor background(int row, int column) const
    {
        return at(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
    }

    // Chooses in a choice cell with the keys: the row's first cell clicked, Right to the
    // column, F2 opens the combo box, `keys` choose, Return ends the edit.
    void choose_with_keys(int row, int column, const QString& keys)
    {
        click_row(row);
        for (int c = Col::COL_NAME; c < column; ++c)
            QTest::keyClick(table(), Qt::Key_Right);
        QTest::keyClick(table(), Qt::Key_F2);
        auto* editor = qobject_cast<QComboBox*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "no combo box opened";
        QTest::keyClicks(editor, keys);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the view closes the editor in a queued call
        EXPECT_EQ(table()->indexWidget(at(row, column)), nullptr);
    }

    // Chooses in a choice cell with the mouse: one click opens its list, one picks `choice`.
    void choose_with_mouse(int row, int column, const QString& choice)
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(row, column));
        auto* combo = qobject_cast<QComboBox*>(table()->indexWidget(at(row, column)));
        ASSERT_NE(combo, nullptr) << "no combo box opened";
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
        const QModelIndex item = list->model()->index(combo->findText(choice), 0);
        ASSERT_TRUE(item.isValid()) << "no choice " << choice.toStdString();
        list->scrollTo(item);
        // The pointer moves over to the choice, as a hand does (the list may open with the
        // choice right under the opening click, where a release picks nothing).
        const QRect choice_rect = list->visualRect(item);
        const QPoint over(choice_rect.left() + 4, choice_rect.center().y());
        QTest::mouseMove(list->viewport(), over);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, over);
        QApplication::processEvents();
    }

    Project project;
    ScriptedPrompts script;
    std::unique_ptr<TagsWidget> widget;
    std::unique_ptr<QSignalSpy> changed;
};

TEST_F(TagsWidgetTest, EachEditWritesBackOnceAndKeepsTheFieldsWithoutAColumn)
{
    Variable detected = tag("Bomba", "INT", "Q");
    detected.pin = "9";
    detected.io_mode = "OUTPUT";
    detected.inverted = true;
    detected.auto_created = true;
    detected.logic_usage = "OB1/Network 1 [W]";
    make({detected, tag("Luz")});

    struct Case
    {
        int column;
        QString typed;
        std::function<void(const Variable&)> check;
    };
    const std::vector<Case> cases = {
        {Col::COL_COMMENT, "  Bomba principal  ",
         [](const Variable& v) { EXPECT_EQ(v.comment, "Bomba principal"); }},
        {Col::COL_RAW_MIN, "1023,5",
         [](const Variable& v) { EXPECT_EQ(v.analog_raw_min, 1023.5); }},
        {Col::COL_ENG_MAX, "alto", [](const Variable& v) { EXPECT_EQ(v.analog_eng_max, 100.0); }},
        // Not finite: it would reach the sketch and the project file as a word.
        {Col::COL_ENG_MAX, "inf", [](const Variable& v) { EXPECT_EQ(v.analog_eng_max, 100.0); }},
        {Col::COL_RAW_MAX, "", [](const Variable& v) { EXPECT_EQ(v.analog_raw_max, 1023.0); }},
        {Col::COL_ENG_MIN, "-2,25", [](const Variable& v) { EXPECT_EQ(v.analog_eng_min, -2.25); }},
        {Col::COL_INITIAL, "", [](const Variable& v) { EXPECT_EQ(v.initial, "0"); }}, // INT
        {Col::COL_PIN, " 10 ", [](const Variable& v) { EXPECT_EQ(v.pin, "10"); }},
        {Col::COL_ADDRESS, "%Q0.1", [](const Variable& v) { EXPECT_EQ(v.address, "%Q0.1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TagsWidget::HEADERS()[c.column].toStdString());
        changed->clear();
        type_into(0, c.column, c.typed);
        EXPECT_EQ(changed->count(), 1); // one notice per edit
        ASSERT_EQ(project.variables.size(), 2u);
        const Variable& v = project.variables[0];
        c.check(v);
        EXPECT_EQ(v.name, "Bomba");
        EXPECT_EQ(v.io_mode, "OUTPUT");
        EXPECT_TRUE(v.inverted);
        EXPECT_TRUE(v.auto_created);
        EXPECT_EQ(v.logic_usage, "OB1/Network 1 [W]");
        EXPECT_EQ(project.variables[1], tag("Luz")); // the other row is written back unchanged
    }

    // A choice writes back once, chosen with the keys or from the list with the mouse.
    changed->clear();
    choose_with_keys(1, Col::COL_AREA, "D");
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(project.variables[1].area, "DB");
    EXPECT_EQ(cell(1, Col::COL_AREA), "DB");
    changed->clear();
    choose_with_mouse(1, Col::COL_HMI, "RO");
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(project.variables[1].hmi_access, "RO");
    EXPECT_EQ(project.variables[1].area, "DB");
    EXPECT_EQ(table()->indexWidget(at(1, Col::COL_HMI)), nullptr); // picking ends the edit
    EXPECT_EQ(project.variables[0].area, "Q");

    // The check box in the cell's centre: a click toggles it, Space toggles it back.
    changed->clear();
    click_row(0);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(1, Col::COL_AUTO_SCALE));
    EXPECT_TRUE(project.variables[1].analog_auto_scale);
    EXPECT_FALSE(project.variables[0].analog_auto_scale);
    EXPECT_EQ(table()->currentIndex().row(), 1); // working in a row makes it current
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_FALSE(project.variables[1].analog_auto_scale);
    EXPECT_EQ(changed->count(), 2);
    // A click beside the box, in the same cell, leaves it as it is.
    const QRect box_cell = table()->visualRect(at(1, Col::COL_AUTO_SCALE));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                      QPoint(box_cell.left() + 3, box_cell.center().y()));
    EXPECT_FALSE(project.variables[1].analog_auto_scale);
    EXPECT_EQ(changed->count(), 2);
}

TEST_F(TagsWidgetTest, AnEditInALongTableWritesEveryOtherTagBackAsItWas)
{
    std::vector<Variable> tags;
    for (int i = 0; i < 300; ++i) {
        Variable v = tag(QStringLiteral("T%1").arg(i), TagTable::DATA_TYPES()[i % 6],
                         TagTable::AREAS()[i % 6]);
        v.address = QStringLiteral("%MW%1").arg(i);
        v.pin = i % 3 ? QString::number(i % 14) : QString();
        v.initial = QStringLiteral("%1").arg(i % 7);
        v.alias_of = i % 11 ? QString() : QStringLiteral("T0");
        v.hmi_access = TagTable::HMI_ACCESS()[i % 3];
        v.source = TagTable::SOURCES()[i % 2];
        v.analog_auto_scale = i % 2;
        v.analog_raw_min = i;
        v.analog_raw_max = 1000.5 + i;
        v.analog_eng_min = -0.25 * i;
        v.analog_eng_max = 3.75;
        v.comment = QStringLiteral("c%1").arg(i);
        v.io_mode = i % 4 ? QStringLiteral("AUTO") : QStringLiteral("OUTPUT");
        v.inverted = i % 5 == 0;
        v.auto_created = i % 8 == 0;
        v.logic_usage = QStringLiteral("OB1/Network %1").arg(i);
        tags.push_back(v);
    }
    make(tags);
    ASSERT_EQ(rows(), 300);
    type_into(250, Col::COL_COMMENT, "cambiado");
    EXPECT_EQ(changed->count(), 1);
    tags[250].comment = "cambiado";
    ASSERT_EQ(project.variables.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(project.variables[i], tags[i]) << "row " << i;
    // The choice columns are wide enough for their combo boxes.
    for (const int column : {Col::COL_TYPE, Col::COL_AREA, Col::COL_HMI, Col::COL_SOURCE}) {
        QComboBox box;
        box.addItems(*TagsModel::choices(column));
        EXPECT_GE(table()->columnWidth(column), box.sizeHint().width())
            << TagsWidget::HEADERS()[column].toStdString();
    }
}

TEST_F(TagsWidgetTest, ATableReloadedWhileHiddenFitsItsColumnsWhenShown)
{
    make({});
    widget->hide();
    const QString name = QStringLiteral("Tag_with_a_rather_long_name_for_the_first_column_%1");
    project.variables.push_back(tag(name.arg(1)));
    widget->reload();
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    EXPECT_GE(table()->columnWidth(Col::COL_NAME),
              table()->fontMetrics().horizontalAdvance(name.arg(1)));
}

TEST_F(TagsWidgetTest, ValuesOutsideAComboShowAndStoreItsFirstItem)
{
    Variable odd = tag("Contador", "UINT", "q");
    odd.hmi_access = "rw";
    odd.source = "SKETCH";
    make({odd, tag("Otro")});
    EXPECT_EQ(cell(0, Col::COL_TYPE), "BOOL");
    EXPECT_EQ(cell(0, Col::COL_AREA), "I");
    EXPECT_EQ(cell(0, Col::COL_HMI), "NONE");
    EXPECT_EQ(cell(0, Col::COL_SOURCE), "PLC");
    EXPECT_EQ(changed->count(), 0);      // building rows never writes back
    type_into(1, Col::COL_COMMENT, "x"); // an edit of another row
    const Variable& v = project.variables[0];
    EXPECT_EQ(v.data_type, "BOOL");
    EXPECT_EQ(v.area, "I");
    EXPECT_EQ(v.hmi_access, "NONE");
    EXPECT_EQ(v.source, "PLC");
}

TEST_F(TagsWidgetTest, ClearingANameDropsTheTagAndARenameKeepsItsSettings)
{
    Variable a = tag("Sirena", "BOOL", "Q");
    a.io_mode = "OUTPUT";
    a.inverted = true;
    a.auto_created = true;
    a.logic_usage = "OB1/Network 2 [W]";
    make({a, tag("Marcha"), tag("Paro")});

    type_into(1, Col::COL_NAME, "");
    ASSERT_EQ(project.variables.size(), 2u);
    EXPECT_EQ(project.variables[0].name, "Sirena");
    EXPECT_EQ(project.variables[1].name, "Paro");
    EXPECT_EQ(rows(), 3); // the row stays until the table is rebuilt

    type_into(0, Col::COL_NAME, "Bocina");
    ASSERT_EQ(project.variables.size(), 2u);
    const Variable& renamed = project.variables[0];
    EXPECT_EQ(renamed.name, "Bocina");
    EXPECT_EQ(renamed.io_mode, "OUTPUT");
    EXPECT_TRUE(renamed.inverted);
    EXPECT_TRUE(renamed.auto_created);
    EXPECT_EQ(renamed.logic_usage, "OB1/Network 2 [W]");

    // Deleting needs a current row; then it removes exactly that one.
    table()->setCurrentIndex(QModelIndex());
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsDelete"), Qt::LeftButton);
    EXPECT_EQ(rows(), 3);
    click_row(2);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsDelete"), Qt::LeftButton);
    EXPECT_EQ(rows(), 2);
    ASSERT_EQ(project.variables.size(), 1u);
    EXPECT_EQ(project.variables[0].name, "Bocina");
}

TEST_F(TagsWidgetTest, IoModeAndActiveLowAreEditedInTheTable)
{
    Variable start = tag("Start", "BOOL", "I");
    start.pin = "2";
    make({start, tag("Speed", "INT", "Q")});
    // The check box is there for a BOOL I/Q tag only, and a click on it writes back.
    EXPECT_FALSE(widget->model->flags(at(1, Col::COL_ACTIVE_LOW)) & Qt::ItemIsUserCheckable);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(0, Col::COL_ACTIVE_LOW));
    EXPECT_TRUE(project.variables[0].inverted);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(1, Col::COL_ACTIVE_LOW));
    EXPECT_FALSE(project.variables[1].inverted);
    EXPECT_EQ(changed->count(), 1);
    choose_with_mouse(0, Col::COL_IO_MODE, "INPUT_PULLUP");
    EXPECT_EQ(project.variables[0].io_mode, "INPUT_PULLUP");
    EXPECT_TRUE(project.variables[0].inverted);
    // Changing the type to INT takes the box away; back to BOOL shows it again.
    choose_with_mouse(1, Col::COL_TYPE, "BOOL");
    EXPECT_TRUE(widget->model->flags(at(1, Col::COL_ACTIVE_LOW)) & Qt::ItemIsUserCheckable);
}

TEST_F(TagsWidgetTest, RetentiveAndModbusAddressAreEditedAndKept)
{
    Variable counter = tag("Counter", "DINT", "M");
    counter.retentive = true; // from the file: an edit elsewhere in the table must keep it
    counter.modbus_address = 10;
    Variable start = tag("Start", "BOOL", "I");
    start.pin = "2";
    make({counter, start, tag("Setpoint", "INT", "M")});
    project.modbus.enabled = true;
    widget->reload();

    // Editing another tag's comment leaves both fields of Counter as they were.
    type_into(2, Col::COL_COMMENT, "consigna");
    EXPECT_TRUE(project.variables[0].retentive);
    EXPECT_EQ(project.variables[0].modbus_address, 10);

    // The check box is there for a memory tag, never for an input.
    EXPECT_FALSE(widget->model->flags(at(1, Col::COL_RETENTIVE)) & Qt::ItemIsUserCheckable);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(1, Col::COL_RETENTIVE));
    EXPECT_FALSE(project.variables[1].retentive);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centre(2, Col::COL_RETENTIVE));
    EXPECT_TRUE(project.variables[2].retentive);
    // The summary tells what the retentive set costs the EEPROM; a short life is marked.
    project.retain_interval_s = 60;
    type_into(2, Col::COL_COMMENT, "consigna 1");
    const QString life = retain::life_text(retain::layout_of(project));
    ASSERT_FALSE(life.isEmpty());
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "tagsSummary")->text().endsWith(
        QStringLiteral("2 valor(es) retentivo(s) · ") + life))
        << child_named<QLabel>(widget.get(), "tagsSummary")->text().toStdString();
    project.retain_interval_s = 1; // a record every second wears a 1 KB EEPROM out in months
    type_into(2, Col::COL_COMMENT, "consigna 2");
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "tagsSummary")->text().endsWith(QStringLiteral(" ⚠")));
    EXPECT_TRUE(child_named<QLabel>(widget.get(), "tagsSummary")->toolTip().contains(QStringLiteral("menos de 5 años")));
    // A retentive tag moved to the inputs is retentive no more.
    choose_with_mouse(2, Col::COL_AREA, "I");
    EXPECT_FALSE(project.variables[2].retentive);
    choose_with_mouse(2, Col::COL_AREA, "M");

    // The column shows the map's place: the tag's own, or the automatic lowest free one.
    EXPECT_EQ(at(0, Col::COL_MODBUS).data().toString(), QString::fromUtf8("10 · 40011"));
    EXPECT_EQ(at(1, Col::COL_MODBUS).data().toString(), QString::fromUtf8("0 · 10001"));
    EXPECT_EQ(at(2, Col::COL_MODBUS).data().toString(), QString::fromUtf8("0 · 40001"));
    EXPECT_TRUE(at(2, Col::COL_MODBUS).data(Qt::ToolTipRole).toString().contains("automática"));

    // Typed: a fixed address; a clash is marked; emptied: automatic again; junk is refused.
    type_into(2, Col::COL_MODBUS, "11");
    EXPECT_EQ(project.variables[2].modbus_address, 11);
    EXPECT_EQ(at(2, Col::COL_MODBUS).data().toString(), QString::fromUtf8("⚠ 11"));
    EXPECT_TRUE(at(2, Col::COL_MODBUS).data(Qt::ToolTipRole).toString().contains(
        "Counter y Setpoint comparten la dirección 11"));
    type_into(2, Col::COL_MODBUS, "12");
    EXPECT_EQ(at(2, Col::COL_MODBUS).data().toString(), QString::fromUtf8("12 · 40013"));
    type_into(2, Col::COL_MODBUS, "abc");
    EXPECT_EQ(project.variables[2].modbus_address, 12);
    type_into(2, Col::COL_MODBUS, "");
    EXPECT_EQ(project.variables[2].modbus_address, -1);
    EXPECT_EQ(at(2, Col::COL_MODBUS).data().toString(), QString::fromUtf8("0 · 40001"));
}

TEST_F(TagsWidgetTest, TagsOnOnePinAreMarkedBothWays)
{
    Variable start = tag("Start", "BOOL", "I");
    start.pin = "2";
    Variable lamp = tag("Lamp", "BOOL", "Q");
    lamp.pin = "13";
    Variable twin = tag("Twin", "BOOL", "I");
    twin.pin = "3";
    make({start, lamp, twin});
    EXPECT_TRUE(cell_tip(0, Col::COL_PIN).isEmpty());
    // An edit that puts Twin on Start's pin marks both rows at once, naming the other.
    type_into(2, Col::COL_PIN, "2");
    EXPECT_EQ(cell_tip(0, Col::COL_NAME), "Pin 2 compartido con: Twin");
    EXPECT_EQ(cell_tip(2, Col::COL_PIN), "Pin 2 compartido con: Start");
    EXPECT_TRUE(at(0, Col::COL_PIN).data(Qt::BackgroundRole).isValid());
    EXPECT_TRUE(cell_tip(1, Col::COL_PIN).isEmpty());
    // LED_BUILTIN is pin 13: an output shared with an input stops the build.
    type_into(2, Col::COL_PIN, "LED_BUILTIN");
    EXPECT_TRUE(cell_tip(0, Col::COL_PIN).isEmpty());
    EXPECT_TRUE(cell_tip(1, Col::COL_NAME).startsWith("Pin 13 compartido con: Twin — una salida"));
    // A rebuilt table shows the same marks.
    widget->reload();
    EXPECT_TRUE(cell_tip(2, Col::COL_NAME).startsWith("Pin 13 compartido con: Lamp"));
}

TEST_F(TagsWidgetTest, MappingMakesTheSelectedTagADigitalOutput)
{
    struct Case
    {
        std::optional<QString> pin; // nothing: the input is cancelled
        bool active_low;
        bool mapped;
    };
    const std::vector<Case> cases = {
        {QString(" 7 "), true, true},
        {QString("12"), false, true},
        {std::nullopt, true, false},
        {QString("   "), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin.value_or("<cancel>").toStdString());
        Variable memo = tag("Marcha", "INT", "M");
        memo.pin = "4";
        memo.hmi_access = "RO";
        make({tag("Otro"), memo});
        script.asked.clear();
        script.texts = {c.pin};
        script.answers = {c.active_low};
        click_row(1);
        QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsMap"), Qt::LeftButton);
        ASSERT_GE(script.asked.size(), 1u);
        EXPECT_EQ(script.asked[0].title, "Mapear salida digital");
        EXPECT_EQ(script.asked[0].text, "Pin Arduino para Marcha:|4"); // pre-filled
        const Variable& v = project.variables[1];
        if (!c.mapped) {
            EXPECT_EQ(script.asked.size(), 1u); // no polarity question
            EXPECT_EQ(v, memo);
            continue;
        }
        ASSERT_EQ(script.asked.size(), 2u);
        EXPECT_EQ(script.asked[1].title, "Polaridad de salida");
        EXPECT_EQ(script.asked[1].text,
                  "¿Marcha es ACTIVA EN LOW?\n\nSí = TRUE escribe LOW (típico en muchas tarjetas "
                  "de relés).\nNo = TRUE escribe HIGH.");
        EXPECT_EQ(v.area, "Q");
        EXPECT_EQ(v.data_type, "BOOL");
        EXPECT_EQ(v.pin, c.pin->trimmed());
        EXPECT_EQ(v.io_mode, "OUTPUT");
        EXPECT_EQ(v.hmi_access, "RW");
        EXPECT_EQ(v.inverted, c.active_low);
        EXPECT_EQ(cell(1, Col::COL_AREA), "Q"); // the table shows it
        EXPECT_EQ(cell(1, Col::COL_PIN), c.pin->trimmed());
    }

    // With two rows of one name the first tag of that name is the one mapped, and shown.
    make({tag("Doble"), tag("Otro"), tag("Doble")});
    script.texts = {QString("5")};
    script.answers = {false};
    click_row(2);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsMap"), Qt::LeftButton);
    EXPECT_EQ(project.variables[0].pin, "5");
    EXPECT_EQ(project.variables[2].pin, "");
    EXPECT_EQ(cell(0, Col::COL_AREA), "Q");
    EXPECT_EQ(cell(2, Col::COL_AREA), "M");
    EXPECT_EQ(cell(0, Col::COL_PIN), "5");

    make({tag("Solo")});
    script.asked.clear();
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsMap"), Qt::LeftButton);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, "information");
    EXPECT_EQ(script.asked[0].title, "Mapear salida");
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(TagsWidgetTest, AddButtonsAppendReadyMadeRowsAndTheSummaryCounts)
{
    make({});
    EXPECT_EQ(child_named<QLabel>(widget.get(), "tagsSummary")->text(),
              "Sin tags todavía. Crea lógica o usa ‘Leer tags de la lógica’.");
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddMemory"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddMemory"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddAi"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddAo"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddDi"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddDo"), Qt::LeftButton);
    EXPECT_EQ(changed->count(), 6);
    QStringList rows;
    for (const Variable& v : project.variables)
        rows << QStringList{v.name,    v.data_type,  v.area,    v.pin,
                            v.initial, v.hmi_access, v.comment, v.io_mode}
                    .join('|');
    EXPECT_EQ(rows, (QStringList{
                        "M_Tag1|BOOL|M||FALSE|RW||AUTO",
                        "M_Tag2|BOOL|M||FALSE|RW||AUTO",
                        "AI_3|REAL|AI|A0|0|RO|Entrada analógica escalada|AUTO",
                        "AO_4|INT|AQ|3|0|RW|Salida PWM / DAC según CPU|AUTO",
                        "DI_5|BOOL|I|2|FALSE|RO|Entrada digital|INPUT_PULLUP",
                        "DO_6|BOOL|Q|13|FALSE|RW|Salida digital|OUTPUT",
                    }));
    // A pull-up input is pressed when it reads LOW: it comes active-low, shown checked.
    EXPECT_TRUE(project.variables[4].inverted);
    EXPECT_FALSE(project.variables[5].inverted);
    EXPECT_EQ(widget->model->data(at(4, Col::COL_ACTIVE_LOW), Qt::CheckStateRole).toInt(),
              int(Qt::Checked));
    EXPECT_FALSE(widget->model->data(at(2, Col::COL_ACTIVE_LOW), Qt::CheckStateRole).isValid())
        << "no polarity for an analog tag";
    EXPECT_EQ(cell(4, Col::COL_IO_MODE), "INPUT_PULLUP");
    // The next ones take the next free pins (3 is the PWM output's), and the summary follows.
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddDi"), Qt::LeftButton);
    QTest::mouseClick(child_named<QPushButton>(widget.get(), "tagsAddDo"), Qt::LeftButton);
    EXPECT_EQ(project.variables[6].pin, "4");
    EXPECT_EQ(project.variables[7].pin, "12");
    EXPECT_EQ(child_named<QLabel>(widget.get(), "tagsSummary")->text(), "8 tag(s) · 0 detectado(s) desde lógica");
    EXPECT_TRUE(project.variables[2].analog_auto_scale);
    EXPECT_EQ(cell(2, Col::COL_RAW_MAX), "1023.0");

    Variable missing_pin = tag("Valvula", "BOOL", "Q");
    Variable written = tag("Memo", "BOOL", "M");
    written.auto_created = true;
    written.logic_usage = "OB1/Network 1 [W]";
    make({missing_pin, written, tag("Nivel", "REAL", "AI")});
    EXPECT_EQ(child_named<QLabel>(widget.get(), "tagsSummary")->text(), "3 tag(s) · 1 detectado(s) desde lógica");
    const QColor red(0xff, 0xd6, 0xd6);
    EXPECT_EQ(background(0, Col::COL_NAME), red);
    EXPECT_EQ(background(0, Col::COL_PIN), red);
    EXPECT_TRUE(
        at(0, Col::COL_NAME).data(Qt::ToolTipRole).toString().startsWith("Salida Q sin Pin"));
    EXPECT_EQ(at(1, Col::COL_NAME).data(Qt::ToolTipRole).toString(),
              "Detectado automáticamente desde la lógica. OB1/Network 1 [W]\nEste símbolo se "
              "escribe desde la lógica y actualmente es memoria. Si debe manejar un pin, cambia "
              "Área a Q y asigna Pin.");
    EXPECT_EQ(at(2, Col::COL_NAME).data(Qt::BackgroundRole).value<QBrush>().style(), Qt::NoBrush);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(WindowTest, TheScanButtonCreatesTagsAndTheTableShowsThem)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pages_of(*window)->setCurrentIndex(TAB_TAGS);
    LadderElement coil;
    coil.kind = "COIL";
    coil.symbol = "Q_Motor";
    window->document().project().ladder[0].elements = {
        coil}; // logic the synchroniser has not seen yet
    QTest::mouseClick(child_named<QPushButton>(tags_page_of(*window), "primary"), Qt::LeftButton);
    ASSERT_EQ(script.count("information", "Sincronizar Tags"), 1);
    const TagsModel* table = tags_page_of(*window)->model;
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->index(0, TagsWidget::COL_NAME).data().toString(), "Q_Motor");
    EXPECT_EQ(table->index(0, TagsWidget::COL_PIN).data(Qt::BackgroundRole).value<QBrush>().color(),
              QColor(0xff, 0xd6, 0xd6));
    EXPECT_EQ(child_named<QLabel>(tags_page_of(*window), "tagsSummary")->text(), "1 tag(s) · 1 detectado(s) desde lógica");

    // An edit in the table reaches the change path: dirty, tree and preview follow.
    window->document().set_modified(false);
    QTest::mouseClick(child_named<QPushButton>(tags_page_of(*window), "tagsAddDo"), Qt::LeftButton);
    EXPECT_TRUE(window->document().is_modified());
    EXPECT_FALSE(
        tree_of(*window)->findItems("Tags / variables (2)", Qt::MatchExactly | Qt::MatchRecursive)
            .isEmpty());
    EXPECT_TRUE(generated_of(*window).text().contains("DO_2"));
}

} // namespace
} // namespace kivo::test
