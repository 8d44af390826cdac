#pragma once

// The tab "Tags / Variables": one editable row per tag of the open project. Every edit is
// written straight back, so the project's tag list always equals the named rows.

#include "app/ui_prompts.h"
#include "core/model/project.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kivo {

class TagsWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column {
        COL_NAME = 0,
        COL_TYPE,
        COL_AREA,
        COL_ADDRESS,
        COL_PIN,
        COL_INITIAL,
        COL_ALIAS,
        COL_HMI,
        COL_SOURCE,
        COL_AUTO_SCALE,
        COL_RAW_MIN,
        COL_RAW_MAX,
        COL_ENG_MIN,
        COL_ENG_MAX,
        COL_COMMENT,
        COLUMN_COUNT
    };
    static const QStringList& HEADERS();

    explicit TagsWidget(Project& project, QWidget* parent = nullptr);

    void set_project(Project& project);
    // Rebuilds every row from the project without writing back.
    void reload();
    void add_row();
    void add_io(const QString& area);
    void map_selected_output();
    void delete_row();

    UiPrompts prompts = UiPrompts::standard();

    QTableWidget* table = nullptr;
    QLabel* summary = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* add_memory_button = nullptr;
    QPushButton* add_di_button = nullptr;
    QPushButton* add_do_button = nullptr;
    QPushButton* add_ai_button = nullptr;
    QPushButton* add_ao_button = nullptr;
    QPushButton* map_button = nullptr;
    QPushButton* delete_button = nullptr;

Q_SIGNALS:
    void changed();
    void scanRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _append_row(const Variable& v);
    void _fill_row(int row, const Variable& v);
    void _append_new(const Variable& v);
    // Writes every named row back into the project and announces the change.
    void _emit();
    Variable _row_variable(int row, const Variable* old) const;
    QString _text(int row, int column) const;
    void _fit_columns();

    // The editor widgets of each row, in row order, so that a write-back reads them directly.
    struct RowWidgets
    {
        QComboBox* type = nullptr;
        QComboBox* area = nullptr;
        QComboBox* hmi = nullptr;
        QComboBox* source = nullptr;
        QCheckBox* auto_scale = nullptr;
    };

    Project* project_;
    bool loading = false;
    std::vector<RowWidgets> rows_;
};

} // namespace kivo
