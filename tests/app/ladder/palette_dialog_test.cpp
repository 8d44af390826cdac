#include "app/ladder/element_dialog.h"
#include "app/ladder/instruction_palette.h"
#include "app/ladder/operand_edit.h"
#include "tests/app/child_named.h"

#include <QCheckBox>
#include <QCompleter>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace kivo::test {
namespace {

QStringList visible_entries(const InstructionPalette& palette)
{
    QStringList out;
    for (int g = 0; g < child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItem(g);
        if (group->isHidden())
            continue;
        for (int i = 0; i < group->childCount(); ++i)
            if (!group->child(i)->isHidden())
                out << group->child(i)->text(0);
    }
    return out;
}

QTreeWidgetItem* find_item(const InstructionPalette& palette, const QString& label)
{
    const auto found = child_named<QTreeWidget>(&palette, "paletteTree")->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

TEST(InstructionPalette, SearchFiltersByLabelKindAndNegation)
{
    InstructionPalette palette(nullptr, QStringLiteral(KIVO_SOURCE_DIR));
    palette.resize(300, 900);
    palette.show();
    ASSERT_EQ(child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItemCount(), 7);
    const QStringList all = visible_entries(palette);
    ASSERT_EQ(all.size(), 33);
    for (int g = 0; g < child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItem(g);
        EXPECT_TRUE(group->isExpanded());
        EXPECT_FALSE(group->flags() & Qt::ItemIsSelectable);
        for (int i = 0; i < group->childCount(); ++i)
            EXPECT_FALSE(group->child(i)->icon(0).isNull())
                << group->child(i)->text(0).toStdString();
    }
    EXPECT_EQ(find_item(palette, "Bobina")->toolTip(0), QStringLiteral("Doble clic para insertar"));

    const struct
    {
        const char* typed;
        QStringList shown;
    } cases[] = {
        {"ctu", {"CTU — contador ascendente"}},
        {"  TRUE ", {"Contacto NC"}},
        {"trig", {"Flanco positivo", "Flanco negativo"}},
        {"rama", {"Rama paralela 2 contactos"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        child_named<QLineEdit>(&palette, "paletteSearch")->clear();
        QTest::keyClicks(child_named<QLineEdit>(&palette, "paletteSearch"), QString::fromUtf8(c.typed));
        EXPECT_EQ(visible_entries(palette), c.shown) << c.typed;
        int groups_shown = 0;
        for (int g = 0; g < child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItemCount(); ++g)
            groups_shown += child_named<QTreeWidget>(&palette, "paletteTree")->topLevelItem(g)->isHidden() ? 0 : 1;
        EXPECT_EQ(groups_shown, c.shown.isEmpty() ? 0 : 1) << c.typed;
    }
    child_named<QLineEdit>(&palette, "paletteSearch")->selectAll();
    QTest::keyClick(child_named<QLineEdit>(&palette, "paletteSearch"), Qt::Key_Backspace);
    EXPECT_EQ(visible_entries(palette), all);
}

TEST(InstructionPalette, DoubleClickOnAnEntryAsksForItsKindAndNegation)
{
    InstructionPalette palette(nullptr, QStringLiteral(KIVO_SOURCE_DIR));
    palette.resize(300, 900);
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    QSignalSpy spy(&palette, &InstructionPalette::addRequested);
    auto dbl = [&](const QString& label) {
        QTreeWidgetItem* item = find_item(palette, label);
        ASSERT_NE(item, nullptr);
        const QPoint at = child_named<QTreeWidget>(&palette, "paletteTree")->visualItemRect(item).center();
        // A user's double click: the first click's press and release, then the second.
        QTest::mouseClick(child_named<QTreeWidget>(&palette, "paletteTree")->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(child_named<QTreeWidget>(&palette, "paletteTree")->viewport(), Qt::LeftButton, {}, at);
    };
    dbl(QStringLiteral("Contacto NC"));
    dbl(QStringLiteral("Lógica de bits")); // a group asks for nothing
    dbl(QStringLiteral("TON — retardo conexión"));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("CONTACT"));
    EXPECT_TRUE(spy[0][1].toBool());
    EXPECT_EQ(spy[1][0].toString(), QStringLiteral("TON"));
    EXPECT_FALSE(spy[1][1].toBool());
}

TEST(OperandEdit, CompletesWhateverTheCaseAndNeverKeepsTypedText)
{
    Project project;
    project.variables = {Variable{QStringLiteral("Start")}, Variable{QStringLiteral("Stop")}};
    project.variables[0].address = QStringLiteral("I0.0");
    OperandEdit edit(project, QStringLiteral("Nada"));
    edit.show();
    EXPECT_EQ(edit.text(), QStringLiteral("Nada"));
    EXPECT_EQ(edit.count(), 3);
    edit.lineEdit()->clear();
    QTest::keyClicks(edit.lineEdit(), QStringLiteral("sta"));
    ASSERT_NE(edit.completer(), nullptr);
    EXPECT_EQ(edit.completer()->currentCompletion(), QStringLiteral("Start"));
    edit.lineEdit()->clear();
    QTest::keyClicks(edit.lineEdit(), QStringLiteral("Otro"));
    QTest::keyClick(edit.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(edit.text(), QStringLiteral("Otro"));
    EXPECT_EQ(edit.count(), 3);
}

QStringList form_labels(const ElementDialog& dialog)
{
    QStringList out;
    for (int r = 0; r < child_named<QFormLayout>(&dialog, "elementForm")->rowCount(); ++r) {
        auto* item = child_named<QFormLayout>(&dialog, "elementForm")->itemAt(r, QFormLayout::LabelRole);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        out << (label ? label->text() : QString());
    }
    return out;
}

TEST(ElementDialog, RowsByKindAndApplyWritesEveryFieldTrimmed)
{
    struct Case
    {
        const char* kind;
        QStringList labels;
        QString example_start;
    };
    const Case cases[] = {
        {"COIL", {"Símbolo / destino:", "Comentario:"}, "<b>COIL</b>"},
        {"call_sub", {"Subrutina:", "Comentario:"}, "—[ CALL FC_Bombas ]—"},
        {"TON", {"Nombre de instancia:", "Comentario:", "PT [ms] / tag:"}, "<b>T_Llenado</b>"},
        {"CTD",
         {"Nombre de instancia:", "Comentario:", "PV / tag:", "Reset / Load BOOL:", "Retentivo:"},
         "<b>CTD</b>"},
        {"RTO",
         {"Nombre de instancia:", "Comentario:", "PT [ms] / tag:", "Reset R BOOL:", "Retentivo:"},
         "<b>T_Horas</b>"},
        {"CONTACT", {"Símbolo / destino:", "Comentario:", "Propiedad:"}, "—| |—  Tag"},
        {"PARALLEL_CONTACTS",
         {"Contacto rama A:", "Comentario:", "Contacto rama B:", "Rama A NC:", "Rama B NC (1/0):"},
         "<b>PARALLEL_CONTACTS</b>"},
        {"SCALE",
         {"Símbolo / destino:", "Comentario:", "Entrada:", "Raw mínimo:", "Raw máximo:",
          "Ing. mínimo:", "Ing. máximo:"},
         "AI_NivelRaw"},
        {"GE", {"Operando A:", "Comentario:", "Operando B:"}, "<b>GE</b>"},
        {"PWM_WRITE", {"Valor / tag:", "Comentario:", "Pin PWM/DAC:"}, "<b>PWM_WRITE</b>"},
    };
    Project project; // no subroutines, no ST blocks
    project.variables = {Variable{QStringLiteral("Motor")}};
    for (const Case& c : cases) {
        LadderElement e;
        e.kind = QString::fromLatin1(c.kind);
        e.symbol = QStringLiteral(" FC_Bombas ");
        e.parameter = QStringLiteral(" 5 ");
        e.parameter5 = QStringLiteral("x ");
        e.negated = true;
        e.comment = QStringLiteral("  Ñandú ");
        const LadderElement before = e;
        ElementDialog dialog(e, project);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Propiedades — ") + before.kind);
        EXPECT_EQ(form_labels(dialog), c.labels) << c.kind;
        EXPECT_TRUE(ElementDialog::example_for(c.kind).startsWith(c.example_start)) << c.kind;
        // Calls offer blocks, not tags: no subroutine here, so nothing; the symbol stays.
        const bool call = e.kind.toUpper() == QLatin1String("CALL_SUB");
        EXPECT_EQ(child_named<OperandEdit>(&dialog, "elementSymbol")->count(), call ? 0 : 1) << c.kind;
        EXPECT_EQ(child_named<OperandEdit>(&dialog, "elementSymbol")->text(), before.symbol);
        EXPECT_EQ(e, before); // nothing written before apply()

        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("primary"));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("Aceptar"));
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        dialog.apply();
        EXPECT_EQ(e.symbol, QStringLiteral("FC_Bombas"));
        EXPECT_EQ(e.parameter, QStringLiteral("5"));
        EXPECT_EQ(e.parameter5, QStringLiteral("x"));
        EXPECT_TRUE(e.negated);
        EXPECT_EQ(e.comment, QStringLiteral("Ñandú"));
        EXPECT_EQ(e.kind, before.kind);
    }
}

TEST(ElementDialog, EditedFieldsReachTheElementOnlyThroughApply)
{
    Project project;
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Bombas");
    project.subroutines = {sub};
    LadderElement e;
    e.kind = QStringLiteral("CONTACT");
    e.symbol = QStringLiteral("Start");
    ElementDialog dialog(e, project);
    dialog.show();
    child_named<OperandEdit>(&dialog, "elementSymbol")->lineEdit()->selectAll();
    QTest::keyClicks(child_named<OperandEdit>(&dialog, "elementSymbol")->lineEdit(), QStringLiteral("  Stop "));
    QTest::mouseClick(child_named<QCheckBox>(&dialog, "elementNegated"), Qt::LeftButton);
    QTest::keyClicks(child_named<QLineEdit>(&dialog, "elementComment"), QStringLiteral("parada"));
    auto* cancel = dialog.findChildren<QPushButton*>().front();
    ASSERT_EQ(cancel->text(), QStringLiteral("Cancelar"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(e.symbol, QStringLiteral("Start"));
    dialog.apply();
    EXPECT_EQ(e.symbol, QStringLiteral("Stop"));
    EXPECT_TRUE(e.negated);
    EXPECT_EQ(e.comment, QStringLiteral("parada"));

    LadderElement call;
    call.kind = QStringLiteral("CALL_SUB");
    call.symbol = QStringLiteral("FC_Viejo");
    ElementDialog call_dialog(call, project);
    ASSERT_EQ(child_named<OperandEdit>(&call_dialog, "elementSymbol")->count(), 1);
    EXPECT_EQ(child_named<OperandEdit>(&call_dialog, "elementSymbol")->itemText(0), QStringLiteral("FC_Bombas"));
    EXPECT_EQ(child_named<OperandEdit>(&call_dialog, "elementSymbol")->text(), QStringLiteral("FC_Viejo"));
}

// The reset condition and the "Retentivo" check, typed and clicked as a user does; a timer
// that keeps nothing across a power cut offers no such check and leaves the flag alone.
TEST(ElementDialog, ResetConditionAndRetentiveCheckReachTheElement)
{
    Project project;
    struct Case
    {
        const char* kind;
        bool retentive_before;
    };
    for (const Case& c :
         {Case{"CTU", false}, Case{"CTD", true}, Case{"RTO", false}, Case{"RTO", true}}) {
        SCOPED_TRACE(c.kind);
        LadderElement e;
        e.kind = QString::fromLatin1(c.kind);
        e.symbol = QStringLiteral("I_1");
        e.parameter2 = QStringLiteral("FALSE");
        e.retentive = c.retentive_before;
        ElementDialog dialog(e, project);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(child_named<QCheckBox>(&dialog, "elementRetentive")->isVisible());
        EXPECT_EQ(child_named<QCheckBox>(&dialog, "elementRetentive")->isChecked(), c.retentive_before);
        EXPECT_TRUE(child_named<QCheckBox>(&dialog, "elementRetentive")->text().startsWith(
            QLatin1String(e.kind == QLatin1String("RTO") ? "Conservar ET" : "Conservar CV")));
        ASSERT_TRUE(child_named<OperandEdit>(&dialog, "elementParameter2")->isVisible());
        child_named<OperandEdit>(&dialog, "elementParameter2")->lineEdit()->selectAll();
        QTest::keyClicks(child_named<OperandEdit>(&dialog, "elementParameter2")->lineEdit(), QStringLiteral(" X_Reset "));
        QTest::mouseClick(child_named<QCheckBox>(&dialog, "elementRetentive"), Qt::LeftButton);
        EXPECT_EQ(e.retentive, c.retentive_before); // only apply() writes
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("primary")),
                          Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        dialog.apply();
        EXPECT_EQ(e.retentive, !c.retentive_before);
        EXPECT_EQ(e.parameter2, QStringLiteral("X_Reset"));
    }

    LadderElement ton;
    ton.kind = QStringLiteral("TON");
    ton.retentive = true; // as a file may carry it
    ElementDialog dialog(ton, project);
    dialog.show();
    EXPECT_FALSE(child_named<QCheckBox>(&dialog, "elementRetentive")->isVisible());
    EXPECT_FALSE(child_named<OperandEdit>(&dialog, "elementParameter2")->isVisible());
    dialog.apply();
    EXPECT_TRUE(ton.retentive);
}

} // namespace
} // namespace kivo::test
