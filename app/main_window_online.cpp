// The main window's side of the ONLINE link: the monitor tab, the device strip's badge and
// button, ending the link before anything that rebuilds or closes, and project recovery.

#include "app/main_window.h"

#include "app/studio_bus.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/build/build_jobs.h"
#include "app/online/online_panel.h"
#include "core/online/project_readback.h"
#include "core/toolchain/virtual_boards.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace kivo {

QWidget* MainWindow::_build_online_panel()
{
    online_ = new OnlinePanel(
        context(), [this] { return current_port(); }, pages_, this);
    KivoMonitorWidget* monitor = online_->page();
    connect(session_, &OnlineSession::onlineChanged, this,
            [this](bool online) { online_changed(online); });
    connect(monitor, &KivoMonitorWidget::projectArchiveReceived, this,
            [this](const QByteArray& data, const QString& name) {
                recovered_project_received(data, name);
            });
    connect(monitor, &KivoMonitorWidget::projectArchiveFailed, this,
            [this](const QString& message) { recovered_project_failed(message); });
    // The read-back's progress also goes to the status bar, whichever tab is shown.
    connect(
        &session_->link(), &OnlineLink::projectProgress, this, [this](const ReadbackProgress& p) {
            if (p.phase == ReadbackProgress::Phase::Transferring)
                statusBar()->showMessage(
                    QStringLiteral("Recuperando proyecto: %1/%2 bytes").arg(p.received).arg(p.size),
                    5000);
            else if (p.phase == ReadbackProgress::Phase::Requested)
                statusBar()->showMessage(
                    QStringLiteral("Recuperando proyecto: solicitando imagen…"), 5000);
        });
    return monitor;
}

void MainWindow::toggle_online()
{
    online_->toggle();
}

void MainWindow::online_changed(bool online)
{
    if (online) {
        statusBar()->showMessage(
            QStringLiteral("PLC ONLINE: monitor Ladder, WRITE y FORCE habilitados."), 5000);
    }
}

void MainWindow::download_project_from_plc()
{
    if (jobs_->running()) {
        prompts.warning(this, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Espera a que termine la compilación/carga actual."));
        return;
    }
    if (current_port().isEmpty()) {
        prompts.warning(this, QStringLiteral("Recuperar proyecto"),
                        QStringLiteral("Selecciona el puerto COM del Arduino."));
        return;
    }
    if (!prompts.question(
            this, QStringLiteral("Recuperar proyecto desde Arduino"),
            QStringLiteral("Esta función recupera Ladder, ST, tags, comentarios y configuración "
                           "SOLO si el firmware fue generado por una versión KIVO PLC Studio que "
                           "almacenó la imagen del proyecto.\n\nUn sketch Arduino tradicional "
                           "sólo contiene código máquina: no conserva nombres, comentarios ni el "
                           "Ladder original.\n\nSe intentará leer la imagen KIVO desde el PLC.")))
        return;
    online_->request_project();
}

void MainWindow::recovered_project_received(const QByteArray& project_json, const QString& name)
{
    Project recovered;
    QString error;
    if (!ProjectReadback::build_project(project_json, &recovered, &error)) {
        prompts.critical(this, QStringLiteral("Recuperar proyecto"),
                         QStringLiteral("La imagen llegó, pero no es un proyecto válido:\n") +
                             error);
        return;
    }
    if (!confirm_discard_changes(QStringLiteral("Proyecto recuperado")))
        return;
    document_->replace(std::move(recovered), QString());
    _load_project_to_ui(); // shows it in the monitor too, which closes the port
    document_->set_modified(true);
    _title();
    log(QStringLiteral("[PLC UPLOAD] Proyecto recuperado desde Arduino: ") + name);
    prompts.information(this, QStringLiteral("Proyecto recuperado"),
                        QStringLiteral("Proyecto recuperado correctamente desde el Arduino.\n\n"
                                       "Guárdalo como .kivoplc para conservar una copia en el "
                                       "PC."));
}

void MainWindow::recovered_project_failed(const QString& message)
{
    prompts.warning(this, QStringLiteral("No se pudo recuperar el proyecto"),
                    message +
                        QStringLiteral("\n\nNota: leer la memoria Flash como binario no permite "
                                       "reconstruir de forma fiable Ladder, nombres de tags ni "
                                       "comentarios. Para recuperación completa, el firmware "
                                       "debe contener la imagen KIVO del proyecto."));
}

} // namespace kivo
