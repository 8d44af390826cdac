#include "app/ladder/operand_edit.h"

#include "core/ladder/operand_candidates.h"

#include <QCompleter>

namespace kivo {

OperandEdit::OperandEdit(const Project& project, const QString& value, QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    set_items(OperandCandidates::for_project(project));
    setCurrentText(value);
}

void OperandEdit::set_items(const QStringList& items)
{
    const QString keep = currentText();
    clear();
    addItems(items);
    setCurrentText(keep);
    // Typed text completes against the list whatever its case.
    if (QCompleter* c = completer())
        c->setCaseSensitivity(Qt::CaseInsensitive);
}

} // namespace kivo
