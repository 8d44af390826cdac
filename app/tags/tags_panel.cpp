#include "app/tags/tags_panel.h"

#include "app/document/project_document.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/tags/cross_reference_dialog.h"
#include "app/tags/tags_model.h"
#include "app/tags/tags_widget.h"
#include "app/ui_prompts.h"

#include <QMenu>
#include <QRegularExpression>
#include <QTableView>

namespace kivo {

TagsPanel::TagsPanel(const StudioContext& context, QWidget* page_parent, QObject* parent)
    : QObject(parent), context_(context)
{
    ProjectDocument& document = context_.document;
    page_ = new TagsWidget(document.project(), page_parent);
    page_->prompts = UiPrompts::forwarding_to(context_.prompts);
    connect(page_, &TagsWidget::changed, &document, [&document] { document.project_changed(); });
    connect(page_, &TagsWidget::scanRequested, this, [this] { synchronize(true); });
    connect(&document, &ProjectDocument::tagsChanged, page_, [this] { page_->reload(); });
    connect(&document, &ProjectDocument::projectReplaced, page_,
            [this] { page_->set_project(context_.document.project()); });
    // The lines of the synchroniser run an edit caused.
    connect(&document, &ProjectDocument::logicChanged, this,
            [this](const TagSyncOutcome& sync) { report(sync, false); });
    // "Añadir a tendencia" on a row.
    page_->table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(page_->table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = page_->table->indexAt(pos);
        const std::vector<Variable>& variables = context_.document.project().variables;
        if (!index.isValid() || index.row() >= static_cast<int>(variables.size()))
            return;
        const QString tag = variables[static_cast<size_t>(index.row())].name;
        QMenu menu(page_->table);
        QAction* trend = menu.addAction(QStringLiteral("Añadir a tendencia"));
        if (menu.exec(page_->table->viewport()->mapToGlobal(pos)) == trend)
            Q_EMIT context_.bus.trendRequested(tag);
    });
    connect(&context_.bus, &StudioBus::tagRequested, this,
            [this](const QString& name) { select_tag(name); });

    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("tags.sync"),
                {QStringLiteral("Sincronizar tags desde lógica"), {}, QStringLiteral("tags"),
                 QStringLiteral("Leer símbolos usados en Ladder/ST")},
                [this] { synchronize(true); });
    actions.add(QStringLiteral("tags.xref"),
                {QStringLiteral("Referencias cruzadas…"), QStringLiteral("Ctrl+Shift+F"),
                 QStringLiteral("crossref"),
                 QStringLiteral("Buscar todas las lecturas/escrituras de una variable")},
                [this] { open_cross_references(); });
    actions.add(QStringLiteral("tags.bar.sync"),
                {QStringLiteral("Tags"), {}, QStringLiteral("tags"),
                 QStringLiteral("Leer tags de la lógica")},
                [this] { synchronize(true); });
    actions.add(QStringLiteral("tags.bar.xref"),
                {QStringLiteral("XREF"), QStringLiteral("Ctrl+Shift+F"), QStringLiteral("crossref"),
                 QStringLiteral("Referencias cruzadas")},
                [this] { open_cross_references(); });
}

void TagsPanel::select_tag(const QString& name)
{
    const std::vector<Variable>& variables = context_.document.project().variables;
    for (size_t i = 0; i < variables.size(); ++i)
        if (!name.isEmpty() && variables[i].name == name) {
            page_->table->selectRow(static_cast<int>(i));
            page_->table->scrollTo(page_->model->index(static_cast<int>(i), 0));
            page_->table->setFocus();
            return;
        }
}

QPair<QStringList, QStringList> TagsPanel::synchronize(bool manual)
{
    // The tag table reloads itself when tags came or went (tagsChanged).
    const TagSyncOutcome sync = context_.document.synchronize_tags(true);
    report(sync, manual);
    return {sync.created, sync.issues};
}

void TagsPanel::report(const TagSyncOutcome& sync, bool manual)
{
    const QStringList& created = sync.created;
    const QStringList& removed = sync.removed;
    const QStringList& issues = sync.issues;
    if (manual && created.isEmpty() && removed.isEmpty())
        page_->reload();
    if (!created.isEmpty() || !removed.isEmpty()) {
        // After an edit the change path follows and rebuilds the tree, the sketch and the
        // monitor's list itself: only the command does it here.
        if (manual)
            context_.document.regenerate();
        context_.document.set_modified(true);
    }
    if (!removed.isEmpty())
        context_.bus.log(QStringLiteral("[TAG SYNC] Tags automáticos sin uso retirados: ") +
            removed.join(QStringLiteral(", ")));
    if (!created.isEmpty()) {
        context_.bus.log(QStringLiteral("[TAG SYNC] Nuevos tags enganchados desde la lógica: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        context_.bus.log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
    if (manual) {
        if (!created.isEmpty()) {
            context_.prompts->information(page_->window(), QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("Se detectaron y crearon %1 tag(s):\n\n%2\n\nAhora "
                                               "puedes asignar Área, dirección/pin, tipo, HMI y "
                                               "comentario.")
                                    .arg(created.size())
                                    .arg(created.join(QLatin1Char('\n'))));
        } else if (!issues.isEmpty()) {
            context_.prompts->warning(page_->window(), QStringLiteral("Sincronizar Tags"),
                            QStringLiteral("No faltan tags escalares, pero hay operandos que "
                                           "requieren revisión. Mira la consola inferior."));
        } else {
            context_.prompts->information(page_->window(), QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("La tabla de tags ya está sincronizada con la "
                                               "lógica."));
        }
    }
}

void TagsPanel::open_cross_references()
{
    CrossReferenceDialog dialog(
        context_.document.project(), [this](const CrossReference& record) { navigate(record); },
        page_->window());
    dialog.exec();
}

void TagsPanel::navigate(const CrossReference& record)
{
    const QString& block = record.block;
    Project& project = context_.document.project();
    StudioBus& bus = context_.bus;
    const std::vector<LadderRung>* rungs = nullptr;
    if (block.startsWith(QLatin1String("OB1"))) {
        bus.open_routine(QStringLiteral("OB1"));
        rungs = &project.ladder;
    } else if (block.contains(QLatin1String("/LAD]"))) {
        const QString name = block.left(block.indexOf(QLatin1String(" [")));
        for (const LadderSubroutine& sub : project.subroutines) {
            if (sub.name == name) {
                bus.open_routine(name);
                rungs = &sub.rungs;
                break;
            }
        }
        if (!rungs)
            return; // the subroutine is gone: nothing to show
    } else if (block.contains(QLatin1String("/ST]"))) {
        bus.show_page(StudioBus::PAGE_ST);
        Q_EMIT bus.stBlockRequested(block.left(block.indexOf(QLatin1String(" ["))), 0, 0);
        return;
    } else if (block.startsWith(QLatin1String("Arduino"))) {
        bus.show_page(StudioBus::PAGE_ADVANCED);
        return;
    } else {
        return;
    }

    int selected = -1;
    int element = -1;
    for (size_t r = 0; r < rungs->size(); ++r) {
        if ((*rungs)[r].name != record.network)
            continue;
        selected = static_cast<int>(r);
        static const QRegularExpression number(QStringLiteral("#(\\d+)"));
        const QRegularExpressionMatch m = number.match(record.detail);
        const int index = m.hasMatch() ? m.captured(1).toInt() - 1 : -1;
        if (index >= 0 && index < static_cast<int>((*rungs)[r].elements.size()))
            element = index;
        break;
    }
    if (selected < 0)
        return; // an unnamed network: the block is open, nothing more is selected
    Q_EMIT bus.ladderElementRequested(selected, element);
    bus.status(
        QStringLiteral("XREF: %1 → %2 / %3").arg(record.symbol, record.block, record.network),
        6000);
}

} // namespace kivo
