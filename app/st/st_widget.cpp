/*
 * Edits one Structured Text block of the project at a time; the index in the list is also the
 * index into st_blocks, so the two must keep the same order. Typing writes the code into the block
 * at once and emits typing, then two timers follow: one refreshes the marks after a pause, the
 * other emits changed. Edits of the type or the comment emit changed straight away. While a block
 * is put into the fields, the loading flag keeps their change signals from writing back.
 */
#include "app/st/st_widget.h"

#include "app/st/st_highlighter.h"
#include "core/codegen/arduino_code_generator.h"

#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

STWidget::STWidget(Project& project, QWidget* parent) : QWidget(parent), project_(&project)
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Bloque:")));
    sel_ = new QComboBox(this);
    sel_->setObjectName(QStringLiteral("stBlocks"));
    sel_->setEditable(false);
    sel_->setMinimumWidth(220);
    row->addWidget(sel_);
    typ_ = new QComboBox(this);
    typ_->setObjectName(QStringLiteral("stType"));
    typ_->addItems({QStringLiteral("FC"), QStringLiteral("FB"), QStringLiteral("OB")});
    row->addWidget(typ_);
    add_button_ = new QPushButton(QStringLiteral("+ Bloque"));
    add_button_->setObjectName(QStringLiteral("stAdd"));
    rename_button_ = new QPushButton(QStringLiteral("Renombrar"));
    rename_button_->setObjectName(QStringLiteral("stRename"));
    delete_button_ = new QPushButton(QStringLiteral("Eliminar"));
    delete_button_->setObjectName(QStringLiteral("stDelete"));
    row->addWidget(add_button_);
    row->addWidget(rename_button_);
    row->addWidget(delete_button_);
    row->addStretch();
    layout->addLayout(row);

    comment_ = new QLineEdit(this);
    comment_->setObjectName(QStringLiteral("stComment"));
    comment_->setPlaceholderText(QStringLiteral("Comentario del bloque"));
    layout->addWidget(comment_);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("stEditor"));
    editor_->setFont(QFont(QStringLiteral("Consolas"), 10));
    // The application sheet sets a font on every widget, which beats setFont.
    editor_->setStyleSheet(QStringLiteral("font-family:Consolas;font-size:10pt;"));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor_, 1);
    highlighter_ = new StHighlighter(editor_->document());

    problems_ = new QLabel;
    problems_->setObjectName(QStringLiteral("stProblems"));
    problems_->setStyleSheet(QStringLiteral("color:#b3261e;"));
    problems_->setWordWrap(true);
    problems_->setTextFormat(Qt::PlainText);
    problems_->hide();
    layout->addWidget(problems_);

    auto* note = new QLabel(
        QStringLiteral("ST IEC 61131-3: :=, IF/ELSIF/ELSE, CASE, FOR … BY, WHILE, REPEAT, EXIT, "
                       "(* comentarios *), T#1s500ms, 16#FF, REAL_TO_INT, LIMIT, llamadas "
                       "T1(IN := …, PT := T#2s). Prefijo CXX: para una línea C++/Arduino "
                       "directa."));
    note->setStyleSheet(QStringLiteral("color:#5e6c75;"));
    note->setWordWrap(true);
    layout->addWidget(note);

    // The index is already that of the new block, but the typed text was stored in the old one on
    // each keystroke; only the changed signal is outstanding.
    connect(sel_, &QComboBox::currentIndexChanged, this, [this] {
        settle_now(); // the code typed into the block shown before counts first
        load_current();
    });
    connect(typ_, &QComboBox::currentTextChanged, this, [this] { save_current(); });
    connect(comment_, &QLineEdit::textChanged, this, [this] { save_current(); });
    // The editor reports colouring as a change of its text too: only the user's edits count,
    // and a block being put in is marked at once, not after a pause.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (loading || colouring_)
            return;
        // Adopting the text emits changed itself, so only the marks still wait for a pause.
        if (!current()) {
            _adopt_typed_text();
            mark_timer->start();
            return;
        }
        _store();
        Q_EMIT typing();
        // Starting a running timer begins its interval anew: with keys at 0, 400 and 800 ms,
        // changed comes once, at 1400 ms.
        settle_timer->start();
        mark_timer->start();
    });
    settle_timer = new QTimer(this);
    settle_timer->setSingleShot(true);
    settle_timer->setInterval(SETTLE_MS);
    connect(settle_timer, &QTimer::timeout, this, [this] { Q_EMIT changed(); });
    editor_->installEventFilter(this);
    // Marks follow the text once typing pauses, not on every keystroke.
    mark_timer = new QTimer(this);
    mark_timer->setSingleShot(true);
    mark_timer->setInterval(300);
    connect(mark_timer, &QTimer::timeout, this, [this] { refresh_marks(); });
    connect(add_button_, &QPushButton::clicked, this, [this] { add_block(); });
    connect(rename_button_, &QPushButton::clicked, this, [this] { rename_block(); });
    connect(delete_button_, &QPushButton::clicked, this, [this] { delete_block(); });

    // Comes last because load_current stops settle_timer and reads every field, so all of them
    // must exist by now.
    reload();
}

void STWidget::set_project(Project& project)
{
    // Set before reload, which reads the blocks through it. A pending settle_timer is stopped on
    // the way, so an edit of the former project is not reported against the new one.
    project_ = &project;
    reload();
}

void STWidget::reload()
{
    loading = true;
    {
        // The first item would load its block already; it is loaded once, below.
        const QSignalBlocker quiet(sel_);
        sel_->clear();
        for (const STBlock& block : project_->st_blocks)
            sel_->addItem(block.name);
    }
    loading = false;
    // With the list's signals blocked, nothing else has loaded a block. A refilled list has its
    // first item selected, so block 0 is shown; an empty project clears the fields.
    load_current();
}

// The result points into st_blocks, so it must be fetched again after a block is added or erased.
// An empty list has index -1 and gives null.
STBlock* STWidget::current()
{
    const int i = sel_->currentIndex();
    if (i < 0 || i >= static_cast<int>(project_->st_blocks.size()))
        return nullptr;
    return &project_->st_blocks[static_cast<size_t>(i)];
}

void STWidget::load_current()
{
    // Drops a pending changed without emitting it. The list's handler calls settle_now before
    // coming here, and adding, renaming and deleting emit changed themselves after reload.
    settle_timer->stop();
    // Without the flag, setting the type would run save_current while the other fields still show
    // the previous block, and store that block's comment and code in this one.
    loading = true;
    if (STBlock* block = current()) {
        // A type outside FC/FB/OB selects nothing; the combo keeps what it showed.
        const int t = typ_->findText(block->block_type);
        if (t >= 0)
            typ_->setCurrentIndex(t);
        comment_->setText(block->comment);
        editor_->setPlainText(block->code);
    } else {
        comment_->clear();
        editor_->clear();
    }
    loading = false;
    // A hidden block is marked, and coloured with the project's names, when it shows.
    if (isVisible())
        refresh_marks();
    else
        marks_due_ = true;
}

// A running timer is the sign of an unreported edit. It is stopped before the signal, so a slot
// that leads back here does not report the same edit twice.
void STWidget::settle_now()
{
    if (!settle_timer->isActive())
        return;
    settle_timer->stop();
    Q_EMIT changed();
}

// The focus event is only observed: the base class's result is returned, so the editor still
// handles it.
bool STWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::FocusOut)
        settle_now();
    return QWidget::eventFilter(watched, event);
}

void STWidget::_adopt_typed_text()
{
    STBlock block;
    // The number is the count of blocks plus one, so an empty project gets FC_1.
    block.name = QStringLiteral("FC_%1").arg(static_cast<int>(project_->st_blocks.size()) + 1);
    block.code = editor_->toPlainText();
    block.block_type = typ_->currentText().isEmpty() ? QStringLiteral("FC") : typ_->currentText();
    block.comment = comment_->text();
    block.enabled = true;
    project_->st_blocks.push_back(block);
    {
        // The editor keeps its text and cursor: only the list learns of the new block.
        const QSignalBlocker quiet(sel_);
        sel_->addItem(block.name);
        sel_->setCurrentIndex(sel_->count() - 1);
    }
    Q_EMIT changed();
}

// Catches up on the marks that load_current put off while the page was hidden.
void STWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (marks_due_)
        refresh_marks();
}

// Runs the generator over the shown block and turns its findings into three things: a tinted line,
// a wave under the word and a row in the list below. The generator is made anew each time, so
// names and findings come from the project as it stands now.
void STWidget::refresh_marks()
{
    marks_due_ = false;
    // This run does the work of a pending one, so the timer is cancelled.
    mark_timer->stop();
    marks_.clear();
    const STBlock* block = current();
    QList<QTextEdit::ExtraSelection> selections;
    if (block) {
        const ArduinoCodeGenerator generator(*project_);
        // New symbols recolour the document, and the editor reports that as a text change. Without
        // the flag it would pass for typing and start both timers again.
        colouring_ = true;
        highlighter_->set_symbols(generator._st_symbols());
        colouring_ = false;
        generator._st_body(*block, marks_);
    }
    QStringList lines;
    for (const StDiagnostic& d : marks_) {
        // Findings count lines from 1, the document's blocks from 0. A finding on a line the
        // editor does not have gets neither a mark nor a row.
        const QTextBlock line = editor_->document()->findBlockByNumber(d.line - 1);
        if (!line.isValid())
            continue;
        QTextEdit::ExtraSelection whole;
        whole.format.setBackground(QColor(0xfd, 0xec, 0xea));
        // With this property a cursor without a selection tints the line over the editor's full
        // width, not just behind its text.
        whole.format.setProperty(QTextFormat::FullWidthSelection, true);
        whole.cursor = QTextCursor(line);
        selections << whole;
        // The wave runs from the column to the end of the word there; at the end of the line
        // it underlines the last character.
        const QString text = line.text();
        // In "x := foo;" column 6 gives from 5, and to runs on to 9, so "foo;" is underlined.
        // Column 20 is clamped to 8, the last character. On an empty line from is 0 and to is 1,
        // which the min below brings back to 0, leaving an empty selection.
        int from = std::clamp(d.column - 1, 0, std::max(0, int(text.size()) - 1));
        int to = from + 1;
        while (to < text.size() && !text.at(to).isSpace())
            ++to;
        QTextEdit::ExtraSelection wave;
        wave.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        wave.format.setUnderlineColor(QColor(0xd3, 0x2f, 0x2f));
        wave.format.setToolTip(d.message);
        wave.cursor = QTextCursor(line);
        wave.cursor.setPosition(line.position() + from);
        wave.cursor.setPosition(line.position() + std::min(to, int(text.size())),
                                QTextCursor::KeepAnchor);
        selections << wave;
        lines << QStringLiteral("Línea %1: %2").arg(d.line).arg(d.message);
    }
    // Replaces the former marks as a whole, so without a block or findings the editor is cleared
    // and the list below is hidden.
    editor_->setExtraSelections(selections);
    problems_->setText(lines.join(QLatin1Char('\n')));
    problems_->setVisible(!lines.isEmpty());
}

// The fields must be showing the block at the current index, or one block's text would land in
// another. The name is left alone; rename_block changes it.
bool STWidget::_store()
{
    STBlock* block = current();
    if (!block)
        return false;
    block->block_type = typ_->currentText();
    block->comment = comment_->text();
    block->code = editor_->toPlainText();
    return true;
}

void STWidget::save_current()
{
    if (loading)
        return;
    // Leaves settle_timer running, so a code edit still pending is reported again when it runs
    // out.
    if (_store())
        Q_EMIT changed();
}

void STWidget::add_block()
{
    const QString proposal =
        QStringLiteral("FC_%1").arg(static_cast<int>(project_->st_blocks.size()) + 1);
    const auto name =
        prompts.get_text(this, QStringLiteral("Nuevo bloque"), QStringLiteral("Nombre:"), proposal);
    // A dismissed prompt or a blank name leaves the project untouched.
    if (!name || name->trimmed().isEmpty())
        return;
    STBlock block;
    block.name = name->trimmed();
    block.code = QStringLiteral("// Structured Text\n");
    block.comment.clear();
    block.block_type = QStringLiteral("FC");
    block.enabled = true;
    project_->st_blocks.push_back(block);
    reload();
    // reload has selected the first block; moving to the last index loads the new one through the
    // list's handler. If it is the only block, the index is 0 already and reload has loaded it.
    sel_->setCurrentIndex(sel_->count() - 1);
    Q_EMIT changed();
}

void STWidget::rename_block()
{
    STBlock* block = current();
    if (!block)
        return;
    const auto name = prompts.get_text(this, QStringLiteral("Renombrar bloque"),
                                       QStringLiteral("Nombre:"), block->name);
    if (!name || name->trimmed().isEmpty())
        return;
    // The project is changed first because reload rebuilds the list from the names stored there.
    block->name = name->trimmed();
    reload();
    Q_EMIT changed();
}

void STWidget::delete_block()
{
    const int i = sel_->currentIndex();
    if (i < 0 || i >= static_cast<int>(project_->st_blocks.size()))
        return;
    // reload has to follow at once: until then the list has one entry too many, and the indices
    // behind i point at the wrong blocks.
    project_->st_blocks.erase(project_->st_blocks.begin() + i);
    reload();
    Q_EMIT changed();
}

void STWidget::show_block(const QString& name, int line, int column)
{
    // With several blocks of the same name, the first one is shown.
    const int index = sel_->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        sel_->setCurrentIndex(index);
    if (line <= 0)
        return;
    // A line past the end gives an invalid block and so a null cursor; the cursor in the editor
    // then stays where it is.
    QTextCursor cursor(editor_->document()->findBlockByNumber(line - 1));
    if (!cursor.isNull()) {
        // The block's length counts its line separator, hence the minus one. In a line of 5
        // characters column 3 moves 2 to the right, and column 99 moves 5, to the end of the line
        // and not into the next.
        const int length = cursor.block().length() - 1;
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                            std::clamp(column - 1, 0, std::max(0, length)));
        editor_->setTextCursor(cursor);
        editor_->ensureCursorVisible();
    }
    // Marks at once instead of waiting for mark_timer, so the findings are there when the cursor
    // arrives.
    refresh_marks();
    editor_->setFocus();
}

} // namespace kivo
