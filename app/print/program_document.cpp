/*
 * Turns a project into a paged printout in three passes. The content methods of Layout append
 * blocks, each a height with a paint closure; paginate() assigns the blocks to pages and notes
 * where sections and networks land; paint() then runs the closures page by page. Drawing waits for
 * the pagination because the page frame shows the total and the current section. The closures
 * refer to the Layout, the document and its rungs, which therefore must stay in place until
 * painting ends. export_program_pdf() runs all this on a PDF file that replaces the target only on
 * success.
 */
#include "app/print/program_document.h"

#include "app/display_text.h"
#include "app/render/ladder_painter.h"
#include "app/render/st_format.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/ladder/ladder_grid.h"
#include "core/tags/cross_reference_analyzer.h"
#include "core/version.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// The document is laid out in units of 1/96 inch, the unit the Ladder drawing and its font
// sizes are made for on screen.
constexpr double UNITS_PER_INCH = 96.0;
constexpr double HEADER_H = 30.0;
constexpr double FOOTER_H = 26.0;
constexpr double ROW_H = 18.0;
constexpr double GAP = 10.0;

// Written as 0xRRGGBB: this QColor constructor ignores the alpha byte, so the colours are opaque.
const QColor INK(0x24323b);
const QColor MUTED(0x5f6e77);
const QColor RULE(0xc5ccd1);
const QColor HEAD_FILL(0xe9eef2);
const QColor STRIPE(0xf6f8f9);
const QColor WRITE_ROW(0xfff4df);
const QColor INSTANCE_ROW(0xeef4fa);
const QColor SECTION(0x1f4e79);

// One block of the page flow: a heading, a table row, a network or a piece of one, a line
// of code. Painted into a rectangle of the body's width and the block's height.
struct Block
{
    double height = 0;
    // Runs only after the whole document is laid out. Locals of the method that builds the block
    // must be captured by value or through a shared pointer.
    std::function<void(QPainter&, const QRectF&)> paint;
    bool new_page = false;       // starts a page of its own
    bool keep_with_next = false; // never the last block of a page
    int header = -1;             // the table head repeated above it on a continued page
    int section = -1;            // the section it opens
    int network = -1;            // index into network_pages_ of the network it draws
};

// A block at its vertical position on a page. A table head that is repeated on continued pages is
// placed several times under the same index.
struct Placed
{
    int block = 0;
    double y = 0;
};

struct Column
{
    QString title;
    double width = 0;
};

} // namespace

// The working state of one paint() call. It is bound to one device, because text widths and line
// heights are measured with that device's metrics.
struct ProgramDocument::Layout
{
    ProgramDocument& doc;
    QPaintDevice& device;
    double point_scale = 1.0;
    double body_w = 0;
    double page_h = 0;
    double body_top = HEADER_H;
    double body_h = 0;
    std::vector<Block> blocks;
    std::vector<std::vector<Placed>> pages;
    QFont fixed;

    Layout(ProgramDocument& d, QPaintDevice& dev, double width, double height)
        : doc(d), device(dev), body_w(width), page_h(height)
    {
        // Qt turns points into pixels with the device's resolution, and the painter's scale then
        // enlarges the result again; this factor cancels one of the two. At 300 dpi a 10 point
        // font is set to 3.2 points, which is 13.3 pixels, the same as 10 points at 96 dpi. The
        // lower bound of 1 avoids a division by zero.
        point_scale = UNITS_PER_INCH / std::max(1, device.logicalDpiY());
        // On A4 landscape with vertical margins of 10 mm the page is about 718 units high, which
        // leaves about 662 for the body.
        body_h = page_h - HEADER_H - FOOTER_H;
        fixed = QFont(QStringLiteral("DejaVu Sans Mono"));
        fixed.setStyleHint(QFont::Monospace);
    }

    QFont font(double points, bool bold = false, bool italic = false) const
    {
        QFont f = doc.font;
        f.setPointSizeF(points * point_scale);
        f.setBold(bold);
        f.setItalic(italic);
        return f;
    }
    QFont code_font(double points) const
    {
        QFont f = fixed;
        f.setPointSizeF(points * point_scale);
        return f;
    }
    QString fit(const QString& text, const QFont& f, double width) const
    {
        // Keeps 6 units of the width free, so a column of 64 offers 58 to the text. The lower
        // bound stops a very narrow column from giving a zero or negative width.
        return QFontMetricsF(f, &device)
            .elidedText(shown_text(text), Qt::ElideRight, std::max(4.0, width - 6.0));
    }

    int add(Block b)
    {
        blocks.push_back(std::move(b));
        // Callers keep this index and not a pointer, since the vector may move its blocks as it
        // grows.
        return static_cast<int>(blocks.size()) - 1;
    }

    // ---- sections ----

    int section(const QString& title)
    {
        // Page 0 means not placed yet; paginate() fills in the number, and frame() skips sections
        // that still have 0.
        doc.sections_.push_back({title, 0});
        return static_cast<int>(doc.sections_.size()) - 1;
    }

    void heading(const QString& title, const QString& subtitle, bool new_page)
    {
        Block b;
        // The title and its rule end at 27 units. A subtitle occupies 31 to 47, hence the taller
        // block.
        b.height = subtitle.isEmpty() ? 34 : 52;
        b.new_page = new_page;
        b.keep_with_next = true;
        b.section = section(title);
        b.paint = [this, title, subtitle](QPainter& p, const QRectF& r) {
            p.setFont(font(13, true));
            p.setPen(SECTION);
            p.drawText(QRectF(r.left(), r.top(), r.width(), 26), Qt::AlignLeft | Qt::AlignVCenter,
                       fit(title, p.font(), r.width()));
            p.setPen(QPen(SECTION, 1.5));
            p.drawLine(QPointF(r.left(), r.top() + 27), QPointF(r.right(), r.top() + 27));
            if (!subtitle.isEmpty()) {
                p.setFont(font(8.5, false, true));
                p.setPen(MUTED);
                p.drawText(QRectF(r.left(), r.top() + 31, r.width(), 16),
                           Qt::AlignLeft | Qt::AlignVCenter, fit(subtitle, p.font(), r.width()));
            }
        };
        add(std::move(b));
    }

    void note(const QString& text)
    {
        Block b;
        b.height = ROW_H + 4;
        b.paint = [this, text](QPainter& p, const QRectF& r) {
            p.setFont(font(8.5, false, true));
            p.setPen(MUTED);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fit(text, p.font(), r.width()));
        };
        add(std::move(b));
    }

    // A paragraph wrapped to the body's width.
    void paragraph(const QString& text, bool keep_with_next)
    {
        const QFont f = font(8.5);
        const QString shown = shown_text(text, MAX_TIP_CHARS);
        // Measured at the width it is painted in: the 12 units taken off here are the 6 on either
        // side in the closure. The huge height lets the text wrap as far as it needs.
        const QRectF need =
            QFontMetricsF(f, &device)
                .boundingRect(QRectF(0, 0, body_w - 12, 1e6), Qt::TextWordWrap, shown);
        Block b;
        // The 8 units are the margins of 4 above and below. The cap keeps the block from being
        // taller than a page body.
        b.height = std::min(body_h, std::ceil(need.height()) + 8);
        b.keep_with_next = keep_with_next;
        b.paint = [f, shown](QPainter& p, const QRectF& r) {
            p.setFont(f);
            p.setPen(INK);
            p.drawText(r.adjusted(6, 4, -6, -4), Qt::TextWordWrap, shown);
        };
        add(std::move(b));
    }

    // Column widths: the fixed ones as given (in units), the last column takes the rest.
    std::vector<Column> columns(std::vector<Column> cols) const
    {
        // The list must not be empty, because back() is used. The last width given is ignored: in
        // the tag table with a name column of 110 the fixed columns add up to 526, so a body of
        // 1031 leaves 505 for the comment.
        double used = 0;
        for (size_t i = 0; i + 1 < cols.size(); ++i)
            used += cols[i].width;
        cols.back().width = std::max(60.0, body_w - used);
        return cols;
    }

    void table(const std::vector<Column>& cols, const std::vector<QStringList>& rows,
               const std::function<QColor(int)>& row_fill = {})
    {
        // The head is added first so that each row can carry its index, which paginate() uses to
        // repeat it. keep_with_next ties it to the first row, or to the note when there are no
        // rows.
        Block head;
        head.height = ROW_H + 2;
        head.keep_with_next = true;
        head.paint = [this, cols](QPainter& p, const QRectF& r) {
            p.fillRect(r, HEAD_FILL);
            p.setFont(font(8, true));
            p.setPen(INK);
            double x = r.left();
            for (const Column& c : cols) {
                p.drawText(QRectF(x + 3, r.top(), c.width - 3, r.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, fit(c.title, p.font(), c.width));
                x += c.width;
            }
            p.setPen(QPen(RULE, 1));
            p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
        };
        const int header = add(std::move(head));
        if (rows.empty()) {
            note(QStringLiteral("(ninguno)"));
            return;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            Block b;
            b.height = ROW_H;
            b.header = header;
            // The colour is worked out now and not when painting, so row_fill may refer to locals
            // of the caller.
            const QColor fill =
                row_fill ? row_fill(static_cast<int>(i)) : (i % 2 ? STRIPE : QColor(Qt::white));
            b.paint = [this, cols, row = rows[i], fill](QPainter& p, const QRectF& r) {
                p.fillRect(r, fill);
                p.setFont(font(7.5));
                p.setPen(INK);
                double x = r.left();
                // A row with fewer cells than columns leaves the remaining columns blank, and
                // extra cells are not drawn.
                for (size_t c = 0; c < cols.size() && c < static_cast<size_t>(row.size()); ++c) {
                    p.drawText(QRectF(x + 3, r.top(), cols[c].width - 3, r.height()),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               fit(row[static_cast<qsizetype>(c)], p.font(), cols[c].width));
                    x += cols[c].width;
                }
                p.setPen(QPen(RULE, 0.5));
                p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
            };
            add(std::move(b));
        }
    }

    void cover()
    {
        const Project& pr = doc.project_;
        Block b;
        // Taking the full body height leaves no room for anything else on the cover's page.
        b.height = body_h;
        b.new_page = true;
        b.section = section(QStringLiteral("Portada"));
        // Counts the networks of the main ladder and of the subroutines. The main ladder is also
        // the extra 1 in the number of routines below.
        int networks = static_cast<int>(pr.ladder.size());
        for (const LadderSubroutine& s : pr.subroutines)
            networks += static_cast<int>(s.rungs.size());
        const QList<std::pair<QString, QString>> facts = {
            {QStringLiteral("Proyecto"), pr.name},
            {QStringLiteral("Placa"), pr.fqbn},
            {QStringLiteral("Versión"), QStringLiteral("KIVO PLC Arduino Studio ") + version()},
            {QStringLiteral("Fecha"), doc.printed_at.toString(QStringLiteral("dd/MM/yyyy HH:mm"))},
            {QStringLiteral("Ciclo de scan"), QStringLiteral("%1 ms").arg(pr.scan_ms)},
            {QStringLiteral("Contenido"),
             QStringLiteral("%1 tags · %2 Networks en %3 rutina(s) Ladder · %4 bloque(s) ST")
                 .arg(pr.variables.size())
                 .arg(networks)
                 .arg(pr.subroutines.size() + 1)
                 .arg(pr.st_blocks.size())}};
        b.paint = [this, facts, name = pr.name](QPainter& p, const QRectF& r) {
            const double top = r.top() + r.height() * 0.22;
            p.setFont(font(11, true));
            p.setPen(MUTED);
            p.drawText(QRectF(r.left(), top, r.width(), 24), Qt::AlignCenter,
                       QStringLiteral("PROGRAMA PLC"));
            p.setFont(font(24, true));
            p.setPen(SECTION);
            p.drawText(QRectF(r.left(), top + 30, r.width(), 48), Qt::AlignCenter,
                       fit(name, p.font(), r.width()));
            p.setPen(QPen(SECTION, 2));
            p.drawLine(QPointF(r.center().x() - 200, top + 86),
                       QPointF(r.center().x() + 200, top + 86));
            double y = top + 110;
            // Keys end 120 units left of the centre and values begin 105 left of it, so the pairs
            // line up on a gap of 15 whatever their lengths.
            for (const auto& [key, value] : facts) {
                p.setFont(font(10, true));
                p.setPen(INK);
                p.drawText(QRectF(r.center().x() - 300, y, 180, 22),
                           Qt::AlignRight | Qt::AlignVCenter, key + QStringLiteral(":"));
                p.setFont(font(10));
                p.drawText(QRectF(r.center().x() - 105, y, 420, 22),
                           Qt::AlignLeft | Qt::AlignVCenter, fit(value, p.font(), 420));
                y += 26;
            }
        };
        add(std::move(b));
    }

    void tags()
    {
        const Project& pr = doc.project_;
        heading(QStringLiteral("Tabla de tags"), QStringLiteral("%1 tags").arg(pr.variables.size()),
                true);
        // The name column as wide as the longest name needs, within reason.
        const QFontMetricsF fm(font(7.5), &device);
        double name_w = 110;
        for (const Variable& v : pr.variables)
            name_w = std::max(name_w, fm.horizontalAdvance(shown_text(v.name, 80)) + 12);
        // With a body of 1031 units the name column stays between 110 and about 309, which leaves
        // room for the other columns.
        name_w = std::min(name_w, body_w * 0.3);
        const auto cols = columns({{QStringLiteral("Nombre"), name_w},
                                   {QStringLiteral("Tipo"), 50},
                                   {QStringLiteral("Área"), 40},
                                   {QStringLiteral("Dirección PLC"), 96},
                                   {QStringLiteral("Pin"), 40},
                                   {QStringLiteral("Modo E/S"), 86},
                                   {QStringLiteral("Inicial"), 64},
                                   {QStringLiteral("HMI"), 40},
                                   {QStringLiteral("Comentario"), 0}});
        std::vector<QStringList> rows;
        rows.reserve(pr.variables.size());
        for (const Variable& v : pr.variables)
            rows.push_back({v.name, v.data_type, v.area, v.address, v.pin, v.io_mode, v.initial,
                            v.hmi_access, v.comment});
        table(cols, rows);
    }

    // Where a rung may be cut when it does not fit a page: between its lanes, just under the
    // boxes of a lane, above the operand over the symbols of the next.
    static std::vector<int> row_cuts(const LadderGeometry& g, int ri, const LadderRung& rung)
    {
        // The cuts run from the rung's top to its bottom, so neighbouring pairs are slices that
        // cover it without gaps. With lanes equal to 2 there are four: the top, under lane 0,
        // under lane 1 and the bottom.
        std::vector<int> cuts{g._top(ri)};
        const int lanes =
            (_rung_height(rung) - LadderGeometry::BASE_RUNG_H) / LadderGeometry::LANE_H;
        for (int lane = 1; lane <= lanes; ++lane)
            cuts.push_back(g._line_y(ri, lane - 1) + LadderGeometry::BOX_H / 2 + 1);
        cuts.push_back(g._top(ri) + _rung_height(rung));
        return cuts;
    }

    void routine(const QString& name, const QString& title, const QString& comment,
                 std::vector<LadderRung>& rungs)
    {
        heading(title, comment, true);
        if (rungs.empty()) {
            note(QStringLiteral("No hay Networks."));
            return;
        }
        // Has to come before the geometry is built and the texts are measured, since it changes
        // the rungs they are taken from.
        const int width = ladder_size_hint(rungs).width(); // normalises every rung
        // Wide ladders are shrunk to the body but narrow ones are not enlarged: a width of 1400 on
        // a body of 1031 gives about 0.74, a width of 800 gives 1.
        const double scale = std::min(1.0, body_w / width);
        auto geometry = std::make_shared<LadderGeometry>(rungs, width);
        const int total_h = geometry->_top(static_cast<int>(rungs.size())) + 25;
        for (int ri = 0; ri < static_cast<int>(rungs.size()); ++ri) {
            const LadderRung& rung = rungs[static_cast<size_t>(ri)];
            // Networks are numbered from 1 within their routine. The two zeros are the first and
            // last page, unknown until paginate() places the pieces.
            doc.network_pages_.push_back({name, ri + 1, 0, 0});
            const int network = static_cast<int>(doc.network_pages_.size()) - 1;
            // A title or comment longer than its place in the band is given whole above it.
            const QFontMetricsF band_font(font(8), &device);
            QStringList whole;
            if (band_font.horizontalAdvance(shown_text(rung.title)) >
                geometry->_network_title_rect(ri).width() - 4)
                whole << QStringLiteral("%1 — título: %2").arg(rung.name, rung.title);
            if (band_font.horizontalAdvance(shown_text(rung.comment)) >
                geometry->_network_comment_rect(ri).width() - 4)
                whole << QStringLiteral("%1 — comentario: %2").arg(rung.name, rung.comment);
            // Kept with the block that follows, so the full text is not left alone at the foot of
            // a page.
            if (!whole.isEmpty())
                paragraph(whole.join(QLatin1Char('\n')), true);
            const std::vector<int> cuts = row_cuts(*geometry, ri, rung);
            // Whole when it fits a page, else in pieces of whole lanes that do.
            size_t from = 0;
            while (from + 1 < cuts.size()) {
                // The first piece leaves room for the routine's heading above it.
                const double room = from == 0 ? body_h - 60 : body_h;
                // Tries the whole remainder first, then gives up one lane at a time. With cuts at
                // 0, 130, 260, 390, 520, 650 and 700, scale 1 and a body of 662, the first piece
                // has room for 602 and ends at 520; the second runs from 520 to 700.
                size_t to = cuts.size() - 1;
                // At least one step between cuts is taken even if it is too tall for the room,
                // otherwise the outer loop would not advance.
                while (to > from + 1 && (cuts[to] - cuts[from]) * scale > room)
                    --to;
                const QRect slice(0, cuts[from], width, cuts[to] - cuts[from]);
                Block b;
                b.height = slice.height() * scale;
                b.network = network;
                // Only continued pieces force a page. The first piece follows the previous network
                // if there is room for it.
                b.new_page = from > 0;
                // The rungs are captured by reference, which holds because they belong to the
                // document's project and not to this method. The slice and scale differ per piece
                // and are copied.
                b.paint = [this, &rungs, name, slice, scale, width, total_h,
                           geometry](QPainter& p, const QRectF& r) {
                    p.save();
                    // The order matters: move to the block, shrink, then shift the drawing up so
                    // that the slice's top lands on the block's top. From there on, clip, fill and
                    // cull use the coordinates of the whole ladder, as the slice does.
                    p.translate(r.topLeft());
                    p.scale(scale, scale);
                    p.translate(0, -slice.top());
                    p.setClipRect(slice);
                    p.fillRect(slice, LadderPainter::background());
                    LadderPainter painter(doc.project_, doc.font);
                    painter.block_name = name;
                    painter.edit_hints = false;
                    painter.grid = false;
                    painter.heading = false;
                    // The ladder's texts need the same metrics device and font correction as the
                    // rest of the document, or they would come out at another size than the
                    // drawing around them.
                    painter.metrics_device = &device;
                    painter.point_scale = point_scale;
                    painter.cull = slice;
                    painter.paint(p, rungs, width, total_h, slice);
                    p.restore();
                };
                add(std::move(b));
                from = to;
            }
        }
    }

    void st_blocks()
    {
        const Project& pr = doc.project_;
        heading(QStringLiteral("Bloques ST"),
                QStringLiteral("%1 bloque(s) de Structured Text").arg(pr.st_blocks.size()), true);
        if (pr.st_blocks.empty()) {
            note(QStringLiteral("El proyecto no tiene bloques ST."));
            return;
        }
        // Collected once for all blocks, since building the symbols goes through the code
        // generator.
        const auto names =
            std::make_shared<QSet<QString>>(st_span_names(ArduinoCodeGenerator(pr)._st_symbols()));
        const QFont code = code_font(8);
        const QFontMetricsF fm(code, &device);
        // Room for four digits plus a gap. The code gets what is left of the body.
        const double number_w = fm.horizontalAdvance(QStringLiteral("0000")) + 10;
        const double text_w = body_w - number_w - 8;
        const double line_h = std::ceil(fm.lineSpacing());
        for (const STBlock& b : pr.st_blocks) {
            Block head;
            head.height = ROW_H + 8;
            head.keep_with_next = true;
            const QString title =
                QStringLiteral("%1 [%2/ST]%3")
                    .arg(b.name, b.block_type,
                         b.enabled ? QString() : QStringLiteral(" (desactivado)"));
            head.paint = [this, title, comment = b.comment](QPainter& p, const QRectF& r) {
                const QRectF band(r.left(), r.top() + 4, r.width(), r.height() - 6);
                p.fillRect(band, HEAD_FILL);
                p.setFont(font(9, true));
                p.setPen(INK);
                const QString text =
                    comment.isEmpty() ? title : title + QStringLiteral(" — ") + comment;
                p.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                           fit(text, p.font(), band.width() - 12));
            };
            add(std::move(head));
            const QStringList lines = b.code.split(QLatin1Char('\n'));
            // Starts at 0 for each block and is handed to st_line_formats() line after line in
            // source order.
            int depth = 0;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The text takes its final form before the formats are computed, because these
                // refer to character positions: a tab replaced afterwards would shift the colours
                // by three characters.
                QString line = shown_text(lines[i]);
                line.replace(QLatin1Char('\t'), QStringLiteral("    "));
                line.remove(QLatin1Char('\r'));
                // Laid out now because pagination needs the height, and kept for painting. It is
                // held by a shared pointer because a std::function must be copyable and a
                // QTextLayout is not.
                auto layout = std::make_shared<QTextLayout>(line, code, &device);
                layout->setFormats(st_line_formats(line, depth, *names));
                QTextOption option;
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                layout->setTextOption(option);
                layout->beginLayout();
                double h = 0;
                // Each wrapped piece sits one line height below the last: a source line that wraps
                // into three pieces with a line height of 13 makes a block of 39.
                for (QTextLine tl = layout->createLine(); tl.isValid(); tl = layout->createLine()) {
                    tl.setLineWidth(text_w);
                    tl.setPosition(QPointF(0, h));
                    h += line_h;
                }
                layout->endLayout();
                Block row;
                // An empty source line still takes one line's height, so its number has a place.
                row.height = std::max(line_h, h);
                row.paint = [this, layout, number = i + 1, number_w, code](QPainter& p,
                                                                           const QRectF& r) {
                    p.setFont(code);
                    p.setPen(MUTED);
                    // Aligned to the top, so the number of a wrapped line stands beside its first
                    // piece.
                    p.drawText(QRectF(r.left(), r.top(), number_w - 8, r.height()),
                               Qt::AlignRight | Qt::AlignTop, QString::number(number));
                    p.setPen(QPen(RULE, 0.5));
                    p.drawLine(QPointF(r.left() + number_w - 3, r.top()),
                               QPointF(r.left() + number_w - 3, r.bottom()));
                    p.setPen(INK);
                    layout->draw(&p, QPointF(r.left() + number_w + 4, r.top()));
                };
                add(std::move(row));
            }
            Block gap;
            gap.height = GAP;
            // An empty closure and not a null one, because paint() calls it without a test.
            gap.paint = [](QPainter&, const QRectF&) {};
            add(std::move(gap));
        }
    }

    void cross_references()
    {
        const Project& pr = doc.project_;
        const CrossReferenceAnalyzer analyzer(pr);
        const std::vector<CrossReference> refs = analyzer.references();
        const std::vector<DestructiveWrite> multiple = analyzer.destructive_writes();
        heading(QStringLiteral("Referencias cruzadas"),
                cross_reference_summary(static_cast<qsizetype>(refs.size()),
                                        static_cast<qsizetype>(multiple.size()),
                                        static_cast<qsizetype>(refs.size())),
                true);
        const auto cols = columns({{QStringLiteral("Símbolo"), 160},
                                   {QStringLiteral("Acceso"), 64},
                                   {QStringLiteral("Bloque / rutina"), 190},
                                   {QStringLiteral("Network / línea"), 130},
                                   {QStringLiteral("Instrucción"), 100},
                                   {QStringLiteral("Detalle"), 0}});
        std::vector<QStringList> rows;
        rows.reserve(refs.size());
        for (const CrossReference& r : refs)
            rows.push_back({r.symbol, r.access, r.block, r.network, r.kind, r.detail});
        // Rows are coloured by access and not striped: writes and instances stand out, other kinds
        // stay white.
        table(cols, rows, [&refs](int i) {
            const QString& access = refs[static_cast<size_t>(i)].access;
            if (access == QLatin1String("W"))
                return WRITE_ROW;
            if (access == QLatin1String("INSTANCE"))
                return INSTANCE_ROW;
            return QColor(Qt::white);
        });
        if (!multiple.empty()) {
            QStringList names;
            for (const DestructiveWrite& w : multiple)
                names << w.symbol;
            note(QStringLiteral("Escrituras múltiples: ") + names.join(QStringLiteral(", ")));
        }
        note(QStringLiteral("R = lectura · W = escritura · INSTANCE = instancia IEC · CALL = "
                            "llamada."));
    }

    // ---- pages ----

    void paginate()
    {
        pages.clear();
        std::vector<Placed>* page = nullptr;
        double y = 0;
        auto new_page = [&] {
            // Adding a page may move the vector's elements, so the pointer is taken again each
            // time.
            pages.emplace_back();
            page = &pages.back();
            y = body_top;
        };
        new_page();
        for (int i = 0; i < static_cast<int>(blocks.size()); ++i) {
            const Block& b = blocks[static_cast<size_t>(i)];
            // Ignored on an empty page: the cover asks for a page of its own but lands on the
            // first one, already opened above, without leaving a blank page before it.
            if (b.new_page && !page->empty())
                new_page();
            // Grows by the heights of the blocks tied to this one. A heading of 52, a table head
            // of 20 and a first row of 18 need 90, so with only 80 left all three go to the next
            // page. The chain stops before a block that starts its own page.
            double need = b.height;
            // A heading or a table head goes with what follows it.
            for (int j = i; j + 1 < static_cast<int>(blocks.size()) &&
                            blocks[static_cast<size_t>(j)].keep_with_next &&
                            !blocks[static_cast<size_t>(j) + 1].new_page;
                 ++j)
                need += blocks[static_cast<size_t>(j) + 1].height;
            // A block on an empty page is placed whatever its height, so no run of blank pages can
            // arise. The small tolerance keeps rounding from pushing out a block that fills the
            // body exactly, such as the cover.
            if (y + std::min(need, body_h) > body_top + body_h + 0.01 && !page->empty()) {
                new_page();
                // A table row that opens a page by overflow gets its head again above it, and the
                // position moves down by the head's height.
                if (b.header >= 0) {
                    page->push_back({b.header, y});
                    y += blocks[static_cast<size_t>(b.header)].height;
                }
            }
            page->push_back({i, y});
            y += b.height;
            const int number = static_cast<int>(pages.size());
            if (b.section >= 0)
                doc.sections_[static_cast<size_t>(b.section)].page = number;
            if (b.network >= 0) {
                ProgramDocument::NetworkPages& n =
                    doc.network_pages_[static_cast<size_t>(b.network)];
                // The first page is set once and the last is overwritten by each piece, so a
                // network drawn in three pieces from page 4 on ends with 4 and 6.
                if (n.first_page == 0)
                    n.first_page = number;
                n.last_page = number;
            }
        }
    }

    void frame(QPainter& p, int number, int total)
    {
        const double w = body_w;
        p.setFont(font(8.5, true));
        p.setPen(INK);
        p.drawText(QRectF(0, 0, w * 0.6, HEADER_H - 8), Qt::AlignLeft | Qt::AlignVCenter,
                   fit(doc.project_.name, p.font(), w * 0.6));
        p.setFont(font(7.5));
        p.setPen(MUTED);
        // The section the page belongs to, so that a continued routine stays named.
        QString section;
        // Sections are stored in print order, so the last match wins. With sections starting on
        // pages 1, 2 and 5, page 4 gets the title of the second.
        for (const ProgramDocument::Section& s : doc.sections_)
            if (s.page > 0 && s.page <= number)
                section = s.title;
        // The cover already carries its own title, so its header shows only the board.
        const QString right =
            number == 1 ? doc.project_.fqbn : section + QStringLiteral(" · ") + doc.project_.fqbn;
        p.drawText(QRectF(w * 0.4, 0, w * 0.6, HEADER_H - 8), Qt::AlignRight | Qt::AlignVCenter,
                   fit(right, p.font(), w * 0.6));
        p.setPen(QPen(RULE, 1));
        p.drawLine(QPointF(0, HEADER_H - 6), QPointF(w, HEADER_H - 6));
        const double fy = page_h - FOOTER_H + 6;
        p.drawLine(QPointF(0, fy), QPointF(w, fy));
        p.setPen(MUTED);
        p.drawText(QRectF(0, fy + 2, w * 0.6, FOOTER_H - 8), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("KIVO PLC Arduino Studio %1 · %2")
                       .arg(version(), doc.printed_at.toString(QStringLiteral("dd/MM/yyyy"))));
        p.setFont(font(8, true));
        p.setPen(INK);
        p.drawText(QRectF(w * 0.5, fy + 2, w * 0.5, FOOTER_H - 8),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1 de %2").arg(number).arg(total));
    }
};

// Works on its own copy of the project, so normalising the rungs during layout does not alter the
// caller's.
ProgramDocument::ProgramDocument(const Project& project) : project_(project)
{
    font = QFont(QStringLiteral("DejaVu Sans"));
}

ProgramDocument::~ProgramDocument() = default;

int ProgramDocument::paint(QPagedPaintDevice& device, const PrintProgress& progress)
{
    // The results of an earlier call are cleared first, so that sections and networks do not pile
    // up when the document is painted again.
    error_.clear();
    sections_.clear();
    network_pages_.clear();
    // Units of 1/96 inch: the painter scales them to the device's pixels.
    const double k = device.logicalDpiX() / UNITS_PER_INCH;
    // Each axis has its own factor, for devices whose resolutions differ. At 300 dpi both are
    // 3.125 pixels per unit.
    const double ky = device.logicalDpiY() / UNITS_PER_INCH;
    Layout layout(*this, device, device.width() / k, device.height() / ky);
    // Checked before anything is laid out, because the fixed heights and column widths need a
    // minimum of space.
    if (layout.body_h < 200 || layout.body_w < 300) {
        error_ = QStringLiteral("la página es demasiado pequeña para el documento");
        return -1;
    }

    // The order of these calls is the order of the printout and of the section list.
    layout.cover();
    layout.tags();
    layout.routine(QStringLiteral("OB1"), QStringLiteral("OB1 [LAD] — Ladder principal"), QString(),
                   project_.ladder);
    for (LadderSubroutine& s : project_.subroutines)
        layout.routine(s.name,
                       QStringLiteral("%1 [%2/LAD]%3")
                           .arg(s.name, s.block_type,
                                s.enabled ? QString() : QStringLiteral(" (desactivada)")),
                       s.comment, s.rungs);
    layout.st_blocks();
    layout.cross_references();
    // Has to follow the last content call and precede the drawing, which reads the page list and
    // the section pages set here.
    layout.paginate();

    QPainter p;
    if (!p.begin(&device)) {
        error_ = QStringLiteral("no se pudo iniciar la impresión en el dispositivo");
        return -1;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int total = static_cast<int>(layout.pages.size());
    for (int n = 0; n < total; ++n) {
        // begin() already provides the first page, so a new one is asked for only from the second
        // on.
        if (n > 0 && !device.newPage()) {
            error_ = QStringLiteral("no se pudo empezar la página %1").arg(n + 1);
            p.end();
            return -1;
        }
        p.save();
        // Set anew for each page between save and restore; otherwise the factors would multiply
        // from page to page.
        p.scale(k, ky);
        layout.frame(p, n + 1, total);
        for (const Placed& placed : layout.pages[static_cast<size_t>(n)]) {
            const Block& b = layout.blocks[static_cast<size_t>(placed.block)];
            // Saved around each block so that the pen, font, clip or transform it sets does not
            // reach the next one.
            p.save();
            b.paint(p, QRectF(0, placed.y, layout.body_w, b.height));
            p.restore();
        }
        p.restore();
        // Called after the page is drawn, with numbers from 1. A false answer ends the run as a
        // failure, even on the last page.
        if (progress && !progress(n + 1, total)) {
            error_ = QStringLiteral("cancelado");
            p.end();
            return -1;
        }
    }
    p.end();
    return total;
}

int export_program_pdf(const Project& project, const QString& path, QString* error,
                       const PrintProgress& progress)
{
    // Gives all failures the same form: the reason goes to the caller if it passed a place for it,
    // and the result is -1.
    auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return -1;
    };
    // Writes to a temporary file that takes the target's name on commit(), so an existing file at
    // the path survives a failure or a cancelled run.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("%1: %2").arg(path, file.errorString()));
    int pages = 0;
    {
        // The inner scope destroys the writer before commit(), so nothing still holds the file
        // when it is finalised.
        QPdfWriter writer(&file);
        writer.setResolution(300);
        // The margins are left, top, right and bottom in millimetres. A4 landscape then leaves 273
        // by 190 mm, about 1031 by 718 layout units.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(12, 10, 12, 10), QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("%1 — programa").arg(project.name));
        writer.setCreator(QStringLiteral("KIVO PLC Arduino Studio ") + version());
        ProgramDocument doc(project);
        pages = doc.paint(writer, progress);
        if (pages < 0) {
            // Makes sure the partial document is discarded and not put in the target's place.
            file.cancelWriting();
            return failed(doc.error());
        }
    }
    if (!file.commit())
        return failed(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return pages;
}

} // namespace kivo
