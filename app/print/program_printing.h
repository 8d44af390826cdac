#pragma once

// The window's two ways to put the program on paper, for "Archivo → Imprimir…" and
// "Archivo → Exportar PDF…": each runs from a menu action with the open project and the
// window's prompts (tests replace them), shows a progress dialog for large projects and
// reports failures in a message box.

#include "app/ui_prompts.h"
#include "core/model/project.h"

#include <QString>

class QPrinter;
class QWidget;

namespace kivo {

class ProgramPrinting
{
public:
    ProgramPrinting(QWidget* parent, const UiPrompts& prompts);

    // The print dialog's preview of the whole program (QPrintPreviewDialog), from which the
    // user picks a printer and prints. False when the dialog was closed without printing.
    bool print_with_preview(const Project& project);
    // Asks where to write the PDF (starting beside `project_path`, or in the home folder for
    // an unsaved project), then writes it. The path written, or empty when cancelled or failed.
    QString export_pdf(const Project& project, const QString& project_path = {});
    // Writes the PDF to `path` without asking; false (after the warning) when it failed.
    bool export_pdf_to(const Project& project, const QString& path);
    // Paints the program on `printer` with the progress dialog; false when it failed.
    bool print_to(const Project& project, QPrinter& printer);

    // The path offered in the save dialog.
    static QString suggested_pdf_path(const Project& project, const QString& project_path);

private:
    QWidget* parent_;
    UiPrompts prompts_;
};

} // namespace kivo
