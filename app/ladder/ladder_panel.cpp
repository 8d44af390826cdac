#include "app/ladder/ladder_panel.h"

#include "app/display_text.h"
#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/flow_layout.h"
#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace kivo {

namespace {

struct LadderOp
{
    const char* op;
    ActionInfo info;
    std::function<void(LadderCanvas&)> run;
    // Keys every list, table and text field also uses answer for the Ladder editor only while
    // the focus is in the Ladder page or the palette: Delete in the tag table or Ctrl+Z in a
    // text field must never change a network out of sight.
    bool local = false;
};

std::vector<LadderOp> menu_ops()
{
    auto s = [](const char* t) { return QString::fromUtf8(t); };
    return {
        {"undo", {s("Deshacer"), s("Ctrl+Z"), s("undo"), s("Deshacer última edición Ladder")},
         [](LadderCanvas& c) { c.undo(); }, true},
        {"redo", {s("Rehacer"), s("Ctrl+Y"), s("redo"), s("Rehacer edición Ladder")},
         [](LadderCanvas& c) { c.redo(); }, true},
        {"copy_selected",
         {s("Copiar"), s("Ctrl+C"), s("copy"), s("Copiar contacto/bloque seleccionado")},
         [](LadderCanvas& c) { c.copy_selected(); }, true},
        {"cut_selected", {s("Cortar"), s("Ctrl+X"), s("cut"), s("Cortar elemento seleccionado")},
         [](LadderCanvas& c) { c.cut_selected(); }, true},
        {"paste_selected",
         {s("Pegar"), s("Ctrl+V"), s("paste"), s("Pegar elemento después de la selección")},
         [](LadderCanvas& c) { c.paste_selected(); }, true},
        {"delete_selected",
         {s("Eliminar seleccionado"), s("Delete"), s("delete"), s("Eliminar elemento Ladder")},
         [](LadderCanvas& c) { c.delete_selected(); }, true},
        {"edit_selected",
         {s("Editar seleccionado en línea"), s("F2"), s("edit_inline"),
          s("Doble clic o F2: editar directamente sobre Ladder")},
         [](LadderCanvas& c) { c.edit_selected(); }, true},
        {"edit_element_comment",
         {s("Comentario del elemento"), {}, s("comment"),
          s("Editar comentario local del elemento")},
         [](LadderCanvas& c) { c.edit_element_comment(); }},
        {"properties_selected",
         {s("Propiedades avanzadas…"), s("Ctrl+Return"), s("properties"),
          s("Editar todos los parámetros del bloque")},
         [](LadderCanvas& c) { c.properties_selected(); }, true},
        {"add_rung",
         {s("Nuevo Network"), s("Ctrl+R"), s("network"), s("Agregar un Network a la rutina actual")},
         [](LadderCanvas& c) { c.add_rung(); }},
        {"add_parallel_branch",
         {s("Crear rama paralela"), s("Ctrl+B"), s("branch_add"),
          s("Crear una línea paralela alrededor del elemento seleccionado")},
         [](LadderCanvas& c) { c.add_parallel_branch(); }},
        {"extend_branch_left",
         {s("Extender rama a la izquierda"), {}, s("branch_left"),
          s("Extender el tramo de rama una columna a la izquierda")},
         [](LadderCanvas& c) { c.extend_branch(-1); }},
        {"extend_branch_right",
         {s("Extender rama a la derecha"), {}, s("branch_right"),
          s("Extender el tramo de rama una columna a la derecha")},
         [](LadderCanvas& c) { c.extend_branch(1); }},
        {"edit_rung",
         {s("Editar título del Network"), {}, s("comment"),
          s("Editar título directamente sobre el Network")},
         [](LadderCanvas& c) { c.edit_rung(); }},
    };
}

// The "Edición LAD" and "Programa" toolbars' buttons: shorter texts for the same operations.
std::vector<LadderOp> bar_ops()
{
    auto s = [](const char* t) { return QString::fromUtf8(t); };
    return {
        {"add_rung", {s("Network"), s("Ctrl+R"), s("network"), s("Agregar Network")},
         [](LadderCanvas& c) { c.add_rung(); }},
        {"copy_selected", {s("Copiar"), s("Ctrl+C"), s("copy"), s("Copiar seleccionado")},
         [](LadderCanvas& c) { c.copy_selected(); }, true},
        {"paste_selected", {s("Pegar"), s("Ctrl+V"), s("paste"), s("Pegar seleccionado")},
         [](LadderCanvas& c) { c.paste_selected(); }, true},
        {"add_parallel_branch",
         {s("Rama"), s("Ctrl+B"), s("branch_add"), s("Crear/agregar rama paralela")},
         [](LadderCanvas& c) { c.add_parallel_branch(); }},
        {"extend_branch_left",
         {s("← Rama"), {}, s("branch_left"), s("Extender rama a la izquierda")},
         [](LadderCanvas& c) { c.extend_branch(-1); }},
        {"extend_branch_right",
         {s("Rama →"), {}, s("branch_right"), s("Extender rama a la derecha")},
         [](LadderCanvas& c) { c.extend_branch(1); }},
    };
}

} // namespace

LadderPanel::LadderPanel(const StudioContext& context, QWidget* parent, QWidget* palette_host)
    : QWidget(parent), context_(context)
{
    setObjectName(QStringLiteral("ladderPage"));
    ProjectDocument& document = context_.document;
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(QStringLiteral("OB1 — Main cyclic"));
    title_->setObjectName(QStringLiteral("section"));
    title_->setTextFormat(Qt::PlainText);
    header->addWidget(title_);
    header->addStretch();
    auto* add_rung = new QPushButton(QStringLiteral("+ NETWORK"));
    auto* edit_rung = new QPushButton(QStringLiteral("Editar Network"));
    auto* delete_rung = new QPushButton(QStringLiteral("Eliminar Network"));
    auto* add_sub = new QPushButton(QStringLiteral("+ Subrutina"));
    auto* xref = new QPushButton(QStringLiteral("XREF"));
    add_rung->setObjectName(QStringLiteral("addRungButton"));
    edit_rung->setObjectName(QStringLiteral("editRungButton"));
    delete_rung->setObjectName(QStringLiteral("deleteRungButton"));
    add_sub->setObjectName(QStringLiteral("ladderSubroutineButton"));
    xref->setObjectName(QStringLiteral("ladderXrefButton"));
    // Beside a dock the buttons wrap onto a second row rather than cutting their texts.
    auto* buttons_host = new QWidget;
    auto* buttons = new FlowLayout(buttons_host);
    buttons->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* b : {add_rung, edit_rung, delete_rung, add_sub, xref})
        buttons->addWidget(b);
    header->addWidget(buttons_host);
    layout->addLayout(header);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(false);
    layout->addWidget(scroll_, 1);

    canvas_ = new LadderCanvas(document.project());
    canvas_->setObjectName(QStringLiteral("ladder_canvas"));
    canvas_->prompts = UiPrompts::forwarding_to(context_.prompts);
    // The canvas sizes itself to its content; the scroll area only scrolls it.
    scroll_->setWidget(canvas_);
    canvas_->resize(canvas_->sizeHint());

    palette_ = new InstructionPalette(palette_host, context_.root);
    if (QLayout* host_layout = palette_host->layout()) {
        host_layout->setContentsMargins(0, 0, 0, 0);
        host_layout->addWidget(palette_);
    }

    StudioBus& bus = context_.bus;
    StudioActions& actions = context_.actions;
    connect(add_rung, &QPushButton::clicked, canvas_, [this] { canvas_->add_rung(); });
    connect(edit_rung, &QPushButton::clicked, canvas_, [this] { canvas_->edit_rung(); });
    connect(delete_rung, &QPushButton::clicked, canvas_, [this] { canvas_->delete_rung(); });
    connect(add_sub, &QPushButton::clicked, this,
            [&actions] { actions.trigger(QStringLiteral("project.add_subroutine")); });
    connect(xref, &QPushButton::clicked, this,
            [&actions] { actions.trigger(QStringLiteral("tags.xref")); });
    connect(palette_, &InstructionPalette::addRequested, this,
            [this](const QString& kind, bool negated) {
                // The new element and its editor must be seen where they are made.
                context_.bus.show_page(StudioBus::PAGE_LADDER);
                canvas_->add_element(kind, negated);
            });

    connect(canvas_, &LadderCanvas::changed, &document, [&document] { document.logic_changed(); });
    connect(canvas_, &LadderCanvas::selectionChanged, this,
            [this](int rung, int element) { inspect(rung, element); });
    connect(canvas_, &LadderCanvas::cursorInfo, &bus, &StudioBus::cursorInfo);
    connect(canvas_, &LadderCanvas::engineeringCommand, &bus, &StudioBus::engineeringCommand);
    connect(canvas_, &LadderCanvas::trendRequested, &bus, &StudioBus::trendRequested);

    connect(&document, &ProjectDocument::projectReplaced, this, [this] {
        canvas_->set_project(context_.document.project());
        open_routine(QStringLiteral("OB1"), false);
    });
    connect(&document, &ProjectDocument::commitRequested, canvas_,
            [this] { canvas_->_close_inline(true); });
    connect(&bus, &StudioBus::routineRequested, this,
            [this](const QString& name, bool show) { open_routine(name, show); });
    connect(&bus, &StudioBus::ladderElementRequested, this,
            [this](int rung, int element) { select_element(rung, element); });

    // The editor shows the live values and asks for writes and forces.
    connect(&context_.session, &OnlineSession::stateChanged, canvas_,
            [this](const OnlineValueMap& state) { canvas_->set_online_state(state); });
    connect(&context_.session, &OnlineSession::onlineChanged, canvas_,
            [this](bool online) { canvas_->set_online(online); });

    add_actions();
}

void LadderPanel::add_actions()
{
    StudioActions& actions = context_.actions;
    const auto add = [&](const LadderOp& op, const QString& id) {
        const std::function<void(LadderCanvas&)> run = op.run;
        QAction* action = actions.add(id, op.info, [this, run] { run(*canvas_); });
        if (op.local && action->shortcutContext() == Qt::WindowShortcut) {
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(action);
            palette_->addAction(action);
        }
        return action;
    };
    // The menu entries first: where a button shares a key with one, the entry owns the key.
    for (const LadderOp& op : menu_ops()) {
        QAction* action = add(op, QStringLiteral("ladder.") + QString::fromUtf8(op.op));
        if (QLatin1String(op.op) == QLatin1String("properties_selected"))
            // Ctrl+Enter on the main keyboard and on the keypad.
            action->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Enter")),
                                  QKeySequence(QStringLiteral("Ctrl+Return"))});
    }
    for (const LadderOp& op : bar_ops())
        add(op, QStringLiteral("ladder.bar.") + QString::fromUtf8(op.op));
}

QString LadderPanel::title() const
{
    return title_->text();
}

void LadderPanel::open_routine(const QString& name, bool show)
{
    Project& project = context_.document.project();
    QString header;
    std::vector<LadderRung>* rungs = nullptr;
    if (name == QLatin1String("OB1")) {
        header = QStringLiteral("OB1 — Main cyclic");
        rungs = &project.ladder;
    } else {
        for (LadderSubroutine& sub : project.subroutines)
            if (sub.name == name) {
                header = QStringLiteral("%1 — %2 subrutina").arg(name, sub.block_type);
                rungs = &sub.rungs;
                break;
            }
        if (!rungs)
            return;
    }
    context_.document.set_current_routine(name);
    canvas_->set_routine(name, *rungs);
    title_->setText(shown_text(header));
    Q_EMIT context_.bus.routineShown(name, shown_text(name, 200) + QStringLiteral(" [LAD]"), show);
}

void LadderPanel::select_element(int rung, int element)
{
    if (rung < 0)
        return;
    canvas_->selected_rung = rung;
    canvas_->selected_element = element;
    canvas_->update();
    canvas_->reveal(rung, element);
    inspect(rung, element);
}

void LadderPanel::inspect(int r, int e)
{
    ProjectDocument& document = context_.document;
    const std::vector<LadderRung>* rungs = document.current_rungs();
    if (!rungs || r < 0 || r >= static_cast<int>(rungs->size()))
        return;
    const LadderRung& rung = (*rungs)[static_cast<size_t>(r)];
    QString text;
    if (e >= 0 && e < static_cast<int>(rung.elements.size())) {
        const LadderElement& element = rung.elements[static_cast<size_t>(e)];
        const int column = element.column >= 0 ? element.column : 0;
        text = QStringLiteral("SEL: %1/%2 · L%3 C%4 · %5 %6")
                   .arg(document.current_routine(), rung.name)
                   .arg(element.lane + 1)
                   .arg(column + 1)
                   .arg(element.kind,
                        element.symbol.isEmpty() ? QStringLiteral("???") : element.symbol);
    } else {
        text = QStringLiteral("SEL: %1/%2").arg(document.current_routine(), rung.name);
    }
    Q_EMIT context_.bus.cursorInfo(text);
}

} // namespace kivo
