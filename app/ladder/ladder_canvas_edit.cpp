// The editing operations of the Ladder canvas: networks, elements, branches, moves, the
// clipboard, undo and redo, the inline editors and the edit commands. The rules live in
// core/ladder (LadderEdit, LadderHistory); this file adds selection, signals and editors.

#include "app/ladder/element_dialog.h"
#include "app/ladder/ladder_canvas.h"
#include "core/ladder/ladder_edit.h"
#include "core/model/instruction_set.h"
#include "core/model/operand_grammar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace kivo {

namespace {

// Takes a signed index on purpose: -1 means "nothing selected" here and fails the first test
// before it could be turned into a huge unsigned number. With three elements, 0 to 2 pass while -1
// and 3 fail, and an empty list refuses whatever index comes in.
bool in_range(int index, size_t size)
{
    return index >= 0 && index < static_cast<int>(size);
}

const QString NETWORK_TITLE = QStringLiteral("network_title");
const QString NETWORK_COMMENT = QStringLiteral("network_comment");

} // namespace

// Callers must have finished changing the rungs and set the selection before this runs, since a
// slot connected directly to changed() reads both at once. The cached size is dropped before
// sizeHint() is asked, otherwise the widget would keep the height it had before a network or lane
// was added or removed.
void LadderCanvas::_edited()
{
    Q_EMIT changed();
    logical_size_.reset();
    updateGeometry();
    resize(sizeHint());
    update();
}

void LadderCanvas::_edit_later(int ri, int ei, const QString& field)
{
    // Only indexes are captured, not references, because the rung list may change before the timer
    // fires; begin_inline checks them again and opens nothing if they no longer fit. Using the
    // canvas as context object drops the call if the widget is destroyed first.
    QTimer::singleShot(0, this, [this, ri, ei, field] { begin_inline(ri, ei, field); });
}

// Has to run before the change it protects, because it hands the history the rungs as they stand
// at that moment. Operations that can be refused call it after their checks, so a refusal leaves
// no empty undo step behind.
void LadderCanvas::_push_undo()
{
    history.push(*rungs, block_name);
}

void LadderCanvas::_shift_main_columns(LadderRung& rung, int from_col, int delta)
{
    LadderEdit::shift_main_columns(rung, from_col, delta);
}

void LadderCanvas::add_rung()
{
    _push_undo();
    // The new network goes at the end, whatever is selected. With three networks n is 4: new_rung
    // gets the one-based number 4, while the selection and the editor use the zero-based index 3.
    const int n = static_cast<int>(rungs->size()) + 1;
    rungs->push_back(LadderEdit::new_rung(n));
    selected_rung = n - 1;
    selected_element = -1;
    _edited();
    reveal(n - 1, -1);
    _edit_later(n - 1, -1, NETWORK_TITLE);
}

void LadderCanvas::delete_rung()
{
    if (rungs->empty() || !in_range(selected_rung, rungs->size()))
        return;
    _push_undo();
    // LadderEdit picks the network to select after the removal. The element index belonged to the
    // removed network, so it is cleared rather than carried over to a neighbour.
    selected_rung = LadderEdit::delete_rung(*rungs, selected_rung);
    selected_element = -1;
    _edited();
}

void LadderCanvas::edit_rung()
{
    if (rungs->empty())
        return;
    // The clamp lets a stale selection still open a title: with two networks and selected_rung at
    // 5, the title of network index 1 is edited. The empty list has to be ruled out first, as the
    // upper bound would be -1.
    begin_inline(std::clamp(selected_rung, 0, static_cast<int>(rungs->size()) - 1), -1,
                 NETWORK_TITLE);
}

// The rung an insertion goes into (a network is made when there is none) and the selected
// element of it, or -1.
static std::pair<int, int> insertion_point(LadderCanvas& c)
{
    // add_rung() sets the selection to the new network with no element and records its own undo
    // step. After it the list holds at least one rung, which keeps the upper bound of the clamp
    // below at 0 or more.
    if (c.rungs->empty())
        c.add_rung();
    c.selected_rung = std::clamp(c.selected_rung, 0, static_cast<int>(c.rungs->size()) - 1);
    const LadderRung& rung = (*c.rungs)[static_cast<size_t>(c.selected_rung)];
    const int ei = in_range(c.selected_element, rung.elements.size()) ? c.selected_element : -1;
    return {c.selected_rung, ei};
}

void LadderCanvas::add_element(const QString& kind, bool negated)
{
    // Must come before the reference to the rung is taken: insertion_point may append a network,
    // and growing the vector can move its rungs and leave an earlier reference dangling.
    const auto [ri, ei] = insertion_point(*this);
    LadderRung& rung = (*rungs)[static_cast<size_t>(ri)];
    // Normalised before the snapshot, so the undo step holds the rung in the same tidy form the
    // insertion starts from, and again afterwards because the insertion changes the layout.
    _normalize_rung(rung);
    _push_undo();
    const LadderElement e = InstructionSet::new_element(kind, negated, *project_, *rungs);
    selected_element = LadderEdit::insert_element(rung, e, ei);
    _normalize_rung(rung);
    _edited();
    // A NOP gets no symbol editor; the other kinds open one at once so that the operand can be
    // typed straight after inserting.
    if (e.kind != QLatin1String("NOP"))
        _edit_later(ri, selected_element, QStringLiteral("symbol"));
}

void LadderCanvas::paste_selected()
{
    const QClipboard* clip = QGuiApplication::clipboard();
    const std::optional<LadderElement> pasted =
        LadderEdit::from_clipboard(clip ? clip->text() : QString());
    if (!pasted)
        return;
    // The clipboard is shared with other programs, so its operands pass the same check as typed
    // text. This happens before insertion_point, so a refused paste neither creates a network nor
    // adds an undo step; the first field refused is the one reported.
    for (const QString& field : OperandGrammar::code_fields(pasted->kind))
        if (const QString refusal =
                _operand_refusal(*pasted, field, OperandGrammar::field_value(*pasted, field));
            !refusal.isEmpty()) {
            Q_EMIT cursorInfo(refusal);
            return;
        }
    const auto [ri, ei] = insertion_point(*this);
    LadderRung& rung = (*rungs)[static_cast<size_t>(ri)];
    _normalize_rung(rung);
    _push_undo();
    selected_element = LadderEdit::paste_element(rung, *pasted, ei);
    _normalize_rung(rung);
    _edited();
    // Unlike add_element, a paste opens no editor, since the element arrives with its operands.
    // The new selection is therefore announced here and scrolled into view.
    Q_EMIT selectionChanged(selected_rung, selected_element);
    reveal(ri, selected_element);
}

void LadderCanvas::add_parallel_branch()
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    _normalize_rung(rung);
    // A missing selection is passed on as -1 instead of stopping here; parallel_branch_refusal
    // decides whether a branch can be made from it and supplies the text for the status bar.
    const int ei = in_range(selected_element, rung.elements.size()) ? selected_element : -1;
    const QString refusal = LadderEdit::parallel_branch_refusal(rung, ei);
    if (!refusal.isEmpty()) {
        Q_EMIT cursorInfo(refusal);
        return;
    }
    _push_undo();
    selected_element = LadderEdit::add_parallel_branch(rung, ei);
    _normalize_rung(rung);
    _edited();
    _edit_later(selected_rung, selected_element, QStringLiteral("symbol"));
}

// The direction is -1 for left and 1 for right, as the context menu passes it. Unlike
// add_parallel_branch it needs a selected element and does nothing without one. The element index
// that comes back becomes the selection, and its symbol editor opens.
void LadderCanvas::extend_branch(int direction)
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return;
    const QString refusal = LadderEdit::extend_branch_refusal(rung, selected_element);
    if (!refusal.isEmpty()) {
        Q_EMIT cursorInfo(refusal);
        return;
    }
    _push_undo();
    selected_element = LadderEdit::extend_branch(rung, selected_element, direction);
    _normalize_rung(rung);
    _edited();
    _edit_later(selected_rung, selected_element, QStringLiteral("symbol"));
}

void LadderCanvas::delete_selected()
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return;
    _push_undo();
    LadderEdit::delete_element(rung, selected_element);
    // The old index would now point at the following element or past the end, so the selection
    // falls back to the network itself. A second Delete then does nothing instead of removing a
    // neighbour.
    selected_element = -1;
    _normalize_rung(rung);
    _edited();
}

void LadderCanvas::move_selected(int delta)
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return;
    _normalize_rung(rung);
    // The step is tried on a copy, so a refusal leaves the project's rung as it was. The copy is
    // normalised before the comparison, and an outcome equal to the starting rung ends here
    // without an undo step or a changed() signal.
    LadderRung moved = rung;
    const QString refusal = LadderEdit::step_element(moved, selected_element, delta);
    if (!refusal.isEmpty()) {
        Q_EMIT cursorInfo(refusal);
        return;
    }
    _normalize_rung(moved);
    if (moved == rung)
        return;
    _push_undo();
    rung = std::move(moved);
    _edited();
    Q_EMIT selectionChanged(selected_rung, selected_element);
    reveal(selected_rung, selected_element);
}

void LadderCanvas::reveal(int ri, int ei)
{
    if (!rungs || !in_range(ri, rungs->size()))
        return;
    QScrollArea* area = nullptr;
    // Climbs the parents to the nearest scroll area; a canvas shown outside one has nothing to
    // scroll and returns below.
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area)
        return;
    // For a network the target is a strip one unit wide at the left edge, so the view goes to the
    // start of the rung instead of the middle of a long one.
    const QRect place = ei >= 0 ? _rect(ri, ei) : QRect(0, _top(ri), 1, BASE_RUNG_H);
    const QRect shown = view_rect(place);
    // ensureVisible takes a point and margins around it, so half the size is added to the margins
    // to cover the whole rectangle. A shown width of 100 gives a margin of 50 + 40 = 90, which
    // leaves 40 pixels free on both sides; vertically 20 are left.
    area->ensureVisible(shown.center().x(), shown.center().y(), shown.width() / 2 + 40,
                        shown.height() / 2 + 20);
}

// Target of a drag: lane and column are zero-based cells of the selected network, so an element
// cannot change network this way. Returns true only when the rung really changed; a refusal is
// explained through cursorInfo, and a drop that changes nothing returns false silently.
bool LadderCanvas::move_selected_to(int lane, int column)
{
    if (!in_range(selected_rung, rungs->size()))
        return false;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return false;
    _normalize_rung(rung);
    const QString refusal = LadderEdit::move_refusal(rung, selected_element, lane, column);
    if (!refusal.isEmpty()) {
        Q_EMIT cursorInfo(refusal);
        return false;
    }
    LadderRung moved = rung;
    LadderEdit::move_element(moved, selected_element, lane, column);
    _normalize_rung(moved);
    // Dropping an element back on its own cell is no edit.
    if (moved == rung)
        return false;
    // The project's rung is still untouched here, because the move was made on the copy. Recording
    // after the assignment would store the moved rung and make undo a no-op.
    _push_undo();
    rung = std::move(moved);
    _edited();
    return true;
}

void LadderCanvas::copy_selected()
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    const LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return;
    const LadderElement& e = rung.elements[static_cast<size_t>(selected_element)];
    // The element travels as plain text in the format that from_clipboard reads back, so
    // paste_selected can take it in another network or routine. Copying changes nothing in the
    // project and needs no undo step.
    if (QClipboard* clip = QGuiApplication::clipboard())
        clip->setText(LadderEdit::clipboard_text(e));
    Q_EMIT cursorInfo(QStringLiteral("Copiado: ") + e.kind + QLatin1Char(' ') + e.symbol);
}

void LadderCanvas::cut_selected()
{
    // Checked up front although both calls below check again. The copy has to come first, as the
    // deletion clears the selection, and the whole cut costs one undo step, the one from
    // delete_selected.
    if (!in_range(selected_rung, rungs->size()) ||
        !in_range(selected_element, (*rungs)[static_cast<size_t>(selected_rung)].elements.size()))
        return;
    copy_selected();
    delete_selected();
}

void LadderCanvas::undo()
{
    _history_step(true);
}

void LadderCanvas::redo()
{
    _history_step(false);
}

void LadderCanvas::_history_step(bool back)
{
    // Tested before the editor is closed: with nothing to undo or redo, a field being typed in
    // stays open with its text.
    if ((back ? history.undo_count() : history.redo_count()) == 0)
        return;
    // The open text is dropped, not stored. Committing it would push a new undo entry in the
    // middle of the step, and the step would then act on that entry instead of the one the user
    // meant.
    _close_inline(false);
    const bool restored =
        back ? history.undo(*rungs, block_name) : history.redo(*rungs, block_name);
    if (!restored) {
        update();
        return;
    }
    selected_element = -1;
    // The restored list may be shorter than the old one. With selected_rung at 4 and three
    // networks restored, the result is 2; with no networks the inner max keeps it at 0. The
    // element index is cleared above because it may now name a different element.
    selected_rung = std::clamp(selected_rung, 0, std::max(0, static_cast<int>(rungs->size()) - 1));
    _edited();
}

// ---- inline editors ----

QString LadderCanvas::_operand_refusal(const LadderElement& e, const QString& field,
                                       const QString& text) const
{
    // Which fields hold code depends on the element's kind. Fields outside that list, such as a
    // free comment, are accepted whatever they contain.
    if (!OperandGrammar::code_fields(e.kind).contains(field))
        return QString();
    const QString why = OperandGrammar::problem(
        text, project_ ? OperandGrammar::addresses(*project_) : QSet<QString>());
    if (why.isEmpty())
        return QString();
    // The four values go in through a single arg call, which replaces the placeholders in one
    // pass. With chained calls, a typed text containing "%4" would itself be taken for a
    // placeholder.
    return QStringLiteral("%1, campo %2: «%3» %4.")
        .arg(e.kind.toUpper(), field, OperandGrammar::shown(text), why);
}

// The keys are those of the field rectangles and of inline_context. They must match
// _set_field_value: a key known here but not there would open an editor whose text is then lost on
// commit. An unknown key reads as an empty string.
QString LadderCanvas::_field_value(const LadderElement& e, const QString& key)
{
    if (key == QLatin1String("symbol"))
        return e.symbol;
    if (key == QLatin1String("parameter"))
        return e.parameter;
    if (key == QLatin1String("parameter2"))
        return e.parameter2;
    if (key == QLatin1String("parameter3"))
        return e.parameter3;
    if (key == QLatin1String("parameter4"))
        return e.parameter4;
    if (key == QLatin1String("parameter5"))
        return e.parameter5;
    if (key == QLatin1String("comment"))
        return e.comment;
    return QString();
}

void LadderCanvas::_set_field_value(LadderElement& e, const QString& key, const QString& text)
{
    if (key == QLatin1String("symbol"))
        e.symbol = text;
    else if (key == QLatin1String("parameter"))
        e.parameter = text;
    else if (key == QLatin1String("parameter2"))
        e.parameter2 = text;
    else if (key == QLatin1String("parameter3"))
        e.parameter3 = text;
    else if (key == QLatin1String("parameter4"))
        e.parameter4 = text;
    else if (key == QLatin1String("parameter5"))
        e.parameter5 = text;
    else if (key == QLatin1String("comment"))
        e.comment = text;
}

void LadderCanvas::begin_inline(int ri, int ei, const QString& field)
{
    // Storing the previous field comes first because it can change the rung and emit changed().
    // The rung, the geometry and the text are read afterwards, so they reflect that edit.
    _close_inline(true);
    if (!in_range(ri, rungs->size()))
        return;
    const LadderRung& rung = (*rungs)[static_cast<size_t>(ri)];
    const LadderGeometry g = geometry_now();
    QRect rect;
    QString text;
    const bool network = field == NETWORK_TITLE || field == NETWORK_COMMENT;
    if (network) {
        rect = field == NETWORK_TITLE ? g._network_title_rect(ri) : g._network_comment_rect(ri);
        text = field == NETWORK_TITLE ? rung.title : rung.comment;
        // The element index is forced to -1 for a network field, so _close_inline skips the
        // operand check, which applies to elements.
        ei = -1;
    } else {
        if (!in_range(ei, rung.elements.size()))
            return;
        const LadderElement& e = rung.elements[static_cast<size_t>(ei)];
        const LadderFields fields = g._field_rects(ri, ei, e);
        QRect symbol_rect;
        for (const auto& [key, r] : fields) {
            if (key == field)
                rect = r;
            if (key == QLatin1String("symbol"))
                symbol_rect = r;
        }
        // A field without a rectangle of its own is edited over the symbol instead. Only the place
        // is borrowed: the text and the context still belong to the requested field, so the commit
        // writes to the right one.
        if (rect.isNull())
            rect = symbol_rect;
        text = _field_value(e, field);
    }
    auto* editor = new QLineEdit(text, this);
    editor->setObjectName(QStringLiteral("ladderInlineEditor"));
    // The field rectangles are logical, while a child widget is placed in widget pixels, so the
    // zoom has to be applied here. Growing by 2 first makes room for the border.
    editor->setGeometry(view_rect(rect.adjusted(-2, -2, 2, 2)));
    editor->setStyleSheet(QStringLiteral(
        "QLineEdit{background:white;border:2px solid #1677a8;padding:1px 4px;font-weight:600;"
        "color:#14232c;selection-background-color:#1685be;}"));
    editor->setPlaceholderText(network || field == QLatin1String("comment")
                                   ? QStringLiteral("Ingrese comentario…")
                                   : QStringLiteral("Ingrese símbolo / valor…"));
    // Enter emits returnPressed and then editingFinished, and losing the focus emits
    // editingFinished too. Comparing with inline_editor_ lets the first signal do the work:
    // _close_inline clears the pointer, so later ones from the same editor are ignored.
    connect(editor, &QLineEdit::returnPressed, this, [this, editor] {
        if (inline_editor_ == editor)
            _close_inline(true);
    });
    connect(editor, &QLineEdit::editingFinished, this, [this, editor] {
        if (inline_editor_ == editor)
            _close_inline(true);
    });
    // Escape and Tab do not arrive through the signals above; eventFilter catches them for the
    // editor recorded in inline_editor_.
    editor->installEventFilter(this);
    inline_editor_ = editor;
    inline_context = InlineContext{ri, ei, field};
    editor->show();
    editor->setFocus();
    editor->selectAll();
}

void LadderCanvas::_close_inline(bool commit)
{
    if (!inline_editor_)
        return;
    QLineEdit* editor = inline_editor_;
    // The indexes of the fallback context are -1, so the range checks below reject it.
    const InlineContext ctx = inline_context.value_or(InlineContext{});
    // Forgotten first: hiding the editor loses its focus, which must not close it again.
    inline_editor_ = nullptr;
    inline_context.reset();
    QString refusal;
    // The check runs against the element as it stands, before anything is written. A refused text
    // is reported and discarded: the editor closes, the old value stays and no undo step is made.
    // Network titles and comments carry element -1 and skip the check.
    if (commit && !inline_cancel && in_range(ctx.rung, rungs->size())) {
        const LadderRung& rung = (*rungs)[static_cast<size_t>(ctx.rung)];
        if (in_range(ctx.element, rung.elements.size()))
            refusal = _operand_refusal(rung.elements[static_cast<size_t>(ctx.element)], ctx.field,
                                       editor->text());
    }
    if (!refusal.isEmpty()) {
        Q_EMIT cursorInfo(refusal);
    } else if (commit && !inline_cancel) {
        _push_undo();
        const QString text = editor->text().trimmed();
        if (in_range(ctx.rung, rungs->size())) {
            LadderRung& rung = (*rungs)[static_cast<size_t>(ctx.rung)];
            if (ctx.field == NETWORK_TITLE)
                rung.title = text;
            else if (ctx.field == NETWORK_COMMENT)
                rung.comment = text;
            else if (in_range(ctx.element, rung.elements.size()))
                _set_field_value(rung.elements[static_cast<size_t>(ctx.element)], ctx.field, text);
        }
        _edited();
    }
    inline_cancel = false;
    editor->removeEventFilter(this);
    editor->hide();
    // This function may be running inside one of the editor's own signals or its key event, so
    // deleting it on the spot would destroy an object still in use further up the call stack.
    editor->deleteLater();
    setFocus();
}

// ---- edit commands ----

void LadderCanvas::edit_selected()
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    if (in_range(selected_element, (*rungs)[static_cast<size_t>(selected_rung)].elements.size()))
        begin_inline(selected_rung, selected_element, QStringLiteral("symbol"));
    else
        begin_inline(selected_rung, -1, NETWORK_TITLE);
}

void LadderCanvas::edit_element_comment()
{
    if (in_range(selected_rung, rungs->size()) &&
        in_range(selected_element, (*rungs)[static_cast<size_t>(selected_rung)].elements.size()))
        begin_inline(selected_rung, selected_element, QStringLiteral("comment"));
}

void LadderCanvas::properties_selected()
{
    if (!in_range(selected_rung, rungs->size()))
        return;
    LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return;
    // Text still open in an inline editor is stored first, so the dialog is built from the current
    // values and not from those before the typing.
    _close_inline(true);
    LadderElement& e = rung.elements[static_cast<size_t>(selected_element)];
    ElementDialog dialog(e, *project_, this);
    const bool accepted = run_dialog ? run_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    // apply() writes straight into the element, but its result has to be checked and the undo
    // snapshot needs the old state. So the result is copied to `after` and the element put back; a
    // refused operand then leaves no trace, and an accepted one is written after _push_undo.
    const LadderElement before = e;
    dialog.apply();
    const LadderElement after = e;
    e = before;
    for (const QString& field : OperandGrammar::code_fields(after.kind))
        if (const QString refusal =
                _operand_refusal(after, field, OperandGrammar::field_value(after, field));
            !refusal.isEmpty()) {
            Q_EMIT cursorInfo(refusal);
            return;
        }
    _push_undo();
    e = after;
    _edited();
}

QString LadderCanvas::_selected_tag() const
{
    if (!in_range(selected_rung, rungs->size()))
        return QString();
    const LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return QString();
    // A symbol such as "T_1.ET" is reduced to "T_1" and returned only if the project has a
    // variable of that name. Literals, addresses and undeclared names give an empty string, which
    // the callers take as "no tag".
    const QString tag = base_tag(rung.elements[static_cast<size_t>(selected_element)].symbol);
    for (const Variable& v : project_->variables)
        if (v.name == tag)
            return tag;
    return QString();
}

QString LadderCanvas::_selected_instance_value() const
{
    if (!in_range(selected_rung, rungs->size()))
        return QString();
    const LadderRung& rung = (*rungs)[static_cast<size_t>(selected_rung)];
    if (!in_range(selected_element, rung.elements.size()))
        return QString();
    const LadderElement& e = rung.elements[static_cast<size_t>(selected_element)];
    // The instance name comes from the symbol alone and needs no project variable, which is why
    // this works where _selected_tag finds nothing. A timer with symbol "T_1" gives "T_1.ET".
    const QString instance = e.symbol.trimmed();
    if (instance.isEmpty())
        return QString();
    if (InstructionSet::is_timer_kind(e.kind))
        return instance + QStringLiteral(".ET");
    if (InstructionSet::is_counter_kind(e.kind))
        return instance + QStringLiteral(".CV");
    return QString();
}

void LadderCanvas::edit_variable_comment()
{
    const QString tag = _selected_tag();
    if (tag.isEmpty())
        return;
    // _selected_tag has just matched this name against the same list, so the search finds an entry
    // and needs no test against end().
    auto var = std::find_if(project_->variables.begin(), project_->variables.end(),
                            [&tag](const Variable& v) { return v.name == tag; });
    const std::optional<QString> text =
        prompts.get_text(this, QStringLiteral("Comentario de variable"),
                         QStringLiteral("Comentario global de %1:").arg(tag), var->comment);
    if (!text)
        return;
    _push_undo();
    // The prompt may have run an event loop; look the variable up again.
    for (Variable& v : project_->variables)
        if (v.name == tag)
            v.comment = *text;
    _edited();
}

} // namespace kivo
