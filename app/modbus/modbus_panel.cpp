/*
 * Gives the tags Modbus addresses and keeps them stored in the project. There are two ways in: the
 * menu action opens the settings dialog and applies its result, and each document change while
 * Modbus is on queues a pass that fills in addresses still missing. Both end in assign_addresses
 * followed by the same two document notifications.
 */
#include "app/modbus/modbus_panel.h"

#include "app/document/project_document.h"
#include "app/modbus/modbus_dialog.h"
#include "app/studio_actions.h"
#include "app/ui_prompts.h"
#include "core/modbus/modbus_map.h"

#include <QTimer>

namespace kivo {

ModbusPanel::ModbusPanel(const StudioContext& context, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), context_(context), dialog_parent_(dialog_parent)
{
    context_.actions.add(QStringLiteral("modbus.settings"),
                         {QStringLiteral("Modbus RTU…"), {}, {},
                          QStringLiteral("Configurar el esclavo Modbus RTU de la placa y ver o "
                                         "exportar su mapa de direcciones")},
                         [this] { edit_settings(); });
    // After the edit that made a tag has gone through (never inside a cell's commit).
    connect(&context_.document, &ProjectDocument::changed, this, [this] {
        if (!context_.document.project().modbus.enabled || pending_)
            return;
        // Several changes before the event loop runs again share one queued pass.
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the call, so a change signalled by keep_addresses can queue another
            // pass; that one finds nothing missing and stops.
            pending_ = false;
            keep_addresses();
        });
    });
}

void ModbusPanel::edit_settings()
{
    ProjectDocument& doc = context_.document;
    // Cell edits still open must reach the project before the dialog reads it.
    doc.commit_edits();
    const UiPrompts prompts = UiPrompts::forwarding_to(context_.prompts);
    ModbusDialog dialog(doc.project(), doc.path(), prompts, dialog_parent_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ModbusConfig config = dialog.config();
    if (config == doc.project().modbus)
        return;
    doc.project().modbus = config;
    if (config.enabled)
        modbus::assign_addresses(doc.project());
    doc.tags_replaced();
    doc.project_changed();
}

void ModbusPanel::keep_addresses()
{
    ProjectDocument& doc = context_.document;
    if (doc.is_loading() || !doc.project().modbus.enabled)
        return;
    bool missing = false;
    // A negative address means none yet; tags without a Modbus table are skipped.
    for (const Variable& v : doc.project().variables)
        if (v.modbus_address < 0 && modbus::table_of(v)) {
            missing = true;
            break;
        }
    if (!missing || modbus::assign_addresses(doc.project()) == 0)
        return;
    doc.tags_replaced();
    doc.project_changed();
}

} // namespace kivo
