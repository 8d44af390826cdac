/*
 * Shows which values a project keeps in EEPROM and lets the user set the minimum time between
 * writes. Each change of the interval goes into the dialog's own project, from which the layout,
 * the table and the texts are worked out again. The panel registers the action that opens the
 * dialog and carries only an accepted interval back to the document, followed by its change
 * notifications.
 */
#include "app/retain/retain_panel.h"

#include "app/document/project_document.h"
#include "app/studio_actions.h"
#include "core/retain/retain_layout.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivo {

// Holds a copy of the project, so trying out intervals leaves the caller's project alone and
// Cancel has nothing to undo.
RetainDialog::RetainDialog(const Project& project, QWidget* parent)
    : QDialog(parent), project_(project)
{
    setWindowTitle(QStringLiteral("Memoria retentiva"));
    setObjectName(QStringLiteral("retainDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral(
        "Los valores marcados como retentivos (columna «Retentivo» de la tabla de tags, los "
        "contadores y temporizadores RTO marcados, las variables VAR RETAIN de ST) se guardan en "
        "la EEPROM de la placa y vuelven tras un reset o un corte de corriente. Se escribe un "
        "registro sólo cuando un valor cambió, y como mucho una vez por intervalo, en un anillo "
        "de registros para repartir el desgaste."));
    note->setWordWrap(true);
    note->setStyleSheet(
        QStringLiteral("color:#66757e;background:#f6f9fb;border:1px solid #cbd5dc;padding:6px;"));
    layout->addWidget(note);

    auto* form = new QFormLayout;
    interval_ = new QSpinBox;
    interval_->setObjectName(QStringLiteral("retainInterval"));
    interval_->setRange(1, 86400);
    interval_->setSuffix(QStringLiteral(" s"));
    // A stored interval below the range starts at its lower end: 0 shows as 1.
    interval_->setValue(std::max(1, project_.retain_interval_s));
    form->addRow(QStringLiteral("Intervalo mínimo entre escrituras:"), interval_);
    record_ = new QLabel;
    record_->setObjectName(QStringLiteral("retainRecord"));
    form->addRow(QStringLiteral("Registro:"), record_);
    life_ = new QLabel;
    life_->setObjectName(QStringLiteral("retainLife"));
    life_->setWordWrap(true);
    form->addRow(QStringLiteral("EEPROM:"), life_);
    layout->addLayout(form);

    items_ = new QTableWidget(0, 3, this);
    items_->setObjectName(QStringLiteral("retainItems"));
    items_->setHorizontalHeaderLabels(
        {QStringLiteral("Valor"), QStringLiteral("Tipo"), QStringLiteral("Bytes")});
    items_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    items_->verticalHeader()->setVisible(false);
    items_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(items_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the labels and the table exist, because refresh() writes to them.
    // Setting the start value above therefore triggers nothing, and the direct call below fills
    // the dialog for the first time.
    connect(interval_, &QSpinBox::valueChanged, this, [this] { refresh(); });
    refresh();
    resize(620, 480);
}

int RetainDialog::interval_s() const
{
    return interval_->value();
}

void RetainDialog::refresh()
{
    // The layout and the life texts are computed from the project, so the interval must be stored
    // there first.
    project_.retain_interval_s = interval_->value();
    const retain::RetainLayout layout = retain::layout_of(project_);
    // The rows must exist before the cells are set, since a table ignores an item outside its
    // range. The table owns the items and deletes those it replaces.
    items_->setRowCount(static_cast<int>(layout.items.size()));
    int row = 0;
    for (const retain::RetainItem& item : layout.items) {
        items_->setItem(row, 0, new QTableWidgetItem(item.name));
        items_->setItem(row, 1, new QTableWidgetItem(item.data_type));
        items_->setItem(row, 2, new QTableWidgetItem(QString::number(item.size)));
        ++row;
    }
    items_->resizeColumnsToContents();
    if (layout.empty()) {
        record_->setText(QStringLiteral("Sin valores retentivos: la EEPROM no se usa."));
        life_->setText(QString());
        return;
    }
    // The ring is mentioned only when there is at least one slot. With a record of 12 bytes, 8 of
    // them data, and no slots, the text is "12 bytes (8 de datos)".
    record_->setText(layout.slots > 0
                         ? QStringLiteral("%1 bytes (%2 de datos); %3 registros en anillo en %4 "
                                          "bytes de EEPROM")
                               .arg(layout.record_size)
                               .arg(layout.data_size)
                               .arg(layout.slots)
                               .arg(layout.eeprom_size)
                         : QStringLiteral("%1 bytes (%2 de datos)")
                               .arg(layout.record_size)
                               .arg(layout.data_size));
    const QString warning = retain::life_warning(layout);
    const QString errors = retain::retain_errors(project_).join(QLatin1Char('\n'));
    // A warning takes the place of the life text, while errors are added below whichever is shown,
    // one per line.
    QString text = warning.isEmpty() ? retain::life_text(layout) : warning;
    if (!errors.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + errors;
    life_->setText(text);
    // The label is reused on each refresh, so the style is cleared again once an interval leaves
    // neither warning nor errors.
    life_->setStyleSheet(warning.isEmpty() && errors.isEmpty()
                             ? QString()
                             : QStringLiteral("color:#b00020;font-weight:600;"));
}

RetainPanel::RetainPanel(const StudioContext& context, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), context_(context), dialog_parent_(dialog_parent)
{
    // The callback holds a plain pointer to this panel, which must outlive any triggering of the
    // action.
    context_.actions.add(QStringLiteral("retain.settings"),
                         {QStringLiteral("Memoria retentiva…"), {}, {},
                          QStringLiteral("Ver los valores que la placa guarda en su EEPROM, la "
                                         "vida estimada y el intervalo de escritura")},
                         [this] { edit_settings(); });
}

void RetainPanel::edit_settings()
{
    ProjectDocument& doc = context_.document;
    // Must come before the dialog is built, as the dialog copies the project then and would miss
    // later edits.
    doc.commit_edits();
    RetainDialog dialog(doc.project(), dialog_parent_);
    // Cancelling or accepting an unchanged interval sends no notifications. A stored 0 counts as
    // changed on OK, because the dialog returns 1.
    if (dialog.exec() != QDialog::Accepted || dialog.interval_s() == doc.project().retain_interval_s)
        return;
    doc.project().retain_interval_s = dialog.interval_s();
    doc.tags_replaced(); // the tag table's summary shows the life too
    doc.project_changed();
}

} // namespace kivo
