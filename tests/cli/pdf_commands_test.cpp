#include "cli_runner.h"

#include "bench/uno_bench_projects.h"
#include "core/model/project.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// Output of a poppler tool, empty when it failed.
QString poppler(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

int page_count(const QString& pdf)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(poppler("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text of each page, in order, its runs of blanks and line breaks made single blanks (a
// wrapped paragraph reads as one line).
QStringList page_texts(const QString& pdf)
{
    QStringList pages;
    const int n = page_count(pdf);
    for (int i = 1; i <= n; ++i)
        pages << poppler("pdftotext",
                         {"-f", QString::number(i), "-l", QString::number(i), pdf, "-"})
                     .simplified();
    return pages;
}

// The pages (1-based) whose text holds `needle` as a whole line or word run.
std::vector<int> pages_with(const QStringList& pages, const QString& needle)
{
    std::vector<int> found;
    const QRegularExpression word(QStringLiteral("(^|\\s)") + QRegularExpression::escape(needle) +
                                  QStringLiteral("(\\s|$)"));
    for (qsizetype i = 0; i < pages.size(); ++i)
        if (word.match(pages[i]).hasMatch())
            found.push_back(static_cast<int>(i) + 1);
    return found;
}

struct PdfRun
{
    CliResult result;
    QString pdf;
    QStringList pages;
};

PdfRun make_pdf(QTemporaryDir& dir, const Project& project, const QString& name)
{
    const QString in = dir.filePath(name + QStringLiteral(".kivoplc"));
    project.save(in);
    PdfRun run;
    run.pdf = dir.filePath(name + QStringLiteral(".pdf"));
    run.result = run_kivoplc({QStringLiteral("pdf"), in, run.pdf});
    run.pages = page_texts(run.pdf);
    return run;
}

// Every network title and comment on exactly one page, every tag name somewhere, the footer's
// total equal to the page count and the count in the command's answer.
void expect_whole_program(const PdfRun& run, const Project& project)
{
    ASSERT_EQ(run.result.code, 0) << run.result.err.toStdString();
    const int n = static_cast<int>(run.pages.size());
    ASSERT_GT(n, 3);
    EXPECT_EQ(run.result.out, QStringLiteral("PDF escrito: %1 (%2 páginas)\n").arg(run.pdf).arg(n));
    for (int i = 1; i <= n; ++i)
        EXPECT_TRUE(run.pages[i - 1].contains(QStringLiteral("Página %1 de %2").arg(i).arg(n)))
            << "page " << i;
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(run.pages[i].contains(project.name)) << "header of page " << i + 1;
    for (const LadderRung& r : project.ladder) {
        for (const QString& text : {r.title, r.comment}) {
            if (!text.isEmpty()) {
                EXPECT_EQ(pages_with(run.pages, text).size(), 1u) << text.toStdString();
            }
        }
    }
    const QString all = run.pages.join(QLatin1Char('\n'));
    for (const Variable& v : project.variables)
        EXPECT_FALSE(pages_with(run.pages, v.name).empty()) << v.name.toStdString();
    for (const STBlock& b : project.st_blocks)
        EXPECT_TRUE(all.contains(b.name + QStringLiteral(" [FC/ST]"))) << b.name.toStdString();
    for (const char* section :
         {"PROGRAMA PLC", "Tabla de tags", "OB1 [LAD]", "Bloques ST", "Referencias cruzadas"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(section))) << section;
    EXPECT_TRUE(all.contains(project.fqbn));
}

} // namespace

TEST(CliPdf, DemoProjectPrintsEveryNetworkAndTag)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project demo = Project::demo();
    // A comment for every network, so that their comments are checked too; the last one far
    // longer than the network's band holds, and a title as long.
    for (size_t i = 0; i < demo.ladder.size(); ++i)
        demo.ladder[i].comment = QStringLiteral("Comentario de la red %1").arg(i + 1);
    QString long_text;
    for (int i = 0; i < 40; ++i)
        long_text += QStringLiteral("palabra%1 ").arg(i);
    demo.ladder.back().comment = QStringLiteral("Comentario largo: ") + long_text.trimmed();
    demo.ladder.front().title = QStringLiteral("Título largo: ") + long_text.trimmed();
    const PdfRun run = make_pdf(dir, demo, QStringLiteral("demo"));
    expect_whole_program(run, demo);
}

TEST(CliPdf, LargeProjectKeepsEachNetworkOnOnePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Project large = bench::large_project();
    const PdfRun run = make_pdf(dir, large, QStringLiteral("large"));
    expect_whole_program(run, large);

    // One-lane networks on A4 landscape: two to a page, each whole; the network's title and
    // the instruction's operand share its page.
    const std::vector<int> first = pages_with(run.pages, large.ladder.front().title);
    ASSERT_EQ(first.size(), 1u);
    for (size_t i = 0; i < large.ladder.size(); ++i) {
        const LadderRung& r = large.ladder[i];
        const std::vector<int> at = pages_with(run.pages, r.title);
        ASSERT_EQ(at.size(), 1u) << r.title.toStdString();
        EXPECT_EQ(at[0], first[0] + static_cast<int>(i) / 2) << r.title.toStdString();
        EXPECT_TRUE(run.pages[at[0] - 1].contains(r.name)) << r.name.toStdString();
    }
    // The tag table runs over several pages, its head repeated on each.
    const std::vector<int> heads = pages_with(run.pages, QStringLiteral("Dirección PLC"));
    EXPECT_GE(heads.size(), 4u);
    for (size_t i = 1; i < heads.size(); ++i)
        EXPECT_EQ(heads[i], heads[i - 1] + 1);
}

TEST(CliPdf, RetentiveTimerIsDrawnWithItsPinsAndOperands)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::blank();
    p.name = QStringLiteral("Horas");
    LadderRung rung;
    rung.name = QStringLiteral("Network 1");
    rung.comment = QStringLiteral("Horas de marcha");
    LadderElement run;
    run.kind = QStringLiteral("CONTACT");
    run.symbol = QStringLiteral("M_Marcha");
    LadderElement rto;
    rto.kind = QStringLiteral("RTO");
    rto.symbol = QStringLiteral("T_Horas");
    rto.parameter = QStringLiteral("3600000");
    rto.parameter2 = QStringLiteral("X_Reset");
    rto.retentive = true;
    rung.elements = {run, rto};
    p.ladder = {rung};
    const PdfRun pdf = make_pdf(dir, p, QStringLiteral("horas"));
    ASSERT_EQ(pdf.result.code, 0) << pdf.result.err.toStdString();
    const std::vector<int> at = pages_with(pdf.pages, rung.comment);
    ASSERT_EQ(at.size(), 1u);
    const QStringList page = {pdf.pages[at[0] - 1]};
    // The pins of the box (R is the reset input), the instance, the preset and the reset
    // condition beside it.
    for (const char* word : {"RTO", "IN", "PT", "R", "Q", "ET", "T_Horas", "3600000", "X_Reset"})
        EXPECT_EQ(pages_with(page, QString::fromLatin1(word)).size(), 1u)
            << word << " in: " << page[0].toStdString();
}

TEST(CliPdf, NetworkTallerThanAPageIsCutBetweenLanes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::blank();
    p.name = QStringLiteral("Alto");
    LadderRung tall;
    tall.name = QStringLiteral("Network 1");
    tall.title = QStringLiteral("Doce contactos en paralelo");
    // Twelve contacts in parallel: a rung of thirteen lanes, far taller than a page.
    for (int lane = 0; lane < 12; ++lane) {
        LadderElement c;
        c.kind = QStringLiteral("CONTACT");
        c.symbol = QStringLiteral("Entrada_%1").arg(lane + 1);
        c.column = 0;
        c.lane = lane;
        if (lane > 0)
            c.branch_id = QStringLiteral("B%1").arg(lane);
        tall.elements.push_back(c);
        if (lane > 0)
            tall.branches.push_back(BranchRecord{{"id", QStringLiteral("B%1").arg(lane)},
                                                 {"group", "G1"},
                                                 {"lane", lane},
                                                 {"from_col", 0},
                                                 {"to_col", 0}});
    }
    LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    coil.symbol = QStringLiteral("Salida");
    tall.elements.push_back(coil);
    LadderRung small;
    small.name = QStringLiteral("Network 2");
    small.title = QStringLiteral("Red corta");
    small.elements = {coil};
    small.elements[0].symbol = QStringLiteral("Otra");
    p.ladder = {tall, small};
    const PdfRun run = make_pdf(dir, p, QStringLiteral("tall"));
    ASSERT_EQ(run.result.code, 0) << run.result.err.toStdString();

    const std::vector<int> title = pages_with(run.pages, tall.title);
    ASSERT_EQ(title.size(), 1u);
    // Only the Ladder pages: the cross references name the contacts again.
    const std::vector<int> st = pages_with(run.pages, QStringLiteral("Bloques ST"));
    ASSERT_EQ(st.size(), 1u);
    const QStringList ladder_pages = run.pages.mid(0, st[0] - 1);
    // Every contact is printed once, whole: the cuts fall between lanes, never through one.
    int last = title[0];
    for (int lane = 0; lane < 12; ++lane) {
        const std::vector<int> at =
            pages_with(ladder_pages, QStringLiteral("Entrada_%1").arg(lane + 1));
        ASSERT_EQ(at.size(), 1u) << lane;
        EXPECT_GE(at[0], last);
        last = at[0];
    }
    EXPECT_GT(last, title[0]) << "the tall network spans more than one page";
    // The next network starts on the page after the tall one ends or on that page.
    const std::vector<int> next = pages_with(ladder_pages, small.title);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_GE(next[0], last);
}

TEST(CliPdf, FailuresAreOneClearLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("demo.kivoplc"));
    Project::demo().save(in);

    struct Case
    {
        QStringList args;
        QString message;
    };
    const QString missing_dir = dir.filePath(QStringLiteral("no/such/folder/out.pdf"));
    const std::vector<Case> cases = {
        {{in}, QStringLiteral("pdf: expected a project and an output file")},
        {{in, dir.filePath("a.pdf"), dir.filePath("b.pdf")},
         QStringLiteral("pdf: expected a project and an output file")},
        {{"--landscape", in, dir.filePath("a.pdf")}, QStringLiteral("pdf: unknown option")},
        {{dir.filePath("missing.kivoplc"), dir.filePath("a.pdf")}, QStringLiteral("pdf: ")},
        {{in, missing_dir}, QStringLiteral("pdf: ") + missing_dir + QStringLiteral(": ")},
        {{in, dir.path()}, QStringLiteral("pdf: ") + dir.path() + QStringLiteral(": ")},
    };
    for (const Case& c : cases) {
        const CliResult r = run_kivoplc(QStringList{QStringLiteral("pdf")} + c.args);
        EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString();
        // Qt may note its runtime folder first; the command itself says one line.
        QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf(
            [](const QString& l) { return l.startsWith(QLatin1String("QStandardPaths:")); });
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("kivoplc: ") + c.message))
            << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("a.pdf")));
    EXPECT_FALSE(QFile::exists(missing_dir));
}

TEST(CliPdf, RunsWithoutADisplayAndKeepsAChosenPlatform)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("demo.kivoplc"));
    Project::demo().save(in);
    const QString out = dir.filePath(QStringLiteral("demo.pdf"));

    QProcessEnvironment env = cli_environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KIVOPLC_PATH), {QStringLiteral("pdf"), in, out});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_GT(page_count(out), 3);

    // A platform the user names is used as named (this one does not exist: Qt refuses).
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    QProcess q;
    q.setProcessEnvironment(env);
    q.start(QStringLiteral(KIVOPLC_PATH),
            {QStringLiteral("pdf"), in, dir.filePath(QStringLiteral("other.pdf"))});
    ASSERT_TRUE(q.waitForFinished(60000));
    EXPECT_NE(q.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(q.readAllStandardError()).contains("no-such-platform"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("other.pdf"))));
}
