#pragma once

// Turns a Project into one Arduino sketch: the fixed skeleton of setup(), plcScan() and
// loop(), the tag declarations and physical I/O, the Ladder code, and the sketch folder.
// A generator is made for one use over one project and keeps no state outside itself.

#include "core/codegen/hmi_exposure.h"
#include "core/codegen/runtime_blocks.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/model/json_value.h"
#include "core/model/project.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kivo {

// Generation failed on a value that cannot be converted (a branch column, a lane that is not
// a whole number) or on a file that could not be written.
// The functions a Structured Text block may call: the sketch's own blocks, the user's C++,
// and any at all once a library is included.
struct StCallContext
{
    QSet<QString> own;
    QString user_cpp;
    bool check_calls = true;
    bool operator==(const StCallContext&) const = default;
};

class CodegenError : public std::runtime_error
{
public:
    explicit CodegenError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct PhysicalIoIssues
{
    QStringList errors;
    QStringList warnings;
};

class ArduinoCodeGenerator
{
public:
    // The generator reads the project and, while translating Ladder, writes the column of every
    // unplaced element back into it.
    explicit ArduinoCodeGenerator(Project& project);
    // Works on a private copy; the caller's project is left untouched.
    explicit ArduinoCodeGenerator(const Project& project);

    ArduinoCodeGenerator(const ArduinoCodeGenerator&) = delete;
    ArduinoCodeGenerator& operator=(const ArduinoCodeGenerator&) = delete;

    // Lets the generator reuse what an earlier generation over the same project found
    // (not owned; may be null). The text stays the same as without.
    void set_cache(GenerationCache* cache);

    // The complete sketch text. Throws CodegenError.
    QString generate();
    // Writes <folder>/<sketch>/<sketch>.ino (and the bridge files while the link is enabled);
    // returns the path of the .ino file. Throws CodegenError.
    QString export_sketch(const QString& folder);

    // The build gate's check: mappings that would not move a pin, pins the project's board
    // does not have (or has without PWM, analog input, or has for the link's serial port),
    // Structured Text the translator does not recognise or the C++ compiler would reject,
    // tag and block names that are no C++ identifier or clash with C++, Arduino or the
    // sketch's own names, text with line breaks where the sketch takes it as code (errors); memory
    // coils, two coils on one tag, shared pins (warnings).
    PhysicalIoIssues physical_io_issues() const;
    // The Structured Text part of the check, per enabled block.
    std::vector<StDiagnostic> st_diagnostics() const;
    QString physical_io_summary() const;
    // The compressed project (what the sketch embeds) and the tag catalog written beside it.
    ProjectArchive project_archive() const;
    JsonValue hmi_catalog() const;

    // C++ type per data type; anything else is int32_t.
    static const QHash<QString, QString>& cpp_types();

    // ---- names ----
    // The block-name rule, then leading/trailing underscores stripped; "IO" when empty.
    static QString _safe_ident(const QString& text);
    // ASCII-only folder and file name of the sketch; "KIVO_PLC" when nothing is left.
    static QString sketch_name(const QString& project_name);

    // ---- sketch assembly ----
    // With the project image that the sketch embeds: on AVR the bridge takes its size and
    // CRC as constants.
    QString _include_list(const ProjectImageBlock* image = nullptr) const;
    QString _header_comment() const;
    QString _block_prototypes() const;
    // The blocks' functions; the VAR RETAIN variables' globals go to retain_globals.
    QString _st_functions(QStringList* retain_globals = nullptr) const;
    // ---- Structured Text blocks ----
    // The body of one block as the sketch gets it, its findings appended to `diagnostics`.
    QString _st_body(const STBlock& block, std::vector<StDiagnostic>& diagnostics) const;
    // The project's tags and function-block instances as a block sees them.
    StSymbols _st_symbols() const;
    // What decides which calls a block may make.
    StCallContext _st_call_context() const;
    QString _setup_function(const QString& hmi_setup) const;
    QString _plc_scan_function(const QString& ob1_code) const;
    QString _loop_function() const;
    int _scan_period() const;

    // ---- tags and physical I/O ----
    QString _initial(const Variable& v) const;
    QString _cpp_type(const Variable& v) const;
    QString _var_declarations() const;
    QString _io_mode(const Variable& v) const;
    QString _io_setup() const;
    QString _read_inputs() const;
    // The input image of an analog pin as the scan reads it once at its start: the unscaled
    // AI tag on that pin, or the raw image __kivo_ai_<pin> of a pin that Ladder reads with
    // ANALOG_READ; empty for a pin text that is no plain pin name.
    QString _analog_image(const QString& pin) const;
    // The plain pins that the elements of `kind` name in OB1 and the enabled subroutines.
    QStringList _element_pins(QLatin1StringView kind) const;
    // Pins that ANALOG_READ reads and no unscaled AI tag maps, in order of first use.
    QStringList _raw_analog_pins() const;
    // Plain pins that PWM_WRITE drives, in order of first use: the scan keeps their duty in
    // __kivo_pwm_<pin> and the output commit writes it, so outputs change once, at the end.
    QStringList _pwm_pins() const;
    std::vector<const Variable*> _digital_output_vars() const;
    QString _io_shadow_declarations() const;
    QString _write_outputs() const;
    QString _physical_output_function() const;

    // ---- Ladder translation ----
    QString _ladder_scan();
    QString _ladder_scan_for(std::vector<LadderRung>& rungs, int base);
    QString _subroutine_functions();
    void _emit_ladder_element(QStringList& out, const QString& power, const LadderElement& e,
                              int rung_number) const;
    QString _operand_cpp(const QString& operand) const;
    QString _contact_expr(const LadderElement& e) const;
    QString _op_expr(const LadderElement& e) const;
    static int _layout_column(const LadderElement& e, int fallback);
    // Instance name of an instance element: its symbol as a block name, or "I<rung number>".
    static QString _instance_name(const LadderElement& e, int rung_number);
    // The argument of a timer's update(): "<n>UL" for a whole number (leading zeros dropped, so
    // it stays decimal), otherwise the translated operand cast to unsigned long, so a tag or an
    // expression works as preset too.
    QString _timer_preset(const LadderElement& e) const;
    RuntimeInstances _instances() const;

    // ---- runtime blocks and the engineering link ----
    RuntimeClasses _runtime_classes() const;
    std::vector<DiagEntry> _runtime_diag_entries() const;
    QString _hmi_setup(bool image_emitted) const;
    ProjectImageBlock _project_image_cpp() const;

    const Project& project() const { return *p; }
    const QHash<QString, Variable>& variables() const { return variables_; }
    const QHash<QString, QString>& address_map() const { return address_map_; }

private:
    void _index_project();
    void _board_pin_issues(QStringList& errors) const;
    // Tag, block and library names the sketch cannot carry as written.
    void _name_issues(QStringList& errors) const;
    void _double_coil_warnings(QStringList& warnings) const;
    void _translate_rung(QStringList& out, LadderRung& rung, int n);
    void _translate_branches(QStringList& out, LadderRung& rung, int n,
                             const std::vector<int>& main_line);

    std::optional<Project> owned_;
    Project* p;
    QHash<QString, Variable> variables_;
    QHash<QString, QString> address_map_;
    // Built on first use: every section of one generation asks for them, and each walk covers
    // the whole project. Neither depends on what Ladder translation writes back (columns).
    mutable std::optional<RuntimeInstances> instances_;
    // Whether the sketch carries the retentive store, decided once per generator: the layout
    // walks the whole project.
    bool _retain() const;
    mutable std::optional<bool> retain_;
    mutable std::optional<StSymbols> st_symbols_;
    GenerationCache* cache_ = nullptr;
};

} // namespace kivo
