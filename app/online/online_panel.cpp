/*
 * Builds the online page over the context's session and ties it to its surroundings through signal
 * connections: the bus carries log lines and Ladder commands, the document supplies the project
 * and its tags, and the session reports the link state and the read-back's progress. The actions
 * and public methods mostly forward to the page. To avoid needless refills, the panel keeps a copy
 * of the variables the table was last filled from while offline and a flag that the rows have
 * changed since; refresh_list() checks both.
 */
#include "app/online/online_panel.h"

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_watch_widget.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"

#include <QAbstractItemModel>
#include <QMenu>
#include <QTableWidget>

namespace kivo {

OnlinePanel::OnlinePanel(const StudioContext& context, std::function<QString()> current_port,
                         QWidget* page_parent, QObject* parent)
    : QObject(parent), context_(context)
{
    ProjectDocument& document = context_.document;
    page_ = new KivoMonitorWidget(context_.session, page_parent);
    page_->prompts = UiPrompts::forwarding_to(context_.prompts);
    page_->current_port = std::move(current_port);
    connect(page_, &KivoMonitorWidget::log, &context_.bus, &StudioBus::logLine);
    // The page writes the link settings straight into the project, so the document has to be told
    // of the change.
    connect(page_, &KivoMonitorWidget::configChanged, &document,
            [&document] { document.project_changed(); });
    // The Ladder editor asks for writes and forces.
    connect(&context_.bus, &StudioBus::engineeringCommand, page_,
            [this](const QString& tag, const QString& command, const QString& value) {
                page_->engineering_command(tag, command, value);
            });
    // Showing another project closes the port.
    connect(&document, &ProjectDocument::projectReplaced, page_,
            [this] { page_->set_project(&context_.document.project()); });
    // This signal and changed() below may both follow one edit. While offline the second call
    // costs one comparison, because the first has already brought the list up to date.
    connect(&document, &ProjectDocument::tagsChanged, this, [this] { refresh_list(); });
    connect(&context_.session, &OnlineSession::onlineChanged, this, [this](bool online) {
        if (online)
            context_.bus.status(
                QStringLiteral("PLC ONLINE: monitor Ladder, WRITE y FORCE habilitados."), 5000);
    });
    // The read-back's progress also goes to the status bar, whichever page is shown.
    connect(&context_.session.link(), &OnlineLink::projectProgress, this,
            [this](const ReadbackProgress& p) {
                // Phases other than these two leave the status bar as it is.
                if (p.phase == ReadbackProgress::Phase::Transferring)
                    context_.bus.status(QStringLiteral("Recuperando proyecto: %1/%2 bytes")
                                            .arg(p.received)
                                            .arg(p.size),
                                        5000);
                else if (p.phase == ReadbackProgress::Phase::Requested)
                    context_.bus.status(
                        QStringLiteral("Recuperando proyecto: solicitando imagen…"), 5000);
            });
    connect(&document, &ProjectDocument::changed, this, [this] { refresh_list(); });

    // Any change of the list's rows (values while ONLINE, a refresh from elsewhere) means it
    // may no longer show what it was filled with here.
    QAbstractItemModel* model = page_->table->model();
    // The refill in refresh_list() fires these signals too, so the flag is also raised by the
    // panel's own work.
    const auto touched = [this] { list_touched_ = true; };
    connect(model, &QAbstractItemModel::dataChanged, this, touched);
    connect(model, &QAbstractItemModel::rowsInserted, this, touched);
    connect(model, &QAbstractItemModel::rowsRemoved, this, touched);
    connect(model, &QAbstractItemModel::modelReset, this, touched);
    connect(model, &QAbstractItemModel::layoutChanged, this, touched);

    // "Añadir a tendencia" on a row of the monitor table.
    page_->table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(page_->table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = page_->table->rowAt(pos.y());
        // A click below the last row gives row -1, and a cell may hold no item; either way no menu
        // opens.
        const QTableWidgetItem* item =
            row >= 0 ? page_->table->item(row, KivoMonitorWidget::COL_TAG) : nullptr;
        if (!item || item->text().isEmpty())
            return;
        // Copied before the menu opens: exec() runs an event loop, during which the table may be
        // refilled and the item deleted.
        const QString tag = item->text();
        QMenu menu(page_->table);
        QAction* trend = menu.addAction(QStringLiteral("Añadir a tendencia"));
        if (menu.exec(page_->table->viewport()->mapToGlobal(pos)) == trend)
            Q_EMIT context_.bus.trendRequested(tag);
    });

    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("plc.online"),
                {QStringLiteral("ONLINE / OFFLINE"), QStringLiteral("F5"), QStringLiteral("online"),
                 QStringLiteral("Conectar monitor y canal engineering")},
                [this] { toggle(); });
    actions.add(QStringLiteral("plc.restart_warm"),
                {QStringLiteral("Reinicio en caliente"), QString(), QString(),
                 QStringLiteral("Reinicia el programa ONLINE conservando los valores retentivos")},
                [this] { page_->restart_program(false); });
    actions.add(QStringLiteral("plc.restart_cold"),
                {QStringLiteral("Reinicio en frío"), QString(), QString(),
                 QStringLiteral("Reinicia el programa ONLINE borrando los valores retentivos")},
                [this] { page_->restart_program(true); });
    actions.add(QStringLiteral("plc.bar.online"),
                {QStringLiteral("ONLINE"), QStringLiteral("F5"), QStringLiteral("online"),
                 QStringLiteral("Conectar con el Arduino")},
                [this] { toggle(); });
}

OnlineWatchWidget* OnlinePanel::make_watch(QWidget* parent)
{
    auto* watch = new OnlineWatchWidget(context_.document.project(), parent);
    // With the watch as context object, the connection ends when the widget is destroyed.
    connect(&context_.session, &OnlineSession::stateChanged, watch,
            [watch](const OnlineValueMap& state) { watch->set_state(state); });
    return watch;
}

void OnlinePanel::toggle()
{
    page_->toggle();
}

bool OnlinePanel::end_link()
{
    if (!context_.session.is_online())
        return false;
    page_->disconnect_serial();
    return true;
}

void OnlinePanel::request_project()
{
    page_->request_project_archive();
}

void OnlinePanel::cancel_project_request()
{
    page_->cancel_project_archive();
}

void OnlinePanel::refresh_list()
{
    const Project& project = context_.document.project();
    // ONLINE the rows carry the board's values: always refreshed then.
    const bool online = context_.session.is_online();
    // An edit that leaves the variables equal, such as one to a rung, returns here while offline.
    // The first call goes on, because nothing is listed yet.
    if (!online && !list_touched_ && listed_ && *listed_ == project.variables)
        return;
    page_->refresh_catalog_preview();
    // A fill made online is not remembered, so the first refresh after the link closes rebuilds
    // the rows instead of taking them as current.
    if (online)
        listed_.reset();
    else
        listed_ = project.variables;
    // Must come after the refill, whose own model signals have just set the flag; cleared earlier,
    // it would stay set and no later refresh would be skipped.
    list_touched_ = false;
}

} // namespace kivo
