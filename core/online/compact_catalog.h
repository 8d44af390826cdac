#pragma once

// The board's catalog and values as the compact form carries them (see compact_frame.h for
// the framing). The catalog comes once, in parts closed by an end frame with the entry count
// and a hash; each values reply is parts of packed values in catalog order, closed by an end
// frame. Readers take the frames of one reply in order and say when it is complete; a frame
// out of order or of the wrong size spoils the reply, which is then asked for again.

#include "core/online/compact_frame.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::compact {

enum FrameType : std::uint8_t {
    CatalogRequest = 0x01,
    ValuesRequest = 0x02,
    CatalogPart = 0x81,
    CatalogEnd = 0x82,
    ValuesPart = 0x83,
    ValuesEnd = 0x84,
    // WRITE, FORCE and UNFORCE of an entry by its catalog place; answered by CommandAck
    // (the entry's value afterwards, the echo that confirms it) or an ErrorReply.
    WriteRequest = 0x03,
    ForceRequest = 0x04,
    UnforceRequest = 0x05,
    CommandAck = 0x85,
    ErrorReply = 0x8F,
    // The project image read back: a piece of raw bytes at an offset, or (no payload) its
    // size, CRC-32 and name; answered by ImagePiece (see ProjectReadback) or an ErrorReply.
    ImageRequest = 0x09,
    ImagePiece = 0x89,
};

// The bridge's type codes, as the catalog carries them.
enum class EntryType : std::uint8_t {
    Bool = 0,
    Byte = 1,
    Int = 2,
    Word = 3,
    Dint = 4,
    Dword = 5,
    Real = 6,
    Lreal = 7,
    Sbyte = 8, // shown as INT
};

struct CatalogEntry
{
    QString name;
    EntryType type = EntryType::Bool;
    bool writable = false;
    bool visible = false;
    bool forceable = false;

    // "BOOL", "INT", ... as the text protocol names the type.
    QString type_name() const;
    // "RW", "RO" or "NONE", as ENGALL shows the access.
    QString access() const;
};

struct Catalog
{
    std::vector<CatalogEntry> entries;
    // Of the entries the last reply carried (all of them, unless it went on from where a
    // damaged one broke off).
    std::uint16_t hash = 0;
    int double_size = 8; // bytes of an LREAL on the board
};

class CatalogReader
{
public:
    // Takes the next frame of a catalog reply; false when it is not one or spoils it.
    bool add(const Frame& frame);
    // After a spoiled reply: keeps the entries of the parts taken whole and waits for a reply
    // that goes on from resume_from() (or one from the start, which replaces them).
    void resume();
    int resume_from() const { return _good; }
    bool complete() const { return _complete; }
    bool failed() const { return _failed; }
    const Catalog& catalog() const { return _catalog; }
    void reset();

private:
    Catalog _catalog;
    std::uint16_t _hash = 0xFFFF;
    int _good = 0; // entries of the parts taken whole
    bool _complete = false;
    bool _failed = false;
};

struct EntryValue
{
    QString value; // as the text protocol prints it
    bool forced = false;
};

class ValuesReader
{
public:
    explicit ValuesReader(const Catalog& catalog) : _catalog(catalog) {}
    bool add(const Frame& frame);
    bool complete() const { return _complete; }
    bool failed() const { return _failed; }
    const std::vector<EntryValue>& values() const { return _values; }
    void reset();

private:
    const Catalog& _catalog;
    std::vector<EntryValue> _values;
    bool _complete = false;
    bool _failed = false;
};

// The request frame that writes or forces `value` (as the text protocol writes it) into
// entry `index`, or unforces it (value ignored). Empty when the text is not plainly a value of
// the entry's type (the text request then goes instead, and the board judges it).
std::optional<Frame> command_frame(FrameType type, const Catalog& catalog, int index,
                                   const QString& value = {});

// What a CommandAck or a command's ErrorReply says.
struct CommandReply
{
    FrameType request = WriteRequest;
    int index = 0;
    bool ok = false;
    bool forced = false; // ok: the entry is forced now
    QString value;       // ok: its value as the text protocol prints it
    QString error;       // not ok: the text protocol's error word
};
// Empty when the frame is neither, names no entry of the catalog or has the wrong size.
std::optional<CommandReply> read_command_reply(const Frame& frame, const Catalog& catalog);

} // namespace kivo::compact
