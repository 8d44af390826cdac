#pragma once

// The editable drop-down of every operand in the element dialog: offers the project's tags,
// addresses and timer/counter members; its value is whatever text stands in its field.

#include "core/model/project.h"

#include <QComboBox>

namespace kivo {

class OperandEdit : public QComboBox
{
    Q_OBJECT
public:
    explicit OperandEdit(const Project& project, const QString& value = QString(),
                         QWidget* parent = nullptr);

    QString text() const { return currentText(); }
    // Replaces the offered list, keeping the typed text.
    void set_items(const QStringList& items);
};

} // namespace kivo
