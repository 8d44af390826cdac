#pragma once

// The rows of the tag table: each row as the user left it (texts as typed, choices by their
// index), with the fields that have no column kept from the tag the row was built from.

#include "core/model/project.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace kivo {

class TagsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        COL_NAME = 0,
        COL_TYPE,
        COL_AREA,
        COL_ADDRESS,
        COL_PIN,
        COL_IO_MODE,
        COL_ACTIVE_LOW,
        COL_INITIAL,
        COL_RETENTIVE,
        COL_ALIAS,
        COL_HMI,
        COL_MODBUS,
        COL_SOURCE,
        COL_AUTO_SCALE,
        COL_RAW_MIN,
        COL_RAW_MAX,
        COL_ENG_MIN,
        COL_ENG_MAX,
        COL_COMMENT,
        COLUMN_COUNT
    };
    static const QStringList& HEADERS();
    // The fixed choices of a choice column (type, area, I/O mode, HMI, source); nullptr for
    // the others.
    static const QStringList* choices(int column);
    // The columns drawn as a check box.
    static bool is_check_column(int column)
    {
        return column == COL_AUTO_SCALE || column == COL_ACTIVE_LOW || column == COL_RETENTIVE;
    }
    // Whether a tag of this area may be retentive: an input is read anew on every scan.
    static bool may_retain(const QString& area);

    explicit TagsModel(QObject* parent = nullptr);

    // One row per tag, in order.
    void set_rows(const std::vector<Variable>& variables);
    void append_row(const Variable& v);
    void remove_row(int row);

    // The row's name as written back (trimmed).
    QString name(int row) const;
    // The tag a row stands for; `old` is the project's tag of that name, whose fields without
    // a column the row keeps.
    Variable variable(int row, const Variable* old) const;

    // Per row, the other tags on its pin ("" for none): the row's name and pin are marked.
    void set_pin_notes(std::vector<QString> notes);

    // Per row, where the Modbus map puts the tag (shown in the "Modbus" column).
    struct ModbusPlace
    {
        QString text;      // "4 · 40005"; "—" for a tag the map leaves out
        QString tip;       // "Registro de retención 4 (40005), automática"
        bool fixed = false; // the tag's own address, not an automatic one
        bool enabled = false; // Modbus is on in the project
    };
    void set_modbus_places(std::vector<ModbusPlace> places);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // A cell took a new value from the user.
    void edited();

private:
    enum class Mark { NONE, MISSING_PIN, WRITTEN_MEMORY };
    struct Row
    {
        QString texts[COLUMN_COUNT];   // the text columns
        int choice[COLUMN_COUNT] = {}; // the choice columns
        bool auto_scale = false;
        bool inverted = false;
        bool retentive = false;
        int modbus_address = -1; // the tag's own; -1: the map chooses
        // From the tag the row was built from; the marks keep their colours until a rebuild.
        bool auto_created = false;
        QString logic_usage;
        Mark mark = Mark::NONE;
    };
    static Row _row(const Variable& v);
    QString _text(int row, int column) const;
    QVariant _tip(const Row& r, int column) const;
    QVariant _background(const Row& r, int column) const;

    bool _may_invert(const Row& r) const;
    bool _may_retain(const Row& r) const;

    std::vector<Row> rows_;
    std::vector<QString> pin_notes_;
    std::vector<ModbusPlace> modbus_places_;
};

} // namespace kivo
