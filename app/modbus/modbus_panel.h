#pragma once

// Modbus in the studio: "Modbus RTU…" (the settings and the map, ModbusDialog), and the
// addresses the map gives new tags stored in them while Modbus is on, so that no tag moves
// when others are added (the tag table's "Modbus" column shows and edits them).

#include "app/studio_context.h"

#include <QObject>

class QWidget;

namespace kivo {

class ModbusPanel : public QObject
{
    Q_OBJECT
public:
    ModbusPanel(const StudioContext& context, QWidget* dialog_parent, QObject* parent = nullptr);

    // Opens the dialog; applies what it accepted.
    void edit_settings();

private:
    // While Modbus is on: tags without an address get the map's, stored in the tag.
    void keep_addresses();

    StudioContext context_;
    QWidget* dialog_parent_;
    bool pending_ = false;
};

} // namespace kivo
