#include "app/ladder/element_dialog.h"

#include "app/ladder/operand_edit.h"
#include "core/model/instruction_set.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

bool one_of(const QString& k, std::initializer_list<const char*> kinds)
{
    for (const char* x : kinds)
        if (k == QLatin1String(x))
            return true;
    return false;
}

} // namespace

QString ElementDialog::symbol_label(const QString& kind)
{
    const QString k = kind.toUpper();
    if (one_of(k, {"TON", "TOF", "TP", "RTO", "CTU", "CTD", "R_TRIG", "F_TRIG"}))
        return QStringLiteral("Nombre de instancia");
    if (InstructionSet::is_comparator_kind(k))
        return QStringLiteral("Operando A");
    if (k == QLatin1String("PARALLEL_CONTACTS"))
        return QStringLiteral("Contacto rama A");
    if (k == QLatin1String("PWM_WRITE"))
        return QStringLiteral("Valor / tag");
    if (k == QLatin1String("CALL_SUB"))
        return QStringLiteral("Subrutina");
    if (k == QLatin1String("CALL_ST"))
        return QStringLiteral("Bloque ST");
    return QStringLiteral("Símbolo / destino");
}

QString ElementDialog::example_for(const QString& kind)
{
    const QString k = kind.toUpper();
    if (k == QLatin1String("TON"))
        return QStringLiteral("<b>T_Llenado</b><br>IN ← flujo Ladder<br>PT ← 5000 ms<br>Q → "
                              "T_Llenado.Q<br>ET → T_Llenado.ET<br><br>Luego puede usar "
                              "<b>T_Llenado.Q</b> como contacto.");
    if (k == QLatin1String("RTO"))
        return QStringLiteral("<b>T_Horas</b><br>IN ← flujo Ladder<br>PT ← 3600000 ms<br>R ← "
                              "X_Reset<br>ET se mantiene con IN inactivo; R lo pone a 0.");
    if (k == QLatin1String("CTU"))
        return QStringLiteral(
            "<b>C_Piezas</b><br>PV = 100<br>CV → C_Piezas.CV<br>Q/DN → fin de conteo");
    if (k == QLatin1String("SCALE"))
        return QStringLiteral("AI_NivelRaw → SCALE → Nivel_pct<br>0..1023 → 0.0..100.0");
    if (k == QLatin1String("CONTACT"))
        return QStringLiteral("—| |—  Tag<br>—|/|—  Tag (NC)<br><br>También: —| |— T1.Q");
    if (k == QLatin1String("CALL_SUB"))
        return QStringLiteral("—[ CALL FC_Bombas ]—<br>La subrutina aparece en el árbol del "
                              "proyecto y en referencias cruzadas.");
    return QStringLiteral("<b>") + k.toHtmlEscaped() +
           QStringLiteral("</b><br>Edite los operandos con nombres simbólicos. Doble clic "
                          "sobre el bloque para volver a sus propiedades.");
}

ElementDialog::ElementDialog(LadderElement& element, const Project& project, QWidget* parent)
    : QDialog(parent), element_(element)
{
    const QString k = element.kind.toUpper();
    setWindowTitle(QStringLiteral("Propiedades — ") + element.kind);
    setMinimumWidth(650);

    symbol = new OperandEdit(project, element.symbol, this);
    symbol->setObjectName(QStringLiteral("elementSymbol"));
    parameter = new OperandEdit(project, element.parameter, this);
    parameter->setObjectName(QStringLiteral("elementParameter"));
    parameter2 = new OperandEdit(project, element.parameter2, this);
    parameter2->setObjectName(QStringLiteral("elementParameter2"));
    parameter3 = new OperandEdit(project, element.parameter3, this);
    parameter3->setObjectName(QStringLiteral("elementParameter3"));
    parameter4 = new OperandEdit(project, element.parameter4, this);
    parameter4->setObjectName(QStringLiteral("elementParameter4"));
    parameter5 = new OperandEdit(project, element.parameter5, this);
    parameter5->setObjectName(QStringLiteral("elementParameter5"));
    negated = new QCheckBox(QStringLiteral("Negado / normalmente cerrado"), this);
    negated->setObjectName(QStringLiteral("elementNegated"));
    negated->setChecked(element.negated);
    retentive =
        new QCheckBox(k == QLatin1String("RTO") ? QStringLiteral("Conservar ET tras un corte")
                                                : QStringLiteral("Conservar CV tras un corte"),
                      this);
    retentive->setObjectName(QStringLiteral("elementRetentive"));
    retentive->setChecked(element.retentive);
    retentive->setToolTip(QStringLiteral("El valor se guarda en la EEPROM de la placa y "
                                         "vuelve tras un corte de alimentación."));
    comment = new QLineEdit(element.comment, this);
    comment->setObjectName(QStringLiteral("elementComment"));
    comment->setPlaceholderText(QStringLiteral("Comentario local de este elemento"));

    // Calls pick among the blocks of their sort, not among tags.
    if (k == QLatin1String("CALL_SUB")) {
        QStringList names;
        for (const LadderSubroutine& s : project.subroutines)
            names << s.name;
        symbol->set_items(names);
    } else if (k == QLatin1String("CALL_ST")) {
        QStringList names;
        for (const STBlock& b : project.st_blocks)
            names << b.name;
        symbol->set_items(names);
    }

    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    form = new QFormLayout;
    form->setObjectName(QStringLiteral("elementForm"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto row = [this](const QString& label, QWidget* field) {
        form->addRow(label + QLatin1Char(':'), field);
    };
    row(symbol_label(k), symbol);
    row(QStringLiteral("Comentario"), comment);
    if (k == QLatin1String("RTO")) {
        row(QStringLiteral("PT [ms] / tag"), parameter);
        row(QStringLiteral("Reset R BOOL"), parameter2);
        row(QStringLiteral("Retentivo"), retentive);
    } else if (InstructionSet::is_timer_kind(k)) {
        row(QStringLiteral("PT [ms] / tag"), parameter);
    } else if (InstructionSet::is_counter_kind(k)) {
        row(QStringLiteral("PV / tag"), parameter);
        row(QStringLiteral("Reset / Load BOOL"), parameter2);
        row(QStringLiteral("Retentivo"), retentive);
    } else if (InstructionSet::is_comparator_kind(k)) {
        row(QStringLiteral("Operando B"), parameter);
    } else if (k == QLatin1String("PARALLEL_CONTACTS")) {
        row(QStringLiteral("Contacto rama B"), parameter);
        row(QStringLiteral("Rama A NC"), negated);
        row(QStringLiteral("Rama B NC (1/0)"), parameter3);
    } else if (k == QLatin1String("MOVE")) {
        row(QStringLiteral("Origen / valor"), parameter);
    } else if (InstructionSet::is_arithmetic_kind(k)) {
        row(QStringLiteral("Operando A"), parameter);
        row(QStringLiteral("Operando B"), parameter2);
    } else if (k == QLatin1String("LIMIT")) {
        row(QStringLiteral("Entrada"), parameter);
        row(QStringLiteral("Mínimo"), parameter2);
        row(QStringLiteral("Máximo"), parameter3);
    } else if (k == QLatin1String("ANALOG_READ")) {
        row(QStringLiteral("Pin analógico"), parameter);
    } else if (k == QLatin1String("PWM_WRITE")) {
        row(QStringLiteral("Pin PWM/DAC"), parameter);
    } else if (k == QLatin1String("SCALE")) {
        row(QStringLiteral("Entrada"), parameter);
        row(QStringLiteral("Raw mínimo"), parameter2);
        row(QStringLiteral("Raw máximo"), parameter3);
        row(QStringLiteral("Ing. mínimo"), parameter4);
        row(QStringLiteral("Ing. máximo"), parameter5);
    } else if (k == QLatin1String("CONTACT")) {
        row(QStringLiteral("Propiedad"), negated);
    }
    // Editors the kind does not show stay hidden but keep the element's values for apply().
    for (QWidget* w : std::initializer_list<QWidget*>{parameter, parameter2, parameter3, parameter4,
                                                      parameter5, negated, retentive})
        if (form->indexOf(w) < 0)
            w->hide();
    left->addLayout(form);
    left->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    auto* ok = new QPushButton(QStringLiteral("Aceptar"), this);
    ok->setObjectName(QStringLiteral("primary"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    left->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    outer->addLayout(left, 2);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("helpCard"));
    auto* card_layout = new QVBoxLayout(card);
    auto* title = new QLabel(QStringLiteral("AYUDA VISUAL — ") + k, card);
    title->setObjectName(QStringLiteral("section"));
    title->setTextFormat(Qt::PlainText);
    card_layout->addWidget(title);
    auto* help = new QLabel(InstructionSet::dialog_description(k), card);
    help->setObjectName(QStringLiteral("help"));
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setMinimumWidth(230);
    card_layout->addWidget(help);
    card_layout->addSpacing(10);
    auto* example = new QLabel(example_for(k), card);
    example->setObjectName(QStringLiteral("example"));
    example->setTextFormat(Qt::RichText);
    example->setWordWrap(true);
    example->setStyleSheet(QStringLiteral("background:#f7f9fb;border:1px solid #c8d1d8;"
                                          "padding:10px;font-family:Consolas;"));
    card_layout->addWidget(example);
    card_layout->addStretch();
    outer->addWidget(card, 1);
}

void ElementDialog::apply()
{
    element_.symbol = symbol->text().trimmed();
    element_.parameter = parameter->text().trimmed();
    element_.parameter2 = parameter2->text().trimmed();
    element_.parameter3 = parameter3->text().trimmed();
    element_.parameter4 = parameter4->text().trimmed();
    element_.parameter5 = parameter5->text().trimmed();
    element_.negated = negated->isChecked();
    element_.retentive = retentive->isChecked();
    element_.comment = comment->text().trimmed();
}

} // namespace kivo
