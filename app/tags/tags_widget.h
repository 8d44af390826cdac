#pragma once

// The tab "Tags / Variables": one editable row per tag of the open project. Every edit is
// written straight back, so the project's tag list always equals the named rows.

#include "app/tags/tags_model.h"
#include "app/ui_prompts.h"
#include "core/model/project.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace kivo {

class TagsWidget : public QWidget
{
    Q_OBJECT
public:
    using Column = TagsModel::Column;
    using enum TagsModel::Column;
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

    TagsModel* model = nullptr;

Q_SIGNALS:
    void changed();
    void scanRequested();

private:
    // Its own panel lays them into the window.
    friend class TagsPanel;
    // "tagsTable", "tagsSummary", "primary" (the scan button), "tagsAddMemory", "tagsAddDi",
    // "tagsAddDo", "tagsAddAi", "tagsAddAo", "tagsMap", "tagsDelete".
    QTableView* table = nullptr;
    QLabel* summary = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* add_memory_button = nullptr;
    QPushButton* add_di_button = nullptr;
    QPushButton* add_do_button = nullptr;
    QPushButton* add_ai_button = nullptr;
    QPushButton* add_ao_button = nullptr;
    QPushButton* map_button = nullptr;
    QPushButton* delete_button = nullptr;
    void _append_new(const Variable& v);
    // Writes every named row back into the project and announces the change.
    void _emit();
    int _current_row() const;
    void _fit_columns();
    // Marks the rows whose tags share a pin; row_of[i] is the row of tags[i].
    void _mark_pins(const std::vector<Variable>& tags, const std::vector<int>& row_of);
    // The counts under the buttons, and the EEPROM life of the retentive values.
    void _show_summary();
    // Where the Modbus map puts each row's tag (the "Modbus" column).
    void _show_modbus(const std::vector<int>& row_of);

    Project* project_;
    // Fitting the columns reads every row: a hidden table is fitted when it shows.
    bool fit_pending_ = false;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kivo
