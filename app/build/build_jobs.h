#pragma once

// The build jobs: "Compilar", "Cargar" and "Exportar proyecto Arduino…" with their actions,
// one background job at a time (a copy of the project, arduino-cli on a thread of its own),
// its lines in the console (logLine), its outcome in the status bar, the memory figures of a
// compile (memoryMeasured), the gate of physical I/O and ST/Ladder errors before a build (the
// editor of the first finding opens), the SRAM question before an upload, and "Cancelar".

#include "app/studio_context.h"
#include "core/toolchain/arduino_cli.h"
#include "core/toolchain/size_report.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QThread;
class QWidget;

namespace kivo {

struct BuildFinding;
struct MemoryGate;

class BuildJobs : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<ToolResult(const ArduinoCLI::LineCallback&)>;

    // Questions open over `owner`; the "Cancelar" button is made there for the window to
    // place in its status bar.
    BuildJobs(const StudioContext& context, const ArduinoCLI& cli, QWidget* owner);
    // Waits for a running job, answering a pending memory question with No.
    ~BuildJobs() override;

    QPushButton* cancel_button() const { return cancel_; }
    bool running() const { return running_; }

    void compile();
    void upload();
    void export_sketch();
    // What is saved or built: the editors' text in the project, the tags synchronised, the
    // sketch regenerated.
    void prepare_project();
    // Runs `fn` as the job titled `title`; false (and a notice) while another one runs.
    bool run_async(const QString& title, const Job& fn);
    // Ends the ONLINE link for a command that needs the port, telling why.
    void end_online_for(const QString& reason);
    // Opens the editor where a build finding is.
    void show_finding(const BuildFinding& finding);
    // The question before an upload whose SRAM use is above the warning limit; true: go on.
    bool confirm_tight_memory(const MemoryUse& use);
    void cancel();
    // A running job ends (its thread is waited for).
    void wait();

    // The figures of the last successful compile; absent before one.
    std::optional<MemoryUse> last_memory;
    // Ends a project recovery from the board ("Cancelar" while one runs).
    std::function<void()> cancel_readback;

private:
    void set_busy(bool busy);
    void set_readback_running(bool running);
    ArduinoCLI job_tool();
    void on_line(const QString& text);
    // `unstreamed`: the part of `text` the console has not shown line by line.
    void on_done(int code, const QString& text, const QString& unstreamed);
    void on_thread_finished();
    void sync_tags();
    bool validate_io(bool allow_memory_warnings = true);

    StudioContext context_;
    const ArduinoCLI& cli_;
    QWidget* owner_;
    QPushButton* cancel_ = nullptr;
    QThread* thread_ = nullptr;
    bool running_ = false;
    QString title_;
    CancelFlag job_cancel_;
    bool readback_running_ = false;
    // The memory figures a running job found, read once it is done.
    std::shared_ptr<std::optional<MemoryUse>> job_memory_;
    QString job_fqbn_; // the board the running job builds for
    // The job's pending memory question, answered No if the window goes away first.
    std::shared_ptr<MemoryGate> memory_gate_;
};

} // namespace kivo
