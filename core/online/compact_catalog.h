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
    // Subscriptions (compact_subscription.h): the board samples a list of entries itself.
    SubscribeRequest = 0x06,
    UnsubscribeRequest = 0x07,
    SubscriptionSample = 0x86,
    SubscribeAck = 0x87,
    // Values changed since an acknowledged reply (see ChangesReader).
    ChangesRequest = 0x08,
    ChangesPart = 0x88,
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

// Bytes a value of type t takes after a frame's bit fields (a BOOL goes as a bit: 0); -1 for
// a type the bridge has no code for. double_size is the catalog's (checked to be 4 or 8).
int value_size(EntryType t, int double_size);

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

// ---- Changed-only values ----
//
// ChangesRequest carries the token of the last values reply the client took whole (0: none)
// and a new token that names this reply. The board answers with the entries whose value or
// force flag changed since the acknowledged reply, or with every entry when it cannot tell
// (the token is not its last one: a reply lost on the way, a restart). ChangesPart frames:
// head (bit 7 every entry, bit 6 the last frame, bits 0-5 the frame's number in the reply),
// token (2), n (at most 16), the n forced bits (2), the bits of its BOOLs (2), in a reply of
// every entry its first entry (2); then per entry its place (one byte, two with more than 255
// entries; none in a reply of every entry) and, unless a BOOL, its value bytes. The last frame
// ends with the board's check of every value it holds (values_check), so that a change the
// board missed is found: the reply is then not taken and every value is asked for.

// One entry's value as the frames carry it (a BOOL: one byte, 0 or 1).
struct RawValue
{
    QByteArray bytes;
    bool forced = false;

    bool operator==(const RawValue&) const = default;
};

// Two running byte sums over each entry's state byte (bit 0 forced, bit 1 a BOOL's value)
// and a non-BOOL's value bytes, low sum first.
std::uint16_t values_check(const Catalog& catalog, const std::vector<RawValue>& values);

Frame changes_request(std::uint16_t acked, std::uint16_t token);

class ChangesReader
{
public:
    explicit ChangesReader(const Catalog& catalog) : _catalog(catalog) {}
    // Waits for the reply to the request named `token`; `base` is what the acknowledged
    // reply left (empty when none was acknowledged: only a reply of every entry fits).
    void start(std::uint16_t token, std::vector<RawValue> base);
    // Takes the next frame of the reply; false when it is not one or spoils it.
    bool add(const Frame& frame);
    bool complete() const { return _complete; }
    bool failed() const { return _failed; }
    // Every frame came whole but the board's check differs from the values they make.
    bool check_failed() const { return _check_failed; }
    bool whole() const { return _whole; }
    int changed() const { return _changed; } // entries the reply carried
    // Once complete: every entry's value.
    const std::vector<RawValue>& raw() const { return _values; }
    std::vector<EntryValue> values() const;

private:
    const Catalog& _catalog;
    std::vector<RawValue> _base;
    std::vector<RawValue> _values;
    std::uint16_t _token = 0;
    int _frames = 0;
    int _next = 0; // whole: the next entry; else the place after the last one taken
    int _changed = 0;
    bool _whole = false;
    bool _complete = false;
    bool _failed = false;
    bool _check_failed = false;
};

} // namespace kivo::compact
