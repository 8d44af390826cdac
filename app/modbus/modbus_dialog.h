#pragma once

// "Modbus RTU": the board's slave settings and the map a SCADA or HMI panel reads, with the
// map's export as CSV. Works on a copy of the project; the panel applies what was accepted.

#include "core/model/project.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTableWidget;

namespace kivo {

struct UiPrompts;

class ModbusDialog : public QDialog
{
    Q_OBJECT
public:
    // `project_path` places the suggested CSV beside the project (empty: none yet).
    ModbusDialog(const Project& project, const QString& project_path, const UiPrompts& prompts,
                 QWidget* parent = nullptr);

    // The settings as the dialog shows them now.
    ModbusConfig config() const;
    // Writes the map as CSV into `path`; the reason when it cannot (map errors, the file).
    std::optional<QString> export_csv(const QString& path) const;

private:
    void fill_map();
    void refresh_errors();
    void ask_export();

    Project project_;
    QString project_path_;
    const UiPrompts& prompts_;
    QCheckBox* enabled_;
    QSpinBox* unit_;
    QComboBox* port_;
    QComboBox* baud_;
    QComboBox* parity_;
    QComboBox* stop_;
    QSpinBox* de_pin_;
    QComboBox* word_order_;
    QLabel* errors_;
    QTableWidget* map_;
};

} // namespace kivo
