#pragma once

// The ONLINE side of the studio: the "KIVO HMI Online" page over the session, wired to the
// document (its project, its tag list kept up to date), the Ladder editor's writes and forces
// (through the bus), the ONLINE / OFFLINE actions, and the link's end for the commands that
// need the port.

#include "app/studio_context.h"
#include "core/model/project.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kivo {

class KivoMonitorWidget;
class OnlineWatchWidget;

class OnlinePanel : public QObject
{
    Q_OBJECT
public:
    // `current_port`: the port the device strip names (the one ONLINE connects to).
    OnlinePanel(const StudioContext& context, std::function<QString()> current_port,
                QWidget* page_parent, QObject* parent = nullptr);

    KivoMonitorWidget* page() const { return page_; }
    // The live tag table (the window docks it beside the Ladder), fed by the session.
    OnlineWatchWidget* make_watch(QWidget* parent);

    void toggle();
    // Ends the link when it is open; false when there was none.
    bool end_link();
    // Asks the board for the project image it keeps (projectArchiveReceived / Failed).
    void request_project();
    void cancel_project_request();

private:
    // Refreshes the monitor's tag list unless it already shows the project's tags: rebuilding
    // a long list on every keystroke costs more than the sketch itself.
    void refresh_list();

    StudioContext context_;
    KivoMonitorWidget* page_ = nullptr;
    std::optional<std::vector<Variable>> listed_; // the tags the list was filled from
    bool list_touched_ = true; // the list changed since (a value, another refresh)
};

} // namespace kivo
