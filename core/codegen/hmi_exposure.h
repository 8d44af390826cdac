#pragma once

// What connects a generated sketch to the device bridge: the bridge sizing, the set-up
// lines in setup(), the diagnostic entries of the runtime blocks, the embedded project
// image and the tag catalog written beside the sketch.

#include "core/codegen/runtime_blocks.h"
#include "core/model/json_value.h"
#include "core/model/project.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace kivo {

class GenerationCache;

// Compressed archives longer than this are not embedded.
constexpr int PROJECT_IMAGE_LIMIT = 12000;

struct DiagEntry
{
    QString name;       // as shown on the line, "@T_1.Q", "@IO.Y_LED.PIN_HIGH"
    QString expression; // the C++ lvalue registered, "T_1.Q", "__kivo_pinraw_Y_LED"
    // A flag member is a one-bit field: registered as bit `bit` of the first byte of
    // `object` ("T_1"), since no pointer can reach it. -1 for every other entry.
    QString object;
    int bit = -1;
};

struct ProjectArchive
{
    QByteArray compressed; // zlib stream, level 9
    std::uint32_t crc = 0; // CRC-32 of the compressed bytes
    QByteArray json;       // sorted compact UTF-8 JSON of the project
};

struct ProjectImageBlock
{
    QString text;         // the array with its size and CRC, or one comment line
    bool emitted = false; // the KIVO_PROJECT_IMAGE array exists
    std::uint32_t size = 0; // of the array, when emitted
    std::uint32_t crc = 0;
};

// True when the FQBN, in lower case, contains "avr:" (program-memory storage on the board).
bool is_avr_fqbn(const QString& fqbn);

// Timer, counter and edge members, then the raw level of every digital output pin.
std::vector<DiagEntry> runtime_diag_entries(const Project& p, const RuntimeInstances& instances);

// The most entries the bridge's registry can hold (its index is 16-bit, one value is "none").
constexpr int HMI_MAX_REGISTRATIONS = 65534;

// The most entries the bridge forces at the same time (its KIVO_HMI_MAX_FORCES).
constexpr int HMI_MAX_FORCES = 16;

// Registrations written by hand in the project's C++ code (KIVO_HMI_EXPOSE, KIVO_PLC_REGISTER,
// KIVO_HMI.add, KIVO_HMI.addBit outside comments and strings), one per call as written: the
// registry keeps room for them beside the project's tags.
int hmi_sketch_registrations(const Project& p);

// Tags plus diagnostic entries plus hand-written registrations, at least 1: the value of
// KIVO_HMI_MAX_VARS.
int hmi_max_vars(const Project& p, const RuntimeInstances& instances);

// The hold bit of every tag while the link is enabled (see KivoTag in the bridge header): its
// place among the registered tag names (each name once, in project order), which is its
// place in the registry. Empty when the link is disabled.
QHash<QString, int> hmi_tag_bits(const Project& p);

// The bridge sizing lines that precede the header include, joined by "\n":
// "#define KIVO_HMI_MAX_VARS <n>", "#define KIVO_HMI_FORCE_BITS <tags>", on AVR targets "#define
// KIVO_HMI_RAM_VARS <k>" (the project's registry is a flash table there; k is the hand-written
// registrations), then "#define KIVO_HMI_RX_BUFFER 160", "#define KIVO_HMI_CHANGE_BYTES <b>"
// (none past what the board can spare), on AVR targets "#define KIVO_HMI_FORCE_BYTES <f>" (what
// the largest forceable tags need), and "#define KIVO_HMI_SKETCH_INPUT 64" when the project's
// C++ globals use the bridge's Serial.
QString hmi_defines(const Project& p, const RuntimeInstances& instances);

// The link set-up lines of setup() (serial speed, bridge start, project image, registration
// of tags and diagnostic entries), four-blank indented, joined by "\n"; empty when the link
// is disabled. On AVR targets the registration is one constant table in program memory
// handed over with setRegistry(); elsewhere one add() call per entry.
QString hmi_setup(const Project& p, const RuntimeInstances& instances, bool image_emitted);

ProjectArchive project_archive(const Project& p);
// CRC-32 of the compressed bytes, as the board checks them.
std::uint32_t archive_crc(const QByteArray& compressed);
// With a cache the archive is taken from it (the same bytes, less work after a small edit).
ProjectImageBlock project_image_cpp(const Project& p, GenerationCache* cache = nullptr);

// The "KIVO_HMI_TAG_CATALOG" version 2 document, keys in file order.
JsonValue hmi_catalog(const Project& p);

// The text of KIVO_HMI_Arduino.h as shipped in the firmware folder.
QString bridge_header_text();

// A C string literal (quotes included) that holds the text: backslashes and control characters
// escaped; double quotes dropped (the device name) or, with keep_quotes, escaped (registered
// names, which must read back exactly).
QString c_string_literal(const QString& text, bool keep_quotes = false);

} // namespace kivo
