/*
 * Links three text views to the document and bus signals. The code editors send typing out as a
 * change notice and are read back only when the document asks, just before it regenerates or
 * commits; once a sketch is generated they are refilled if they differ from the project. The
 * sketch view parks text that arrives while it is hidden, then patches its content by line
 * differences against the text it last held. The console just appends what the bus reports.
 */
#include "app/build/code_panels.h"

#include "app/document/project_document.h"
#include "app/studio_bus.h"
#include "core/model/line_diff.h"

#include <QFont>
#include <QLabel>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <vector>

namespace kivo {

namespace {

constexpr int CONSOLE_MAX_LINES = 4000;

void code_font(QPlainTextEdit* edit)
{
    edit->setFont(QFont(QStringLiteral("Consolas"), 9));
    // The application sheet sets a font on every widget, which beats setFont.
    edit->setStyleSheet(QStringLiteral("font-family:Consolas;font-size:9pt;"));
}

} // namespace

AdvancedCodePanel::AdvancedCodePanel(const StudioContext& context, QWidget* parent)
    : QWidget(parent), context_(context)
{
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("Código Arduino/C++ avanzado integrado al proyecto. "
                                           "Para un sketch completo use la pestaña Adaptar .INO."));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#64747d;"));
    layout->addWidget(note);
    layout->addWidget(new QLabel(QStringLiteral("Headers / librerías Arduino (uno por línea)")));
    headers_ = new QPlainTextEdit(this);
    headers_->setObjectName(QStringLiteral("libraryHeaders"));
    headers_->setMaximumHeight(95);
    layout->addWidget(headers_);
    layout->addWidget(new QLabel(QStringLiteral("Objetos, funciones y globales C++")));
    globals_ = new QPlainTextEdit(this);
    globals_->setObjectName(QStringLiteral("cppGlobals"));
    code_font(globals_);
    layout->addWidget(globals_, 1);
    layout->addWidget(new QLabel(QStringLiteral("Código adicional setup()")));
    setup_ = new QPlainTextEdit(this);
    setup_->setObjectName(QStringLiteral("cppSetup"));
    setup_->setMaximumHeight(100);
    layout->addWidget(setup_);
    layout->addWidget(new QLabel(QStringLiteral("Código adicional loop() antes del scan")));
    loop_ = new QPlainTextEdit(this);
    loop_->setObjectName(QStringLiteral("cppLoop"));
    loop_->setMaximumHeight(100);
    layout->addWidget(loop_);

    ProjectDocument& document = context_.document;
    // Typing only announces a change; the text itself stays in the editors until copy_in runs.
    // Passing the document as context object ends these connections when it is destroyed.
    for (QPlainTextEdit* edit : {headers_, globals_, setup_, loop_})
        connect(edit, &QPlainTextEdit::textChanged, &document,
                [&document] { document.project_changed(); });
    connect(&document, &ProjectDocument::projectReplaced, this, [this] { fill(); });
    connect(&document, &ProjectDocument::aboutToRegenerate, this, [this] { copy_in(); });
    connect(&document, &ProjectDocument::commitRequested, this, [this] { copy_in(); });
    // A sketch folded in by the adapter, a recovered project...: whatever changed the sections
    // without these editors regenerates the sketch, and the editors follow.
    connect(&document, &ProjectDocument::sketchGenerated, this, [this] {
        // After ordinary typing copy_in has already made both sides equal, so the check fails and
        // the editors keep their cursor and undo history, which setPlainText would reset.
        if (!shows_project())
            fill();
    });
}

// Derives the list from the raw text at each call: "A.h \n\nB.h" gives "A.h" and "B.h". Order and
// duplicates are kept.
QStringList AdvancedCodePanel::typed_libraries() const
{
    QStringList libraries;
    for (const QString& line : headers_->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            libraries << line.trimmed();
    return libraries;
}

void AdvancedCodePanel::copy_in()
{
    Project& project = context_.document.project();
    project.libraries = typed_libraries();
    project.cpp_globals = globals_->toPlainText();
    project.cpp_setup = setup_->toPlainText();
    project.cpp_loop_pre = loop_->toPlainText();
}

// Compares headers through typed_libraries, not as raw text, so a blank line still being typed
// does not count as a difference and trigger a refill.
bool AdvancedCodePanel::shows_project() const
{
    const Project& project = context_.document.project();
    return project.libraries == typed_libraries() && project.cpp_globals == globals_->toPlainText() &&
           project.cpp_setup == setup_->toPlainText() &&
           project.cpp_loop_pre == loop_->toPlainText();
}

void AdvancedCodePanel::fill()
{
    const Project& project = context_.document.project();
    // Held until the function returns: without them each setPlainText would emit textChanged and
    // report the project's own text as a user change.
    const QSignalBlocker b1(headers_), b2(globals_), b3(setup_), b4(loop_);
    headers_->setPlainText(project.libraries.join(QLatin1Char('\n')));
    globals_->setPlainText(project.cpp_globals);
    setup_->setPlainText(project.cpp_setup);
    loop_->setPlainText(project.cpp_loop_pre);
}

GeneratedCodePanel::GeneratedCodePanel(const StudioContext& context, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("generatedCode"));
    code_font(this);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(&context.document, &ProjectDocument::sketchGenerated, this,
            [this](const QString& text) { show_sketch(text); });
}

// While hidden, only the newest sketch is kept, each one replacing the last. When visible, the
// parked text is dropped first so that a later text() cannot bring back an older sketch.
void GeneratedCodePanel::show_sketch(const QString& text)
{
    if (!isVisible()) {
        pending_ = text;
        return;
    }
    pending_.reset();
    put(text);
}

void GeneratedCodePanel::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // Called for its side effect of moving the parked sketch into the view; the returned string is
    // not used.
    if (pending_)
        text();
}

QString GeneratedCodePanel::text()
{
    if (pending_) {
        const QString latest = *pending_;
        pending_.reset();
        put(latest);
    }
    return toPlainText();
}

void GeneratedCodePanel::put(const QString& text)
{
    QTextDocument* doc = document();
    // characterCount includes the final paragraph separator, hence the + 1. The length test makes
    // sure the document still matches shown_ before the work is skipped.
    if (text == shown_ && doc->characterCount() == text.size() + 1)
        return;
    const qsizetype old_lines = shown_.count(QLatin1Char('\n')) + 1;
    std::vector<LineEdit> edits;
    // Sum of lines inserted and lines removed, so one replaced line counts as 2. With 100 old
    // lines, 25 replacements give 50 and are patched; 26 give 52 and cause a full refill.
    qsizetype carried = 0;
    // The view must still hold the text last put there (nothing else writes to it).
    const bool in_step = !shown_.isEmpty() && doc->blockCount() == old_lines &&
                         doc->characterCount() == shown_.size() + 1;
    if (in_step) {
        edits = line_edits(shown_, text);
        for (const LineEdit& e : edits)
            carried += e.lines.size() + e.count;
    }
    // The view is written only by code, so no undo steps are stored for the patches.
    setUndoRedoEnabled(false);
    // A text that changed nearly everywhere (another project) is filled in one go.
    if (!in_step || carried > old_lines / 2) {
        setPlainText(text);
        shown_ = text;
        return;
    }
    QTextCursor cursor(doc);
    // Groups the edits so the document is updated as one change instead of once per edit.
    cursor.beginEditBlock();
    // From the bottom up, so that the line numbers of the edits above stay valid.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const LineEdit& e = *it;
        const QString joined = e.lines.join(QLatin1Char('\n'));
        // e.first and e.count refer to the old text. Turning "a\nb\nc" into "a\nx\nc" with first 1
        // and count 1 selects "b\n" and inserts "x\n"; a count of 0 selects nothing and inserts in
        // front of line first.
        if (e.first + e.count < old_lines) {
            // A line follows the range: replace up to its start.
            cursor.setPosition(doc->findBlockByNumber(int(e.first)).position());
            cursor.setPosition(doc->findBlockByNumber(int(e.first + e.count)).position(),
                               QTextCursor::KeepAnchor);
            // The inserted text ends in a line break because the selection included one. An empty
            // string still deletes the selection, which is how lines are removed here.
            cursor.insertText(e.lines.isEmpty() ? QString() : joined + QLatin1Char('\n'));
        } else if (e.count == 0) {
            // Appended after the last line.
            cursor.movePosition(QTextCursor::End);
            // The old last line has no break after it, so the break goes in front of the new
            // lines.
            cursor.insertText(QLatin1Char('\n') + joined);
        } else if (!e.lines.isEmpty() || e.first == 0) {
            // The range runs to the end: replace it.
            cursor.setPosition(doc->findBlockByNumber(int(e.first)).position());
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(joined);
        } else {
            // The last lines go, with the line break in front of them.
            const QTextBlock above = doc->findBlockByNumber(int(e.first - 1));
            // A block's length counts its separator, so this is the end of the text above. Cutting
            // "a\nb\nc" to "a" starts at 0 + 2 - 1 = 1 and removes "\nb\nc"; starting at line "b"
            // would leave an empty last line.
            cursor.setPosition(above.position() + above.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    cursor.endEditBlock();
    // Must equal the document's content exactly, as the next call computes its line numbers from
    // it.
    shown_ = text;
}

BuildOutput::BuildOutput(const StudioContext& context, QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("buildOutput"));
    setReadOnly(true);
    // Past this limit the oldest lines are dropped from the top, which bounds memory during long
    // output.
    setMaximumBlockCount(CONSOLE_MAX_LINES);
    setFixedHeight(145);
    setStyleSheet(
        QStringLiteral("background:#151b20;color:#d9e2e8;font-family:Consolas;border:0;"));
    connect(&context.bus, &StudioBus::logLine, this, &QPlainTextEdit::appendPlainText);
    connect(&context.bus, &StudioBus::outputFocusRequested, this, [this] { setFocus(); });
}

} // namespace kivo
