#include "app/hardware/core_dialog.h"

#include "app/hardware/busy_cursor.h"
#include "app/hardware/cancellable_run.h"
#include "core/toolchain/manager_answers.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

CoreDialog::CoreDialog(const ArduinoCLI& shared_cli, QWidget* parent)
    : QDialog(parent), cli(shared_cli)
{
    setWindowTitle(QStringLiteral("Gestor de plataformas / cores"));
    resize(850, 520);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    q = new QLineEdit;
    q->setObjectName(QStringLiteral("managerQuery"));
    q->setPlaceholderText(QStringLiteral("avr, samd, esp32, rp2040..."));
    row->addWidget(q, 1);
    search_btn = new QPushButton(QStringLiteral("Buscar"));
    search_btn->setObjectName(QStringLiteral("managerSearch"));
    list_btn = new QPushButton(QStringLiteral("Instalados"));
    list_btn->setObjectName(QStringLiteral("managerInstalled"));
    row->addWidget(search_btn);
    row->addWidget(list_btn);
    layout->addLayout(row);
    list = new QListWidget;
    list->setObjectName(QStringLiteral("managerList"));
    layout->addWidget(list, 1);
    log = new QPlainTextEdit;
    log->setObjectName(QStringLiteral("managerLog"));
    log->setReadOnly(true);
    layout->addWidget(log);
    install_btn = new QPushButton(QStringLiteral("Instalar core"));
    install_btn->setObjectName(QStringLiteral("primary"));
    layout->addWidget(install_btn);
    // Installs download and unpack for minutes: they can be stopped.
    cancel_btn = new QPushButton(QStringLiteral("Cancelar"));
    cancel_btn->setObjectName(QStringLiteral("managerCancel"));
    cancel_btn->setAutoDefault(false);
    cancel_btn->hide();
    layout->addWidget(cancel_btn);

    search_btn->setAutoDefault(false);
    list_btn->setAutoDefault(false);
    install_btn->setAutoDefault(false);
    connect(q, &QLineEdit::returnPressed, this, [this] { search_core(); });
    connect(search_btn, &QPushButton::clicked, this, [this] { search_core(); });
    connect(list_btn, &QPushButton::clicked, this, [this] { list_core(); });
    connect(install_btn, &QPushButton::clicked, this, [this] { install_core(); });
}

void CoreDialog::search_core()
{
    // An empty query is passed on: the tool then lists every core it knows.
    ToolResult result;
    {
        const BusyCursor busy;
        // After "--" a typed text is a name, never an option of the tool.
        result = cli.run({QStringLiteral("core"), QStringLiteral("search"), QStringLiteral("--"),
                          q->text().trimmed()});
    }
    log->setPlainText(result.text);
    list->clear();
    list->addItems(core_ids_from_search(result.text));
}

void CoreDialog::list_core()
{
    ToolResult result;
    {
        const BusyCursor busy;
        result = cli.run({QStringLiteral("core"), QStringLiteral("list")});
    }
    log->setPlainText(result.text);
    list->clear();
    list->addItems(first_words_after_header(result.text));
}

void CoreDialog::install_core()
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    const QString name = selected.isEmpty() ? q->text().trimmed() : selected.first()->text();
    if (name.isEmpty())
        return;
    const ToolResult result = run_cancellable(
        cli, {QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("--"), name}, log,
        cancel_btn, {q, search_btn, list_btn, install_btn, list});
    log->setPlainText(result.text);
}

} // namespace kivo
