#pragma once

// Retentive memory in the studio: "Memoria retentiva…" shows what the board keeps in its
// EEPROM (the values in record order, the record and the ring), the estimated EEPROM life,
// and sets the shortest time between two writes.

#include "app/studio_context.h"
#include "core/model/project.h"

#include <QDialog>
#include <QObject>

class QLabel;
class QSpinBox;
class QTableWidget;

namespace kivo {

class RetainDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RetainDialog(const Project& project, QWidget* parent = nullptr);
    int interval_s() const;

private:
    void refresh();

    Project project_;
    QSpinBox* interval_;
    QLabel* record_;
    QLabel* life_;
    QTableWidget* items_;
};

class RetainPanel : public QObject
{
    Q_OBJECT
public:
    RetainPanel(const StudioContext& context, QWidget* dialog_parent, QObject* parent = nullptr);
    void edit_settings();

private:
    StudioContext context_;
    QWidget* dialog_parent_;
};

} // namespace kivo
