#pragma once

// The Structured Text tab: lists the project's ST blocks and edits one at a time, writing
// every change straight into the open project. The editor colours the code and marks the
// lines the build gate names, shortly after typing stops.

#include "app/ui_prompts.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/model/project.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kivo {

class StHighlighter;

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
    // Runs the build gate over the shown block: marks its findings in the editor and lists
    // them under it; also gives the highlighter the project's tags and instances.
    void refresh_marks();
    // Shows the block `name` with the cursor at `line`:`column` (1-based; no move for a line
    // of 0) and the focus in the editor.
    void show_block(const QString& name, int line, int column);
    // The gate's findings for the shown block, as last marked.
    const std::vector<StDiagnostic>& marks() const { return marks_; }

    UiPrompts prompts = UiPrompts::standard();


    // Pause after the last keystroke before the edit counts as a change of the logic (tags
    // are made from the code then, not from the partial words in between).
    static constexpr int SETTLE_MS = 600;
    // Reports a pending edit of the code at once (as a pause or the focus leaving would).
    void settle_now();

Q_SIGNALS:
    void changed();
    // A keystroke changed the shown block's code; `changed` (the logic) follows once typing
    // settles.
    void typing();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // "stBlocks", "stType", "stComment", "stEditor", "stAdd", "stRename", "stDelete",
    // "stProblems" (the findings of the shown block, one per line).
    QComboBox* sel_ = nullptr;
    QComboBox* typ_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* rename_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QLabel* problems_ = nullptr;
    StHighlighter* highlighter_ = nullptr;
    Project* project_;
    bool loading = false;
    bool colouring_ = false;
    bool marks_due_ = false;
    QTimer* mark_timer = nullptr;
    QTimer* settle_timer = nullptr;
    // Writes the shown fields into the shown block; false without one.
    bool _store();
    // Typing into an empty list makes a block for the text.
    void _adopt_typed_text();
    std::vector<StDiagnostic> marks_;
};

} // namespace kivo
