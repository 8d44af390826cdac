#include "app/st_widget.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

STWidget::STWidget(Project& project, QWidget* parent) : QWidget(parent), project_(&project)
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Bloque:")));
    sel = new QComboBox;
    sel->setEditable(false);
    sel->setMinimumWidth(220);
    row->addWidget(sel);
    typ = new QComboBox;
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

    comment = new QLineEdit;
    comment->setPlaceholderText(QStringLiteral("Comentario del bloque"));
    layout->addWidget(comment);

    editor = new QPlainTextEdit;
    editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    // The application sheet sets a font on every widget, which beats setFont.
    editor->setStyleSheet(QStringLiteral("font-family:Consolas;font-size:10pt;"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor, 1);

    auto* note = new QLabel(
        QStringLiteral("ST soportado: :=, IF/ELSIF/ELSE, WHILE, FOR, AND/OR/NOT/MOD. Prefijo "
                       "CXX: para una línea C++/Arduino directa."));
    note->setStyleSheet(QStringLiteral("color:#5e6c75;"));
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(sel, &QComboBox::currentIndexChanged, this, [this] { load_current(); });
    connect(typ, &QComboBox::currentTextChanged, this, [this] { save_current(); });
    connect(comment, &QLineEdit::textChanged, this, [this] { save_current(); });
    connect(editor, &QPlainTextEdit::textChanged, this, [this] { save_current(); });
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
    sel->clear();
    for (const STBlock& block : project_->st_blocks)
        sel->addItem(block.name);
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
}

void STWidget::save_current()
{
    if (loading)
        return;
    STBlock* block = current();
    if (!block)
        return;
    block->block_type = typ->currentText();
    block->comment = comment->text();
    block->code = editor->toPlainText();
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
