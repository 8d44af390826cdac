/*
 * Checks how a project becomes pages: exported to PDF, printed on a printer and shown in the print
 * preview. The ProgramPrinting tests go through the window's side of it, with scripted prompts
 * answering the dialogs and recording what was asked, so no user is needed. The ProgramDocument
 * test paints straight onto a PDF writer and then reads back which page each section and network
 * landed on. Output goes to temporary folders that vanish with each test.
 */
#include "app/print/program_document.h"
#include "app/print/program_printing.h"
#include "bench/uno_bench_projects.h"
#include "tests/app/window_fixture.h"

#include <QApplication>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

QByteArray head_of(const QString& path)
{
    // Five bytes are just enough for the "%PDF-" signature. A file that cannot be opened gives an
    // empty array, so the comparison in the test fails.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(5) : QByteArray();
}

// A rung of `lanes` contacts in parallel before one coil.
LadderRung parallel_rung(int lanes, const QString& title)
{
    LadderRung r;
    r.title = title;
    for (int lane = 0; lane < lanes; ++lane) {
        LadderElement c;
        c.kind = QStringLiteral("CONTACT");
        c.symbol = QStringLiteral("E_%1").arg(lane);
        // Every contact sits in column 0, which is why each branch record below runs from column 0
        // to column 0.
        c.column = 0;
        c.lane = lane;
        // Lane 0 is the rung's main line and gets no branch record. With lanes = 3 the contacts
        // are E_0, E_1 and E_2, and only the last two get branches, B1 and B2, both in group G1.
        if (lane > 0) {
            c.branch_id = QStringLiteral("B%1").arg(lane);
            r.branches.push_back(BranchRecord{{"id", c.branch_id},
                                              {"group", "G1"},
                                              {"lane", lane},
                                              {"from_col", 0},
                                              {"to_col", 0}});
        }
        r.elements.push_back(c);
    }
    LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    coil.symbol = QStringLiteral("Q_1");
    r.elements.push_back(coil);
    return r;
}

} // namespace

TEST(ProgramPrinting, ExportAsksForAPathAndAddsTheSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QWidget window;
    test::ScriptedPrompts prompts;
    // Only one answer is queued: the first export uses it up, and the second export finds none
    // left, which counts as a cancelled dialog.
    prompts.files.push_back(dir.filePath(QStringLiteral("planta")));
    ProgramPrinting printing(&window, prompts.make());

    const QString project_path = dir.filePath(QStringLiteral("planta.kivoplc"));
    const QString written = printing.export_pdf(Project::demo(), project_path);
    EXPECT_EQ(written, dir.filePath(QStringLiteral("planta.pdf")));
    EXPECT_EQ(head_of(written), QByteArray("%PDF-"));
    // Asserted, not just expected, because asked[0] is read next.
    ASSERT_EQ(prompts.count(QStringLiteral("save"), QStringLiteral("Exportar PDF")), 1);
    // The dialog starts beside the project file, under the project's own name.
    EXPECT_TRUE(prompts.asked[0].text.startsWith(dir.filePath(QStringLiteral("planta.pdf")) +
                                                 QStringLiteral("|")));
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 0);

    // Cancelled: nothing written, nothing said.
    EXPECT_EQ(printing.export_pdf(Project::demo(), project_path), QString());
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 0);
}

TEST(ProgramPrinting, UnwritablePathIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QWidget window;
    test::ScriptedPrompts prompts;
    ProgramPrinting printing(&window, prompts.make());
    // The parent folders do not exist, so the file cannot be created.
    const QString path = dir.filePath(QStringLiteral("no/such/folder/programa.pdf"));
    EXPECT_FALSE(printing.export_pdf_to(Project::demo(), path));
    ASSERT_EQ(prompts.count(QStringLiteral("warning"), QStringLiteral("Exportar PDF")), 1);
    EXPECT_TRUE(prompts.asked.back().text.contains(path));
    EXPECT_FALSE(QFile::exists(path));

    // An existing PDF stays as it was when the new one cannot be written in its place.
    const QString kept = dir.filePath(QStringLiteral("kept.pdf"));
    {
        // The inner scope closes the file, so "old" is on disk before the export starts.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QString error;
    int calls = 0;
    // The progress callback returns true on its first call (1 < 2) and false on the second, which
    // stops the export: the result is -1 and no third call follows.
    EXPECT_EQ(export_program_pdf(Project::demo(), kept, &error,
                                 [&calls](int, int) { return ++calls < 2; }),
              -1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(error, QStringLiteral("cancelado"));
    // The file holds only three bytes, so head_of returns its whole content.
    EXPECT_EQ(head_of(kept), QByteArray("old"));
}

TEST(ProgramPrinting, PrintsOnAPrinterWithThePagesCounted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QWidget window;
    test::ScriptedPrompts prompts;
    ProgramPrinting printing(&window, prompts.make());
    QPrinter printer(QPrinter::HighResolution);
    // PDF output to a named file lets the test run on a machine without a printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("impreso.pdf")));
    EXPECT_TRUE(printing.print_to(bench::realistic_project(), printer));
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 0);
    EXPECT_EQ(head_of(dir.filePath(QStringLiteral("impreso.pdf"))), QByteArray("%PDF-"));
}

TEST(ProgramDocument, NetworksStayWholeUnlessTallerThanAPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = bench::large_project();
    // A network of 14 lanes among ordinary ones, in a subroutine too.
    p.ladder.insert(p.ladder.begin() + 3, parallel_rung(14, QStringLiteral("Alta")));
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Alta");
    // The 20-lane rung is second, so it is network 2 of FC_Alta; its neighbours of 3 and 1 lanes
    // must each stay on one page.
    sub.rungs = {parallel_rung(3, QStringLiteral("Tres")),
                 parallel_rung(20, QStringLiteral("Veinte")),
                 parallel_rung(1, QStringLiteral("Una"))};
    p.subroutines.push_back(sub);

    // Portrait and landscape, coarse and fine: the same rule on every page size.
    struct Case
    {
        QPageLayout::Orientation orientation;
        int dpi;
    };
    for (const Case c : {Case{QPageLayout::Landscape, 300}, Case{QPageLayout::Portrait, 96},
                         Case{QPageLayout::Portrait, 1200}}) {
        // The resolution names the file, so each case needs a different dpi to keep its own
        // output.
        QPdfWriter writer(dir.filePath(QStringLiteral("doc_%1.pdf").arg(c.dpi)));
        writer.setResolution(c.dpi);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), c.orientation,
                                         QMarginsF(12, 10, 12, 10), QPageLayout::Millimeter));
        ProgramDocument doc(p);
        std::vector<std::pair<int, int>> progress;
        // Returning true lets painting go on. One call is expected per page, the last with done
        // equal to total.
        const int pages = doc.paint(writer, [&progress](int done, int total) {
            progress.emplace_back(done, total);
            return true;
        });
        ASSERT_GT(pages, 10);
        ASSERT_EQ(progress.size(), static_cast<size_t>(pages));
        EXPECT_EQ(progress.back(), std::make_pair(pages, pages));

        // Sections in order, each on a page of its own.
        QStringList titles;
        // Starting from 0 with a strict comparison puts the first section on page 1 or later and
        // keeps two sections from starting on the same page.
        int last = 0;
        for (const ProgramDocument::Section& s : doc.sections()) {
            titles << s.title;
            EXPECT_GT(s.page, last) << s.title.toStdString();
            last = s.page;
        }
        EXPECT_EQ(titles.front(), QStringLiteral("Portada"));
        EXPECT_EQ(titles.back(), QStringLiteral("Referencias cruzadas"));
        EXPECT_EQ(titles.size(), 6); // cover, tags, OB1, FC_Alta, ST, cross references

        const auto& nets = doc.network_pages();
        // One entry per network, the main ladder's and the subroutine's together; p.ladder already
        // counts the inserted rung.
        ASSERT_EQ(nets.size(), p.ladder.size() + sub.rungs.size());
        int previous = 0;
        for (size_t i = 0; i < nets.size(); ++i) {
            const bool tall = (nets[i].routine == QLatin1String("OB1") && nets[i].network == 4) ||
                              (nets[i].routine == QLatin1String("FC_Alta") && nets[i].network == 2);
            // Equal is allowed because several short networks can share a page; a network may only
            // not start before the one ahead of it ended.
            EXPECT_GE(nets[i].first_page, previous);
            if (tall) {
                EXPECT_GT(nets[i].last_page, nets[i].first_page)
                    << nets[i].routine.toStdString() << " " << nets[i].network;
            } else {
                EXPECT_EQ(nets[i].last_page, nets[i].first_page)
                    << nets[i].routine.toStdString() << " " << nets[i].network;
            }
            previous = nets[i].last_page;
        }
    }
}

TEST(ProgramPrinting, PreviewShowsEveryPageOfTheDocument)
{
    QWidget window;
    test::ScriptedPrompts prompts;
    ProgramPrinting printing(&window, prompts.make());
    const Project project = bench::realistic_project();

    // The pages the same document has on the preview's default page (A4 landscape).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const int pages = export_program_pdf(project, dir.filePath(QStringLiteral("p.pdf")), &error);
    ASSERT_GT(pages, 3) << error.toStdString();

    // Stays at -1 if no preview widget is found, so the comparison with `pages` fails.
    int shown = -1;
    QString title;
    // The dialog is modal: look at it once it is up, then close it as the user would.
    std::function<void()> inspect = [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // The timer can fire before the dialog is up, so the look is tried again after 20 ms.
            QTimer::singleShot(20, inspect);
            return;
        }
        title = dialog->windowTitle();
        if (auto* preview = dialog->findChild<QPrintPreviewWidget*>()) {
            // The preview is brought up to date first, so that pageCount() counts the pages of
            // this document.
            preview->updatePreview();
            shown = preview->pageCount();
        }
        // Closing the dialog ends its modal loop; without this print_with_preview would not
        // return. Rejecting is also why it returns false.
        dialog->reject();
    };
    // Must be queued before the call below, which blocks while the dialog is open; the timer then
    // fires inside the dialog's own event loop. The locals captured by reference are still alive
    // during that time.
    QTimer::singleShot(0, inspect);
    EXPECT_FALSE(printing.print_with_preview(project));
    EXPECT_EQ(shown, pages);
    EXPECT_EQ(title, QStringLiteral("Imprimir — ") + project.name);
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 0);
}
