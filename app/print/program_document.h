#pragma once

// The program on paper: a cover (project, board, version, date), the tag table, every Ladder
// routine's networks drawn by the editor's own painter (offline, with their comments), the
// Structured Text blocks coloured as in the editor, and the cross-reference list; each page
// with the project name at the top and "Página N de M" at the bottom. It paints on any paged
// device (a QPdfWriter, a QPrinter); QtGui only.

#include "core/model/project.h"

#include <QDateTime>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;

namespace kivo {

// Called after each page with (pages done, pages in all); false stops the document there.
using PrintProgress = std::function<bool(int done, int total)>;

class ProgramDocument
{
public:
    // Works on a copy of the project (drawing normalises the rungs, as the editor does).
    explicit ProgramDocument(const Project& project);
    ~ProgramDocument();

    // The date on the cover and in the footer; now unless set.
    QDateTime printed_at = QDateTime::currentDateTime();
    // The family of every text but the code (DejaVu Sans Mono). DejaVu Sans unless set: the
    // studio and kivoplc write the same document on any machine with the fonts installed.
    QFont font;

    // Lays the pages out for the device's page size and paints them all. Returns the number
    // of pages painted, or -1 when the painter could not start on the device or `progress`
    // stopped it (see error()).
    int paint(QPagedPaintDevice& device, const PrintProgress& progress = {});
    // Why the last paint() failed.
    QString error() const { return error_; }

    // The page each section starts on (1-based), in document order, after a paint():
    // "Portada", "Tabla de tags", one per Ladder routine, "Bloques ST", "Referencias cruzadas".
    struct Section
    {
        QString title;
        int page = 0;
    };
    const std::vector<Section>& sections() const { return sections_; }
    // The pages each network was drawn on, per Ladder routine in order, after a paint():
    // first and last page (equal unless the network is taller than a page).
    struct NetworkPages
    {
        QString routine;
        int network = 0;
        int first_page = 0;
        int last_page = 0;
    };
    const std::vector<NetworkPages>& network_pages() const { return network_pages_; }

private:
    struct Layout;

    Project project_;
    QString error_;
    std::vector<Section> sections_;
    std::vector<NetworkPages> network_pages_;
};

// Writes the document as a PDF file (A4 landscape) through a temporary file that replaces
// `path` only when complete. Returns the number of pages, or -1 with `error` set (a folder
// that cannot be written, a cancelled export).
int export_program_pdf(const Project& project, const QString& path, QString* error,
                       const PrintProgress& progress = {});

} // namespace kivo
