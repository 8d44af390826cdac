#pragma once

// The cross-reference list: every use of every symbol of the open project, with a text
// search and two write filters; a double click hands the row's record to the caller and
// closes the dialog.

#include "core/model/project.h"
#include "core/tags/cross_reference_analyzer.h"

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace kivo {

class CrossReferenceDialog : public QDialog
{
    Q_OBJECT
public:
    using Navigate = std::function<void(const CrossReference&)>;

    CrossReferenceDialog(const Project& project, Navigate navigate, QWidget* parent = nullptr);

    // Analyses the project afresh and fills the table with the records the filters keep.
    void refresh();

private:
    // "xrefSearch", "xrefWritesOnly", "xrefMultipleOnly", "xrefSummary", "xrefTable".
    QLineEdit* search = nullptr;
    QCheckBox* writes_only = nullptr;
    QCheckBox* multiple_only = nullptr;
    QLabel* summary = nullptr;
    QTableWidget* table = nullptr;
    void _activate(int row);

    const Project& project_;
    Navigate navigate_;
    std::vector<CrossReference> shown_;
};

} // namespace kivo
