/*
 * Puts the program on paper or into a PDF and tells the user when that fails. Both routes paint
 * under a PageProgress dialog, whose callback goes down to ProgramDocument::paint or
 * export_program_pdf; pressing Cancel makes it return false and the painter answers with -1 pages.
 * export_pdf settles the path and leaves the writing to export_pdf_to, while print_with_preview
 * passes every paint request of its dialog to print_to. A negative page count becomes a warning
 * through prompts_ and a false or empty result.
 */
#include "app/print/program_printing.h"

#include "app/print/program_document.h"

#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>

namespace kivo {

namespace {

// Shown only when the document takes long enough to notice.
class PageProgress
{
public:
    PageProgress(QWidget* parent, const QString& label)
        : dialog_(label, QStringLiteral("Cancelar"), 0, 1, parent)
    {
        dialog_.setWindowTitle(QStringLiteral("Documento del programa"));
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(400);
        // With auto reset on, reaching the last page would reset the dialog, and a reset clears
        // the cancelled state that the callback reads just after setValue.
        dialog_.setAutoReset(false);
        dialog_.setValue(0);
    }
    PrintProgress callback()
    {
        // The lambda holds `this`, so the PageProgress must outlive the painting; both callers
        // keep it in the same block as the call.
        return [this](int done, int total) {
            dialog_.setMaximum(total);
            dialog_.setValue(done);
            dialog_.setLabelText(QStringLiteral("Página %1 de %2…").arg(done).arg(total));
            // A modal progress dialog handles its events (the Cancel button) in setValue.
            return !dialog_.wasCanceled();
        };
    }

private:
    QProgressDialog dialog_;
};

} // namespace

ProgramPrinting::ProgramPrinting(QWidget* parent, const UiPrompts& prompts)
    : parent_(parent), prompts_(prompts)
{
}

QString ProgramPrinting::suggested_pdf_path(const Project& project, const QString& project_path)
{
    // Only the last extension is replaced: "planta.v2.json" gives "planta.v2.pdf" in the same
    // folder.
    if (!project_path.isEmpty()) {
        const QFileInfo info(project_path);
        return info.dir().filePath(info.completeBaseName() + QStringLiteral(".pdf"));
    }
    // "Línea 3/A" becomes "Línea_3_A.pdf"; a blank name falls back to "programa.pdf".
    QString name = project.name.trimmed();
    // A name is no path: separators and the like become underscores.
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')))
            c = QLatin1Char('_');
    if (name.isEmpty())
        name = QStringLiteral("programa");
    return QDir::home().filePath(name + QStringLiteral(".pdf"));
}

QString ProgramPrinting::export_pdf(const Project& project, const QString& project_path)
{
    QString path = prompts_.save_file(parent_, QStringLiteral("Exportar PDF"),
                                      suggested_pdf_path(project, project_path),
                                      QStringLiteral("Documento PDF (*.pdf)"));
    if (path.isEmpty())
        return {};
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    return export_pdf_to(project, path) ? path : QString();
}

bool ProgramPrinting::export_pdf_to(const Project& project, const QString& path)
{
    QString error;
    int pages = 0;
    {
        // The inner block ends the progress dialog before a warning can open, so the two modal
        // windows never overlap.
        PageProgress progress(parent_, QStringLiteral("Exportando PDF…"));
        pages = export_program_pdf(project, path, &error, progress.callback());
    }
    if (pages < 0) {
        prompts_.warning(parent_, QStringLiteral("Exportar PDF"),
                         QStringLiteral("No se pudo escribir el PDF:\n%1").arg(error));
        return false;
    }
    return true;
}

bool ProgramPrinting::print_to(const Project& project, QPrinter& printer)
{
    ProgramDocument doc(project);
    int pages = 0;
    {
        PageProgress progress(parent_, QStringLiteral("Preparando la impresión…"));
        pages = doc.paint(printer, progress.callback());
    }
    if (pages < 0) {
        prompts_.warning(parent_, QStringLiteral("Imprimir"),
                         QStringLiteral("No se pudo imprimir el programa:\n%1").arg(doc.error()));
        return false;
    }
    return true;
}

bool ProgramPrinting::print_with_preview(const Project& project)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(project.name);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(12, 10, 12, 10), QPageLayout::Millimeter));
    QPrintPreviewDialog dialog(&printer, parent_);
    dialog.setWindowTitle(QStringLiteral("Imprimir — %1").arg(project.name));
    dialog.resize(1100, 760);
    // `project` is captured by reference, which holds because exec() blocks until the dialog
    // closes. The signal comes for the preview and again for the real print, so print_to lays the
    // pages out afresh for the printer it is given.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this, &project](QPrinter* target) { print_to(project, *target); });
    return dialog.exec() == QDialog::Accepted;
}

} // namespace kivo
