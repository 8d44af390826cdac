/*
 * Registers the help commands with the studio's actions and carries them out. The manual opens in
 * a separate window that is made on first use and shown again afterwards, while the licence and
 * about dialogs are built anew each time and block in exec() until closed. The shortcuts and the
 * warnings go through the context's prompts. Files are looked up under the context's root folder:
 * a missing manual or licence gives a warning with its path, a missing header picture is simply
 * left out.
 */
#include "app/help/help_panel.h"

#include "app/help/help_window.h"
#include "app/studio_actions.h"
#include "app/ui_prompts.h"
#include "core/version.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// A dialog's last row: "Cerrar" on the right.
void add_close_row(QDialog& dialog, QBoxLayout& layout)
{
    // Row and button are made without a parent; adding the row to the dialog's layout hands them
    // to the dialog. The layout must therefore already be installed on the dialog, as it is in
    // both callers.
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(close);
    layout.addLayout(row);
}

const QString LICENSE_TITLE =
    QStringLiteral("Licencia Pública General GNU, versión 3 o posterior (GPL-3.0-or-later)");

} // namespace

// `owner` is the QObject parent of this object as well as the parent of its dialogs, so the
// commands go when the owner goes. The registered lambdas capture `this` and must not be triggered
// after that.
HelpCommands::HelpCommands(const StudioContext& context, QWidget* owner)
    : QObject(owner), context_(context), owner_(owner)
{
    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("help.manual"),
                {QStringLiteral("Manual de usuario (HTML)"), QStringLiteral("F1"),
                 QStringLiteral("help"),
                 QStringLiteral("Abrir manual completo con ejemplos y capturas")},
                [this] { open_manual(); });
    actions.add(QStringLiteral("help.shortcuts"),
                {QStringLiteral("Atajos y edición Ladder"), {}, QStringLiteral("help"),
                 QStringLiteral("Ayuda rápida de edición")},
                [this] { show_shortcuts(); });
    actions.add(QStringLiteral("help.license"),
                {QStringLiteral("Licencia y términos de uso"), {}, QStringLiteral("about"),
                 QStringLiteral("Ver licencia Freeware Educativa y términos de uso")},
                [this] { show_license_terms(); });
    actions.add(QStringLiteral("help.about"),
                {QStringLiteral("Acerca de KIVO PLC Arduino Studio"), {}, QStringLiteral("about"),
                 QStringLiteral("Información de versión")},
                [this] { show_about(); });
    // The toolbar's button after the menu entry, which keeps F1.
    actions.add(QStringLiteral("help.bar.manual"),
                {QStringLiteral("Ayuda"), QStringLiteral("F1"), QStringLiteral("help"),
                 QStringLiteral("Abrir manual de usuario integrado")},
                [this] { open_manual(); });
}

// Closing the help window only hides it, since HelpWindow turns WA_DeleteOnClose off. That keeps
// `manual_` valid between uses and the reader's place in the manual with it.
void HelpCommands::open_manual()
{
    const QString path = QDir(context_.root).absoluteFilePath(
        QStringLiteral("resources/help/KIVO_PLC_Arduino_Studio_Ayuda.html"));
    // Checked on every call, so a file that has gone missing gives the warning even when the
    // window already exists.
    if (!QFileInfo::exists(path)) {
        context_.prompts->warning(owner_, QStringLiteral("Ayuda"),
                        QStringLiteral("No se encontró el archivo de ayuda:\n%1").arg(path));
        return;
    }
    // Read inside the studio: no browser needed (the window offers one when there is).
    if (!manual_)
        manual_ = new HelpWindow(path, owner_);
    manual_->show();
    // show() changes nothing for a window that is already visible; raising and activating it
    // brings it out from behind the studio.
    manual_->raise();
    manual_->activateWindow();
}

void HelpCommands::show_license_terms()
{
    const QString path = QDir(context_.root).absoluteFilePath(
        QStringLiteral("resources/legal/LICENSE_FREEWARE_EDUCATIONAL_ES.txt"));
    QFile file(path);
    // One warning serves both cases, a file that is not there and one that cannot be opened.
    if (!QFileInfo::exists(path) || !file.open(QIODevice::ReadOnly)) {
        context_.prompts->warning(owner_, QStringLiteral("Licencia"),
                        QStringLiteral("No se encontró el archivo de licencia:\n%1").arg(path));
        return;
    }
    // fromUtf8 replaces undecodable bytes with U+FFFD.
    const QString text = QString::fromUtf8(file.readAll());

    // Lives on the stack: exec() holds this method until the dialog closes, and the dialog then
    // takes its child widgets with it, before `owner_` could delete it as its own child.
    QDialog dialog(owner_);
    dialog.setObjectName(QStringLiteral("licenseDialog"));
    dialog.setWindowTitle(QStringLiteral("Licencia y términos de uso — KIVO PLC Arduino Studio"));
    dialog.resize(860, 680);
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(LICENSE_TITLE.toHtmlEscaped()));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    // Set as plain text, so line breaks stay as in the file and any angle brackets are not read as
    // markup.
    view->setPlainText(text);
    layout->addWidget(view, 1);
    add_close_row(dialog, *layout);
    dialog.exec();
}

void HelpCommands::show_shortcuts()
{
    // A fixed text, not built from the registered actions: a key changed elsewhere has to be
    // changed here too. The empty string makes the blank line under the heading.
    const QStringList lines = {
        QStringLiteral("Edición directa:"),
        QString(),
        QStringLiteral("• Doble clic sobre un símbolo/valor: editar encima."),
        QStringLiteral("• Doble clic sobre título/comentario de Network: editar encima."),
        QStringLiteral("• Doble clic bajo un elemento: comentario local."),
        QStringLiteral("• F2: editar símbolo seleccionado."),
        QStringLiteral("• Ctrl+Enter: propiedades avanzadas del bloque."),
        QStringLiteral("• Ctrl+C / Ctrl+X / Ctrl+V: copiar, cortar y pegar."),
        QStringLiteral("• Delete/Supr: eliminar elemento."),
        QStringLiteral("• Flechas ←/→/↑/↓: cambiar la selección (líneas y Networks)."),
        QStringLiteral("• Alt+←/→: mover el elemento seleccionado una columna."),
        QStringLiteral("• Ctrl+B: crear rama paralela."),
        QStringLiteral("• Arrastrar: mover contacto/bloque a otra celda válida; una celda "
                       "ocupada corre el resto de la línea a la derecha."),
        QStringLiteral("• Ctrl+Shift+F: referencias cruzadas."),
        QStringLiteral("• F5: ONLINE · F7: Compilar · F8: Cargar."),
    };
    context_.prompts->information(owner_, QStringLiteral("Edición Ladder"), lines.join(QLatin1Char('\n')));
}

void HelpCommands::show_about()
{
    QDialog dialog(owner_);
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(QStringLiteral("Acerca de KIVO PLC Arduino Studio"));
    dialog.setMinimumWidth(760);
    auto* layout = new QVBoxLayout(&dialog);
    const QPixmap header(
        QDir(context_.root).filePath(QStringLiteral("resources/branding/header_brand.png")));
    // A picture that is missing or cannot be read gives a null pixmap, and the dialog opens with
    // its text alone.
    if (!header.isNull()) {
        auto* image = new QLabel;
        // Scaling to a width keeps the proportions: a picture of 1440 by 400 is shown at 720 by
        // 200. The 720 leaves 40 pixels of the dialog's minimum width of 760 for margins.
        image->setPixmap(header.scaledToWidth(720, Qt::SmoothTransformation));
        image->setAlignment(Qt::AlignCenter);
        layout->addWidget(image);
    }
    // Both values are escaped because the label reads rich text. Passing them in one arg() call
    // fills %1 and %2 in a single pass, so a percent sign inside the first value cannot be taken
    // for a placeholder.
    auto* text = new QLabel(
        QStringLiteral("<b>KIVO PLC Arduino Studio %1</b><br><br>Entorno de ingeniería para "
                       "Ladder, Structured Text, Arduino/C++, KIVO HMI, monitor ONLINE, "
                       "referencias cruzadas y E/S físicas.<br><br><b>Licencia:</b> %2<br>"
                       "<b>Ayuda:</b> presione F1 para abrir el manual de usuario integrado.")
            .arg(kivo::version().toHtmlEscaped(), LICENSE_TITLE.toHtmlEscaped()));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("padding:8px 12px;color:#253744"));
    layout->addWidget(text);
    add_close_row(dialog, *layout);
    dialog.exec();
}

} // namespace kivo
