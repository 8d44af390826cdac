#include "app/hardware/library_dialog.h"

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

LibraryDialog::LibraryDialog(const ArduinoCLI& shared_cli, QWidget* parent)
    : QDialog(parent), cli(shared_cli)
{
    setWindowTitle(QStringLiteral("Gestor de librerías Arduino"));
    resize(850, 560);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("managerQuery"));
    search->setPlaceholderText(QStringLiteral("Servo, Ethernet, Modbus, FastLED..."));
    row->addWidget(search, 1);
    search_btn = new QPushButton(QStringLiteral("Buscar"));
    search_btn->setObjectName(QStringLiteral("managerSearch"));
    list_btn = new QPushButton(QStringLiteral("Instaladas"));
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
    log->setMaximumHeight(150);
    layout->addWidget(log);
    install_btn = new QPushButton(QStringLiteral("Instalar seleccionada"));
    install_btn->setObjectName(QStringLiteral("primary"));
    layout->addWidget(install_btn);
    // Installs download and unpack for minutes: they can be stopped.
    cancel_btn = new QPushButton(QStringLiteral("Cancelar"));
    cancel_btn->setObjectName(QStringLiteral("managerCancel"));
    cancel_btn->setAutoDefault(false);
    cancel_btn->hide();
    layout->addWidget(cancel_btn);

    // Return in the field searches instead of pressing the dialog's default button.
    search_btn->setAutoDefault(false);
    list_btn->setAutoDefault(false);
    install_btn->setAutoDefault(false);
    connect(search, &QLineEdit::returnPressed, this, [this] { do_search(); });
    connect(search_btn, &QPushButton::clicked, this, [this] { do_search(); });
    connect(list_btn, &QPushButton::clicked, this, [this] { do_list(); });
    connect(install_btn, &QPushButton::clicked, this, [this] { install(); });
}

void LibraryDialog::do_search()
{
    const QString query = search->text().trimmed();
    if (query.isEmpty())
        return;
    ToolResult result;
    {
        const BusyCursor busy;
        // After "--" a typed text is a name, never an option of the tool.
        result =
            cli.run({QStringLiteral("lib"), QStringLiteral("search"), QStringLiteral("--"), query});
    }
    list->clear();
    list->addItems(library_names_from_search(result.text));
    log->setPlainText(last_chars(result.text, LOG_TAIL));
}

void LibraryDialog::do_list()
{
    ToolResult result;
    {
        const BusyCursor busy;
        result = cli.run({QStringLiteral("lib"), QStringLiteral("list")});
    }
    list->clear();
    list->addItems(first_words_after_header(result.text));
    log->setPlainText(last_chars(result.text, LOG_TAIL));
}

void LibraryDialog::install()
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    const QString name =
        selected.isEmpty() ? search->text().trimmed() : selected.first()->text().trimmed();
    if (name.isEmpty())
        return;
    const ToolResult result = run_cancellable(
        cli, {QStringLiteral("lib"), QStringLiteral("install"), QStringLiteral("--"), name}, log,
        cancel_btn, {search, search_btn, list_btn, install_btn, list});
    log->setPlainText(result.text);
    prompts.information(this, QStringLiteral("Librerías"),
                        result.code == 0 ? QStringLiteral("Instalada correctamente.")
                        : result.code == ArduinoCLI::CANCELLED
                            ? QStringLiteral("Instalación cancelada.")
                            : QStringLiteral("Falló la instalación; revisa el log."));
}

} // namespace kivo
