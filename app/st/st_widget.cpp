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
#include <QTimer>
#include <QVBoxLayout>

namespace kivo {

STWidget::STWidget(Project& project, QWidget* parent) : QWidget(parent), project_(&project)
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Bloque:")));
    sel = new QComboBox(this);
    sel->setEditable(false);
    sel->setMinimumWidth(220);
    row->addWidget(sel);
    typ = new QComboBox(this);
    typ->addItems({QStringLiteral("FC"), QStringLiteral("FB"), QStringLiteral("OB")});
    row->addWidget(typ);
    add_button = new QPushButton(QStringLiteral("+ Bloque"));
    rename_button = new QPushButton(QStringLiteral("Renombrar"));
    delete_button = new QPushButton(QStringLiteral("Eliminar"));
    row->addWidget(add_button);
    row->addWidget(rename_button);
    row->addWidget(delete_button);
    row->addStretch();
    layout->addLayout(row);

    comment = new QLineEdit(this);
    comment->setPlaceholderText(QStringLiteral("Comentario del bloque"));
    layout->addWidget(comment);

    editor = new QPlainTextEdit(this);
    editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    // The application sheet sets a font on every widget, which beats setFont.
    editor->setStyleSheet(QStringLiteral("font-family:Consolas;font-size:10pt;"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor, 1);
    highlighter = new StHighlighter(editor->document());

    problems = new QLabel;
    problems->setStyleSheet(QStringLiteral("color:#b3261e;"));
    problems->setWordWrap(true);
    problems->setTextFormat(Qt::PlainText);
    problems->hide();
    layout->addWidget(problems);

    auto* note = new QLabel(
        QStringLiteral("ST IEC 61131-3: :=, IF/ELSIF/ELSE, CASE, FOR … BY, WHILE, REPEAT, EXIT, "
                       "(* comentarios *), T#1s500ms, 16#FF, REAL_TO_INT, LIMIT, llamadas "
                       "T1(IN := …, PT := T#2s). Prefijo CXX: para una línea C++/Arduino "
                       "directa."));
    note->setStyleSheet(QStringLiteral("color:#5e6c75;"));
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(sel, &QComboBox::currentIndexChanged, this, [this] {
        settle_now(); // the code typed into the block shown before counts first
        load_current();
    });
    connect(typ, &QComboBox::currentTextChanged, this, [this] { save_current(); });
    connect(comment, &QLineEdit::textChanged, this, [this] { save_current(); });
    // The editor reports colouring as a change of its text too: only the user's edits count,
    // and a block being put in is marked at once, not after a pause.
    connect(editor, &QPlainTextEdit::textChanged, this, [this] {
        if (loading || colouring_)
            return;
        if (!current()) {
            _adopt_typed_text();
            mark_timer->start();
            return;
        }
        _store();
        Q_EMIT typing();
        settle_timer->start();
        mark_timer->start();
    });
    settle_timer = new QTimer(this);
    settle_timer->setSingleShot(true);
    settle_timer->setInterval(SETTLE_MS);
    connect(settle_timer, &QTimer::timeout, this, [this] { Q_EMIT changed(); });
    editor->installEventFilter(this);
    // Marks follow the text once typing pauses, not on every keystroke.
    mark_timer = new QTimer(this);
    mark_timer->setSingleShot(true);
    mark_timer->setInterval(300);
    connect(mark_timer, &QTimer::timeout, this, [this] { refresh_marks(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add_block(); });
    connect(rename_button, &QPushButton::clicked, this, [this] { rename_block(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_block(); });

    reload();
}

void STWidget::set_project(Project& project)
{
    project_ = &project;
    reload();
}

void STWidget::reload()
{
    loading = true;
    {
        // The first item would load its block already; it is loaded once, below.
        const QSignalBlocker quiet(sel);
        sel->clear();
        for (const STBlock& block : project_->st_blocks)
            sel->addItem(block.name);
    }
    loading = false;
    load_current();
}

STBlock* STWidget::current()
{
    const int i = sel->currentIndex();
    if (i < 0 || i >= static_cast<int>(project_->st_blocks.size()))
        return nullptr;
    return &project_->st_blocks[static_cast<size_t>(i)];
}

void STWidget::load_current()
{
    settle_timer->stop();
    loading = true;
    if (STBlock* block = current()) {
        // A type outside FC/FB/OB selects nothing; the combo keeps what it showed.
        const int t = typ->findText(block->block_type);
        if (t >= 0)
            typ->setCurrentIndex(t);
        comment->setText(block->comment);
        editor->setPlainText(block->code);
    } else {
        comment->clear();
        editor->clear();
    }
    loading = false;
    // A hidden block is marked, and coloured with the project's names, when it shows.
    if (isVisible())
        refresh_marks();
    else
        marks_due_ = true;
}

void STWidget::settle_now()
{
    if (!settle_timer->isActive())
        return;
    settle_timer->stop();
    Q_EMIT changed();
}

bool STWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor && event->type() == QEvent::FocusOut)
        settle_now();
    return QWidget::eventFilter(watched, event);
}

void STWidget::_adopt_typed_text()
{
    STBlock block;
    block.name = QStringLiteral("FC_%1").arg(static_cast<int>(project_->st_blocks.size()) + 1);
    block.code = editor->toPlainText();
    block.block_type = typ->currentText().isEmpty() ? QStringLiteral("FC") : typ->currentText();
    block.comment = comment->text();
    block.enabled = true;
    project_->st_blocks.push_back(block);
    {
        // The editor keeps its text and cursor: only the list learns of the new block.
        const QSignalBlocker quiet(sel);
        sel->addItem(block.name);
        sel->setCurrentIndex(sel->count() - 1);
    }
    Q_EMIT changed();
}

void STWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (marks_due_)
        refresh_marks();
}

void STWidget::refresh_marks()
{
    marks_due_ = false;
    mark_timer->stop();
    marks_.clear();
    const STBlock* block = current();
    QList<QTextEdit::ExtraSelection> selections;
    if (block) {
        const ArduinoCodeGenerator generator(*project_);
        colouring_ = true;
        highlighter->set_symbols(generator._st_symbols());
        colouring_ = false;
        generator._st_body(*block, marks_);
    }
    QStringList lines;
    for (const StDiagnostic& d : marks_) {
        const QTextBlock line = editor->document()->findBlockByNumber(d.line - 1);
        if (!line.isValid())
            continue;
        QTextEdit::ExtraSelection whole;
        whole.format.setBackground(QColor(0xfd, 0xec, 0xea));
        whole.format.setProperty(QTextFormat::FullWidthSelection, true);
        whole.cursor = QTextCursor(line);
        selections << whole;
        // The wave runs from the column to the end of the word there; at the end of the line
        // it underlines the last character.
        const QString text = line.text();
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
    editor->setExtraSelections(selections);
    problems->setText(lines.join(QLatin1Char('\n')));
    problems->setVisible(!lines.isEmpty());
}

bool STWidget::_store()
{
    STBlock* block = current();
    if (!block)
        return false;
    block->block_type = typ->currentText();
    block->comment = comment->text();
    block->code = editor->toPlainText();
    return true;
}

void STWidget::save_current()
{
    if (loading)
        return;
    if (_store())
        Q_EMIT changed();
}

void STWidget::add_block()
{
    const QString proposal =
        QStringLiteral("FC_%1").arg(static_cast<int>(project_->st_blocks.size()) + 1);
    const auto name =
        prompts.get_text(this, QStringLiteral("Nuevo bloque"), QStringLiteral("Nombre:"), proposal);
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
    sel->setCurrentIndex(sel->count() - 1);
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
    block->name = name->trimmed();
    reload();
    Q_EMIT changed();
}

void STWidget::delete_block()
{
    const int i = sel->currentIndex();
    if (i < 0 || i >= static_cast<int>(project_->st_blocks.size()))
        return;
    project_->st_blocks.erase(project_->st_blocks.begin() + i);
    reload();
    Q_EMIT changed();
}

} // namespace kivo
