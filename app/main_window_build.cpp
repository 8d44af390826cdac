// Compile, upload and export from the window: the one background job at a time (a Worker on
// its own thread over a deep copy of the project), its output in the console, the busy state
// of the toolbar, the physical I/O gate and the memory check before an upload.

#include "app/main_window.h"

#include "app/build/code_panels.h"
#include "app/hardware/hardware_panel.h"
#include "app/hardware/hardware_widget.h"
#include "app/hardware/worker.h"
#include "app/studio_bus.h"
#include "app/online/online_panel.h"
#include "app/studio_actions.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/toolchain/build_findings.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <algorithm>

#include <condition_variable>
#include <mutex>

namespace kivo {

// The question a running upload job puts to the user about a tight SRAM. The job thread waits
// here; the GUI thread answers. A window that goes away first answers No.
struct MemoryGate
{
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
    bool closed = false;

    void set(bool yes)
    {
        {
            const std::lock_guard lock(mutex);
            if (!answer)
                answer = yes;
        }
        answered.notify_all();
    }

    void close()
    {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        set(false);
    }

    // Runs on the job thread.
    bool ask(MainWindow* window, const MemoryUse& use, const std::shared_ptr<MemoryGate>& self)
    {
        {
            // Posting under the lock: the window cannot be half destroyed meanwhile, and a
            // question posted before close() is dropped with the window's pending events.
            const std::lock_guard lock(mutex);
            if (closed)
                return false;
            QMetaObject::invokeMethod(
                window, [window, use, self] { self->set(window->confirm_tight_memory(use)); },
                Qt::QueuedConnection);
        }
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
};

namespace {

const QString COMPILE_TITLE = QStringLiteral("Compilar proyecto");
const QString UPLOAD_TITLE = QStringLiteral("Cargar al Arduino");

} // namespace

void MainWindow::end_online_link()
{
    if (online_)
        online_->end_link();
}

void MainWindow::end_online_for(const QString& reason)
{
    if (!online_ || !online_->end_link())
        return;
    const QString text =
        QStringLiteral("ONLINE finalizado: %1. Pulsa ONLINE para volver a conectar.").arg(reason);
    log(QStringLiteral("[INFO] ") + text);
    statusBar()->showMessage(text, 8000);
}

bool MainWindow::run_async(const QString& title, const Job& fn)
{
    if (_process_running) {
        statusBar()->showMessage(QStringLiteral("Ya hay una compilación/carga ejecutándose."),
                                 5000);
        return false;
    }
    log(QString());
    log(QStringLiteral("===== %1 =====").arg(title));
    statusBar()->showMessage(title);
    _process_title = title;
    _set_process_busy(true);

    auto* job_thread = new QThread(this);
    auto* job_worker = new Worker(fn);
    job_worker->moveToThread(job_thread);
    thread = job_thread;
    worker = job_worker;
    connect(job_thread, &QThread::started, job_worker, &Worker::run);
    connect(job_worker, &Worker::line, this, &MainWindow::_process_line, Qt::QueuedConnection);
    connect(job_worker, &Worker::done, this, &MainWindow::_process_done, Qt::QueuedConnection);
    // Direct: the job thread ends without waiting for the GUI thread (see _wait_for_job).
    connect(job_worker, &Worker::done, job_thread, &QThread::quit, Qt::DirectConnection);
    connect(job_worker, &Worker::done, job_worker, &QObject::deleteLater);
    connect(job_thread, &QThread::finished, this, &MainWindow::_process_thread_finished,
            Qt::QueuedConnection);
    connect(job_thread, &QThread::finished, job_thread, &QObject::deleteLater);
    job_thread->start();
    return true;
}

void MainWindow::_set_process_busy(bool busy)
{
    _process_running = busy;
    for (QAction* action :
         {action_compile, action_upload, actions_->action(QStringLiteral("plc.bar.online"))})
        if (action)
            action->setEnabled(!busy);
    if (cancel_btn) {
        cancel_btn->setVisible(busy || readback_running_);
        cancel_btn->setEnabled(busy || readback_running_);
    }
    if (!busy)
        job_cancel_.reset();
}

ArduinoCLI MainWindow::_job_tool()
{
    job_cancel_ = std::make_shared<std::atomic_bool>(false);
    ArduinoCLI tool = cli;
    tool.set_cancel_flag(job_cancel_);
    return tool;
}

void MainWindow::cancel_job()
{
    if (!_process_running && readback_running_) {
        online_->cancel_project_request();
        log(QStringLiteral("[INFO] Recuperación del proyecto cancelada."));
        return;
    }
    if (!_process_running || !job_cancel_ || job_cancel_->load())
        return;
    job_cancel_->store(true);
    // A memory question the job waits on is answered No: the job then ends on its own.
    if (memory_gate_)
        memory_gate_->set(false);
    cancel_btn->setEnabled(false);
    const QString title = _process_title.isEmpty() ? QStringLiteral("Proceso") : _process_title;
    log(QStringLiteral("[INFO] Cancelando: %1…").arg(title));
    statusBar()->showMessage(QStringLiteral("%1: cancelando…").arg(title));
}

void MainWindow::_process_line(const QString& text)
{
    log(text);
}

void MainWindow::_process_done(int code, const QString& text, const QString& unstreamed)
{
    const QString title = _process_title.isEmpty() ? QStringLiteral("Proceso") : _process_title;
    if (code != 0) {
        QString shown = unstreamed;
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        if (!shown.isEmpty())
            log(shown);
    }
    // A compile that succeeded shows its figures, also when the upload after it failed.
    if (job_memory_ && *job_memory_) {
        last_memory = **job_memory_;
        hardware_->page()->show_memory(*last_memory, job_fqbn_);
    }
    job_memory_.reset();
    log(code == 0 ? QStringLiteral("===== OK (%1) =====").arg(code)
                  : QStringLiteral("===== ERROR (%1) =====").arg(code));
    if (code == ArduinoCLI::CANCELLED) {
        statusBar()->showMessage(QStringLiteral("%1: cancelado").arg(title), 8000);
        return;
    }
    if (code == ArduinoCLI::NO_BOARD) {
        statusBar()->showMessage(
            QStringLiteral("%1: ERROR — revisa la consola inferior").arg(title), 12000);
        // The uploader's own lines (after its command line) below the finding.
        QStringList lines = text.split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
            lines.removeLast();
        const QString finding = lines.isEmpty() ? QString() : lines.takeLast();
        QStringList uploader;
        for (qsizetype i = lines.size() - 1; i >= 0 && uploader.size() < 12; --i) {
            if (lines[i].startsWith(QLatin1String("$ ")))
                break;
            uploader.prepend(lines[i]);
        }
        prompts.warning(this, title,
                        finding + QStringLiteral("\n\n") + uploader.join(QLatin1Char('\n')));
        return;
    }
    if (code == 0) {
        statusBar()->showMessage(QStringLiteral("%1: completado correctamente").arg(title), 8000);
    } else {
        statusBar()->showMessage(
            QStringLiteral("%1: ERROR — revisa la consola inferior").arg(title), 12000);
        output_->setFocus();
    }
}

void MainWindow::_wait_for_job()
{
    if (memory_gate_)
        memory_gate_->close();
    if (thread)
        thread->wait();
}

void MainWindow::_process_thread_finished()
{
    worker = nullptr;
    thread = nullptr;
    _process_title.clear();
    memory_gate_.reset();
    _set_process_busy(false);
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

void MainWindow::_sync_before_build()
{
    // Text still open in a Ladder inline editor belongs to what is saved or built. The
    // ONLINE link stays: only a command that needs the port ends it (end_online_for).
    document_->commit_edits();
    _sync_tags_for_build();
    regenerate();
}

bool MainWindow::_validate_physical_io_before_build(bool allow_memory_warnings)
{
    using Kind = BuildFinding::Kind;
    const BuildGate gate = check_build(project());
    for (const BuildFinding& f : gate.errors)
        log((f.kind == Kind::StructuredText ? QStringLiteral("[ST ERROR] ")
             : f.kind == Kind::Ladder       ? QStringLiteral("[LAD ERROR] ")
                                            : QStringLiteral("[I/O ERROR] ")) +
            f.text);
    for (const QString& w : gate.warnings)
        log(QStringLiteral("[I/O AVISO] ") + w);
    QStringList outputs;
    for (const Variable& v : project().variables) {
        if (v.area.toUpper() != QLatin1String("Q"))
            continue;
        outputs << QStringLiteral("%1 -> pin %2 (%3)")
                       .arg(v.name, v.pin.isEmpty() ? QStringLiteral("SIN PIN") : v.pin,
                            v.inverted ? QStringLiteral("activo LOW")
                                       : QStringLiteral("activo HIGH"));
    }
    log(outputs.isEmpty() ? QStringLiteral("[I/O MAP] No hay salidas Q físicas mapeadas.")
                          : QStringLiteral("[I/O MAP] ") + outputs.join(QStringLiteral(" | ")));

    auto bullets = [](const QStringList& items) {
        QStringList lines;
        for (const QString& item : items)
            lines << QStringLiteral("• ") + item;
        return lines.join(QLatin1Char('\n'));
    };
    if (!gate.errors.empty()) {
        // One box for the kind to fix first, with the advice that fits it; the editor of
        // that kind opens at the first finding.
        const Kind kind = gate.first_kind();
        const std::vector<BuildFinding> shown = gate.of_kind(kind);
        QStringList texts;
        for (const BuildFinding& f : shown)
            texts << f.text;
        QString text = finding_intro(kind) + QStringLiteral("\n\n") + bullets(texts) +
                       QStringLiteral("\n\n") + finding_advice(kind);
        const qsizetype others = qsizetype(gate.errors.size()) - qsizetype(shown.size());
        if (others > 0)
            text += QStringLiteral("\n\nAdemás hay %1 error(es) de otro tipo en la consola.")
                        .arg(others);
        prompts.critical(this, finding_title(kind), text);
        show_finding(shown.front());
        return false;
    }
    if (!gate.warnings.isEmpty() && allow_memory_warnings) {
        const bool go_on = prompts.question(
            this, QStringLiteral("Revisar salidas físicas"),
            QStringLiteral("La lógica contiene bobinas/mapeos que NO necesariamente llegan a un "
                           "pin Arduino:\n\n") +
                bullets(gate.warnings) +
                QStringLiteral("\n\nSi esas bobinas son memorias internas, está correcto. Si "
                               "esperas una salida física, cambia el tag a Área Q y asigna "
                               "Pin.\n\n¿Continuar de todas formas?"));
        if (!go_on) {
            tabs->setCurrentIndex(TAB_TAGS);
            return false;
        }
    }
    return true;
}

void MainWindow::show_finding(const BuildFinding& finding)
{
    using Kind = BuildFinding::Kind;
    switch (finding.kind) {
    case Kind::StructuredText:
        tabs->setCurrentIndex(TAB_ST);
        Q_EMIT bus_->stBlockRequested(finding.block, finding.line, finding.column);
        break;
    case Kind::Ladder:
        open_ladder_block(finding.routine);
        Q_EMIT bus_->ladderElementRequested(finding.rung, finding.element);
        break;
    case Kind::Io:
        tabs->setCurrentIndex(TAB_TAGS);
        Q_EMIT bus_->tagRequested(finding.tag);
        break;
    case Kind::Link:
        tabs->setCurrentIndex(TAB_ONLINE);
        break;
    }
    statusBar()->showMessage(finding.text, 12000);
}

bool MainWindow::confirm_tight_memory(const MemoryUse& use)
{
    const bool go_on = prompts.question(
        this, QStringLiteral("Memoria SRAM"),
        QStringLiteral("El programa usa %1 de %2 bytes de SRAM (%3%). Con más del %4% ocupado "
                       "por variables globales, la placa puede quedarse sin memoria durante la "
                       "ejecución (pila, comunicación serie) y comportarse de forma "
                       "imprevisible.\n\n¿Cargar de todas formas?")
            .arg(use.sram_used)
            .arg(use.sram_max)
            .arg(use.sram_percent())
            .arg(MemoryUse::SRAM_WARNING_PERCENT));
    return go_on;
}

void MainWindow::compile_project()
{
    // A second press while a job runs only gets the refusal: no sync, no I/O report again.
    if (_process_running) {
        run_async(COMPILE_TITLE, {});
        return;
    }
    _sync_before_build();
    if (project().fqbn.isEmpty()) {
        prompts.warning(this, QStringLiteral("CPU"), QStringLiteral("Selecciona una placa/FQBN."));
        return;
    }
    if (!_validate_physical_io_before_build(true))
        return;
    const Project copy = project();
    const ArduinoCLI tool = _job_tool();
    auto memory = std::make_shared<std::optional<MemoryUse>>();
    const Job job = [copy, tool, memory](const ArduinoCLI::LineCallback& line) -> ToolResult {
        const CompileResult built = tool.compile(copy, line);
        if (built.code == 0) {
            *memory = parse_size_report(built.text);
            if (*memory)
                line((*memory)->summary_line());
        }
        return {built.code, built.text};
    };
    if (run_async(COMPILE_TITLE, job)) {
        job_memory_ = memory;
        job_fqbn_ = copy.fqbn;
    }
}

void MainWindow::upload_project()
{
    if (_process_running) {
        run_async(UPLOAD_TITLE, {});
        return;
    }
    _sync_before_build();
    if (project().port.isEmpty()) {
        prompts.warning(this, QStringLiteral("Puerto"),
                        QStringLiteral("Selecciona el puerto COM del Arduino."));
        return;
    }
    if (project().fqbn.isEmpty()) {
        prompts.warning(this, QStringLiteral("CPU"), QStringLiteral("Selecciona una placa/FQBN."));
        return;
    }
    if (!_validate_physical_io_before_build(true))
        return;
    end_online_for(QStringLiteral("la carga usa el puerto %1").arg(project().port));
    const Project copy = project();
    const ArduinoCLI tool = _job_tool();
    auto memory = std::make_shared<std::optional<MemoryUse>>();
    auto gate = std::make_shared<MemoryGate>();
    MainWindow* window = this;
    // Compile, then upload, in one job as the wrapper's upload does, with the memory check
    // between the two.
    const Job job = [copy, tool, memory, gate,
                     window](const ArduinoCLI::LineCallback& line) -> ToolResult {
        const CompileResult built = tool.compile(copy, line);
        if (built.code != 0)
            return {built.code, built.text};
        *memory = parse_size_report(built.text);
        if (*memory) {
            line((*memory)->summary_line());
            if ((*memory)->sram_tight() && !gate->ask(window, **memory, gate)) {
                QDir(QFileInfo(built.sketch_folder).absolutePath()).removeRecursively();
                return {ArduinoCLI::FAILED,
                        built.text + QStringLiteral("Carga cancelada por el usuario: SRAM por "
                                                    "encima del %1%.")
                                         .arg(MemoryUse::SRAM_WARNING_PERCENT)};
            }
        }
        const ToolResult sent = tool.upload_sketch(built.sketch_folder, copy.fqbn, copy.port, line);
        if (sent.code == ArduinoCLI::CANCELLED)
            QDir(QFileInfo(built.sketch_folder).absolutePath()).removeRecursively();
        return {sent.code, built.text + sent.text};
    };
    if (run_async(UPLOAD_TITLE, job)) {
        job_memory_ = memory;
        job_fqbn_ = copy.fqbn;
        memory_gate_ = gate;
    }
}

void MainWindow::export_ino()
{
    const QString folder = prompts.choose_folder(this, QStringLiteral("Carpeta de destino"));
    if (folder.isEmpty())
        return;
    _sync_before_build();
    QString ino;
    try {
        ino = ArduinoCodeGenerator(project()).export_sketch(folder);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        log(QStringLiteral("[REVISAR] No se pudo exportar a %1: %2").arg(folder, text));
        prompts.critical(this, QStringLiteral("Exportar"),
                         QStringLiteral("No se pudo exportar:\n%1\n\n%2").arg(folder, text));
        return;
    }
    log(QStringLiteral("Proyecto Arduino exportado: %1").arg(QFileInfo(ino).absolutePath()));
    prompts.information(this, QStringLiteral("Exportar"),
                        QStringLiteral("Exportado:\n%1\n\nIncluye KIVO_HMI_Arduino.h y catálogo "
                                       "KIVO_HMI_tags.json cuando HMI está activo.")
                            .arg(ino));
}

} // namespace kivo
