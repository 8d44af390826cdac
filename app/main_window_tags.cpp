// The main window's side of the tag table, the tag synchroniser and the cross references.

#include "app/main_window.h"

#include "app/studio_bus.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/tags/cross_reference_dialog.h"
#include "app/tags/tags_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>

namespace kivo {

QPair<QStringList, QStringList> MainWindow::sync_tags_from_logic(bool manual)
{
    // The tag table reloads itself when tags came or went (tagsChanged).
    const TagSyncOutcome sync = document_->synchronize_tags(true);
    _report_tag_sync(sync, manual);
    return {sync.created, sync.issues};
}

void MainWindow::_report_tag_sync(const TagSyncOutcome& sync, bool manual)
{
    const QStringList& created = sync.created;
    const QStringList& removed = sync.removed;
    const QStringList& issues = sync.issues;
    if (manual && created.isEmpty() && removed.isEmpty())
        tags_widget->reload();
    if (!created.isEmpty() || !removed.isEmpty()) {
        // After an edit the change path follows and rebuilds the tree, the sketch and the
        // monitor's list itself: only the command does it here.
        if (manual) {
            monitor->refresh_catalog_preview();
            regenerate();
        }
        document_->set_modified(true);
        _title();
    }
    if (!removed.isEmpty())
        log(QStringLiteral("[TAG SYNC] Tags automáticos sin uso retirados: ") +
            removed.join(QStringLiteral(", ")));
    if (!created.isEmpty()) {
        log(QStringLiteral("[TAG SYNC] Nuevos tags enganchados desde la lógica: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
    if (manual) {
        if (!created.isEmpty()) {
            prompts.information(this, QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("Se detectaron y crearon %1 tag(s):\n\n%2\n\nAhora "
                                               "puedes asignar Área, dirección/pin, tipo, HMI y "
                                               "comentario.")
                                    .arg(created.size())
                                    .arg(created.join(QLatin1Char('\n'))));
        } else if (!issues.isEmpty()) {
            prompts.warning(this, QStringLiteral("Sincronizar Tags"),
                            QStringLiteral("No faltan tags escalares, pero hay operandos que "
                                           "requieren revisión. Mira la consola inferior."));
        } else {
            prompts.information(this, QStringLiteral("Sincronizar Tags"),
                                QStringLiteral("La tabla de tags ya está sincronizada con la "
                                               "lógica."));
        }
    }
}

void MainWindow::_sync_tags_for_build()
{
    const TagSyncOutcome sync = document_->synchronize_tags(false);
    const QStringList& created = sync.created;
    const QStringList& issues = sync.issues;
    if (!created.isEmpty()) {
        log(QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

void MainWindow::open_xref()
{
    CrossReferenceDialog dialog(
        project(), [this](const CrossReference& record) { navigate_reference(record); }, this);
    dialog.exec();
}

void MainWindow::navigate_reference(const CrossReference& record)
{
    const QString& block = record.block;
    const std::vector<LadderRung>* rungs = nullptr;
    if (block.startsWith(QLatin1String("OB1"))) {
        open_ladder_block(QStringLiteral("OB1"));
        rungs = &project().ladder;
    } else if (block.contains(QLatin1String("/LAD]"))) {
        const QString name = block.left(block.indexOf(QLatin1String(" [")));
        for (const LadderSubroutine& sub : project().subroutines) {
            if (sub.name == name) {
                open_ladder_block(name);
                rungs = &sub.rungs;
                break;
            }
        }
        if (!rungs)
            return; // the subroutine is gone: nothing to show
    } else if (block.contains(QLatin1String("/ST]"))) {
        tabs->setCurrentIndex(TAB_ST);
        Q_EMIT bus_->stBlockRequested(block.left(block.indexOf(QLatin1String(" ["))), 0, 0);
        return;
    } else if (block.startsWith(QLatin1String("Arduino"))) {
        tabs->setCurrentIndex(TAB_ADVANCED);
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
    Q_EMIT bus_->ladderElementRequested(selected, element);
    statusBar()->showMessage(
        QStringLiteral("XREF: %1 → %2 / %3").arg(record.symbol, record.block, record.network),
        6000);
}

} // namespace kivo
