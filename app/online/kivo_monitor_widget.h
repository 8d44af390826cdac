#pragma once

// The "KIVO HMI Online" tab: the project's link settings, the ONLINE connection to the board,
// the tag table with live values and forces, write/force commands with their confirmations
// and the project read-back. A thin panel over the session's OnlineLink, which holds every
// rule of the link.

#include "app/document/online_session.h"
#include "app/ui_prompts.h"
#include "core/model/project.h"
#include "core/online/online_link.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;

namespace kivo {

class KivoMonitorWidget : public QWidget
{
    Q_OBJECT
public:
    // Table columns.
    enum Column { COL_TAG, COL_TYPE, COL_AREA, COL_HMI, COL_VALUE, COL_FORCE, COL_COMMENT };
    static constexpr int COLUMN_COUNT = 7;
    // How often the read-back line shows the time since the board's last reply.
    static constexpr int READBACK_WATCH_MS = 250;

    // Drives `session`, which must outlive the panel's use of it.
    explicit KivoMonitorWidget(OnlineSession& session, QWidget* parent = nullptr);
    // A panel with a session of its own.
    explicit KivoMonitorWidget(QWidget* parent = nullptr);

    UiPrompts prompts = UiPrompts::standard();
    // The port the main window offers (its device strip); empty when none.
    std::function<QString()> current_port;

    // The project is not owned; the panel writes the link settings into it.
    void set_project(Project* project);
    void sync_config();
    // Lists the project's tags with the values last read. A hidden list is filled when it
    // shows (or is read): opening a long project need not wait for a tab nobody looks at.
    void refresh_catalog_preview();
    // The table with its rows filled in.
    QTableWidget* filled_table();

    bool connect_serial(const QString& port);
    void disconnect_serial();
    void toggle();
    bool is_online() const { return link_.is_open(); }
    bool send(const QString& line, bool quiet = false);

    void write_tag(const QString& name, const QString& value);
    void force_tag(const QString& name, const QString& value);
    void unforce_tag(const QString& name);
    void write_selected();
    // "1" or "0" from the FORCE 1/0 buttons; no value asks for one.
    void force_selected(const std::optional<QString>& value = std::nullopt);
    void unforce_selected();
    void unforce_all();
    // "Reinicio en frío" (retentive values cleared) or "Reinicio en caliente", confirmed first.
    void restart_program(bool cold);
    // WRITE, FORCE or UNFORCE asked by the Ladder editor; connects first when offline.
    void engineering_command(const QString& name, const QString& command,
                             const QString& value = QString());
    QString selected_tag() const;

    // Reads the project image back from the board (connecting first when offline).
    void request_project_archive();
    // Abandons a running read-back; the link stays ONLINE.
    void cancel_project_archive();

    OnlineLink& link() { return link_; }


Q_SIGNALS:
    void configChanged();
    void log(const QString& line);
    void onlineChanged(bool online);
    void stateChanged(const kivo::OnlineValueMap& state);
    void projectArchiveReceived(const QByteArray& project_json, const QString& name);
    void projectArchiveFailed(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Its own panel adds the table's menu.
    friend class OnlinePanel;
    // Object names: connect_btn "primary", unforce_all_btn "danger" (their style roles), the
    // others "monitor" and their part ("monitorTable", "monitorWrite", "monitorForce1"...).
    QCheckBox* enabled_check = nullptr;
    QCheckBox* embed_check = nullptr;
    QSpinBox* baud_spin = nullptr;
    QLineEdit* device_edit = nullptr;
    QPushButton* connect_btn = nullptr;
    QPushButton* hello_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* recover_btn = nullptr;
    // "Reiniciar PLC": a menu of the warm and the cold restart.
    QPushButton* restart_btn = nullptr;
    QLabel* status_label = nullptr;
    QLabel* firmware_label = nullptr;
    QLabel* note_label = nullptr;
    // "Ajustes del canal": shows the settings and the note above the table.
    QToolButton* settings_btn = nullptr;
    QWidget* settings_box = nullptr;
    QTableWidget* table = nullptr;
    QPushButton* write_btn = nullptr;
    QPushButton* force1_btn = nullptr;
    QPushButton* force0_btn = nullptr;
    QPushButton* force_value_btn = nullptr;
    QPushButton* unforce_btn = nullptr;
    QPushButton* unforce_all_btn = nullptr;
    // Shown only while a read-back runs.
    QWidget* readback_box = nullptr;
    QProgressBar* readback_bar = nullptr;
    QLabel* readback_label = nullptr;
    QPushButton* readback_cancel_btn = nullptr;
    KivoMonitorWidget(std::unique_ptr<OnlineSession> own, OnlineSession* session, QWidget* parent);
    void _fill_rows();
    void _update_sync_state();
    bool _ensure_firmware_tag(const QString& name);
    void report_outcome(CommandOutcome outcome, const QString& name);
    void set_status(const QString& text);
    void upsert_row(const QString& name, const QString& type, const QString& access,
                    const QString& value, bool forced, const QString& area, const QString& comment);
    // Writes the cells of `row`, which exists or is the new last row.
    void _fill_row(int row, const QString& name, const QString& type, const QString& access,
                   const QString& value, bool forced, const QString& area, const QString& comment);
    void tag_reported(const TagReport& report);
    void board_error(BoardErrorKind kind, const QString& message);
    void board_info(const QString& kind, const QString& detail);
    void catalog_received();
    void show_readback(const ReadbackProgress& progress);
    const Variable* project_tag(const QString& name) const;
    std::optional<QString> ask_force_value(const QString& name);
    // The value as the board must receive it for the tag's type, or nothing when it does not
    // fit (the user is told why); a fraction for an integer tag is sent rounded only if the
    // user agrees.
    std::optional<QString> checked_value(const QString& name, const QString& value);

    std::unique_ptr<OnlineSession> own_session_; // when made without a session
    OnlineLink& link_;
    Project* project_ = nullptr;
    bool loading_ = false;
    bool rows_due_ = false;
    // A board that restarts when the port opens misses the handshake; it is repeated once
    // after the first catalog of a connection.
    bool handshake_repeated_ = false;
    // A cold restart was asked: the board's note that it started without retentive values
    // is then expected, not news.
    bool cold_restart_asked_ = false;
    // Recovery asked while offline: requested once the new link has its first catalog.
    bool archive_after_catalog_ = false;
    QTimer readback_watch_;
};

} // namespace kivo
