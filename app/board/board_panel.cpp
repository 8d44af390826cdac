/*
 * Links the virtual board launcher, the project and the board widget. Starting picks a board kind
 * from the FQBN, launches it, writes its port into the project, refreshes the hardware lists and
 * then shows the board. The widget is created on demand, so the code that lists boards has to cope
 * with its absence. Boards found running come from a global listing, while the launcher knows
 * those started here, and that difference decides which ones can be stopped.
 */
#include "app/board/board_panel.h"

#include "app/board/virtual_board_widget.h"
#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"
#include "core/toolchain/virtual_board_launcher.h"
#include "core/toolchain/virtual_boards.h"

namespace kivo {

// The launcher is built from context_.root, so context_ has to stay declared before launcher_ in
// the class.
BoardPanel::BoardPanel(const StudioContext& context, std::function<QString()> current_fqbn,
                       QWidget* widget_parent, QObject* parent)
    : QObject(parent), context_(context), current_fqbn_(std::move(current_fqbn)),
      launcher_(std::make_unique<VirtualBoardLauncher>(QString(), context_.root)),
      widget_parent_(widget_parent)
{
    connect(&context_.bus, &StudioBus::portsRefreshed, this, [this] { update_list(); });
    // ONLINE with a virtual board: its widget beside the Ladder, to press an input and watch
    // the rung at once.
    connect(&context_.session, &OnlineSession::onlineChanged, this, [this](bool online) {
        // Going offline changes nothing here: a widget already shown keeps its board.
        if (!online)
            return;
        if (const auto board = virtual_board_for_port(context_.document.project().port))
            show_board(board->name);
    });

    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("plc.virtual_board"),
                {QStringLiteral("Placa virtual…"), {}, QStringLiteral("virtual_board"),
                 QStringLiteral("Iniciar una placa virtual de la placa del proyecto")},
                [this] { start(); });
    actions.add(QStringLiteral("plc.bar.virtual_board"),
                {QStringLiteral("Placa virtual"), {}, QStringLiteral("virtual_board"),
                 QStringLiteral("Iniciar una placa virtual")},
                [this] { start(); });
}

// Defined here, where VirtualBoardLauncher is a complete type, as the unique_ptr needs for
// deleting it.
BoardPanel::~BoardPanel() = default;

VirtualBoardWidget* BoardPanel::widget()
{
    // Made the first time it is asked for: most sessions never show it.
    if (!widget_) {
        widget_ = new VirtualBoardWidget(context_.document.project(), widget_parent_);
        connect(widget_, &VirtualBoardWidget::startRequested, this, [this] { start(); });
        connect(widget_, &VirtualBoardWidget::stopRequested, this,
                [this](const QString& name) { stop(name); });
        // Works only after widget_ is set, since update_list returns early without one.
        update_list();
    }
    return widget_;
}

void BoardPanel::show_board(const QString& name)
{
    VirtualBoardWidget* shown = widget();
    // Lists again even if the widget was just made: an existing one may not know a board started a
    // moment ago, and show_board finds boards by name in its list.
    update_list();
    if (!name.isEmpty())
        shown->show_board(name);
    Q_EMIT showRequested();
}

void BoardPanel::update_list()
{
    if (!widget_)
        return; // listed when it is made
    // Every board of this user, started here or by hand ("kivo-vboard --name NAME"); only
    // the ones started here can be stopped from the widget.
    std::vector<StartedVirtualBoard> boards;
    for (const VirtualBoardInfo& b : running_virtual_boards())
        boards.push_back({b.name, b.board, b.fqbn, b.port, b.folder, b.control, b.pid});
    QStringList own;
    for (const StartedVirtualBoard& b : launcher_->started())
        own << b.name;
    // Must precede set_boards, which ends in show_board, where own_boards decides whether the stop
    // button is enabled.
    widget_->own_boards = own;
    widget_->set_boards(boards);
}

void BoardPanel::start()
{
    Project& project = context_.document.project();
    StudioBus& bus = context_.bus;
    QWidget* window = widget_parent_->window();
    const QString strip_fqbn = current_fqbn_();
    // The board named in the device strip wins over the one stored in the project, which is used
    // when the strip gives none.
    const QString fqbn = strip_fqbn.isEmpty() ? project.fqbn : strip_fqbn;
    const QString kind = VirtualBoardLauncher::board_for_fqbn(fqbn);
    // An empty kind means the launcher has no virtual board for this FQBN; this also covers a
    // project without a board.
    if (kind.isEmpty()) {
        const QString text =
            QStringLiteral(
                "La placa virtual simula Arduino Uno, Nano y Mega 2560; el proyecto usa %1.")
                .arg(fqbn.isEmpty() ? QStringLiteral("una placa sin definir") : fqbn);
        bus.log(QStringLiteral("Placa virtual: ") + text);
        context_.prompts->warning(window, QStringLiteral("Placa virtual"), text);
        return;
    }
    QString error;
    const auto board = launcher_->start(kind, &error);
    if (!board) {
        bus.log(QStringLiteral("Placa virtual: ") + error);
        context_.prompts->warning(window, QStringLiteral("Placa virtual"), error);
        return;
    }
    bus.log(QStringLiteral("Placa virtual %1 (%2) iniciada en %3 (proceso %4).")
                .arg(board->name, board->fqbn, board->port)
                .arg(board->pid));
    // The refresh keeps the project's port: the new board's is selected in the strip and the
    // hardware page.
    project.port = board->port;
    context_.actions.trigger(QStringLiteral("plc.refresh_hardware"));
    show_board(board->name);
}

void BoardPanel::stop(const QString& name)
{
    // When the launcher reports that it stopped nothing, no message is logged and the lists are
    // left alone.
    if (!launcher_->stop(name))
        return;
    context_.bus.log(QStringLiteral("Placa virtual %1 detenida.").arg(name));
    context_.actions.trigger(QStringLiteral("plc.refresh_hardware"));
    update_list();
}

void BoardPanel::stop_all()
{
    // A copy, because the names are still needed for the log after the launcher has stopped its
    // boards.
    const auto boards = launcher_->started();
    // The empty list makes the widget drop its link before the board processes end. update_list is
    // not used, as it would still find them running.
    if (widget_)
        widget_->set_boards({});
    launcher_->stop_all();
    for (const StartedVirtualBoard& b : boards)
        context_.bus.log(QStringLiteral("Placa virtual %1 detenida.").arg(b.name));
}

} // namespace kivo
