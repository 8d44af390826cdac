// Compile, upload and export: the one background job at a time (a Worker on its own thread
// over a deep copy of the project), its output in the console, the busy state of the build
// actions and "Cancelar", the physical I/O gate and the memory check before an upload.

#include "app/build/build_jobs.h"

#include "app/document/online_session.h"
#include "app/document/project_document.h"
#include "app/build/worker.h"
#include "app/studio_actions.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/toolchain/build_findings.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kivo {

// The question a running upload job puts to the user about a tight SRAM. The job thread waits
// here; the GUI thread answers. A window that goes away first answers No.
struct MemoryGate
{
    // Guards answer and closed, which the job thread and the GUI thread both use.
    std::mutex mutex;
    std::condition_variable answered;
    // Empty until someone answers; the waiting job tests for that and not for the value.
    std::optional<bool> answer;
    bool closed = false;

    void set(bool yes)
    {
        {
            const std::lock_guard lock(mutex);
            // The first answer stands. After "Cancelar" has answered No, a Yes from a question box
            // still open cannot turn it round.
            if (!answer)
                answer = yes;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        answered.notify_all();
    }

    // Refuses later questions and answers a pending one with No. set() runs outside the block
    // because it takes the same mutex, which cannot be locked twice by one thread.
    void close()
    {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        set(false);
    }

    // Runs on the job thread.
    bool ask(BuildJobs* jobs, const MemoryUse& use, const std::shared_ptr<MemoryGate>& self)
    {
        {
            // Posting under the lock: the window cannot be half destroyed meanwhile, and a
            // question posted before close() is dropped with the window's pending events.
            const std::lock_guard lock(mutex);
            // After close() there is no one left to answer, so the upload is declined without
            // posting anything.
            if (closed)
                return false;
            // Queued, so the question runs on the thread of jobs, the GUI thread. The captured
            // self keeps the gate alive until then, even if the job has ended meanwhile.
            QMetaObject::invokeMethod(
                jobs, [jobs, use, self] { self->set(jobs->confirm_tight_memory(use)); },
                Qt::QueuedConnection);
        }
        // Locked anew only after the block above let go, so the GUI thread can store its answer.
        // If that came before the wait, the predicate lets the job through at once, and it also
        // sends a spurious wake-up back to waiting.
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
};

namespace {

const QString COMPILE_TITLE = QStringLiteral("Compilar proyecto");
const QString UPLOAD_TITLE = QStringLiteral("Cargar al Arduino");

} // namespace

// The owner window is the parent of this object and of the cancel button, and the parent handed to
// the message boxes.
BuildJobs::BuildJobs(const StudioContext& context, const ArduinoCLI& cli, QWidget* owner)
    : QObject(owner), context_(context), cli_(cli), owner_(owner)
{
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), owner);
    cancel_->setObjectName(QStringLiteral("cancelJob"));
    cancel_->setToolTip(QStringLiteral("Detener la compilación o carga en curso"));
    cancel_->setVisible(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    // A project recovery from the board is a long job too: "Cancelar" ends it.
    connect(&context_.session.link(), &OnlineLink::projectProgress, this,
            [this](const ReadbackProgress& p) {
                // Any phase other than Idle counts as a recovery in progress and shows "Cancelar".
                set_readback_running(p.phase != ReadbackProgress::Phase::Idle);
            });
    connect(&context_.session, &OnlineSession::onlineChanged, this, [this](bool online) {
        // When the link ends in the middle of a recovery, the button must not depend on a last
        // Idle report.
        if (!online)
            set_readback_running(false);
    });

    StudioActions& actions = context_.actions;
    actions.add(QStringLiteral("file.export_ino"),
                {QStringLiteral("Exportar proyecto Arduino…"), {}, QStringLiteral("arduino"),
                 QStringLiteral("Generar sketch Arduino estándar")},
                [this] { export_sketch(); });
    actions.add(QStringLiteral("plc.compile"),
                {QStringLiteral("Compilar"), QStringLiteral("F7"), QStringLiteral("compile"),
                 QStringLiteral("Compilar proyecto para la CPU seleccionada")},
                [this] { compile(); });
    actions.add(QStringLiteral("plc.upload"),
                {QStringLiteral("Cargar programa al Arduino"), QStringLiteral("F8"),
                 QStringLiteral("upload"), QStringLiteral("PC → Arduino: compilar y cargar programa")},
                [this] { upload(); });
    // The bar has its own action ids, and set_busy disables those. The plain ones stay enabled
    // during a job, and a press on them is refused by run_async.
    actions.add(QStringLiteral("plc.bar.compile"),
                {QStringLiteral("Compilar"), QStringLiteral("F7"), QStringLiteral("compile"),
                 QStringLiteral("Compilar")},
                [this] { compile(); });
    actions.add(QStringLiteral("plc.bar.upload"),
                {QStringLiteral("Cargar"), QStringLiteral("F8"), QStringLiteral("upload"),
                 QStringLiteral("PC → Arduino")},
                [this] { upload(); });
}

// The job calls back into this object and its QThread is a child of it, so the thread has to end
// first. The job is not cancelled here, just waited for.
BuildJobs::~BuildJobs()
{
    wait();
}

// Records whether a project recovery is going on. While a build job runs the button belongs to
// that job; set_busy looks at the stored flag when the job ends.
void BuildJobs::set_readback_running(bool running)
{
    if (!running && !readback_running_)
        return;
    readback_running_ = running;
    if (!running_) {
        cancel_->setVisible(readback_running_);
        cancel_->setEnabled(readback_running_);
    }
}

void BuildJobs::end_online_for(const QString& reason)
{
    // When end() reports that there was nothing to end, the user gets no message.
    if (!context_.session.end())
        return;
    const QString text =
        QStringLiteral("ONLINE finalizado: %1. Pulsa ONLINE para volver a conectar.").arg(reason);
    context_.bus.log(QStringLiteral("[INFO] ") + text);
    context_.bus.status(text, 8000);
}

// Starts fn on a new thread and returns at once; true means started, and the result comes later
// through on_done. Back on the GUI thread the order is output lines, on_done, on_thread_finished,
// and not until the last is the next job accepted.
bool BuildJobs::run_async(const QString& title, const Job& fn)
{
    if (running_) {
        context_.bus.status(QStringLiteral("Ya hay una compilación/carga ejecutándose."),
                                 5000);
        return false;
    }
    context_.bus.log(QString());
    context_.bus.log(QStringLiteral("===== %1 =====").arg(title));
    context_.bus.status(title);
    title_ = title;
    // Set before the thread exists, so that another request is refused from here on.
    set_busy(true);

    auto* job_thread = new QThread(this);
    // Made without a parent, because moveToThread refuses an object that has one.
    auto* job_worker = new Worker(fn);
    job_worker->moveToThread(job_thread);
    thread_ = job_thread;
    connect(job_thread, &QThread::started, job_worker, &Worker::run);
    // Queued, so the console and the message boxes are touched on the GUI thread and not on the
    // job's.
    connect(job_worker, &Worker::line, this, &BuildJobs::on_line, Qt::QueuedConnection);
    connect(job_worker, &Worker::done, this, &BuildJobs::on_done, Qt::QueuedConnection);
    // Direct: the job thread ends without waiting for the GUI thread (see wait).
    connect(job_worker, &Worker::done, job_thread, &QThread::quit, Qt::DirectConnection);
    connect(job_worker, &Worker::done, job_worker, &QObject::deleteLater);
    connect(job_thread, &QThread::finished, this, &BuildJobs::on_thread_finished,
            Qt::QueuedConnection);
    // Connected after on_thread_finished, so thread_ is cleared before the thread object is
    // deleted.
    connect(job_thread, &QThread::finished, job_thread, &QObject::deleteLater);
    job_thread->start();
    return true;
}

// Switches between working and idle for the bar buttons and "Cancelar". An action not found under
// its id is skipped. "Cancelar" stays when a recovery is still running after the job.
void BuildJobs::set_busy(bool busy)
{
    running_ = busy;
    const StudioActions& actions = context_.actions;
    for (QAction* action : {actions.action(QStringLiteral("plc.bar.compile")),
                            actions.action(QStringLiteral("plc.bar.upload")),
                            actions.action(QStringLiteral("plc.bar.online"))})
        if (action)
            action->setEnabled(!busy);
    if (cancel_) {
        cancel_->setVisible(busy || readback_running_);
        cancel_->setEnabled(busy || readback_running_);
    }
    // Lets go of the flag of the finished job, so cancel() has nothing left to set.
    if (!busy)
        job_cancel_.reset();
}

// Gives the job its own copy of the tool with a fresh cancel flag, shared between cancel() and the
// job thread. Call it only while no job runs: it replaces job_cancel_, and a running job could
// then no longer be cancelled.
ArduinoCLI BuildJobs::job_tool()
{
    job_cancel_ = std::make_shared<std::atomic_bool>(false);
    ArduinoCLI tool = cli_;
    tool.set_cancel_flag(job_cancel_);
    return tool;
}

void BuildJobs::cancel()
{
    // A recovery is ended through its own callback, as it has no job flag; a running build job
    // comes first.
    if (!running_ && readback_running_) {
        if (cancel_readback)
            cancel_readback();
        context_.bus.log(QStringLiteral("[INFO] Recuperación del proyecto cancelada."));
        return;
    }
    // A flag already set means the cancellation is under way, and a second press does nothing.
    if (!running_ || !job_cancel_ || job_cancel_->load())
        return;
    job_cancel_->store(true);
    // A memory question the job waits on is answered No: the job then ends on its own.
    if (memory_gate_)
        memory_gate_->set(false);
    // Stays disabled until set_busy runs at the end of the job, which is when the cancellation is
    // complete.
    cancel_->setEnabled(false);
    const QString title = title_.isEmpty() ? QStringLiteral("Proceso") : title_;
    context_.bus.log(QStringLiteral("[INFO] Cancelando: %1…").arg(title));
    context_.bus.status(QStringLiteral("%1: cancelando…").arg(title));
}

void BuildJobs::on_line(const QString& text)
{
    context_.bus.log(text);
}

// Reports the end of a job: console lines first, then the memory figures, then one ending for
// cancelled, missing board, success or failure. running_ is still true here; on_thread_finished
// clears it.
void BuildJobs::on_done(int code, const QString& text, const QString& unstreamed)
{
    // A local copy, since on_thread_finished clears title_.
    const QString title = title_.isEmpty() ? QStringLiteral("Proceso") : title_;
    if (code != 0) {
        // Output the console has not received yet is added on failure, without its trailing blanks
        // and line breaks.
        QString shown = unstreamed;
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        if (!shown.isEmpty())
            context_.bus.log(shown);
    }
    // A compile that succeeded shows its figures, also when the upload after it failed.
    if (job_memory_ && *job_memory_) {
        last_memory = **job_memory_;
        Q_EMIT context_.bus.memoryMeasured(*last_memory, job_fqbn_);
    }
    job_memory_.reset();
    context_.bus.log(code == 0 ? QStringLiteral("===== OK (%1) =====").arg(code)
                  : QStringLiteral("===== ERROR (%1) =====").arg(code));
    // A cancelled job ends with a status text alone; no message box opens and the console is not
    // brought forward.
    if (code == ArduinoCLI::CANCELLED) {
        context_.bus.status(QStringLiteral("%1: cancelado").arg(title), 8000);
        return;
    }
    if (code == ArduinoCLI::NO_BOARD) {
        context_.bus.status(
            QStringLiteral("%1: ERROR — revisa la consola inferior").arg(title), 12000);
        // The uploader's own lines (after its command line) below the finding.
        QStringList lines = text.split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
            lines.removeLast();
        // The last line that is not blank is the finding and heads the message.
        const QString finding = lines.isEmpty() ? QString() : lines.takeLast();
        QStringList uploader;
        // Walks back from the finding and stops at the command line or after 12 lines; prepending
        // keeps their order. From "$ cmd", "a", "b", "finding" the box shows the finding and below
        // it a and b.
        for (qsizetype i = lines.size() - 1; i >= 0 && uploader.size() < 12; --i) {
            if (lines[i].startsWith(QLatin1String("$ ")))
                break;
            uploader.prepend(lines[i]);
        }
        context_.prompts->warning(owner_, title,
                        finding + QStringLiteral("\n\n") + uploader.join(QLatin1Char('\n')));
        return;
    }
    if (code == 0) {
        context_.bus.status(QStringLiteral("%1: completado correctamente").arg(title), 8000);
    } else {
        context_.bus.status(
            QStringLiteral("%1: ERROR — revisa la consola inferior").arg(title), 12000);
        Q_EMIT context_.bus.outputFocusRequested();
    }
}

// Blocks the GUI thread until the job ends. The gate is closed first: a job waiting for its answer
// would otherwise never end, as the thread that should answer is held here.
void BuildJobs::wait()
{
    if (memory_gate_)
        memory_gate_->close();
    if (thread_)
        thread_->wait();
}

// Comes after on_done and clears what belonged to the job; set_busy(false) is last, so the next
// one starts from a clean state.
void BuildJobs::on_thread_finished()
{
    thread_ = nullptr;
    title_.clear();
    memory_gate_.reset();
    set_busy(false);
}

// Brings the tags into line before a build or an export and reports it: the created tags on one
// line, each issue on its own.
void BuildJobs::sync_tags()
{
    const TagSyncOutcome sync = context_.document.synchronize_tags(false);
    const QStringList& created = sync.created;
    const QStringList& issues = sync.issues;
    if (!created.isEmpty()) {
        context_.bus.log(QStringLiteral("[TAG SYNC / BUILD] Agregados automáticamente: ") +
            created.join(QStringLiteral(", ")));
    }
    for (const QString& issue : issues)
        context_.bus.log(QStringLiteral("[TAG SYNC / REVISAR] ") + issue);
}

// The order matters: the sync has to see the text just committed, and the generated code has to
// include the tags the sync added.
void BuildJobs::prepare_project()
{
    // Text still open in a Ladder inline editor belongs to what is saved or built. The
    // ONLINE link stays: only a command that needs the port ends it (end_online_for).
    context_.document.commit_edits();
    sync_tags();
    context_.document.regenerate();
}

// Logs findings and the output map, then decides whether the build may go on. Errors stop it
// without a choice. Warnings lead to a question when allow_memory_warnings is true; otherwise they
// are logged and pass.
bool BuildJobs::validate_io(bool allow_memory_warnings)
{
    using Kind = BuildFinding::Kind;
    const BuildGate gate = check_build(context_.document.project());
    for (const BuildFinding& f : gate.errors)
        context_.bus.log((f.kind == Kind::StructuredText ? QStringLiteral("[ST ERROR] ")
             : f.kind == Kind::Ladder       ? QStringLiteral("[LAD ERROR] ")
                                            : QStringLiteral("[I/O ERROR] ")) +
            f.text);
    for (const QString& w : gate.warnings)
        context_.bus.log(QStringLiteral("[I/O AVISO] ") + w);
    QStringList outputs;
    for (const Variable& v : context_.document.project().variables) {
        if (v.area.toUpper() != QLatin1String("Q"))
            continue;
        // A line of the map reads "Motor -> pin 8 (activo HIGH)"; a Q tag without a pin is listed
        // too, as "SIN PIN".
        outputs << QStringLiteral("%1 -> pin %2 (%3)")
                       .arg(v.name, v.pin.isEmpty() ? QStringLiteral("SIN PIN") : v.pin,
                            v.inverted ? QStringLiteral("activo LOW")
                                       : QStringLiteral("activo HIGH"));
    }
    context_.bus.log(outputs.isEmpty() ? QStringLiteral("[I/O MAP] No hay salidas Q físicas mapeadas.")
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
        // Relies on first_kind naming a kind that occurs among the errors, because shown.front()
        // below needs at least one entry.
        const std::vector<BuildFinding> shown = gate.of_kind(kind);
        QStringList texts;
        for (const BuildFinding& f : shown)
            texts << f.text;
        QString text = finding_intro(kind) + QStringLiteral("\n\n") + bullets(texts) +
                       QStringLiteral("\n\n") + finding_advice(kind);
        // With five errors of which two are shown, the text mentions the other three, which are
        // already in the console.
        const qsizetype others = qsizetype(gate.errors.size()) - qsizetype(shown.size());
        if (others > 0)
            text += QStringLiteral("\n\nAdemás hay %1 error(es) de otro tipo en la consola.")
                        .arg(others);
        context_.prompts->critical(owner_, finding_title(kind), text);
        show_finding(shown.front());
        return false;
    }
    if (!gate.warnings.isEmpty() && allow_memory_warnings) {
        const bool go_on = context_.prompts->question(
            owner_, QStringLiteral("Revisar salidas físicas"),
            QStringLiteral("La lógica contiene bobinas/mapeos que NO necesariamente llegan a un "
                           "pin Arduino:\n\n") +
                bullets(gate.warnings) +
                QStringLiteral("\n\nSi esas bobinas son memorias internas, está correcto. Si "
                               "esperas una salida física, cambia el tag a Área Q y asigna "
                               "Pin.\n\n¿Continuar de todas formas?"));
        if (!go_on) {
            // A No most likely means a pin is to be assigned, so the page with the tags opens.
            context_.bus.show_page(StudioBus::PAGE_TAGS);
            return false;
        }
    }
    return true;
}

// Takes the user to the place of a finding. The page or routine is opened before the signal goes
// out, so the editor that has to select the spot is already in view.
void BuildJobs::show_finding(const BuildFinding& finding)
{
    using Kind = BuildFinding::Kind;
    switch (finding.kind) {
    case Kind::StructuredText:
        context_.bus.show_page(StudioBus::PAGE_ST);
        Q_EMIT context_.bus.stBlockRequested(finding.block, finding.line, finding.column);
        break;
    case Kind::Ladder:
        context_.bus.open_routine(finding.routine);
        Q_EMIT context_.bus.ladderElementRequested(finding.rung, finding.element);
        break;
    case Kind::Io:
        context_.bus.show_page(StudioBus::PAGE_TAGS);
        Q_EMIT context_.bus.tagRequested(finding.tag);
        break;
    // A link finding names no place within its page, so opening the page is enough.
    case Kind::Link:
        context_.bus.show_page(StudioBus::PAGE_ONLINE);
        break;
    }
    context_.bus.status(finding.text, 12000);
}

// Must run on the GUI thread, as it opens a message box; the job thread gets here through
// MemoryGate::ask.
bool BuildJobs::confirm_tight_memory(const MemoryUse& use)
{
    const bool go_on = context_.prompts->question(
        owner_, QStringLiteral("Memoria SRAM"),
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

void BuildJobs::compile()
{
    // A second press while a job runs only gets the refusal: no sync, no I/O report again.
    if (running_) {
        // The empty job is never called, because run_async returns on running_ before it uses it.
        run_async(COMPILE_TITLE, {});
        return;
    }
    prepare_project();
    // Checked after the preparation, so the edits are committed and the code is regenerated even
    // when no board is chosen.
    if (context_.document.project().fqbn.isEmpty()) {
        context_.prompts->warning(owner_, QStringLiteral("CPU"), QStringLiteral("Selecciona una placa/FQBN."));
        return;
    }
    if (!validate_io(true))
        return;
    // The job works on this copy, so the user can go on editing while it compiles.
    const Project copy = context_.document.project();
    const ArduinoCLI tool = job_tool();
    // Shared by the job, which fills it, and on_done, which reads it; it outlives whichever lets
    // go first.
    auto memory = std::make_shared<std::optional<MemoryUse>>();
    const Job job = [copy, tool, memory](const ArduinoCLI::LineCallback& line) -> ToolResult {
        const CompileResult built = tool.compile(copy, line);
        // A failed compile leaves the optional empty, so no figures are shown for it.
        if (built.code == 0) {
            *memory = parse_size_report(built.text);
            if (*memory)
                line((*memory)->summary_line());
        }
        return {built.code, built.text};
    };
    // Setting these after the start is in time: done arrives as a queued call and cannot be
    // handled before this method returns.
    if (run_async(COMPILE_TITLE, job)) {
        job_memory_ = memory;
        job_fqbn_ = copy.fqbn;
    }
}

void BuildJobs::upload()
{
    if (running_) {
        run_async(UPLOAD_TITLE, {});
        return;
    }
    prepare_project();
    if (context_.document.project().port.isEmpty()) {
        context_.prompts->warning(owner_, QStringLiteral("Puerto"),
                        QStringLiteral("Selecciona el puerto COM del Arduino."));
        return;
    }
    if (context_.document.project().fqbn.isEmpty()) {
        context_.prompts->warning(owner_, QStringLiteral("CPU"), QStringLiteral("Selecciona una placa/FQBN."));
        return;
    }
    if (!validate_io(true))
        return;
    // Done after the checks have passed and before the job starts: a refused upload leaves ONLINE
    // running, while the job finds the port released.
    end_online_for(QStringLiteral("la carga usa el puerto %1").arg(context_.document.project().port));
    const Project copy = context_.document.project();
    const ArduinoCLI tool = job_tool();
    auto memory = std::make_shared<std::optional<MemoryUse>>();
    auto gate = std::make_shared<MemoryGate>();
    // Used by the job only as the target of the question posted to the GUI thread; wait() in the
    // destructor keeps it valid for as long as the job runs.
    BuildJobs* jobs = this;
    // Compile, then upload, in one job as the wrapper's upload does, with the memory check
    // between the two.
    const Job job = [copy, tool, memory, gate,
                     jobs](const ArduinoCLI::LineCallback& line) -> ToolResult {
        const CompileResult built = tool.compile(copy, line);
        if (built.code != 0)
            return {built.code, built.text};
        *memory = parse_size_report(built.text);
        if (*memory) {
            line((*memory)->summary_line());
            // The question is asked only when the SRAM is tight. Without a readable size report
            // the upload goes on without it.
            if ((*memory)->sram_tight() && !gate->ask(jobs, **memory, gate)) {
                // No upload will use the compiled sketch any more, so the folder around it is
                // removed. A cancelled upload does the same below.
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
        // Both outputs are joined, so the message for a missing board can pick the uploader's last
        // lines from the end.
        return {sent.code, built.text + sent.text};
    };
    if (run_async(UPLOAD_TITLE, job)) {
        job_memory_ = memory;
        job_fqbn_ = copy.fqbn;
        // Kept so that cancel() and wait() can answer for the user. The posted question cannot run
        // before this line, as the GUI thread is still in this method.
        memory_gate_ = gate;
    }
}

void BuildJobs::export_sketch()
{
    const QString folder = context_.prompts->choose_folder(owner_, QStringLiteral("Carpeta de destino"));
    // The folder is asked for first, so backing out leaves the project as it was.
    if (folder.isEmpty())
        return;
    prepare_project();
    QString ino;
    try {
        // Runs directly on the GUI thread and not as a job, so it needs neither a board nor a
        // port, and errors arrive as exceptions.
        ino = ArduinoCodeGenerator(context_.document.project()).export_sketch(folder);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        context_.bus.log(QStringLiteral("[REVISAR] No se pudo exportar a %1: %2").arg(folder, text));
        context_.prompts->critical(owner_, QStringLiteral("Exportar"),
                         QStringLiteral("No se pudo exportar:\n%1\n\n%2").arg(folder, text));
        return;
    }
    context_.bus.log(QStringLiteral("Proyecto Arduino exportado: %1").arg(QFileInfo(ino).absolutePath()));
    context_.prompts->information(owner_, QStringLiteral("Exportar"),
                        QStringLiteral("Exportado:\n%1\n\nIncluye KIVO_HMI_Arduino.h y catálogo "
                                       "KIVO_HMI_tags.json cuando HMI está activo.")
                            .arg(ino));
}

} // namespace kivo
