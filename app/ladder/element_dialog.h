#pragma once

// The advanced properties of one Ladder element: the operands its kind uses, labelled by
// kind, beside a help card with the kind's description and a worked example. The element
// changes only in apply().

#include "core/model/project.h"

#include <QDialog>

class QCheckBox;
class QFormLayout;
class QLineEdit;

namespace kivo {

class OperandEdit;

class ElementDialog : public QDialog
{
    Q_OBJECT
public:
    ElementDialog(LadderElement& element, const Project& project, QWidget* parent = nullptr);

    // Writes every field back into the element, shown or not.
    void apply();

    // The example of the help card (rich text).
    static QString example_for(const QString& kind);
    // The label of the symbol row, without the colon.
    static QString symbol_label(const QString& kind);

private:
    // "elementSymbol", "elementParameter", "elementParameter2" … "elementParameter5",
    // "elementNegated", "elementRetentive", "elementComment", "elementForm".
    OperandEdit* symbol = nullptr;
    OperandEdit* parameter = nullptr;
    OperandEdit* parameter2 = nullptr;
    OperandEdit* parameter3 = nullptr;
    OperandEdit* parameter4 = nullptr;
    OperandEdit* parameter5 = nullptr;
    QCheckBox* negated = nullptr;
    // Counters and the retentive timer: CV / ET kept across a power cut.
    QCheckBox* retentive = nullptr;
    QLineEdit* comment = nullptr;
    QFormLayout* form = nullptr;
    LadderElement& element_;
};

} // namespace kivo
