#pragma once

// The Structured Text tab: lists the project's ST blocks and edits one at a time, writing
// every change straight into the open project.

#include "app/ui_prompts.h"
#include "core/model/project.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

class STWidget : public QWidget
{
    Q_OBJECT
public:
    explicit STWidget(Project& project, QWidget* parent = nullptr);

    void set_project(Project& project);
    void reload();
    // The block at the selected index, or null outside the list.
    STBlock* current();

    void load_current();
    void save_current();
    void add_block();
    void rename_block();
    void delete_block();

    UiPrompts prompts = UiPrompts::standard();

    QComboBox* sel = nullptr;
    QComboBox* typ = nullptr;
    QLineEdit* comment = nullptr;
    QPlainTextEdit* editor = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* rename_button = nullptr;
    QPushButton* delete_button = nullptr;

Q_SIGNALS:
    void changed();

private:
    Project* project_;
    bool loading = false;
};

} // namespace kivo
