// pdf: the program as a printable PDF document (cover, tags, networks, Structured Text,
// cross references), drawn by the studio's own Ladder painter.

#include "app/print/program_document.h"
#include "cli/command.h"

namespace kivo::cli {

namespace {

int run_pdf(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc pdf IN.kivoplc OUT.pdf");
    if (reject_options(QStringLiteral("pdf"), args, usage, io))
        return 1;
    if (args.size() != 2)
        return fail(io,
                    QStringLiteral("pdf: expected a project and an output file (%1)").arg(usage));
    std::optional<Project> project = load_project(QStringLiteral("pdf"), args[0], io);
    if (!project)
        return 1;
    QString error;
    const int pages = export_program_pdf(*project, args[1], &error);
    if (pages < 0)
        return fail(io, QStringLiteral("pdf: %1").arg(one_line(error)));
    io.out << "PDF escrito: " << args[1] << " (" << pages << (pages == 1 ? " página" : " páginas")
           << ")\n";
    return 0;
}

const Registrar pdf_command({QStringLiteral("pdf"), QStringLiteral("pdf IN.kivoplc OUT.pdf"),
                             QStringLiteral("write the program as a printable PDF document"),
                             &run_pdf, 54, true});

} // namespace

} // namespace kivo::cli
