// KIVO HMI device bridge: serves the "KIVO|..." engineering line protocol on a Stream,
// exposes registered PLC variables for reading, writing and forcing, and hands out the
// project image embedded in flash.
//
// Sized at compile time (define before including):
//   KIVO_HMI_MAX_VARS        registry entries in all, flash table included (default 32)
//   KIVO_HMI_RAM_VARS        of those, entries that add() keeps in RAM (default
//                            KIVO_HMI_MAX_VARS; a sketch whose registry is one flash table
//                            handed over with setRegistry() needs none)
//   KIVO_HMI_MAX_FORCES      entries that can be forced at the same time (default 16)
//   KIVO_HMI_FORCE_BYTES     RAM for the values of the forces: twice the size of each forced
//                            entry, its forced value and the one from before (default room
//                            for KIVO_HMI_MAX_FORCES entries of the largest type; the
//                            generator gives what its project's largest forceable tags need)
//   KIVO_HMI_FORCE_BITS      tags declared as KivoTag (see below): one hold bit each (default 0)
//   KIVO_HMI_RX_BUFFER       receive buffer in characters, terminator included (default 160)
//   KIVO_HMI_STREAM_REPLIES  1: poll() writes only what the stream's transmit buffer has room
//                            for (availableForWrite()) and goes on with the rest on the next
//                            call, so the sketch's loop never waits for the serial line.
//                            One line is formatted per call at most, so a call stays short.
//                            0: whole replies at once. Default 1 on AVR, 0 elsewhere.
//   KIVO_HMI_SKETCH_INPUT    when defined above 0: lines that are not "KIVO|" requests are
//                            handed on to the sketch, through the Stream KIVO_HMI_SKETCH_SERIAL
//                            (a buffer of that many characters; more is dropped while the
//                            sketch does not read). What the sketch writes through it goes
//                            out between reply lines, never inside one.
//   KIVO_HMI_SERVE_IN_YIELD  1: the sketch defines yield(), so the link is served (and forces
//                            held) while delay() waits. Default 1 on AVR, 0 elsewhere.
//   KIVO_HMI_FRAMES          1 (default): the compact frame form is served too and CAPS
//                            lists FRAMES; 0: the text protocol only.
//   KIVO_HMI_SUB_ENTRIES     entries one subscription samples (1 to 8, default 8; frames only)
//   KIVO_HMI_FRAME_STAGE     bytes at the top of the receive buffer that hold the frame being
//                            sent while a frame reply runs (default 48; requests that arrive
//                            meanwhile queue in the rest)
//   KIVO_HMI_CHANGES         1 (default with frames): values frames of only what changed since
//                            the last reply the client took whole; 0: none (no RAM for them)
//   KIVO_HMI_CHANGE_BYTES    RAM that remembers what the last such reply sent: a byte per entry
//                            that is not a BOOL, two bits per BOOL (default KIVO_HMI_MAX_VARS;
//                            the generator gives the exact need). Too small: every reply is whole
//   KIVO_HMI_REALS           0: no entry is a REAL or LREAL, so the real formatting and parsing
//                            stay out of the firmware (default 1; the generator knows)
//   KIVO_HMI_OWN_DECIMAL     1: reals are read by the bridge's own decimal reader instead of
//                            strtod (default 1 on AVR, 0 elsewhere)
//   KIVO_HMI_IMAGE_SIZE      with KIVO_HMI_IMAGE_CRC: the project image is the sketch's own
//                            constant array KIVO_PROJECT_IMAGE of that size and CRC-32, which
//                            then costs no RAM (setProjectImage() is not needed and changes
//                            nothing); the generator gives both
// While replies stream, what one call of poll() does is bounded (each default in brackets):
//   KIVO_HMI_RX_PIECE        characters taken from the stream (12)
//   KIVO_HMI_TX_PIECE        characters of a reply line written (8)
//   KIVO_HMI_FRAME_PIECE     bytes of a frame written (12)
//   KIVO_HMI_SEARCH_PIECE    registry entries compared with a request's name, or passed over
//                            as hidden by LIST and GETALL (24)
//   KIVO_HMI_PART_ENTRIES    entries packed into a values frame (16)
//   KIVO_HMI_CHANGE_PIECE    entries compared with what was last sent, for a changed-only
//                            values reply (3; at most 16)
//   KIVO_HMI_IMAGE_STEP      bytes of an image piece checksummed or looked ahead in (16)
//   KIVO_HMI_IMAGE_PIECE     the most image bytes a read-back frame carries (240, at most 247)
//
// KIVO_HMI_POLL_PROBE 1 (benchmarks only): each poll() notes the steps it took, read with
// probeSteps() right after it, so that a sketch timing its calls can tell what the longest
// one did. 0 (the default) compiles to nothing.
//
// RAM is scarce on AVR boards: a generated sketch keeps its registry in program memory (one
// constant table of name, address and flags per entry), so an entry costs no RAM there. A RAM
// entry is five bytes (name, pointer, packed flags); names may live in flash (pass F("name")).
// Force and restore values exist only for the entries being forced, packed in a fixed pool.

#ifndef KIVO_HMI_ARDUINO_H
#define KIVO_HMI_ARDUINO_H

#include <Arduino.h>
#include <float.h>
#include <stdlib.h>
#include <string.h>
#ifdef __AVR__
#include <avr/pgmspace.h>
#include <util/crc16.h>
#endif

#ifndef KIVO_HMI_MAX_VARS
#define KIVO_HMI_MAX_VARS 32
#endif
#ifndef KIVO_HMI_RAM_VARS
#define KIVO_HMI_RAM_VARS KIVO_HMI_MAX_VARS
#endif
#ifndef KIVO_HMI_MAX_FORCES
#define KIVO_HMI_MAX_FORCES 16
#endif
#if defined(KIVO_HMI_IMAGE_SIZE) != defined(KIVO_HMI_IMAGE_CRC)
#error "KIVO_HMI_IMAGE_SIZE and KIVO_HMI_IMAGE_CRC go together"
#endif
#ifdef KIVO_HMI_IMAGE_SIZE
// Defined by the sketch after this header (in program memory on AVR).
extern const uint8_t KIVO_PROJECT_IMAGE[];
#endif
#ifndef KIVO_HMI_FORCE_BYTES
#define KIVO_HMI_FORCE_BYTES (KIVO_HMI_MAX_FORCES * 2 * (sizeof(double) > 4 ? sizeof(double) : 4))
#endif
#ifndef KIVO_HMI_RX_BUFFER
#define KIVO_HMI_RX_BUFFER 160
#endif
#ifndef KIVO_HMI_FORCE_BITS
#define KIVO_HMI_FORCE_BITS 0
#endif
// Transmit room that a streamed line waits for before it goes on (or what is left of it, when
// less): lines are formatted again for each piece, so pieces should not be tiny.
#ifndef KIVO_HMI_TX_CHUNK
#if defined(SERIAL_TX_BUFFER_SIZE)
#define KIVO_HMI_TX_CHUNK (SERIAL_TX_BUFFER_SIZE / 2)
#else
#define KIVO_HMI_TX_CHUNK 8
#endif
#endif
// The most a streamed reply writes in one call of poll() (what a call costs grows with it).
#ifndef KIVO_HMI_TX_PIECE
#define KIVO_HMI_TX_PIECE 8
#endif
// The most bytes of a frame a call of poll() writes (a byte costs a call of the stream's
// write(), the better part of a hundred cycles on AVR).
#ifndef KIVO_HMI_FRAME_PIECE
#define KIVO_HMI_FRAME_PIECE 12
#endif
// The most characters a call of poll() takes from the stream while replies stream.
#ifndef KIVO_HMI_RX_PIECE
#define KIVO_HMI_RX_PIECE 12
#endif
#ifndef KIVO_HMI_STREAM_REPLIES
#ifdef __AVR__
#define KIVO_HMI_STREAM_REPLIES 1
#else
#define KIVO_HMI_STREAM_REPLIES 0
#endif
#endif

#ifndef KIVO_HMI_SERVE_IN_YIELD
#ifdef __AVR__
#define KIVO_HMI_SERVE_IN_YIELD 1
#else
#define KIVO_HMI_SERVE_IN_YIELD 0
#endif
#endif
#ifndef KIVO_HMI_FRAMES
#define KIVO_HMI_FRAMES 1
#endif
// 0: no entry is a REAL or LREAL (the generator knows), so no real is ever printed or parsed
// and the float routines stay out of the firmware.
#ifndef KIVO_HMI_REALS
#define KIVO_HMI_REALS 1
#endif
// 1: reals are read by the bridge's own small decimal reader instead of strtod (default on
// AVR, where strtod is a large part of the firmware).
#ifndef KIVO_HMI_OWN_DECIMAL
#ifdef __AVR__
#define KIVO_HMI_OWN_DECIMAL 1
#else
#define KIVO_HMI_OWN_DECIMAL 0
#endif
#endif
#ifndef KIVO_HMI_FRAME_STAGE
#define KIVO_HMI_FRAME_STAGE 48
#endif
#ifndef KIVO_HMI_SUB_ENTRIES
#define KIVO_HMI_SUB_ENTRIES 8
#endif
// The most registry entries a call of poll() compares with a request's name.
#ifndef KIVO_HMI_SEARCH_PIECE
#define KIVO_HMI_SEARCH_PIECE 24
#endif
// The most entries a values frame carries: what one call of poll() packs stays short.
#ifndef KIVO_HMI_PART_ENTRIES
#define KIVO_HMI_PART_ENTRIES 16
#endif
#ifndef KIVO_HMI_CHANGES
#define KIVO_HMI_CHANGES KIVO_HMI_FRAMES
#endif
#if !KIVO_HMI_FRAMES
#undef KIVO_HMI_CHANGES
#define KIVO_HMI_CHANGES 0
#endif
#ifndef KIVO_HMI_CHANGE_BYTES
#define KIVO_HMI_CHANGE_BYTES KIVO_HMI_MAX_VARS
#endif
#ifndef KIVO_HMI_CHANGE_PIECE
#define KIVO_HMI_CHANGE_PIECE 3
#endif
// Read-back frames: the most image bytes one carries (its body stays one COBS block long),
// and the bytes of it checksummed or looked ahead in by one call of poll().
#ifndef KIVO_HMI_IMAGE_PIECE
#define KIVO_HMI_IMAGE_PIECE 240
#endif
#ifndef KIVO_HMI_IMAGE_STEP
#define KIVO_HMI_IMAGE_STEP 16
#endif
#ifndef KIVO_HMI_POLL_PROBE
#define KIVO_HMI_POLL_PROBE 0
#endif
#if KIVO_HMI_POLL_PROBE
#define KIVO_HMI_STEP(s) probeStep(s)
#else
#define KIVO_HMI_STEP(s) ((void)0)
#endif
static_assert(KIVO_HMI_IMAGE_PIECE >= 1 && KIVO_HMI_IMAGE_PIECE <= 247,
              "KIVO_HMI_IMAGE_PIECE must be between 1 and 247");
static_assert(KIVO_HMI_IMAGE_STEP >= 1 && KIVO_HMI_IMAGE_STEP <= 255,
              "KIVO_HMI_IMAGE_STEP must be between 1 and 255");
// The longest request frame, stuffed; a frame that grows beyond it is taken for text.
#define KIVO_HMI_FRAME_IN_MAX 40
#if defined(KIVO_HMI_SKETCH_INPUT) && KIVO_HMI_SKETCH_INPUT > 0
#define KIVO_HMI_PASS_INPUT 1
static_assert(KIVO_HMI_SKETCH_INPUT <= 255, "KIVO_HMI_SKETCH_INPUT must be at most 255");
#else
#define KIVO_HMI_PASS_INPUT 0
#endif

static_assert(KIVO_HMI_MAX_VARS >= 1 && KIVO_HMI_MAX_VARS <= 65534,
              "KIVO_HMI_MAX_VARS must be between 1 and 65534");
static_assert(KIVO_HMI_RAM_VARS >= 0 && KIVO_HMI_RAM_VARS <= KIVO_HMI_MAX_VARS,
              "KIVO_HMI_RAM_VARS must be between 0 and KIVO_HMI_MAX_VARS");
static_assert(KIVO_HMI_MAX_FORCES >= 1 && KIVO_HMI_MAX_FORCES <= 255,
              "KIVO_HMI_MAX_FORCES must be between 1 and 255");
static_assert((uint32_t)(KIVO_HMI_FORCE_BYTES) >= 2 && (uint32_t)(KIVO_HMI_FORCE_BYTES) <= 65535UL,
              "KIVO_HMI_FORCE_BYTES must be between 2 and 65535");
static_assert(KIVO_HMI_RX_BUFFER >= 2 && KIVO_HMI_RX_BUFFER <= 256,
              "KIVO_HMI_RX_BUFFER must be between 2 and 256");
#if KIVO_HMI_FRAMES
static_assert(KIVO_HMI_FRAME_STAGE >= 32 && KIVO_HMI_FRAME_STAGE <= 250 &&
                  KIVO_HMI_FRAME_STAGE + 32 <= KIVO_HMI_RX_BUFFER,
              "KIVO_HMI_FRAME_STAGE must be 32 to 250 and leave 32 characters of the buffer");
static_assert(KIVO_HMI_SUB_ENTRIES >= 1 && KIVO_HMI_SUB_ENTRIES <= 8,
              "KIVO_HMI_SUB_ENTRIES must be between 1 and 8");
#endif

// Constant texts stay in flash on AVR; elsewhere flash and RAM are one address space.
#ifdef __AVR__
#define KIVO_HMI_P(s) PSTR(s)
#define KIVO_HMI_READ_P(p) ((char)pgm_read_byte(p))
#define KIVO_HMI_READ_BYTE(p) pgm_read_byte(p)
#define KIVO_HMI_FLASH_NAMES true
#else
#define KIVO_HMI_P(s) (s)
#define KIVO_HMI_READ_P(p) (*(const char*)(p))
#define KIVO_HMI_READ_BYTE(p) (*(const uint8_t*)(p))
#define KIVO_HMI_FLASH_NAMES false
#endif

// Signedness of the plain integer types that register by their size (see KivoHmiBridge::add);
// a type without an entry here has no registration.
// ---- Forces that hold for the whole scan ----
//
// A forced tag must read its forced value everywhere, all scan long: in the Ladder code, in
// Structured Text, in the project's own C++ and in an adapted sketch's code. So a forceable
// global is declared as KivoTag<type, bit>: it reads like the plain variable and converts to
// it, but an assignment is skipped while the tag's hold bit is set. The bridge sets the bit
// on FORCE and clears it on UNFORCE. A write costs one bit test; a read costs nothing.
// Writes through a pointer (library code given the variable's address) bypass the check;
// applyForces() puts the forced value back after them.
//
// Bit n belongs to registry entry holdBitsFrom() + n (the generated registry lists the tags
// first, so a tag's bit is its place in it).
static uint8_t KIVO_HMI_HELD[KIVO_HMI_FORCE_BITS > 0 ? (KIVO_HMI_FORCE_BITS + 7) / 8 : 1];

template <typename T, uint16_t BIT>
class KivoTag {
    static_assert(BIT < KIVO_HMI_FORCE_BITS, "KivoTag bit beyond KIVO_HMI_FORCE_BITS");

public:
    // explicit: an int never turns into a tag behind the user's back, so "c ? tag : 0"
    // stays an int expression instead of an ambiguous one.
    explicit constexpr KivoTag(T initial) : _v(initial) {}
    KivoTag(const KivoTag&) = default;

    operator T() const { return _v; }

    KivoTag& operator=(T x)
    {
        if (!(KIVO_HMI_HELD[BIT >> 3] & (uint8_t)(1u << (BIT & 7))))
            _v = x;
        return *this;
    }
    KivoTag& operator=(const KivoTag& other) { return *this = other._v; }

    template <typename U> KivoTag& operator+=(const U& x) { return *this = (T)(_v + x); }
    template <typename U> KivoTag& operator-=(const U& x) { return *this = (T)(_v - x); }
    template <typename U> KivoTag& operator*=(const U& x) { return *this = (T)(_v * x); }
    template <typename U> KivoTag& operator/=(const U& x) { return *this = (T)(_v / x); }
    template <typename U> KivoTag& operator%=(const U& x) { return *this = (T)(_v % x); }
    template <typename U> KivoTag& operator&=(const U& x) { return *this = (T)(_v & x); }
    template <typename U> KivoTag& operator|=(const U& x) { return *this = (T)(_v | x); }
    template <typename U> KivoTag& operator^=(const U& x) { return *this = (T)(_v ^ x); }
    template <typename U> KivoTag& operator<<=(const U& x) { return *this = (T)(_v << x); }
    template <typename U> KivoTag& operator>>=(const U& x) { return *this = (T)(_v >> x); }
    KivoTag& operator++() { return *this = (T)(_v + 1); }
    KivoTag& operator--() { return *this = (T)(_v - 1); }
    T operator++(int)
    {
        const T old = _v;
        *this = (T)(_v + 1);
        return old;
    }
    T operator--(int)
    {
        const T old = _v;
        *this = (T)(_v - 1);
        return old;
    }

private:
    T _v; // the only member: the bridge reads and writes it at the object's address
};

// The device name when the sketch gives none.
static const char KIVO_HMI_DEFAULT_NAME[] PROGMEM = "Arduino";

// The engineering line's command words, in KivoHmiBridge's C_ order.
static constexpr char KIVO_HMI_COMMANDS[] PROGMEM =
    "HELLO\0CAPS\0LIST\0GETALL\0ENGALL\0FORCES\0PROJINFO\0PROJREAD\0GET\0SET\0WRITE\0FORCE\0"
    "UNFORCE\0UNFORCEALL";
// Where word k starts in it, worked out by the compiler: a request is told apart in a read of
// each word's first character, not a walk over every word.
constexpr uint8_t kivoHmiCommandAt(uint8_t k, uint8_t i = 0)
{
    return k == 0 ? i : kivoHmiCommandAt(KIVO_HMI_COMMANDS[i] == 0 ? (uint8_t)(k - 1) : k,
                                         (uint8_t)(i + 1));
}
static const uint8_t KIVO_HMI_COMMAND_AT[] PROGMEM = {
    kivoHmiCommandAt(0), kivoHmiCommandAt(1),  kivoHmiCommandAt(2),  kivoHmiCommandAt(3),
    kivoHmiCommandAt(4), kivoHmiCommandAt(5),  kivoHmiCommandAt(6),  kivoHmiCommandAt(7),
    kivoHmiCommandAt(8), kivoHmiCommandAt(9),  kivoHmiCommandAt(10), kivoHmiCommandAt(11),
    kivoHmiCommandAt(12), kivoHmiCommandAt(13)};

// Size and signedness of each type code (VarType order) and its protocol name: the one table
// the text lines, the frames and the value checks read.
#define KIVO_HMI_SIZE_MASK 0x0F
#define KIVO_HMI_SIGNED 0x10
struct KivoHmiTypeInfo {
    uint8_t info;
    char name[6];
};
static const KivoHmiTypeInfo KIVO_HMI_TYPES[] PROGMEM = {
    {1, "BOOL"},
    {1, "BYTE"},
    {2 | KIVO_HMI_SIGNED, "INT"},
    {2, "WORD"},
    {4 | KIVO_HMI_SIGNED, "DINT"},
    {4, "DWORD"},
    {4 | KIVO_HMI_SIGNED, "REAL"},
    {sizeof(double) | KIVO_HMI_SIGNED, "LREAL"},
    {1 | KIVO_HMI_SIGNED, "INT"},
};

template <typename T> struct KivoHmiPlainInt;
template <> struct KivoHmiPlainInt<short> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned short> { static const bool IS_SIGNED = false; };
template <> struct KivoHmiPlainInt<int> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned int> { static const bool IS_SIGNED = false; };
template <> struct KivoHmiPlainInt<long> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned long> { static const bool IS_SIGNED = false; };

class KivoHmiBridge {
public:
    // T_SBYTE (int8_t) is shown as "INT", like T_INT. T_BIT0 + n (n from 0 to 6) is bit n of
    // a byte, shown as "BOOL": the one-bit flag members of the runtime blocks.
    enum VarType : uint8_t {
        T_BOOL, T_BYTE, T_INT, T_UINT, T_LONG, T_ULONG, T_FLOAT, T_DOUBLE, T_SBYTE, T_BIT0
    };

    // Entry flags above the four type bits.
    enum : uint8_t {
        WRITABLE = 0x10,
        VISIBLE = 0x20,
        FORCEABLE = 0x40,
        FLASH_NAME = 0x80 // the name is in program memory (AVR)
    };

    // One registered variable. flags: bits 0-3 VarType, then the flag bits above.
    struct VarRef {
        const char* name;
        void* ptr;
        uint8_t flags;
    };

    // The kind of a variable's type, for entries of a constant registry table (see
    // KIVO_HMI_ENTRY); the same choice as the add() overloads.
    static constexpr uint8_t kindOf(const bool&) { return T_BOOL; }
    static constexpr uint8_t kindOf(const uint8_t&) { return T_BYTE; }
    static constexpr uint8_t kindOf(const int8_t&) { return T_SBYTE; }
    static constexpr uint8_t kindOf(const int16_t&) { return T_INT; }
    static constexpr uint8_t kindOf(const uint16_t&) { return T_UINT; }
    static constexpr uint8_t kindOf(const int32_t&) { return T_LONG; }
    static constexpr uint8_t kindOf(const uint32_t&) { return T_ULONG; }
    static constexpr uint8_t kindOf(const float&) { return T_FLOAT; }
    static constexpr uint8_t kindOf(const double&) { return T_DOUBLE; }
    template <typename T, uint16_t BIT>
    static constexpr uint8_t kindOf(const KivoTag<T, BIT>&)
    {
        return kindOf(T());
    }
    template <typename T>
    static constexpr uint8_t kindOf(const T&)
    {
        static_assert(plainIntKind<T>() != T_NONE, "no registration kind for this type");
        return plainIntKind<T>();
    }

    KivoHmiBridge()
        : _serial(0), _deviceName(KIVO_HMI_DEFAULT_NAME), _nameFlash(KIVO_HMI_FLASH_NAMES), _table(0), _tableCount(0), _ramCount(0),
          _rxLen(0), _rxWaiting(0), _reply(R_NONE), _lineOpen(false), _snapForced(false), _snapText(false),
          _searching(false),
          _item(0), _lineSent(0), _lineLen(0), _entry(0), _word(0), _projCount(0), _projOffset(0),
#ifndef KIVO_HMI_IMAGE_SIZE
          _projectData(0), _projectSize(0), _projectCrc(0),
#endif
#ifndef __AVR__
          _heldBase(0),
#endif
          _busy(false)
#if KIVO_HMI_STREAM_REPLIES
          , _inputCall(false)
#endif
#if KIVO_HMI_PASS_INPUT
          , _inHead(0), _inCount(0), _userLine(false), _sketchMidLine(false)
#endif
    {
        memset(_forces, 0, sizeof _forces);
        memset(&_snap, 0, sizeof _snap);
#if KIVO_HMI_FRAMES
        _subCount = 0;
        _subState = S_IDLE;
        _midScan = false;
        memset(&_image, 0, sizeof _image);
#endif
    }

    // No name (or a null one) is "Arduino".
    void begin(Stream& serial, const char* deviceName = 0)
    {
        _serial = &serial;
        _deviceName = deviceName ? deviceName : KIVO_HMI_DEFAULT_NAME;
        _nameFlash = !deviceName && KIVO_HMI_FLASH_NAMES;
        _rxLen = 0;
        _rxWaiting = 0;
        _reply = R_NONE;
    }

    // A name given with F("...") stays in flash on AVR. (A template, so that a null name
    // still takes the overload above.)
    template <typename N>
    void begin(Stream& serial, const N* deviceName)
    {
        const __FlashStringHelper* name = deviceName; // F("...") names only
        begin(serial, (const char*)0);
        if (name) {
            _deviceName = (const char*)name;
            _nameFlash = KIVO_HMI_FLASH_NAMES;
        }
    }

    void setProjectImage(const uint8_t* data, uint32_t size, uint32_t crc)
    {
#ifdef KIVO_HMI_IMAGE_SIZE
        (void)data; // the sketch's constant image (see KIVO_HMI_IMAGE_SIZE)
        (void)size;
        (void)crc;
#else
        _projectData = data;
        _projectSize = size;
        _projectCrc = crc;
#endif
    }

    // A registry of count entries in one constant table (in program memory on AVR) that
    // lives as long as the program; its entries come first, in table order. The table's
    // names must be unique. Entries beyond KIVO_HMI_MAX_VARS are left out.
    void setRegistry(const VarRef* table, uint16_t count)
    {
        const uint16_t room = (uint16_t)(KIVO_HMI_MAX_VARS - _ramCount);
        _table = table;
        _tableCount = count < room ? count : room;
    }

    bool add(const char* n, bool& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_BOOL, w, vis, f); }
    bool add(const char* n, uint8_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_BYTE, w, vis, f); }
    bool add(const char* n, int8_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_SBYTE, w, vis, f); }
    bool add(const char* n, int16_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_INT, w, vis, f); }
    bool add(const char* n, uint16_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_UINT, w, vis, f); }
    bool add(const char* n, int32_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_LONG, w, vis, f); }
    bool add(const char* n, uint32_t& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_ULONG, w, vis, f); }
    bool add(const char* n, float& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_FLOAT, w, vis, f); }
    bool add(const char* n, double& v, bool w = true, bool vis = true, bool f = true) { return addRef(n, false, &v, T_DOUBLE, w, vis, f); }

    // Names given with F("...") stay in flash on AVR.
    bool add(const __FlashStringHelper* n, bool& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_BOOL, w, vis, f); }
    bool add(const __FlashStringHelper* n, uint8_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_BYTE, w, vis, f); }
    bool add(const __FlashStringHelper* n, int8_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_SBYTE, w, vis, f); }
    bool add(const __FlashStringHelper* n, int16_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_INT, w, vis, f); }
    bool add(const __FlashStringHelper* n, uint16_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_UINT, w, vis, f); }
    bool add(const __FlashStringHelper* n, int32_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_LONG, w, vis, f); }
    bool add(const __FlashStringHelper* n, uint32_t& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_ULONG, w, vis, f); }
    bool add(const __FlashStringHelper* n, float& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_FLOAT, w, vis, f); }
    bool add(const __FlashStringHelper* n, double& v, bool w = true, bool vis = true, bool f = true) { return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, T_DOUBLE, w, vis, f); }

    // The plain integer types that are not the fixed-width type of their size on every
    // board (short and int on AVR are both 16 bits, but int16_t is int; on ARM int32_t is
    // long, not int). They register as the kind of their own size and signedness; only the
    // overloads above are exact matches, so these never take a fixed-width variable.
    template <typename T>
    bool add(const char* n, T& v, bool w = true, bool vis = true, bool f = true)
    {
        return addRef(n, false, &v, kindOf(v), w, vis, f);
    }
    template <typename T>
    bool add(const __FlashStringHelper* n, T& v, bool w = true, bool vis = true, bool f = true)
    {
        return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, kindOf(v), w, vis, f);
    }

    // Bit `bit` (0 to 6) of the first byte of `object`, as a BOOL entry.
    template <typename T>
    bool addBit(const char* n, T& object, uint8_t bit, bool w = true, bool vis = true, bool f = true)
    {
        return bit <= 6 && addRef(n, false, &object, (uint8_t)(T_BIT0 + bit), w, vis, f);
    }
    template <typename T>
    bool addBit(const __FlashStringHelper* n, T& object, uint8_t bit, bool w = true, bool vis = true, bool f = true)
    {
        return bit <= 6 && addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &object, (uint8_t)(T_BIT0 + bit), w, vis, f);
    }

    uint16_t count() const { return (uint16_t)(_tableCount + _ramCount); }

    // The entry that hold bit 0 belongs to: the first tag (0, the default, for a registry
    // table, which comes first; count() before a sketch adds its tags one by one). On AVR the
    // generated registry is always a table, so the base stays 0 and costs no RAM.
#ifdef __AVR__
    void holdBitsFrom(uint16_t) {}
#else
    void holdBitsFrom(uint16_t first) { _heldBase = first; }
#endif

    void applyForces()
    {
        const uint8_t* p = _forceValues;
        for (const ForceSlot* s = _forces; s < _forces + KIVO_HMI_MAX_FORCES && s->entry; ++s) {
            const VarRef v = entryAt((uint16_t)(s->entry - 1));
            storeVar(v, p);
            p += 2 * typeSize(v.flags);
        }
    }

    // Ends every force in registration order (the slots' order), restoring the values held
    // before them.
    void clearAllForces()
    {
        const uint8_t* p = _forceValues;
        for (const ForceSlot* s = _forces; s < _forces + KIVO_HMI_MAX_FORCES && s->entry; ++s) {
            const uint16_t i = (uint16_t)(s->entry - 1);
            const VarRef v = entryAt(i);
            const uint8_t size = (uint8_t)typeSize(v.flags);
            setHeld(i, false);
            storeVar(v, p + size);
            p += 2 * size;
        }
        memset(_forces, 0, sizeof _forces);
    }

    // Takes what the stream holds, answers complete requests in order and writes as much of
    // the replies as the stream accepts without waiting. Call it on every pass of loop().
    // A call made while one is running (from yield(), say) does nothing.
    void poll()
    {
        if (!_serial || _busy)
            return;
        _busy = true;
        pollOnce();
        _busy = false;
    }

    bool begun() const { return _serial != 0; }

    // For the sketch's waits (yield() from delay()): forces hold for the code the wait
    // interrupts, and the link goes on being served.
    void serveWhileWaiting()
    {
        if (_busy)
            return;
        applyForces();
        pollMidScan();
    }

    // poll() from inside the sketch's code (a wait, a read of its input): served as usual,
    // but a subscription takes no sample there, only at the loop's own call between scans.
    void pollMidScan()
    {
#if KIVO_HMI_FRAMES
        _midScan = true;
        poll();
        _midScan = false;
#else
        poll();
#endif
    }

    // Called before the sketch writes to the port: the next line of the reply being sent (or
    // the rest of one partly out) goes first, whole. The sketch's output then never lands
    // inside a reply line, and a sketch that keeps the transmit buffer full (printing on
    // every pass) cannot starve the replies, which otherwise wait for room.
    void sendLineBeforeSketch()
    {
#if KIVO_HMI_FRAMES
        if (_serial && !_busy && _subState == S_SEALED && _subSent > 0)
            writeSample((uint8_t)(_subLen - _subSent)); // a sample partly out goes out whole
#endif
        if (!_serial || _busy || _reply == R_NONE)
            return;
#if KIVO_HMI_FRAMES
        if (_reply == R_IMAGE) {
            finishImageFrame(); // as below: a frame that has started goes out whole
            return;
        }
        if (_reply >= R_CATALOG) {
            // A frame partly out goes out whole; between frames the sketch may write.
            if (_lineOpen) {
                hashPending();
                fillPending();
                sealPending();
                writeStaged((uint16_t)(_lineLen - _lineSent));
            }
            return;
        }
#endif
#if KIVO_HMI_PASS_INPUT
        if (_sketchMidLine)
            return; // it would land inside the sketch's line; poll() sends it after a break
#endif
        if (!_lineOpen) {
            if (!openLine()) {
                _reply = R_NONE;
                return;
            }
            _lineOpen = true;
            _lineSent = 0;
            _lineLen = 0;
        }
        LineWriter line(*_serial, _lineSent, 0x7FFF);
        renderLine(line);
        line.put('\r');
        line.put('\n');
        _lineOpen = false;
        ++_item;
    }

#if KIVO_HMI_POLL_PROBE
    // The steps of the last poll() (see KIVO_HMI_POLL_PROBE), as bits.
    enum : uint16_t {
        PS_INPUT = 0x0001,        // characters taken from the stream
        PS_FRAME_IN = 0x0002,     // a request frame closed: unstuffed and checked
        PS_REQUEST = 0x0004,      // a request handled
        PS_SEARCH = 0x0008,       // a piece of a name's look-up
        PS_LINE_OPEN = 0x0010,    // a text line opened, its value taken
        PS_VALUE_TEXT = 0x0020,   // the open line's value text made
        PS_LINE_PIECE = 0x0040,   // a piece of a text line written
        PS_FRAME_BUILD = 0x0080,  // a reply frame laid out
        PS_CHANGES = 0x0100,      // entries compared for a changed-only reply
        PS_FRAME_SEAL = 0x0200,   // a frame's values filled in, or its CRC and stuffing
        PS_FRAME_PIECE = 0x0400,  // a piece of a frame written
        PS_IMAGE = 0x0800,        // a step of a read-back frame
        PS_SAMPLE_TAKE = 0x1000,  // a subscription sample taken
        PS_SAMPLE_SEAL = 0x2000,  // a sample sealed
        PS_SAMPLE_PIECE = 0x4000, // a piece of a sample written
        PS_AGAIN = 0x8000         // the call went round again after a reply ended
    };
    uint16_t probeSteps() const { return _probeSteps; }

private:
    // A call rather than the bits set in place: the probe build keeps its size near the
    // firmware's (the large project fills an Uno).
    __attribute__((noinline)) void probeStep(uint16_t s) { _probeSteps = (uint16_t)(_probeSteps | s); }

public:
#endif

#if KIVO_HMI_PASS_INPUT
    // What the sketch wrote last ended its line, or not.
    void sketchWrote(uint8_t last) { _sketchMidLine = last != '\n'; }

    // The input handed on to the sketch (see KIVO_HMI_SKETCH_INPUT).
    int userAvailable() const { return _inCount; }
    int userPeek() const { return _inCount ? _in[_inHead] : -1; }
    int userRead()
    {
        if (!_inCount)
            return -1;
        const uint8_t c = _in[_inHead];
        _inHead = (uint8_t)((_inHead + 1) % KIVO_HMI_SKETCH_INPUT);
        --_inCount;
        return c;
    }
#endif

private:
    void pollOnce()
    {
#if KIVO_HMI_POLL_PROBE
        _probeSteps = 0;
#endif
#if KIVO_HMI_STREAM_REPLIES
        // A call takes input or writes a reply's next piece, not both: each stays short. After
        // a call that took input the next one writes, so input never holds replies up.
        bool noInput = _inputCall && _reply != R_NONE;
        _inputCall = false;
        bool took = false, handled = false;
#endif
        for (;;) {
#if KIVO_HMI_STREAM_REPLIES
            if (!noInput)
                took = receive() || took;
#else
            receive();
#endif
#if KIVO_HMI_FRAMES
#if KIVO_HMI_STREAM_REPLIES
            // Not in a call that took input or handled a request: its share is spent.
            if (!took && !handled && serveSample())
#else
            if (serveSample())
#endif
                return; // a step of the subscription's work is this call's share
#endif
            if (_reply != R_NONE) {
#if KIVO_HMI_STREAM_REPLIES
                if (took) {
                    _inputCall = true;
                    return;
                }
#endif
                if (!sendReply())
                    return; // the transmit buffer is full: the rest goes out on a later call
                KIVO_HMI_STEP(PS_AGAIN);
                continue;
            }
            if (_rxWaiting == 0)
                return;
            takeLine();
            KIVO_HMI_STEP(_searching ? PS_SEARCH : PS_REQUEST);
#if KIVO_HMI_STREAM_REPLIES
            noInput = handled = true; // the rest of this call is the request's reply
            // A text request (a name looked up, a value parsed) is handled in one call and its
            // reply written from the next; the first line takes its value now, as when it was
            // written at once. A frame request costs nothing: its first frame is built at once.
            if (_reply != R_NONE && _reply < R_CATALOG) {
                if (passHidden()) // otherwise the line opens in a later call
                    beginLine();
                KIVO_HMI_STEP(PS_LINE_OPEN);
                return;
            }
            if (_searching || _reply == R_NONE)
                return; // the name's look-up goes on in the next call; the next request too
#endif
        }
    }

    enum : uint8_t { F_TYPE = 0x0F };

    static const uint8_t T_NONE = 0xFF;

    // The kind of a plain integer type's size and signedness; T_NONE when there is none
    // (64-bit integers).
    template <typename T>
    static constexpr uint8_t plainIntKind()
    {
        return sizeof(T) == 1   ? (uint8_t)(KivoHmiPlainInt<T>::IS_SIGNED ? T_SBYTE : T_BYTE)
               : sizeof(T) == 2 ? (uint8_t)(KivoHmiPlainInt<T>::IS_SIGNED ? T_INT : T_UINT)
               : sizeof(T) == 4 ? (uint8_t)(KivoHmiPlainInt<T>::IS_SIGNED ? T_LONG : T_ULONG)
                                : T_NONE;
    }

    // A value in the variable's own representation (exact for every type on every board).
    union Value {
        bool asBool;
        uint8_t asByte;
        int8_t asSbyte;
        int16_t asInt;
        uint16_t asWord;
        int32_t asDint;
        uint32_t asDword;
        float asReal;
        double asLreal;
    };

    // entry: the forced entry's index plus one; 0 for a free slot. The slots in use come
    // first, in entry order; their values follow each other in _forceValues, in that order:
    // per slot the forced value, then the value from before the force, each in the entry's
    // own size (a byte for a BOOL).
#if KIVO_HMI_MAX_VARS <= 255
    typedef uint8_t ForceEntry;
#else
    typedef uint16_t ForceEntry;
#endif
    struct ForceSlot {
        ForceEntry entry;
    };

    // What is being sent. Lists go entry by entry; the others are one line.
    enum ReplyKind : uint8_t {
        R_NONE, R_HELLO, R_CAPS, R_LIST, R_GETALL, R_ENG, R_FORCES, R_PROJINFO, R_PROJDATA,
        R_VALUE, R_ERROR, R_ERROR_VAR, R_UNFORCEALL,
        // Frame replies, a frame at a time (see the compact form below).
        R_CATALOG, R_VALUES, R_FRAME_ERROR, R_FRAME_ACK, R_SUB_ACK,
        R_CHANGES, // changed-only values (see the changed-only block below)
        // A read-back frame, streamed from the image itself (see the raw read-back below).
        R_IMAGE
    };

    // Writes one rendering of a line into the stream: the first `skip` characters went out
    // before and are dropped, then at most `room` are written. Every reply line is made of
    // constant texts, names and numbers, so this is the bridge's only formatter.
    class LineWriter {
    public:
        LineWriter(Print& out, uint16_t skip, int room)
            : _out(&out), _mem(0), _skip(skip), _room(room), pos(0), sent(skip), full(false)
        {
        }
        // Into memory: at most room characters, no terminator.
        LineWriter(char* mem, int room)
            : _out(0), _mem(mem), _skip(0), _room(room), pos(0), sent(0), full(false)
        {
        }
        void put(char c)
        {
            if (pos >= _skip) {
                if (_room > 0) {
                    if (_mem)
                        _mem[pos] = c;
                    else
                        _out->write((uint8_t)c);
                    --_room;
                    sent = (uint16_t)(pos + 1);
                } else {
                    full = true;
                }
            }
            ++pos;
        }
        // n characters that all fall before the piece being written or after it are only
        // counted: a line is rendered again for every piece, and walking its whole length
        // character by character each time would cost most of a call.
        __attribute__((noinline)) bool counted(uint16_t n)
        {
            if ((uint16_t)(pos + n) <= _skip) {
                pos = (uint16_t)(pos + n);
                return true;
            }
            if (pos >= _skip && _room <= 0) {
                full = full || n > 0;
                pos = (uint16_t)(pos + n);
                return true;
            }
            return false;
        }
        // Characters of the line that went out in earlier pieces and are still to come here.
        uint16_t before() const { return pos < _skip ? (uint16_t)(_skip - pos) : (uint16_t)0; }
        // A text in RAM, or one in program memory (flash true; the same on other boards).
        // Only the characters inside the piece are read one by one.
        void text(const char* s, bool flash = false)
        {
#ifdef __AVR__
            const uint16_t n = (uint16_t)(flash ? strlen_P(s) : strlen(s));
#else
            const uint16_t n = (uint16_t)strlen(s);
#endif
            uint16_t i = before() < n ? before() : n;
            pos = (uint16_t)(pos + i);
            for (; i < n && _room > 0; ++i)
                put(nameChar(s, flash, i));
            counted((uint16_t)(n - i)); // what is left after the piece
        }
        void textP(const char* s) { text(s, true); }
        // Digits by subtracting powers of ten: a 32-bit division costs hundreds of cycles on
        // AVR, and a ten-digit number needs several. Only counted outside the piece.
        void number(uint32_t v)
        {
            uint8_t k = 0;
            while (k < 9 && v < powerOfTen(k))
                ++k;
            if (counted((uint16_t)(10 - k)))
                return;
            for (; k < 9; ++k) {
                const uint32_t p = powerOfTen(k);
                char d = '0';
                for (; v >= p; v -= p)
                    ++d;
                put(d);
            }
            put((char)('0' + v));
        }
#if KIVO_HMI_REALS
        // Fixed point with `digits` decimals, the text the Arduino core prints for a real.
        void real(double x, uint8_t digits)
        {
            if (x != x) {
                textP(KIVO_HMI_P("nan"));
                return;
            }
            if (x > 4294967040.0 || x < -4294967040.0) {
                // Infinities included: the core checks them first, with their own text.
                textP(x - x != 0 ? KIVO_HMI_P("inf") : KIVO_HMI_P("ovf"));
                return;
            }
            if (x < 0.0) {
                put('-');
                x = -x;
            }
            // The core's rounding term, 0.5 divided by 10 once per digit: folded by the
            // compiler with the same roundings, for the two precisions the bridge prints.
            x += digits == 6 ? 0.5 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0
                             : 0.5 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0 / 10.0;
            const uint32_t whole = (uint32_t)x;
            double rest = x - (double)whole;
            number(whole);
            if (digits)
                put('.');
            while (digits--) {
                rest *= 10.0;
                const uint8_t d = (uint8_t)rest;
                put((char)('0' + d));
                rest -= d;
            }
        }
#endif

    private:
        // 10^(9 - k), k from 0 to 8.
        static uint32_t powerOfTen(uint8_t k)
        {
            static const uint32_t POWERS[9] PROGMEM = {1000000000UL, 100000000UL, 10000000UL,
                                                       1000000UL,    100000UL,    10000UL,
                                                       1000UL,       100UL,       10UL};
#ifdef __AVR__
            return pgm_read_dword(&POWERS[k]);
#else
            return POWERS[k];
#endif
        }

        Print* _out;
        char* _mem;
        uint16_t _skip;
        int _room;

    public:
        uint16_t pos;  // length of the line rendered so far
        uint16_t sent; // characters of the line out after this rendering
        bool full;     // the line did not fit
    };

    // The type of an entry, bits counted as T_BOOL.
    static uint8_t typeOf(uint8_t flags)
    {
        const uint8_t t = flags & F_TYPE;
        return t >= T_BIT0 ? (uint8_t)T_BOOL : t;
    }

    // Size and signedness of a type, from the table both forms share.
    static uint8_t typeInfo(uint8_t flags)
    {
        return KIVO_HMI_READ_BYTE(&KIVO_HMI_TYPES[typeOf(flags)].info);
    }
    static size_t typeSize(uint8_t flags) { return typeInfo(flags) & KIVO_HMI_SIZE_MASK; }

    // A variable's value into or out of a Value, a bit entry touching only its bit.
    static void readVar(const VarRef& v, Value& out) { loadVar(v, (uint8_t*)&out); }
    static void writeVar(const VarRef& v, const Value& in) { storeVar(v, (const uint8_t*)&in); }

    // The same with the value in typeSize() bytes anywhere (a bit entry's: one byte, 0 or 1).
    static void loadVar(const VarRef& v, uint8_t* out)
    {
        const uint8_t t = v.flags & F_TYPE;
        if (t >= T_BIT0)
            *out = (*(const uint8_t*)v.ptr >> (t - T_BIT0)) & 1;
        else
            memcpy(out, v.ptr, typeSize(v.flags));
    }

    static void storeVar(const VarRef& v, const uint8_t* in)
    {
        const uint8_t t = v.flags & F_TYPE;
        if (t >= T_BIT0) {
            const uint8_t mask = (uint8_t)(1u << (t - T_BIT0));
            uint8_t* byte = (uint8_t*)v.ptr;
            *byte = *in ? (uint8_t)(*byte | mask) : (uint8_t)(*byte & ~mask);
        } else {
            memcpy(v.ptr, in, typeSize(v.flags));
        }
    }

    VarRef entryAt(uint16_t i) const
    {
        if (i >= _tableCount)
            return _vars[i - _tableCount];
        VarRef v;
#ifdef __AVR__
        memcpy_P(&v, _table + i, sizeof v);
#else
        v = _table[i];
#endif
        return v;
    }

    // The flags of entry i, without copying the whole entry (list and frame loops).
    uint8_t flagsAt(uint16_t i) const
    {
        if (i >= _tableCount)
            return _vars[i - _tableCount].flags;
#ifdef __AVR__
        return pgm_read_byte(&_table[i].flags);
#else
        return _table[i].flags;
#endif
    }

    // The variable of entry i.
    void* ptrAt(uint16_t i) const
    {
        if (i >= _tableCount)
            return _vars[i - _tableCount].ptr;
#ifdef __AVR__
        return (void*)pgm_read_word(&_table[i].ptr);
#else
        return _table[i].ptr;
#endif
    }

    static char nameChar(const char* s, bool flash, size_t i)
    {
        return flash ? KIVO_HMI_READ_P(s + i) : s[i];
    }

    static bool sameName(const char* a, bool aFlash, const char* b, bool bFlash)
    {
        for (size_t i = 0;; ++i) {
            char ca = nameChar(a, aFlash, i);
            if (ca != nameChar(b, bFlash, i))
                return false;
            if (ca == 0)
                return true;
        }
    }

    static const uint16_t NO_ENTRY = 0xFFFF;

    // A linear search: entries whose first character differs cost two flash reads each, so a
    // WRITE to a project of a few hundred entries stays well under a millisecond.
    uint16_t findName(const char* name, bool flash) const
    {
        const char first = nameChar(name, flash, 0);
        for (uint16_t i = 0; i < _tableCount; ++i) {
#ifdef __AVR__
            const char* entryName = (const char*)pgm_read_word(&_table[i].name);
            const bool entryFlash = pgm_read_byte(&_table[i].flags) & FLASH_NAME;
#else
            const char* entryName = _table[i].name;
            const bool entryFlash = _table[i].flags & FLASH_NAME;
#endif
            if (nameChar(entryName, entryFlash, 0) == first &&
                sameName(entryName, entryFlash, name, flash))
                return i;
        }
        for (uint16_t i = 0; i < _ramCount; ++i)
            if (sameName(_vars[i].name, _vars[i].flags & FLASH_NAME, name, flash))
                return (uint16_t)(_tableCount + i);
        return NO_ENTRY;
    }

    bool addRef(const char* name, bool flashName, void* ptr, uint8_t type, bool writable,
                bool visible, bool forceable)
    {
        if (!name || !ptr || nameChar(name, flashName, 0) == 0)
            return false;
#if !KIVO_HMI_REALS
        if (type == T_FLOAT || type == T_DOUBLE)
            return false; // built without the real routines
#endif
        if (_ramCount >= KIVO_HMI_RAM_VARS || count() >= KIVO_HMI_MAX_VARS)
            return false;
        if (findName(name, flashName) != NO_ENTRY)
            return false;
        VarRef& v = _vars[_ramCount++];
        v.name = name;
        v.ptr = ptr;
        v.flags = type | (writable ? WRITABLE : 0) | (visible ? VISIBLE : 0) |
                  (forceable ? FORCEABLE : 0) | (flashName ? FLASH_NAME : 0);
        return true;
    }

    uint16_t findVar(const char* name) const
    {
        return name ? findName(name, false) : NO_ENTRY;
    }

    ForceSlot* forceOf(uint16_t index)
    {
        for (uint8_t s = 0; s < KIVO_HMI_MAX_FORCES; ++s)
            if (_forces[s].entry == index + 1)
                return &_forces[s];
        return 0;
    }

    // The first forced entry at or after index; count() when there is none.
    uint16_t nextForced(uint16_t index) const
    {
        uint16_t best = count();
        for (uint8_t s = 0; s < KIVO_HMI_MAX_FORCES; ++s) {
            const uint16_t e = _forces[s].entry;
            if (e && e - 1 >= index && e - 1 < best)
                best = (uint16_t)(e - 1);
        }
        return best;
    }

    // The bytes that a slot's values take.
    uint8_t forceBytes(const ForceSlot& slot) const
    {
        return (uint8_t)(2 * typeSize(flagsAt((uint16_t)(slot.entry - 1))));
    }

    // Walks the slots in use: the slot of entry e (its index plus one), or the place where
    // it goes (the slots stay in entry order), and where its values are; also where the slots
    // and the values in use end.
    __attribute__((noinline)) ForceSlot* findForce(uint16_t e, uint8_t*& at, uint8_t*& used,
                                                   ForceSlot*& last)
    {
        ForceSlot* slot = 0;
        ForceSlot* s = _forces;
        uint8_t* p = _forceValues;
        for (; s < _forces + KIVO_HMI_MAX_FORCES && s->entry; ++s) {
            if (!slot && s->entry >= e) {
                slot = s;
                at = p;
            }
            p += forceBytes(*s);
        }
        if (!slot) {
            slot = s;
            at = p;
        }
        used = p;
        last = s;
        return slot;
    }

    // Lets go of entry i when it is forced (nothing otherwise): the value from before the
    // force back, the hold bit off; the slots after it move down, their values with them.
    void release(uint16_t i)
    {
        uint8_t *p, *used;
        ForceSlot* last;
        ForceSlot* slot = findForce((uint16_t)(i + 1), p, used, last);
        if (slot == last || slot->entry != i + 1)
            return;
        const VarRef v = entryAt(i);
        const uint8_t size = (uint8_t)typeSize(v.flags);
        setHeld(i, false);
        storeVar(v, p + size);
        memmove(p, p + 2 * size, (size_t)(used - p - 2 * size));
        memmove(slot, slot + 1, (size_t)(last - slot - 1) * sizeof *slot);
        (last - 1)->entry = 0;
    }

    // The hold bit of entry i, when it has one (see KivoTag).
    __attribute__((noinline)) void setHeld(uint16_t i, bool on)
    {
#if KIVO_HMI_FORCE_BITS > 0
#ifdef __AVR__
        const uint16_t bit = i;
#else
        if (i < _heldBase)
            return;
        const uint16_t bit = (uint16_t)(i - _heldBase);
#endif
        if (bit >= KIVO_HMI_FORCE_BITS)
            return;
        const uint8_t mask = (uint8_t)(1u << (bit & 7));
        if (on)
            KIVO_HMI_HELD[bit >> 3] |= mask;
        else
            KIVO_HMI_HELD[bit >> 3] &= (uint8_t)~mask;
#else
        (void)i;
        (void)on;
#endif
    }

    static void printTypeName(LineWriter& o, uint8_t flags)
    {
        o.textP(KIVO_HMI_TYPES[typeOf(flags)].name);
    }

    static void printName(LineWriter& o, const VarRef& v)
    {
        o.text(v.name, v.flags & FLASH_NAME);
    }

    // ASCII case-insensitive comparison of a RAM text with a constant text.
    static bool ieq(const char* s, const char* constant)
    {
        for (size_t i = 0;; ++i) {
            char a = s[i];
            char b = KIVO_HMI_READ_P(constant + i);
            if (a >= 'A' && a <= 'Z')
                a = (char)(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = (char)(b - 'A' + 'a');
            if (a != b)
                return false;
            if (a == 0)
                return true;
        }
    }

    static bool eq(const char* s, const char* constant)
    {
        for (size_t i = 0;; ++i) {
            char b = KIVO_HMI_READ_P(constant + i);
            if (s[i] != b)
                return false;
            if (b == 0)
                return true;
        }
    }

    // What a value text is for an entry's type.
    enum ParseResult : uint8_t { P_OK, P_BAD, P_RANGE };

    static const char* skipBlanks(const char* s)
    {
        while (*s == ' ' || *s == '\t')
            ++s;
        return s;
    }

    // Decimal digits into v; over once they pass 32 bits (v then keeps what fitted). No
    // division: a 32-bit one costs hundreds of cycles on AVR.
    static const char* digits(const char* s, uint32_t& v, bool& over)
    {
        for (; *s >= '0' && *s <= '9'; ++s) {
            const uint8_t d = (uint8_t)(*s - '0');
            if (v > 429496729UL || (v == 429496729UL && d > 5))
                over = true;
            else if (!over)
                v = v * 10 + d;
        }
        return s;
    }

    // A whole number: optional sign, decimal digits, optionally a point followed only by
    // zeros ("12.0"); blanks around it. Exact to 32 bits (AVR doubles have 24), saturating
    // to one past the 32-bit range so that any overflow reads as out of range.
    static ParseResult parseWhole(const char* s, bool& negative, uint32_t& magnitude)
    {
        s = skipBlanks(s);
        negative = false;
        if (*s == '+' || *s == '-')
            negative = (*s++ == '-');
        if (*s < '0' || *s > '9')
            return P_BAD;
        uint32_t v = 0;
        bool over = false;
        s = digits(s, v, over);
        if (*s == '.') {
            for (++s; *s == '0'; ++s) {
            }
            if (*s >= '1' && *s <= '9')
                return P_BAD; // a fraction is no value of an integer tag
        }
        if (*skipBlanks(s))
            return P_BAD;
        magnitude = v;
        return over ? P_RANGE : P_OK;
    }

    // A decimal real: the whole text must be the number (blanks around it). Hexadecimal,
    // "inf" and "nan" are refused; a number beyond the type's range is out of range.
    static ParseResult parseReal(const char* s, double& out, bool single)
    {
        s = skipBlanks(s);
#if KIVO_HMI_OWN_DECIMAL
        const bool negative = *s == '-';
        if (*s == '+' || *s == '-')
            ++s;
        double x = 0;
        if (!decimal(s, x) || *skipBlanks(s))
            return P_BAD;
        if (negative)
            x = -x;
#else
        const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
        if (!((*digits >= '0' && *digits <= '9') || *digits == '.'))
            return P_BAD;
        if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            return P_BAD;
        char* end = 0;
        const double x = strtod(s, &end);
        if (end == s || *skipBlanks(end))
            return P_BAD;
#endif
        if (x != x)
            return P_BAD;
        const double limit = single ? (double)FLT_MAX : (double)DBL_MAX;
        if (x > limit || x < -limit)
            return P_RANGE;
        out = x;
        return P_OK;
    }

#if KIVO_HMI_OWN_DECIMAL
    // strtod's decimal grammar (digits, an optional point and fraction, an optional
    // exponent) without its size. Nine significant digits are kept, more than a float
    // holds; the cursor ends after the number, at s itself when there is none.
    static bool decimal(const char*& s, double& out)
    {
        uint32_t m = 0;
        int16_t e = 0;
        bool any = false, point = false;
        for (;; ++s) {
            if (*s == '.' && !point) {
                point = true;
                continue;
            }
            if (*s < '0' || *s > '9')
                break;
            any = true;
            if (m < 100000000UL) {
                m = m * 10 + (uint8_t)(*s - '0');
                e = (int16_t)(e - point);
            } else if (!point) {
                ++e;
            }
        }
        if (!any)
            return false;
        if (*s == 'e' || *s == 'E') {
            const char* x = s + 1;
            const bool negative = *x == '-';
            if (*x == '+' || *x == '-')
                ++x;
            if (*x >= '0' && *x <= '9') {
                int16_t n = 0;
                for (; *x >= '0' && *x <= '9'; ++x)
                    if (n < 1000)
                        n = (int16_t)(n * 10 + (*x - '0'));
                e = (int16_t)(negative ? e - n : e + n);
                s = x;
            }
        }
        double scale = 1, p = 10;
        for (uint16_t k = (uint16_t)(e < 0 ? -e : e); k; k >>= 1, p *= p)
            if (k & 1)
                scale *= p;
        out = m == 0 ? 0.0 : e < 0 ? (double)m / scale : (double)m * scale;
        return true;
    }
#endif

    // Values are kept in a Value and copied byte-wise: a variable registered by its size (a
    // short as T_INT on AVR, where int16_t is int) is then never accessed through a pointer
    // to another type.
    template <typename T>
    static T load(const void* p)
    {
        T value;
        memcpy(&value, p, sizeof value);
        return value;
    }

    // The value text for an entry, in the entry's representation; nothing is written.
    // BOOL takes 0, 1, TRUE or FALSE (any case); integers a whole number inside the type's
    // range; REAL and LREAL a decimal number.
    static ParseResult parseValue(const VarRef& v, const char* text, Value& val)
    {
        const uint8_t type = typeOf(v.flags);
        if (type == T_BOOL) {
            const char* s = skipBlanks(text);
            char word[6];
            uint8_t n = 0;
            while (n < 5 && s[n] && s[n] != ' ' && s[n] != '\t') {
                word[n] = s[n];
                ++n;
            }
            word[n] = 0;
            if (*skipBlanks(s + n))
                return P_BAD;
            if (eq(word, KIVO_HMI_P("1")) || ieq(word, KIVO_HMI_P("true")))
                val.asBool = true;
            else if (eq(word, KIVO_HMI_P("0")) || ieq(word, KIVO_HMI_P("false")))
                val.asBool = false;
            else
                return P_BAD;
            return P_OK;
        }
        if (type == T_FLOAT || type == T_DOUBLE) {
#if !KIVO_HMI_REALS
            return P_BAD; // never registered
#endif
            double x = 0;
            const ParseResult r = parseReal(text, x, type == T_FLOAT);
            if (r != P_OK)
                return r;
            if (type == T_FLOAT)
                val.asReal = (float)x;
            else
                val.asLreal = x;
            return P_OK;
        }
        bool negative = false;
        uint32_t m = 0;
        const ParseResult r = parseWhole(text, negative, m);
        if (r != P_OK)
            return r;
        if (negative && m == 0)
            negative = false; // "-0"
        // The range of each integer type, from its size and signedness: the largest
        // magnitude on either side.
        const uint8_t info = typeInfo(type);
        const uint8_t size = info & KIVO_HMI_SIZE_MASK;
        uint32_t maxPos = size >= 4 ? 0xFFFFFFFFUL : (uint32_t)((1UL << (8 * size)) - 1);
        uint32_t maxNeg = 0;
        if (info & KIVO_HMI_SIGNED) {
            maxPos >>= 1;
            maxNeg = maxPos + 1;
        }
        if (negative ? m > maxNeg : m > maxPos)
            return P_RANGE;
        // The low bytes of the 32-bit two's complement are the value in its own type.
        const uint32_t bits = negative ? 0u - m : m;
        memcpy(&val, &bits, size);
        return P_OK;
    }

    // A value held in its variable's representation (a snapshot of the variable).
    static void printValue(LineWriter& o, uint8_t flags, const void* p)
    {
        const uint8_t type = typeOf(flags);
#if KIVO_HMI_REALS
        if (type == T_FLOAT) {
            o.real((double)load<float>(p), 6);
            return;
        }
        if (type == T_DOUBLE) {
            o.real(load<double>(p), 8);
            return;
        }
#endif
        // Every integer kind widened to 32 bits (both ends little-endian): one routine.
        const uint8_t info = typeInfo(type);
        uint8_t size = info & KIVO_HMI_SIZE_MASK;
        if (size > 4)
            size = 4; // a real without KIVO_HMI_REALS: never registered
        uint8_t bytes[4];
        memcpy(bytes, p, size);
        const bool negative = (info & KIVO_HMI_SIGNED) && (bytes[size - 1] & 0x80);
        memset(bytes + size, negative ? 0xFF : 0, 4 - size); // sign-extended
        uint32_t u;
        memcpy(&u, bytes, 4);
        if (type == T_BOOL)
            u = u != 0;
        if (negative) {
            o.put('-');
            u = 0u - u;
        }
        o.number(u);
    }

    // A reply line is rendered again for every piece of it that goes out, so the value it
    // shows is taken once, when the line starts: a scan between two pieces cannot change it.
    void snapshot(uint16_t index)
    {
        readVar(entryAt(index), _snap);
        _snapForced = forceOf(index) != 0;
        _snapText = false;
    }

    // A line is rendered again for every piece of it that goes out: its value's text is
    // made once, into the top of the receive buffer when that is free (as the frame stage
    // is), and copied from there. Formatting a real is the costly part of a line.
    static const uint8_t SNAP_TEXT = 21; // the longest value text ("-4294967040.00000000")
    char* snapText() { return _rx + KIVO_HMI_RX_BUFFER - SNAP_TEXT; }

    // While the line that made it is open, input stays below the value's text.
    bool snapTextHeld() const { return _snapText && _lineOpen; }

    // Makes the open line's value text when the line shows a value and there is room for
    // it; true when it did.
    bool makeSnapText()
    {
        if (_snapText || _rxLen + SNAP_TEXT > KIVO_HMI_RX_BUFFER)
            return false;
        uint16_t index;
        if (_reply == R_VALUE)
            index = _entry;
        else if (_reply >= R_LIST && _reply <= R_FORCES && _item < count())
            index = _item;
        else
            return false;
        LineWriter text(snapText(), SNAP_TEXT - 1);
        printValue(text, flagsAt(index), &_snap);
        snapText()[text.pos < SNAP_TEXT ? text.pos : SNAP_TEXT - 1] = 0;
        _snapText = true;
        return true;
    }

    void printSnap(LineWriter& o, uint8_t flags)
    {
        makeSnapText();
        if (_snapText)
            o.text(snapText());
        else
            printValue(o, flags, &_snap);
    }

    void startReply(ReplyKind kind)
    {
        _reply = kind;
        _item = 0;
        _lineSent = 0;
        _lineOpen = false;
    }

    void startError(const char* code)
    {
        _word = code;
        startReply(R_ERROR);
    }

    // "KIVO|ERR|<code>|<name>"
    void startNamedError(const char* code, uint16_t index)
    {
        _word = code;
        _entry = index;
        startReply(R_ERROR_VAR);
    }

    // "KIVO|<word>|<name>|<type>|<value>" with the entry's value as it is now.
    void startValue(const char* word, uint16_t index)
    {
        _word = word;
        _entry = index;
        snapshot(index);
        startReply(R_VALUE);
    }

    int txRoom()
    {
#if KIVO_HMI_STREAM_REPLIES
        return _serial->availableForWrite();
#else
        return 0x7FFF;
#endif
    }

    // Picks the entry of the next line of a list reply and takes its value; false once the
    // reply has no line left.
    bool openLine()
    {
        const uint16_t n = count();
        switch (_reply) {
        case R_LIST:
        case R_GETALL:
            while (_item < n && !(entryAt(_item).flags & VISIBLE))
                ++_item;
            break;
        case R_FORCES:
            if (_item < n)
                _item = nextForced(_item);
            break;
        case R_ENG:
            break;
        default:
            return _item == 0;
        }
        if (_item > n)
            return false;
        if (_item < n)
            snapshot(_item);
        return true;
    }

    // LIST and GETALL show only visible entries: the hidden ones before the next line are
    // passed over KIVO_HMI_SEARCH_PIECE per call (a project's runtime blocks are dozens of
    // hidden entries in a row). True once the next line's entry (or the reply's end) is
    // reached, so that opening it costs no more than a line.
    bool passHidden()
    {
        if (_reply != R_LIST && _reply != R_GETALL)
            return true;
        const uint16_t n = count();
        for (uint8_t k = 0; _item < n && !(flagsAt(_item) & VISIBLE); ++_item)
            if (++k > KIVO_HMI_SEARCH_PIECE)
                return false;
        return true;
    }

    // Opens the next line of a text reply; false (and the reply over) when none is left.
    bool beginLine()
    {
        if (!openLine()) {
            _reply = R_NONE;
            return false;
        }
        _lineOpen = true;
        _lineSent = 0;
        _lineLen = 0;
        return true;
    }

    // Writes the rest of the reply as far as the transmit room goes; true when it is done.
    bool sendReply()
    {
#if KIVO_HMI_FRAMES
        if (_reply == R_IMAGE)
            return sendImage();
        if (_reply >= R_CATALOG)
            return sendFrames();
#endif
        for (bool rendered = false;; rendered = true) {
#if KIVO_HMI_STREAM_REPLIES
            if (rendered)
                return false; // one line per call: the loop goes on to the next scan
#else
            (void)rendered;
#endif
            if (!_lineOpen) {
#if KIVO_HMI_STREAM_REPLIES
                if (!passHidden()) {
                    KIVO_HMI_STEP(PS_LINE_OPEN);
                    return false; // more hidden entries in the next call
                }
#endif
                if (!beginLine())
                    return true;
                KIVO_HMI_STEP(PS_LINE_OPEN);
#if KIVO_HMI_STREAM_REPLIES
                return false; // its value's text and its pieces in the calls after this one
#endif
            }
            const uint16_t left =
                _lineLen > _lineSent ? (uint16_t)(_lineLen - _lineSent) : (uint16_t)0xFFFF;
            int room = txRoom();
            if (room < (left < KIVO_HMI_TX_CHUNK ? (int)left : KIVO_HMI_TX_CHUNK))
                return false;
#if KIVO_HMI_STREAM_REPLIES
            if (makeSnapText()) {
                KIVO_HMI_STEP(PS_VALUE_TEXT);
                return false; // the value's text in a call of its own, the pieces after it
            }
#endif
#if KIVO_HMI_PASS_INPUT
            if (_lineSent == 0 && _sketchMidLine) {
                // The sketch left a line open: a reply line must start a line of its own.
                if (room < 2 + KIVO_HMI_TX_CHUNK)
                    return false;
                _serial->write('\r');
                _serial->write('\n');
                _sketchMidLine = false;
                room -= 2;
            }
#endif
#if KIVO_HMI_STREAM_REPLIES
            if (room > KIVO_HMI_TX_PIECE)
                room = KIVO_HMI_TX_PIECE; // a piece per call: a line costs a few short calls
#endif
            LineWriter line(*_serial, _lineSent, room);
            renderLine(line);
            line.put('\r');
            line.put('\n');
            KIVO_HMI_STEP(PS_LINE_PIECE);
            if (line.full) {
                _lineSent = line.sent;
                _lineLen = line.pos;
                return false;
            }
            _lineOpen = false;
            ++_item;
        }
    }

    void renderLine(LineWriter& o)
    {
        const uint16_t n = count();
        switch (_reply) {
        case R_HELLO:
            o.textP(KIVO_HMI_P("KIVO|HELLO|1|"));
            o.text(_deviceName, _nameFlash);
            return;
        case R_CAPS:
#if KIVO_HMI_FRAMES
            o.textP(KIVO_HMI_P(
                "KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ,FRAMES,SUBSCRIBE"));
#else
            o.textP(KIVO_HMI_P("KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ"));
#endif
            return;
        case R_PROJINFO:
            o.textP(KIVO_HMI_P("KIVO|PROJINFO|1|"));
            o.number(_projectSize);
            o.put('|');
            o.number(_projectCrc);
            o.put('|');
            o.text(_deviceName, _nameFlash);
            return;
        case R_PROJDATA: {
            o.textP(KIVO_HMI_P("KIVO|PROJDATA|"));
            o.number(_projOffset);
            o.put('|');
            // The bytes whose digits went out in earlier pieces are only counted.
            uint8_t i = (uint8_t)(o.before() / 2 < _projCount ? o.before() / 2 : _projCount);
            o.counted((uint16_t)(2 * i));
            for (; i < _projCount && !o.full; ++i) {
                const uint8_t b = projectByte(_projOffset + i);
                o.put(hexDigit(b >> 4));
                o.put(hexDigit(b & 0x0F));
            }
            return;
        }
        case R_ERROR:
            o.textP(KIVO_HMI_P("KIVO|ERR|"));
            o.textP(_word);
            return;
        case R_ERROR_VAR:
            o.textP(KIVO_HMI_P("KIVO|ERR|"));
            o.textP(_word);
            o.put('|');
            printName(o, entryAt(_entry));
            return;
        case R_UNFORCEALL:
            o.textP(KIVO_HMI_P("KIVO|UNFORCEALLACK"));
            return;
        case R_VALUE: {
            const VarRef v = entryAt(_entry);
            o.textP(KIVO_HMI_P("KIVO|"));
            o.textP(_word);
            o.put('|');
            renderValueTail(o, v);
            return;
        }
        default:
            break;
        }
        // List replies: an entry line, or the closing line.
        if (_item >= n) {
            if (_reply == R_ENG)
                o.textP(KIVO_HMI_P("KIVO|ENDENG"));
            else if (_reply == R_FORCES)
                o.textP(KIVO_HMI_P("KIVO|ENDFORCES"));
            else
                o.textP(KIVO_HMI_P("KIVO|END"));
            return;
        }
        const VarRef v = entryAt(_item);
        if (_reply == R_LIST) {
            o.textP(KIVO_HMI_P("KIVO|VAR|"));
            printName(o, v);
            o.put('|');
            printTypeName(o, v.flags);
            o.textP((v.flags & WRITABLE) ? KIVO_HMI_P("|RW|") : KIVO_HMI_P("|RO|"));
            if (!o.full) // numbers are the costly part: none for a line that has no room
                printSnap(o, v.flags);
        } else if (_reply == R_ENG) {
            o.textP(KIVO_HMI_P("KIVO|ENG|"));
            printName(o, v);
            o.put('|');
            printTypeName(o, v.flags);
            if (!(v.flags & VISIBLE))
                o.textP(KIVO_HMI_P("|NONE|"));
            else
                o.textP((v.flags & WRITABLE) ? KIVO_HMI_P("|RW|") : KIVO_HMI_P("|RO|"));
            if (o.full)
                return;
            printSnap(o, v.flags);
            o.textP(_snapForced ? KIVO_HMI_P("|1|") : KIVO_HMI_P("|0|"));
            o.put((v.flags & FORCEABLE) ? '1' : '0');
        } else {
            o.textP(_reply == R_GETALL ? KIVO_HMI_P("KIVO|VAL|") : KIVO_HMI_P("KIVO|FORCESTATE|"));
            renderValueTail(o, v);
        }
    }

    // "<name>|<type>|<value>"
    void renderValueTail(LineWriter& o, const VarRef& v)
    {
        printName(o, v);
        o.put('|');
        printTypeName(o, v.flags);
        o.put('|');
        if (!o.full)
            printSnap(o, v.flags);
    }

    // Moves the characters the stream holds into the receive buffer. Complete requests wait
    // there, in order, ('\0'-terminated, the first _rxWaiting characters) while a reply is
    // being sent; when the buffer is full the rest stays in the stream until there is room.
    // True when it took any.
    bool receive()
    {
        bool took = false;
#if KIVO_HMI_STREAM_REPLIES
        // A bounded number of characters per call: the rest waits in the stream's buffer. An
        // empty stream peeks -1 (below), so available() is not asked for each character.
        for (uint8_t budget = KIVO_HMI_RX_PIECE; budget; --budget) {
#else
        while (_serial->available() > 0) {
#endif
            const int c = _serial->peek();
            if (c < 0)
                return took;
#if KIVO_HMI_FRAMES
            if (c == 0 || inFrame()) {
#if KIVO_HMI_POLL_PROBE
                const uint16_t waiting = _rxWaiting;
#endif
                if (!receiveFrameByte((uint8_t)c))
                    return took;
                took = true;
                KIVO_HMI_STEP(_rxWaiting != waiting ? PS_INPUT | PS_FRAME_IN : PS_INPUT);
                continue;
            }
#endif
#if KIVO_HMI_PASS_INPUT
            if (passOn((char)c)) {
                _serial->read();
                took = true;
                continue;
            }
#endif
            if (c != '\r' && c != '\n' && _rxLen + 1 >= rxLimit()) {
                // No room for one more character and the terminator.
                if (_rxWaiting > 0 || _reply != R_NONE)
                    return took; // answered requests make room; an error must wait its turn
                // A line grew past the buffer: the character is dropped and collecting
                // restarts with the next one.
                _serial->read();
                _rxLen = 0;
                startError(KIVO_HMI_P("FRAME_TOO_LONG"));
                return true;
            }
            _serial->read();
            took = true;
            KIVO_HMI_STEP(PS_INPUT);
            if (c == '\r')
                continue;
            if (c == '\n') {
                if (_rxLen > _rxWaiting) { // empty lines are ignored
                    _rx[_rxLen++] = 0;
                    _rxWaiting = _rxLen;
                }
                continue;
            }
            _rx[_rxLen++] = (char)c;
        }
        return took;
    }

#if KIVO_HMI_PASS_INPUT
    void keepForSketch(char c)
    {
        if (_inCount >= KIVO_HMI_SKETCH_INPUT)
            return; // the sketch is not reading: like a full serial buffer, the rest is lost
        _in[(_inHead + _inCount) % KIVO_HMI_SKETCH_INPUT] = (uint8_t)c;
        ++_inCount;
    }

    // Whether `c` belongs to the sketch. A line is a request from its first character while
    // it goes on as "KIVO|" does; at the first character that differs, what was held of it
    // and the rest of the line up to its '\n' are the sketch's. So a single 'H' reaches the
    // sketch at once, and a request never does.
    bool passOn(char c)
    {
        const uint16_t held = (uint16_t)(_rxLen - _rxWaiting);
        if (!_userLine) {
            if (held >= 5 || c == "KIVO|"[held])
                return false;
            for (uint16_t i = _rxWaiting; i < _rxLen; ++i)
                keepForSketch(_rx[i]);
            _rxLen = _rxWaiting;
            _userLine = c != '\n';
            keepForSketch(c);
            return true;
        }
        keepForSketch(c);
        if (c == '\n')
            _userLine = false;
        return true;
    }
#endif

    // Handles the oldest waiting request and removes it from the buffer.
    void takeLine()
    {
#if KIVO_HMI_FRAMES
        // A frame waits as 0x00, its length, its type and payload (checked on arrival).
        const bool frame = _rx[0] == 0;
        if (!frame && !lookUp())
            return;
        const uint16_t length =
            frame ? (uint16_t)(2 + (uint8_t)_rx[1]) : (uint16_t)(strlen(_rx) + 1);
        if (frame)
            handleFrame((uint8_t)_rx[2], (uint8_t)(_rx[1] - 1));
        else
            handleLine(_rx); // cuts the line in place; what the reply needs is taken out of it
#else
        if (!lookUp())
            return;
        const uint16_t length = (uint16_t)(strlen(_rx) + 1);
        handleLine(_rx); // cuts the line in place; what the reply needs is taken out of it
#endif
        memmove(_rx, _rx + length, _rxLen - length);
        _rxLen = (uint16_t)(_rxLen - length);
        _rxWaiting = (uint16_t)(_rxWaiting - length);
    }

#if KIVO_HMI_STREAM_REPLIES
    // The entry the oldest request names (GET, SET, WRITE, FORCE, UNFORCE), searched for a
    // piece of the registry per call: a registry of hundreds of entries would otherwise hold
    // one call up for most of a millisecond. True once it is known, in _entry (NO_ENTRY for
    // none, or for a request that names no entry); the line is left uncut until then.
    bool lookUp()
    {
        const char* field = namedField();
        if (!_searching) {
            _entry = NO_ENTRY;
            _item = 0;
            if (!field)
                return true;
            _searching = true;
        }
        const uint16_t n = count();
        bool searched = false;
        for (uint8_t k = 0; k < KIVO_HMI_SEARCH_PIECE && _item < n; ++k, ++_item) {
            searched = true;
            if (fieldNames(_item, field)) {
                _entry = _item;
                break;
            }
        }
        if (_entry == NO_ENTRY && _item < n)
            return false;
        if (searched) {
            // Known now; the request is handled in the next call, so that no call both
            // searches and handles (a value parsed, a reply's first line opened).
            _item = n;
            return false;
        }
        _searching = false;
        return true;
    }

    // The name field of the oldest request when its command takes one; null otherwise.
    const char* namedField()
    {
        if (!(_rx[0] == 'K' && _rx[1] == 'I' && _rx[2] == 'V' && _rx[3] == 'O' && _rx[4] == '|'))
            return 0;
        char* bar = strchr(_rx + 5, '|');
        if (!bar)
            return 0;
        *bar = 0;
        const uint8_t c = commandOf(_rx + 5);
        *bar = '|';
        return c == C_GET || (c >= C_SET && c <= C_UNFORCE) ? bar + 1 : 0;
    }

    // Whether entry i has the name of a field (which ends at '|' or the line's end).
    bool fieldNames(uint16_t i, const char* field) const
    {
        const char* name;
        bool flash;
        if (i >= _tableCount) {
            name = _vars[i - _tableCount].name;
            flash = _vars[i - _tableCount].flags & FLASH_NAME;
        } else {
#ifdef __AVR__
            // A table's names are in program memory: most entries differ at the first
            // character, which costs two reads.
            name = (const char*)pgm_read_word(&_table[i].name);
            if ((char)pgm_read_byte(name) != field[0])
                return false;
#else
            name = _table[i].name;
#endif
            flash = flagsAt(i) & FLASH_NAME;
        }
        for (size_t k = 0;; ++k) {
            const char c = nameChar(name, flash, k);
            if (c != (field[k] == '|' ? 0 : field[k]))
                return false;
            if (c == 0)
                return true;
        }
    }

    uint16_t entryNamed(const char*) const { return _entry; } // found by lookUp()
#else
    bool lookUp() { return true; }
    uint16_t entryNamed(const char* name) const { return findVar(name); }
#endif

    uint8_t projectByte(uint32_t i) const
    {
#ifdef __AVR__
        return pgm_read_byte(_projectData + i);
#else
        return _projectData[i];
#endif
    }

    static char hexDigit(uint8_t n) { return (char)(n < 10 ? '0' + n : 'A' + n - 10); }

    // Leading blanks, then unsigned decimal digits; anything else ends the number, none
    // reads as 0; saturates.
    static uint32_t parseUnsigned(const char* s)
    {
        while (*s == ' ' || *s == '\t')
            ++s;
        uint32_t v = 0;
        bool over = false;
        digits(s, v, over);
        return over ? 0xFFFFFFFFUL : v;
    }

    static long parseSigned(const char* s)
    {
        while (*s == ' ' || *s == '\t')
            ++s;
        bool negative = false;
        if (*s == '+' || *s == '-')
            negative = (*s++ == '-');
        uint32_t v = parseUnsigned(s);
        if (v > 0x7FFFFFFFUL)
            v = 0x7FFFFFFFUL;
        return negative ? -(long)v : (long)v;
    }

    // Cuts the next "|"-separated field in place; null once the last field was taken.
    static char* nextToken(char*& cursor)
    {
        if (!cursor)
            return 0;
        char* start = cursor;
        char* bar = strchr(cursor, '|');
        if (bar) {
            *bar = 0;
            cursor = bar + 1;
        } else {
            cursor = 0;
        }
        return start;
    }

    char deviceNameChar(uint8_t i) const
    {
        return _nameFlash ? KIVO_HMI_READ_P(_deviceName + i) : _deviceName[i];
    }

#ifdef KIVO_HMI_IMAGE_SIZE
    bool noImage() const { return _projectSize == 0; }
#else
    bool noImage() const { return !_projectData || _projectSize == 0; }
#endif

    // The commands in the order the replies' kinds start with (HELLO to FORCES), then the rest.
    enum : uint8_t {
        C_HELLO, C_CAPS, C_LIST, C_GETALL, C_ENGALL, C_FORCES, C_PROJINFO, C_PROJREAD, C_GET,
        C_SET, C_WRITE, C_FORCE, C_UNFORCE, C_UNFORCEALL, C_NONE
    };

    // The command's place in the table of command words; C_NONE when it is none of them.
    static uint8_t commandOf(const char* word)
    {
        static_assert(sizeof KIVO_HMI_COMMAND_AT == C_NONE, "one command word per command");
        for (uint8_t c = 0; c < C_NONE; ++c) {
            const char* p = KIVO_HMI_COMMANDS + KIVO_HMI_READ_BYTE(&KIVO_HMI_COMMAND_AT[c]);
            if (KIVO_HMI_READ_P(p) == word[0] && eq(word, p))
                return c;
        }
        return C_NONE;
    }

    void handleLine(char* line)
    {
        if (!(line[0] == 'K' && line[1] == 'I' && line[2] == 'V' && line[3] == 'O' &&
              line[4] == '|'))
            return;
        char* cursor = line + 5;
        char* cmd = nextToken(cursor);

        const uint8_t command = commandOf(cmd);
        if (command <= C_FORCES) {
#if KIVO_HMI_FRAMES
            if (command == C_HELLO)
                endSubscription(); // a new client: what an earlier one asked for ends
#endif
            startReply((ReplyKind)(R_HELLO + command));
        } else if (command == C_PROJINFO) {
            if (noImage())
                startError(KIVO_HMI_P("NO_PROJECT_IMAGE"));
            else
                startReply(R_PROJINFO);
        } else if (command == C_PROJREAD) {
            if (noImage()) {
                startError(KIVO_HMI_P("NO_PROJECT_IMAGE"));
                return;
            }
            char* offsetText = nextToken(cursor);
            char* countText = nextToken(cursor);
            uint32_t offset = offsetText ? parseUnsigned(offsetText) : 0;
            if (!offsetText || offset >= _projectSize) {
                startError(KIVO_HMI_P("PROJECT_RANGE"));
                return;
            }
            long n = countText ? parseSigned(countText) : 40;
            if (n <= 0 || n > 40)
                n = 40;
            const uint32_t remaining = _projectSize - offset;
            if ((uint32_t)n > remaining)
                n = (long)remaining;
            _projOffset = offset;
            _projCount = (uint8_t)n;
            startReply(R_PROJDATA);
        } else if (command == C_GET) {
            const uint16_t i = entryNamed(nextToken(cursor));
            if (i == NO_ENTRY)
                startError(KIVO_HMI_P("UNKNOWN_VAR"));
            else
                startValue(KIVO_HMI_P("VAL"), i);
        } else if (command == C_SET) {
            handleWrite(W_SET, cursor);
        } else if (command == C_WRITE) {
            handleWrite(W_WRITE, cursor);
        } else if (command == C_FORCE) {
            handleWrite(W_FORCE, cursor);
        } else if (command == C_UNFORCE) {
            const uint16_t i = entryNamed(nextToken(cursor));
            if (i == NO_ENTRY) {
                startError(KIVO_HMI_P("UNKNOWN_VAR"));
                return;
            }
            release(i);
            startValue(KIVO_HMI_P("UNFORCEACK"), i);
        } else if (command == C_UNFORCEALL) {
            clearAllForces();
            startReply(R_UNFORCEALL);
        } else {
            startError(KIVO_HMI_P("UNKNOWN_COMMAND"));
        }
    }

    // SET is the HMI's write, WRITE the engineering write.
    enum WriteKind : uint8_t { W_SET, W_WRITE, W_FORCE };

    // The value is the whole rest of the line after the name.
    void handleWrite(WriteKind kind, char* cursor)
    {
        char* name = nextToken(cursor);
        char* value = cursor;
        if (!name || !name[0] || !value || !value[0]) {
            startError(KIVO_HMI_P("MISSING_VALUE"));
            return;
        }
        const uint16_t i = entryNamed(name);
        if (i == NO_ENTRY) {
            startError(KIVO_HMI_P("UNKNOWN_VAR"));
            return;
        }
        const VarRef v = entryAt(i);
        const char* refused = accessError(kind, v.flags);
        if (refused) {
            startError(refused);
            return;
        }
        // A value that is not one of the entry's type changes nothing: a damaged byte draws
        // an error instead of a 0 or a clamped number.
        Value val;
        const ParseResult parsed = parseValue(v, value, val);
        if (parsed != P_OK) {
            startNamedError(parsed == P_RANGE ? KIVO_HMI_P("OUT_OF_RANGE") : KIVO_HMI_P("BAD_VALUE"), i);
            return;
        }
        refused = commitWrite(kind, i, v, val);
        if (refused)
            startError(refused);
        else if (kind == W_FORCE)
            startValue(KIVO_HMI_P("FORCEACK"), i);
        else
            startValue(kind == W_SET ? KIVO_HMI_P("ACK") : KIVO_HMI_P("WRITEACK"), i);
    }

    // Why the entry may not take a write of this kind; null when it may (both forms).
    static const char* accessError(WriteKind kind, uint8_t flags)
    {
        if (kind == W_SET && (flags & (VISIBLE | WRITABLE)) != (VISIBLE | WRITABLE))
            return KIVO_HMI_P("READ_ONLY");
        if (kind == W_WRITE && !(flags & FORCEABLE))
            return KIVO_HMI_P("NOT_WRITABLE_ENGINEERING");
        if (kind == W_FORCE && !(flags & FORCEABLE))
            return KIVO_HMI_P("NOT_FORCEABLE");
        return 0;
    }

    // Applies a checked value; a force takes a slot (null, or "FORCE_LIMIT" when none is
    // free). Writing the same value twice leaves what writing it once does, so a request
    // sent again after a lost reply is harmless.
    const char* commitWrite(WriteKind kind, uint16_t i, const VarRef& v, const Value& val)
    {
        if (kind == W_FORCE) {
            const uint8_t size = (uint8_t)typeSize(v.flags);
            uint8_t *p, *used;
            ForceSlot* last;
            ForceSlot* slot = findForce((uint16_t)(i + 1), p, used, last);
            if (slot == last || slot->entry != i + 1) {
                // A new slot there: those after it move up, their values with them.
                if (last == _forces + KIVO_HMI_MAX_FORCES ||
                    (size_t)(used - _forceValues) + 2 * size > (size_t)(KIVO_HMI_FORCE_BYTES))
                    return KIVO_HMI_P("FORCE_LIMIT");
                memmove(p + 2 * size, p, (size_t)(used - p));
                memmove(slot + 1, slot, (size_t)(last - slot) * sizeof *slot);
                slot->entry = (ForceEntry)(i + 1);
                loadVar(v, p + size);
            }
            writeVar(v, val);
            loadVar(v, p);
            setHeld(i, true);
            return 0;
        }
        writeVar(v, val);
        return 0;
    }

    // ---- The compact form ----
    //
    // Frames share the port with text: 0x00, COBS(type, payload, CRC-16 low, high), 0x00.
    // The CRC is CRC-16/MODBUS over type and payload; a frame whose stuffing or CRC is wrong
    // is dropped. Text never holds a 0x00, so a 0x00 always opens (or closes) a frame; after
    // a damaged frame the closing 0x00 is taken as the opening of the next one.
    //
    // Requests: F_CATALOG (no payload, or the first entry to send: 2 bytes) and F_VALUES (no
    // payload); F_WRITE and F_FORCE: entry
    // (2), then the value in the entry's own bytes (BOOL and bits: one byte, 0 or 1);
    // F_UNFORCE: entry (2). The entry is its place in the catalog.
    // Replies, a frame per call of poll():
    //   F_CATALOG_PART  first entry (2 bytes), then per entry: flags (type in the low four
    //                   bits, WRITABLE, VISIBLE, FORCEABLE), name length, name
    //   F_CATALOG_END   count (2), hash (2: CRC-16 of the entries as this reply's parts
    //                   carry them),
    //                   size of a double on this board
    //   F_VALUES_PART   first entry (2), n, forced bits of the n entries, bits of their
    //                   BOOLs, then the other values in their own little-endian bytes
    //   F_VALUES_END    count (2)
    //   F_ACK           the request's type, entry (2), forced (0/1), the entry's value now
    //                   as F_WRITE carries it: the echo that confirms the write
    //   F_ERROR         code (F_ERR_TYPE: unknown request), the request's type; for
    //                   F_ERR_COMMAND the entry (2) and the text protocol's error word
    //   F_IMAGE_PIECE   the answer to F_IMAGE, a piece of the project image (see the raw
    //                   read-back below)
    // Multi-byte numbers are little-endian. The frame being sent is built in the top
    // KIVO_HMI_FRAME_STAGE bytes of the receive buffer, so the form costs no RAM of its own.
#if KIVO_HMI_FRAMES
    enum : uint8_t {
        F_CATALOG = 0x01,
        F_VALUES = 0x02,
        F_WRITE = 0x03,
        F_FORCE = 0x04,
        F_UNFORCE = 0x05,
        F_IMAGE = 0x09,
        F_CATALOG_PART = 0x81,
        F_CATALOG_END = 0x82,
        F_VALUES_PART = 0x83,
        F_VALUES_END = 0x84,
        F_ACK = 0x85,
        F_IMAGE_PIECE = 0x89,
        F_ERROR = 0x8F,
        F_SUBSCRIBE = 0x06,
        F_UNSUBSCRIBE = 0x07,
        F_SAMPLE = 0x86,
        F_SUB_ACK = 0x87,
        F_ERR_TYPE = 1,
        F_ERR_COMMAND = 2
    };

    static uint16_t crcUpdate(uint16_t crc, uint8_t b)
    {
#ifdef __AVR__
        return _crc16_update(crc, b);
#else
        crc ^= b;
        for (uint8_t k = 0; k < 8; ++k)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        return crc;
#endif
    }

    // A frame is being received: the input after the waiting requests starts with its 0x00.
    bool inFrame() const { return _rxLen > _rxWaiting && _rx[_rxWaiting] == 0; }

    bool frameReply() const { return _reply >= R_CATALOG; }

    // Takes one byte of a frame (or its opening 0x00); false when it has to wait in the
    // stream for room.
    bool receiveFrameByte(uint8_t c)
    {
        if (c != 0 && _rxLen - _rxWaiting > KIVO_HMI_FRAME_IN_MAX) {
            // Longer than any request: a 0x00 damaged into text opened it. Back to text, so
            // that the lines after it (a client's HELLO) are answered again.
            _rxLen = _rxWaiting;
            return true;
        }
        const bool closing = c == 0 && inFrame();
        if (!closing && _rxLen >= rxLimit()) {
            if (_rxWaiting > 0 || _reply != R_NONE)
                return false; // answered requests make room
            if (c != 0)
                _rxLen = (uint16_t)(_rxWaiting + 1); // too long: dropped, its end awaited
        }
        _serial->read();
        if (closing) {
            finishFrame();
        } else if (c != 0) {
            _rx[_rxLen++] = (char)c;
        } else {
            // An opening 0x00. Text cut short by it is dropped (a sender never does that).
            _rxLen = _rxWaiting;
            _rx[_rxLen++] = 0;
        }
        return true;
    }

    // The closing 0x00: unstuffs the frame in place and checks its CRC. A good frame waits
    // as 0x00, length, type and payload; a damaged one is dropped and the 0x00 opens the
    // next frame.
    void finishFrame()
    {
        uint8_t* p = (uint8_t*)_rx + _rxWaiting + 1;
        const uint16_t n = (uint16_t)(_rxLen - _rxWaiting - 1);
        _rxLen = (uint16_t)(_rxWaiting + 1);
        if (n == 0)
            return; // two 0x00 in a row: the second opens the frame
        uint16_t in = 0, out = 0;
        while (in < n) {
            const uint8_t code = p[in++];
            if (in - 1 + code > n)
                return;
            for (uint8_t k = 1; k < code; ++k)
                p[out++] = p[in++];
            if (code < 0xFF && in < n)
                p[out++] = 0;
        }
        if (out < 3)
            return;
        uint16_t crc = 0xFFFF;
        for (uint16_t i = 0; i < out - 2; ++i)
            crc = crcUpdate(crc, p[i]);
        if (p[out - 2] != (uint8_t)crc || p[out - 1] != (uint8_t)(crc >> 8))
            return;
        const uint8_t length = (uint8_t)(out - 2); // type and payload
        memmove(p + 1, p, length);
        p[0] = length;
        _rxLen = (uint16_t)(_rxWaiting + 2 + length);
        _rxWaiting = _rxLen;
    }

    void handleFrame(uint8_t type, uint8_t payloadLength)
    {
        if (type == F_IMAGE) {
            handleImageFrame((const uint8_t*)_rx + 3, payloadLength);
            return;
        }
        if (type >= F_WRITE && type <= F_UNFORCE) {
            handleCommandFrame(type, (const uint8_t*)_rx + 3, payloadLength);
            return;
        }
        if (type == F_CATALOG) {
            // A first entry (2 bytes) goes on from there: the client kept the parts before it.
            const uint16_t first =
                payloadLength == 2 ? (uint16_t)((uint8_t)_rx[3] | ((uint8_t)_rx[4] << 8)) : 0;
            startFrames(R_CATALOG);
            if (first <= count())
                _item = first;
            _projOffset = 0xFFFF; // the hash of the entries sent, built as the parts go out
        } else if (type == F_VALUES) {
            startFrames(R_VALUES);
        } else if (type == F_SUBSCRIBE || type == F_UNSUBSCRIBE) {
            handleSubscribe(type, (const uint8_t*)_rx + 3, payloadLength);
#if KIVO_HMI_CHANGES
        } else if (type == F_CHANGES && payloadLength == 4) {
            startChanges((const uint8_t*)_rx + 3);
#endif
        } else {
            startFrames(R_FRAME_ERROR);
            _projCount = type;
            _word = 0;
        }
    }

    // WRITE, FORCE and UNFORCE of an entry by its place: the checks and the write are the
    // text form's; the reply is F_ACK with the value as it is now, or F_ERROR with the word.
    void handleCommandFrame(uint8_t type, const uint8_t* p, uint8_t length)
    {
        const uint16_t i = length >= 2 ? (uint16_t)(p[0] | (p[1] << 8)) : (uint16_t)NO_ENTRY;
        const char* refused = 0;
        if (length < 2 || i >= count()) {
            refused = KIVO_HMI_P("UNKNOWN_VAR");
        } else if (type == F_UNFORCE) {
            if (length != 2)
                refused = KIVO_HMI_P("BAD_VALUE");
            else
                release(i);
        } else {
            const VarRef v = entryAt(i);
            const WriteKind kind = type == F_WRITE ? W_WRITE : W_FORCE;
            const bool isBool = isBoolType(v.flags);
            refused = accessError(kind, v.flags);
            Value val;
            if (!refused && (length != 2 + typeSize(v.flags) || (isBool && p[2] > 1)))
                refused = KIVO_HMI_P("BAD_VALUE");
            if (!refused) {
                memcpy(&val, p + 2, typeSize(v.flags));
                if (isBool)
                    val.asBool = p[2] != 0;
                refused = commitWrite(kind, i, v, val);
            }
        }
        startFrames(refused ? R_FRAME_ERROR : R_FRAME_ACK);
        _projCount = type;
        _projOffset = i;
        _word = refused;
    }

    static bool isBoolType(uint8_t flags)
    {
        const uint8_t t = flags & F_TYPE;
        return t == T_BOOL || t >= T_BIT0;
    }

    // The stage: the top of the receive buffer, or what is above the waiting input when
    // that reaches into it.
    void startFrames(ReplyKind kind)
    {
        startReply(kind);
        const uint16_t top = KIVO_HMI_RX_BUFFER - KIVO_HMI_FRAME_STAGE;
        _entry = _rxLen > top ? _rxLen : top;
        if (KIVO_HMI_RX_BUFFER - _entry < 24)
            _reply = R_NONE; // no room to build a frame: the sender asks again
    }

    // Writes n more bytes of the frame built in the stage.
    void writeStaged(uint16_t n)
    {
        const uint8_t* p = (const uint8_t*)_rx + _entry + _lineSent;
        for (uint16_t i = 0; i < n; ++i)
            _serial->write(p[i]);
        _lineSent = (uint16_t)(_lineSent + n);
        if (_lineSent >= _lineLen)
            _lineOpen = false;
    }

    bool sendFrames()
    {
        for (bool built = false;; built = true) {
            if (!_lineOpen) {
#if KIVO_HMI_STREAM_REPLIES
                if (built)
                    return false; // one frame per call: the loop goes on to the next scan
#else
                (void)built;
#endif
#if KIVO_HMI_CHANGES
                if (_reply == R_CHANGES) {
                    const uint8_t step = changesStep();
                    KIVO_HMI_STEP(step == CHG_DONE ? 0 : (uint16_t)PS_CHANGES);
                    if (step == CHG_DONE) {
                        _reply = R_NONE;
                        return true;
                    }
                    if (step == CHG_SCANNING) {
#if KIVO_HMI_STREAM_REPLIES
                        return false; // the comparison goes on in the next call
#else
                        continue;
#endif
                    }
                } else
#endif
                if (!buildFrame()) {
                    _reply = R_NONE;
                    return true;
                }
                KIVO_HMI_STEP(_reply == R_CHANGES ? 0 : (uint16_t)PS_FRAME_BUILD); // else noted above
                _lineOpen = true;
                _lineSent = 0;
#if KIVO_HMI_STREAM_REPLIES
                return false; // built in this call, sealed in the next, then sent: each short
#endif
            }
#if KIVO_HMI_STREAM_REPLIES
            if (hashPending() || fillPending() || sealPending()) {
                KIVO_HMI_STEP(PS_FRAME_SEAL);
                return false;
            }
#else
            hashPending();
            fillPending();
            sealPending();
#endif
            const uint16_t left = (uint16_t)(_lineLen - _lineSent);
            int room = txRoom();
            if (room < (left < KIVO_HMI_TX_CHUNK ? (int)left : KIVO_HMI_TX_CHUNK))
                return false;
#if KIVO_HMI_STREAM_REPLIES
            if (room > KIVO_HMI_FRAME_PIECE)
                room = KIVO_HMI_FRAME_PIECE; // a piece per call
#endif
            writeStaged(room < (int)left ? (uint16_t)room : left);
            KIVO_HMI_STEP(PS_FRAME_PIECE);
            if (_lineOpen)
                return false;
        }
    }

    // Body bytes go in from stage byte 2 on (after the opening 0x00 and the first COBS code).
    uint8_t* frameBody() { return (uint8_t*)_rx + _entry + 2; }
    // Room for type, payload and CRC.
    uint8_t bodyRoom() const { return (uint8_t)(KIVO_HMI_RX_BUFFER - _entry - 3); }

    // Adds the CRC, stuffs the body in place and closes the frame.
    void sealFrame(uint8_t length) { _lineLen = sealAt(frameBody(), length); }

    // The frame whose body (type and payload, `length` bytes) starts at `body`, with two
    // bytes free before it and three after: CRC added, stuffed in place; its whole length.
    static uint16_t sealAt(uint8_t* body, uint8_t length)
    {
        uint16_t crc = 0xFFFF;
        for (uint8_t i = 0; i < length; ++i)
            crc = crcUpdate(crc, body[i]);
        body[length++] = (uint8_t)crc;
        body[length++] = (uint8_t)(crc >> 8);
        uint8_t* f = body - 2;
        f[0] = 0;
        uint8_t code = 1; // the place of the last code byte
        for (uint8_t i = 2; i < length + 2; ++i) {
            if (f[i] == 0) {
                f[code] = (uint8_t)(i - code);
                code = i;
            }
        }
        f[code] = (uint8_t)(length + 2 - code);
        f[length + 2] = 0;
        return (uint16_t)(length + 3);
    }

    static void put16(uint8_t* p, uint16_t v)
    {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }

    // The next frame of the reply into the stage; false when the reply is complete.
    bool buildFrame()
    {
        const uint16_t n = count();
        uint8_t* b = frameBody();
        const uint8_t room = (uint8_t)(bodyRoom() - 2); // the CRC
        uint8_t len = 0;
        if (_reply >= R_FRAME_ERROR) {
            if (_item++)
                return false;
            len = buildCommandReply(b, room);
        } else if (_item > n) {
            return false;
        } else if (_item == n) {
            b[len++] = _reply == R_CATALOG ? F_CATALOG_END : F_VALUES_END;
            put16(b + len, n);
            len += 2;
            if (_reply == R_CATALOG) {
                put16(b + len, (uint16_t)_projOffset);
                len += 2;
                b[len++] = (uint8_t)sizeof(double);
            }
            ++_item;
        } else if (_reply == R_CATALOG) {
            len = buildCatalogPart(b, room);
            _lineLen = (uint16_t)(UNSEALED | UNHASHED | len);
            return true;
        } else {
            len = buildValuesPart(b, room);
            _lineLen = (uint16_t)(UNSEALED | UNFILLED | len); // its values in the next call
            return true;
        }
        _lineLen = (uint16_t)(UNSEALED | len); // sealed by the next call (sealPending)
        return true;
    }

    // A built frame's CRC and stuffing: a step of its own, so that no call of poll() both
    // builds and seals a frame.
    static const uint16_t UNSEALED = 0x8000;
    // A values part whose layout is made but whose values are not in it yet (fillValues).
    static const uint16_t UNFILLED = 0x4000;
    // A catalog part whose entries are not in the catalog's hash yet.
    static const uint16_t UNHASHED = 0x2000;
    bool hashPending()
    {
        if (!(_lineLen & UNHASHED))
            return false;
        _lineLen = (uint16_t)(_lineLen & ~UNHASHED);
        const uint8_t* b = frameBody();
        uint16_t hash = (uint16_t)_projOffset;
        for (uint8_t i = 3; i < (uint8_t)_lineLen; ++i) // after type and first entry
            hash = crcUpdate(hash, b[i]);
        _projOffset = hash;
        return true;
    }
    bool fillPending()
    {
        if (!(_lineLen & UNFILLED))
            return false;
        _lineLen = (uint16_t)(_lineLen & ~UNFILLED);
        fillValues(frameBody(), (uint8_t)_lineLen);
        return true;
    }
    bool sealPending()
    {
        if (!(_lineLen & UNSEALED))
            return false;
        sealFrame((uint8_t)_lineLen);
        return true;
    }

    // F_ACK, or F_ERROR for a refused request (its word cut to the room, which a stage of
    // the default size never does).
    uint8_t buildCommandReply(uint8_t* b, uint8_t room)
    {
        uint8_t len = 0;
        const uint16_t i = (uint16_t)_projOffset;
        if (_reply == R_SUB_ACK)
            return buildSubscribeAck(b);
        if (_reply == R_FRAME_ACK) {
            b[len++] = F_ACK;
            b[len++] = _projCount;
            put16(b + len, i);
            len += 2;
            b[len++] = forceOf(i) ? 1 : 0;
            const VarRef v = entryAt(i);
            Value val;
            readVar(v, val);
            const uint8_t size = (uint8_t)typeSize(v.flags);
            if (isBoolType(v.flags))
                b[len++] = val.asBool ? 1 : 0;
            else
                for (uint8_t k = 0; k < size; ++k)
                    b[len++] = ((const uint8_t*)&val)[k];
            return len;
        }
        b[len++] = F_ERROR;
        b[len++] = _word ? F_ERR_COMMAND : F_ERR_TYPE;
        b[len++] = _projCount;
        if (!_word)
            return len;
        put16(b + len, i);
        len += 2;
        for (const char* w = _word; len < room && KIVO_HMI_READ_P(w); ++w)
            b[len++] = (uint8_t)KIVO_HMI_READ_P(w);
        return len;
    }

    uint8_t buildCatalogPart(uint8_t* b, uint8_t room)
    {
        uint8_t len = 0;
        b[len++] = F_CATALOG_PART;
        put16(b + len, _item);
        len += 2;
        for (const uint16_t n = count(); _item < n; ++_item) {
            const VarRef v = entryAt(_item);
            const bool flash = v.flags & FLASH_NAME;
            uint8_t nameLength = 0;
            while (nameChar(v.name, flash, nameLength) && nameLength < 200)
                ++nameLength;
            if (len + 2 + nameLength > room) {
                if (len > 3)
                    break; // the next part takes it
                nameLength = (uint8_t)(room - len - 2); // a name too long for any part
            }
            b[len++] = (uint8_t)(typeOf(v.flags) | (v.flags & (WRITABLE | VISIBLE | FORCEABLE)));
            b[len++] = nameLength;
            for (uint8_t i = 0; i < nameLength; ++i)
                b[len++] = (uint8_t)nameChar(v.name, flash, i);
        }
        return len; // its entries go into the catalog's hash in a call of their own (hashPending)
    }

    // A values part in two calls of poll(): here its layout (which entries, the forced bits,
    // where the values go, noted in the CRC's place), then its values (fillValues).
    uint8_t buildValuesPart(uint8_t* b, uint8_t room)
    {
        const uint16_t first = _item;
        const uint16_t total = count();
        // How many entries fit: header, two bit fields, the values. Only the flags are read.
        uint8_t n = 0, bools = 0;
        uint8_t bytes = 0;
        while (first + n < total && n < KIVO_HMI_PART_ENTRIES) {
            const uint8_t flags = flagsAt((uint16_t)(first + n));
            const bool isBool = typeOf(flags) == T_BOOL;
            const uint8_t size = isBool ? 0 : (uint8_t)typeSize(flags);
            const uint8_t nb = (uint8_t)(bools + isBool);
            if ((uint8_t)(4 + (uint8_t)((uint8_t)(n + 8) >> 3) + (uint8_t)((uint8_t)(nb + 7) >> 3) +
                          bytes + size) > room)
                break;
            ++n;
            bools = nb;
            bytes = (uint8_t)(bytes + size);
        }
        b[0] = F_VALUES_PART;
        put16(b + 1, first);
        b[3] = n;
        uint8_t* forced = b + 4;
        const uint8_t valuesAt = (uint8_t)(4 + ((n + 7) >> 3) + ((bools + 7) >> 3));
        memset(forced, 0, (size_t)(valuesAt - 4));
        for (uint8_t s = 0; s < KIVO_HMI_MAX_FORCES; ++s) {
            const uint16_t e = _forces[s].entry;
            if (e > first && e - 1 < first + n)
                setBit(forced, (uint8_t)(e - 1 - first));
        }
        const uint8_t len = (uint8_t)(valuesAt + bytes);
        b[len] = valuesAt; // the CRC's place, until the seal
        _item = (uint16_t)(first + n);
        return len;
    }

    // The values of the part laid out by buildValuesPart, taken now.
    void fillValues(uint8_t* b, uint8_t len)
    {
        const uint16_t first = (uint16_t)(b[1] | (b[2] << 8));
        const uint8_t n = b[3];
        uint8_t* boolBits = b + 4 + ((n + 7) >> 3);
        uint8_t* values = b + b[len];
        uint8_t bools = 0;
        for (uint8_t k = 0; k < n; ++k) {
            // A BOOL's 0 or 1 lands where the next value goes (or in the CRC's place).
            const uint8_t size = packValue((uint16_t)(first + k), values);
            if (size) {
                values += size;
            } else {
                if (*values)
                    setBit(boolBits, bools);
                ++bools;
            }
        }
    }

    // Entry i's value as the values frames carry it: a BOOL's (a bit entry's too) as 0 or 1
    // at `to`, returning 0; any other's bytes copied to `to` straight from the variable (both
    // ends are little-endian), returning how many.
    __attribute__((noinline)) uint8_t packValue(uint16_t i, uint8_t* to) const
    {
        const VarRef v = entryAt(i);
        const uint8_t t = v.flags & F_TYPE;
        const uint8_t* p = (const uint8_t*)v.ptr;
        if (t == T_BOOL || t >= T_BIT0) {
            *to = t == T_BOOL ? *p != 0 : (*p >> (t - T_BIT0)) & 1;
            return 0;
        }
        const uint8_t size = (uint8_t)typeSize(t);
        memcpy(to, p, size);
        return size;
    }

    static void setBit(uint8_t* bits, uint8_t k) { bits[k >> 3] |= (uint8_t)(1u << (k & 7)); }

    // ---- Raw read-back of the project image ----
    //
    // F_IMAGE with offset (4) and count (1) is PROJREAD as a frame: F_IMAGE_PIECE carries the
    // offset (4), then the image bytes from there, at most KIVO_HMI_IMAGE_PIECE (count 0 or
    // more: as many as that) and cut to the image's end. F_IMAGE without a payload is
    // PROJINFO: F_IMAGE_PIECE with offset 0xFFFFFFFF, format version 1, size (4), CRC-32 (4)
    // and the device name. Refused with F_ERROR (F_ERR_COMMAND, entry 0xFFFF) and the text
    // form's words NO_PROJECT_IMAGE and PROJECT_RANGE.
    //
    // The reply is never staged: its body (at most 254 bytes, so one COBS code byte reaches
    // any zero in it) is read from the image as it goes out. Before it starts, its CRC is
    // computed over it; before each block, the distance to the next zero (the block's code
    // byte) is looked for. Both take KIVO_HMI_IMAGE_STEP bytes per call of poll().
    static const uint32_t IMAGE_INFO = 0xFFFFFFFFUL;
    enum : uint8_t { I_START, I_CRC, I_OPEN, I_SCAN, I_CODE, I_DATA, I_CLOSE };
    struct ImageStream {
        uint16_t crc;
        uint8_t length; // of the body: type, offset, bytes, CRC
        uint8_t pos;    // the next body byte to checksum, or to write
        uint8_t end;    // the block's end: its zero, or the body's end
        uint8_t step;
    };

    void handleImageFrame(const uint8_t* p, uint8_t length)
    {
        const char* refused = 0;
        uint8_t count = 0;
        uint32_t offset = IMAGE_INFO;
        if (noImage()) {
            refused = KIVO_HMI_P("NO_PROJECT_IMAGE");
        } else if (length == 0) {
            uint8_t name = 0;
            while (name < 238 && deviceNameChar(name))
                ++name;
            count = (uint8_t)(9 + name);
        } else if (length == 5) {
            memcpy(&offset, p, 4); // both ends little-endian
            count = p[4];
            if (offset >= _projectSize) {
                refused = KIVO_HMI_P("PROJECT_RANGE");
            } else {
                if (count == 0 || count > KIVO_HMI_IMAGE_PIECE)
                    count = KIVO_HMI_IMAGE_PIECE;
                if (count > _projectSize - offset)
                    count = (uint8_t)(_projectSize - offset);
            }
        } else {
            refused = KIVO_HMI_P("PROJECT_RANGE");
        }
        if (refused) {
            startFrames(R_FRAME_ERROR);
            _projCount = F_IMAGE;
            _projOffset = NO_ENTRY;
            _word = refused;
            return;
        }
        startReply(R_IMAGE);
        _entry = KIVO_HMI_RX_BUFFER; // no stage: requests may use the whole buffer
        _projOffset = offset;
        _projCount = count;
        _image.crc = 0xFFFF;
        _image.length = (uint8_t)(5 + count + 2);
        _image.pos = 0;
        _image.step = I_START;
    }

    // Body byte i before the CRC. Numbers go in their own little-endian bytes.
    uint8_t imageBodyByte(uint8_t i) const
    {
        if (i == 0)
            return F_IMAGE_PIECE;
        if (i < 5)
            return ((const uint8_t*)&_projOffset)[i - 1];
        const uint8_t k = (uint8_t)(i - 5);
        if (_projOffset != IMAGE_INFO)
            return projectByte(_projOffset + k);
        if (k == 0)
            return 1; // format version
#ifdef KIVO_HMI_IMAGE_SIZE
        // Constants: shifted, so that they need no storage.
        if (k < 5)
            return (uint8_t)(_projectSize >> (8 * (k - 1)));
        if (k < 9)
            return (uint8_t)(_projectCrc >> (8 * (k - 5)));
#else
        if (k < 5)
            return ((const uint8_t*)&_projectSize)[k - 1];
        if (k < 9)
            return ((const uint8_t*)&_projectCrc)[k - 5];
#endif
        return (uint8_t)deviceNameChar((uint8_t)(k - 9));
    }

    uint8_t imageByte(uint8_t i) const
    {
        const uint8_t crcAt = (uint8_t)(_image.length - 2);
        if (i < crcAt)
            return imageBodyByte(i);
        return i == crcAt ? (uint8_t)_image.crc : (uint8_t)(_image.crc >> 8);
    }

    // One bounded step of the frame, writing at most `room` bytes; true once the frame is out.
    bool imageStep(int room)
    {
        ImageStream& s = _image;
        switch (s.step) {
        case I_START: // the request was taken in this call: the checksum starts in the next
            s.step = I_CRC;
            return false;
        case I_CRC: {
            const uint8_t crcAt = (uint8_t)(s.length - 2);
            for (uint8_t n = KIVO_HMI_IMAGE_STEP; n && s.pos < crcAt; --n, ++s.pos)
                s.crc = crcUpdate(s.crc, imageBodyByte(s.pos));
            if (s.pos == crcAt) {
                s.pos = 0;
                s.step = I_OPEN;
            }
            return false;
        }
        case I_SCAN:
            for (uint8_t n = KIVO_HMI_IMAGE_STEP; n && s.end < s.length; --n, ++s.end)
                if (imageByte(s.end) == 0) {
                    s.step = I_CODE;
                    return false;
                }
            if (s.end == s.length)
                s.step = I_CODE;
            return false;
        default:
            break;
        }
        // The bytes that go out: the opening zero, a block's code and its bytes (the zero
        // the next code stands for is left out), the closing zero.
        for (; room > 0; --room) {
            uint8_t b = 0;
            const uint8_t step = s.step;
            if (step == I_OPEN) {
                s.end = 0;
                s.step = I_SCAN;
            } else if (step == I_CODE) {
                b = (uint8_t)(s.end - s.pos + 1);
                s.step = I_DATA;
            } else if (step == I_DATA) {
                b = imageByte(s.pos++);
            } else if (step != I_CLOSE) {
                return false; // the next block is looked for in the next call
            }
            _serial->write(b);
            if (step == I_CLOSE)
                return true;
            if (s.step == I_DATA && s.pos == s.end) {
                if (s.end < s.length) {
                    s.pos = (uint8_t)(s.end + 1);
                    s.end = s.pos;
                    s.step = I_SCAN;
                } else {
                    s.step = I_CLOSE;
                }
            }
        }
        return false;
    }

    // A step per call of poll() while replies stream (the rest goes on in later calls);
    // otherwise the whole frame at once.
    bool sendImage()
    {
        for (;;) {
            int room = txRoom();
            // Writes wait for room for a piece (or the rest of the block), as text lines do.
            const uint8_t step = _image.step;
            if (step == I_CODE || step == I_DATA) {
                const int left = _image.end - _image.pos + (step == I_CODE ? 1 : 0);
                if (room < (left < KIVO_HMI_TX_CHUNK ? left : KIVO_HMI_TX_CHUNK))
                    return false;
            }
            if (room > KIVO_HMI_FRAME_PIECE)
                room = KIVO_HMI_FRAME_PIECE;
            const bool done = imageStep(room);
            KIVO_HMI_STEP(PS_IMAGE);
            if (done)
                _reply = R_NONE;
#if KIVO_HMI_STREAM_REPLIES
            return false; // a step per call: the loop goes on to the next scan
#else
            if (done)
                return true;
#endif
        }
    }

    // Before the sketch writes: a frame that has started goes out whole.
    void finishImageFrame()
    {
        if (_image.step <= I_OPEN)
            return;
        while (!imageStep(0x7FFF)) {
        }
        _reply = R_NONE;
    }

    // ---- Subscriptions ----
    //
    // F_SUBSCRIBE: period in ms (2), then 1 to KIVO_HMI_SUB_ENTRIES entries (2 each, catalog
    // places); answered by F_SUB_ACK (entries taken (1), period (2)) or F_ERROR. From then on
    // the board samples those entries itself, every period, at the loop's call of poll()
    // (between two scans, never inside one), and sends F_SAMPLE: sequence (1), millis() (4),
    // micros() low bits (2), n, forced bits, bits of the BOOLs, then the other values in
    // their own bytes, as a values part packs them. The sequence counts sample times: one
    // that cannot go out (the line still busy with the previous sample, a sketch that held
    // the loop up) is skipped, and a sample not yet begun when the next is due is replaced
    // by it, so the host sees the gap as a jump of the sequence and nothing queues up.
    // F_UNSUBSCRIBE (no payload) ends it (F_SUB_ACK with 0 entries), and so does a HELLO.
    // Samples go out between the lines and frames of other replies, never inside one.
    enum : uint8_t { S_IDLE, S_BUILT, S_SEALED };
    static const uint16_t SUB_MIN_PERIOD = 10; // a sample of 8 DINTs fills 4 ms of the line
    static const uint8_t SUB_VALUE_MAX = sizeof(double) > 4 ? sizeof(double) : 4;
    static const uint8_t SUB_FRAME = (uint8_t)(3 + 11 + KIVO_HMI_SUB_ENTRIES * SUB_VALUE_MAX + 2);

    void endSubscription()
    {
        _subCount = 0;
        if (_subState != S_SEALED || _subSent == 0)
            _subState = S_IDLE; // one partly out still goes out whole
    }

    void handleSubscribe(uint8_t type, const uint8_t* p, uint8_t length)
    {
        const char* refused = 0;
        uint16_t bad = NO_ENTRY;
        if (type == F_UNSUBSCRIBE) {
            if (length != 0)
                refused = KIVO_HMI_P("BAD_VALUE");
        } else {
            // A new list replaces the last one, and a refused one leaves none.
            const uint8_t n = (uint8_t)((length - 2) / 2);
            const uint16_t period = length >= 2 ? (uint16_t)(p[0] | (p[1] << 8)) : 0;
            if (length < 4 || (length & 1) || n > KIVO_HMI_SUB_ENTRIES || period < SUB_MIN_PERIOD)
                refused = KIVO_HMI_P("BAD_VALUE");
            else
                memcpy(_subEntry, p + 2, 2 * n); // little-endian, as the board
            for (uint8_t k = 0; !refused && k < n; ++k) {
                if (_subEntry[k] >= count()) {
                    refused = KIVO_HMI_P("UNKNOWN_VAR");
                    bad = _subEntry[k];
                }
            }
            _subPeriod = period;
            _subSeq = 0;
            _subDue = millis(); // the first sample at the next loop
            if (!refused) {
                endSubscription();
                _subCount = n;
            }
        }
        if (refused || type == F_UNSUBSCRIBE)
            endSubscription();
        startFrames(refused ? R_FRAME_ERROR : R_SUB_ACK);
        _projCount = type;
        _projOffset = bad;
        _word = refused;
    }

    uint8_t buildSubscribeAck(uint8_t* b)
    {
        b[0] = F_SUB_ACK;
        b[1] = _subCount;
        put16(b + 2, _subCount ? _subPeriod : 0);
        return 4;
    }

    // One step of the subscription's work per call (a sample taken, sealed, or a piece of it
    // written), each as short as a values part; true when this call should end with it.
    bool serveSample()
    {
        if (_subCount && !_midScan && sampleDue()) {
            if (_subState == S_SEALED && _subSent > 0) {
                ++_subSeq; // the line still carries the last one: this time is skipped
            } else {
                takeSample();
                KIVO_HMI_STEP(PS_SAMPLE_TAKE);
#if KIVO_HMI_STREAM_REPLIES
                return true;
#endif
            }
        }
        if (_subState == S_BUILT) {
            _subLen = (uint8_t)sealAt(_subFrame + 2, _subLen);
            _subSent = 0;
            _subState = S_SEALED;
            KIVO_HMI_STEP(PS_SAMPLE_SEAL);
#if KIVO_HMI_STREAM_REPLIES
            return true;
#endif
        }
        if (_subState != S_SEALED)
            return false;
        if (_subSent == 0 && ((_lineOpen && _lineSent > 0) || _reply == R_SUB_ACK))
            return false; // a reply's line or frame is partly out, or the acknowledgement
                          // that the samples follow: it goes first
        const uint8_t left = (uint8_t)(_subLen - _subSent);
        int room = txRoom();
        if (room < (left < KIVO_HMI_TX_CHUNK ? (int)left : KIVO_HMI_TX_CHUNK))
            return true; // nothing else could go out either
#if KIVO_HMI_STREAM_REPLIES
        if (room > KIVO_HMI_FRAME_PIECE)
            room = KIVO_HMI_FRAME_PIECE; // a piece per call, as a reply frame's
        writeSample(room < (int)left ? (uint8_t)room : left);
        KIVO_HMI_STEP(PS_SAMPLE_PIECE);
        return true;
#else
        writeSample(left);
        return false;
#endif
    }

    void writeSample(uint8_t n)
    {
        const uint8_t* p = _subFrame + _subSent;
        for (uint8_t i = 0; i < n; ++i)
            _serial->write(p[i]);
        _subSent = (uint8_t)(_subSent + n);
        if (_subSent >= _subLen)
            _subState = S_IDLE;
    }

    // Whether a sample time has come; sample times missed whole (the loop held up longer
    // than a period) are counted in the sequence and skipped. After a hold-up of more than
    // 16 periods the times start again from now (the stamps show the gap).
    bool sampleDue()
    {
        const uint32_t now = millis();
        if ((int32_t)(now - _subDue) < 0)
            return false;
        for (uint8_t k = 0; (int32_t)(now - _subDue) >= (int32_t)_subPeriod; ++k) {
            ++_subSeq;
            _subDue = k < 16 ? _subDue + _subPeriod : now;
        }
        _subDue += _subPeriod;
        return true;
    }

    // The forced bits of the first n subscribed entries. The force slots are walked once
    // (few are in use), not once per entry: that would cost n times all the slots.
    uint8_t sampleForced(uint8_t n) const
    {
        uint8_t forced = 0;
        for (uint8_t s = 0; s < KIVO_HMI_MAX_FORCES; ++s) {
            const uint16_t e = _forces[s].entry;
            if (!e)
                continue;
            uint8_t bit = 1;
            for (uint8_t k = 0; k < n; ++k, bit = (uint8_t)(bit << 1))
                if (_subEntry[k] == (uint16_t)(e - 1))
                    forced |= bit;
        }
        return forced;
    }

    // The subscribed entries' values now, stamped, as F_SAMPLE (unsealed) in _subFrame.
    void takeSample()
    {
        const uint32_t ms = millis();
        const uint16_t us = (uint16_t)micros();
        uint8_t* b = _subFrame + 2;
        const uint8_t n = _subCount;
        b[0] = F_SAMPLE;
        b[1] = _subSeq++;
        memcpy(b + 2, &ms, 4); // both ends are little-endian
        memcpy(b + 6, &us, 2);
        b[8] = n;
        uint8_t bools = 0, mask = 1;
        uint8_t* values = b + 11;
        for (uint8_t k = 0; k < n; ++k) {
            const uint16_t i = _subEntry[k];
            const uint8_t t = flagsAt(i) & F_TYPE;
            const uint8_t* p = (const uint8_t*)ptrAt(i);
            if (t == T_BOOL || t >= T_BIT0) {
                if (t == T_BOOL ? *p != 0 : (*p >> (t - T_BIT0)) & 1)
                    bools |= mask;
                mask = (uint8_t)(mask << 1);
            } else {
                const uint8_t size = (uint8_t)typeSize(t);
                memcpy(values, p, size);
                values += size;
            }
        }
        b[9] = sampleForced(n);
        b[10] = bools;
        _subLen = (uint8_t)(values - b);
        _subState = S_BUILT;
    }
#if KIVO_HMI_CHANGES
    // ---- Changed-only values ----
    //
    // F_CHANGES asks for the values that changed since the reply it acknowledges: payload the
    // token of the last reply the client took whole (0: none) and the token that names this
    // one. When the acknowledged token is the last one sent, the reply carries the entries
    // whose value or force flag changed since; otherwise (a reply lost on the way, another
    // client in between, a restart: the token is forgotten) it carries every entry. Each
    // F_CHANGES_PART: head (bit 7 every entry, bit 6 the last frame, bits 0-5 the frame's
    // number in the reply), token (2), n (at most 16), the n forced bits (2), the bits of its
    // BOOLs (2), for a whole reply its first entry (2); then per entry its place (one byte,
    // two with more than 255 entries; none in a whole reply) and, unless a BOOL, its value
    // bytes. The last frame ends with a check of every value as compared: two running byte
    // sums over each entry's state byte (bit 0 forced, bit 1 a BOOL's value) and a non-BOOL's
    // value bytes.
    //
    // What was sent is remembered compactly: two bits (value, forced) per BOOL, counted from
    // the end of _chg.snap, and an 8-bit hash per other entry, from its start. A change that
    // leaves the hash alone is not sent; the check then differs from the client's own, which
    // asks for every value again: a missed change costs a whole reply, never a stale value.
    enum : uint8_t {
        F_CHANGES = 0x08,
        F_CHANGES_PART = 0x88,
        CHG_SCANNING = 0, // entries compared, no frame ready yet
        CHG_FRAME = 1,    // a frame is built
        CHG_DONE = 2,     // the reply is over
        CHG_WHOLE = 0x80,
        CHG_LAST = 0x40,
        CHG_NO_ROOM = 0x40 // in _chg.head: _chg.snap was too small for this registry
    };

// The changed-only steps below are kept general, not specialised for the one bridge object
// (GCC's noclone; other compilers have no such pass to stop).
#if defined(__GNUC__) && !defined(__clang__)
#define KIVO_HMI_NOCLONE __attribute__((noclone))
#else
#define KIVO_HMI_NOCLONE
#endif
#if KIVO_HMI_CHANGE_BYTES < 256
    typedef uint8_t ChangeAt;
#else
    typedef uint16_t ChangeAt;
#endif
    struct ChangeRun {
        uint16_t token;     // of the last reply sent whole; 0: none
        uint16_t next;      // of the reply being sent
        ChangeAt lo;        // hashes kept, from the start of snap
        ChangeAt top;       // BOOLs are kept below it, from the end: the next in snap[top - 1]
        uint8_t boolMask;   // at the bits 3 << (2 * k) of that byte
        uint8_t sum1, sum2; // the check so far
        uint8_t head;       // whole, no room, the frame's number
        uint8_t len;        // of the frame being filled; 0: none
        uint8_t bools;      // BOOLs in it
        uint8_t place;      // bytes of an entry's place: 0 in a whole reply, 1, or 2
        uint8_t snap[KIVO_HMI_CHANGE_BYTES > 0 ? KIVO_HMI_CHANGE_BYTES : 1];
    };

    void startChanges(const uint8_t* p)
    {
        ChangeRun& c = _chg;
        const uint16_t acked = (uint16_t)(p[0] | (p[1] << 8));
        const uint16_t token = (uint16_t)(p[2] | (p[3] << 8));
        startFrames(R_CHANGES);
        const bool whole = acked == 0 || acked != c.token || token == 0;
        // Until this reply is out whole, no client can go on from an older one.
        c.token = 0;
        if (_reply == R_NONE)
            return;
        c.next = token;
        // The reply's state (what lies between the tokens and the memory) starts at zero.
        memset((uint8_t*)&c + offsetof(ChangeRun, lo), 0,
               offsetof(ChangeRun, snap) - offsetof(ChangeRun, lo));
        c.top = KIVO_HMI_CHANGE_BYTES;
        c.boolMask = 3;
        if (whole)
            c.head = CHG_WHOLE;
        else
            c.place = count() > 255 ? 2 : 1;
    }

    // The frame being filled: head, token (2), n, forced bits (2), BOOL bits (2), then for a
    // whole reply the first entry (2), then the entries.
    enum : uint8_t { CHG_N = 4, CHG_FORCED = 5, CHG_BOOLS = 7, CHG_FIRST = 9 };

    // Compares up to KIVO_HMI_CHANGE_PIECE entries with what was sent and puts those that
    // changed into the frame being filled; the last frame ends with the check.
    uint8_t changesStep()
    {
        ChangeRun& c = _chg;
        const uint16_t total = count();
        if (_item > total)
            return CHG_DONE;
        uint8_t* b = frameBody();
        if (c.len == 0)
            openChanges(c, b, _item);
        // Which of this call's entries are forced: one walk over the force slots.
        uint8_t forced[KIVO_HMI_CHANGE_PIECE] = {};
        for (uint8_t s = 0; s < KIVO_HMI_MAX_FORCES; ++s) {
            const uint16_t e = _forces[s].entry;
            const uint16_t k = (uint16_t)(e - 1 - _item);
            if (e && k < KIVO_HMI_CHANGE_PIECE)
                forced[k] = FORCED_ENTRY;
        }
        bool last = false;
        for (uint8_t k = 0;; ++k) {
            const uint16_t i = _item;
            if (i >= total) {
                last = true;
                break;
            }
            if (k == KIVO_HMI_CHANGE_PIECE)
                return CHG_SCANNING; // the comparison goes on in the next call
            uint8_t val[sizeof(Value)];
            const uint8_t size = packValue(i, val);
            // Room for the CRC and the check after the entries.
            if (!changeEntry(c, b, val, i, (uint8_t)(size | forced[k]),
                             (uint8_t)(bodyRoom() - 4)))
                break; // this entry opens the next frame
            _item = (uint16_t)(i + 1);
        }
        if (last)
            ++_item; // the next step ends the reply
        _lineLen = (uint16_t)(UNSEALED | closeChanges(c, b, last)); // sealed by the next call
        return CHG_FRAME;
    }

    // The head of a new frame.
    KIVO_HMI_NOCLONE static void openChanges(ChangeRun& c, uint8_t* b, uint16_t item)
    {
        memset(b, 0, CHG_FIRST);
        b[0] = F_CHANGES_PART;
        put16(b + 2, c.next);
        c.len = CHG_FIRST;
        c.bools = 0;
        if (!c.place) {
            put16(b + CHG_FIRST, item);
            c.len = CHG_FIRST + 2;
        }
    }

    // Closes the frame being filled (the last one with the check); its length.
    __attribute__((noinline)) KIVO_HMI_NOCLONE static uint8_t closeChanges(ChangeRun& c,
                                                                            uint8_t* b, bool last)
    {
        const uint8_t head = c.head;
        uint8_t len = c.len;
        b[1] = (uint8_t)((head & (CHG_WHOLE | 0x3F)) | (last ? CHG_LAST : 0));
        if (last) {
            b[len++] = c.sum1;
            b[len++] = c.sum2;
            // From now on a client that took this reply whole goes on from it.
            c.token = (head & CHG_NO_ROOM) ? (uint16_t)0 : c.next;
        }
        c.head = (uint8_t)((head & 0xC0) | ((head + 1) & 0x3F));
        c.len = 0;
        return len;
    }

    static const uint8_t FORCED_ENTRY = 0x80; // with an entry's value size: it is forced

    // One entry (its value as packValue gives it, its size and FORCED_ENTRY) against what
    // was sent: into the frame when it changed (or the reply is whole), then into the check.
    // False when it changed but the frame has no room for it (`room`: what the frame's
    // entries may fill). Static and not specialised: what it touches is reached from two
    // pointers, which costs less code on AVR than the bridge's far members.
    __attribute__((noinline)) KIVO_HMI_NOCLONE static bool changeEntry(ChangeRun& c, uint8_t* b,
                                                                        const uint8_t* val,
                                                                        uint16_t i, uint8_t kind,
                                                                        uint8_t room)
    {
        const uint8_t size = kind & 0x0F;
        const uint8_t forced = kind >> 7;
        uint8_t state = forced;
        if (!size)
            state |= (uint8_t)(val[0] << 1);
        // The check (state byte, then a non-BOOL's bytes) and the hash, h * 31 + byte: 31 is
        // odd, so a change of one byte (or of the forced flag alone) always changes it.
        uint8_t s1 = (uint8_t)(c.sum1 + state);
        uint8_t s2 = (uint8_t)(c.sum2 + s1);
        uint8_t mark = forced ? 0x5A : 0;
        for (uint8_t j = 0; j < size; ++j) {
            s1 = (uint8_t)(s1 + val[j]);
            s2 = (uint8_t)(s2 + s1);
            mark = (uint8_t)((uint8_t)(mark << 5) - mark + val[j]);
        }
        // Its place in the memory of what was sent: a hash byte, or a BOOL's two bits. A
        // hash takes a byte no BOOL uses. Once an entry finds no room, none after it does.
        uint8_t mask = 0xFF;
        ChangeAt at = c.lo;
        uint8_t need = c.boolMask != 3;
        if (!size) {
            mask = c.boolMask;
            mark = (uint8_t)(state * (mask & 0x55));
            at = (ChangeAt)(c.top - 1);
            need = 0;
        }
        const bool keep = !(c.head & CHG_NO_ROOM) && (ChangeAt)(c.top - c.lo) > need;
        uint8_t now = 0;
        bool changed = true;
        if (keep) {
            const uint8_t old = c.snap[at];
            now = (uint8_t)((old & ~mask) | mark);
            changed = now != old;
        } else {
            c.head |= CHG_NO_ROOM;
        }
        if (changed || !c.place) {
            const uint8_t n = b[CHG_N];
            uint8_t len = c.len;
            if (n == 16 || (uint8_t)(len + c.place + size) > room)
                return false;
            if (c.place) {
                b[len++] = (uint8_t)i;
                if (c.place == 2)
                    b[len++] = (uint8_t)(i >> 8);
            }
            memcpy(b + len, val, size);
            c.len = (uint8_t)(len + size);
            if (forced)
                setBit(b + CHG_FORCED, n);
            if (!size) {
                if (val[0])
                    setBit(b + CHG_BOOLS, c.bools);
                ++c.bools;
            }
            b[CHG_N] = (uint8_t)(n + 1);
        }
        c.sum1 = s1;
        c.sum2 = s2;
        if (keep) {
            c.snap[at] = now;
            if (size) {
                ++c.lo;
            } else if (!(c.boolMask = (uint8_t)(c.boolMask << 2))) {
                c.boolMask = 3;
                --c.top;
            }
        }
        return true;
    }
#endif

    uint16_t rxLimit() const
    {
        return frameReply() ? _entry : snapTextHeld() ? (uint16_t)(KIVO_HMI_RX_BUFFER - SNAP_TEXT)
                                                      : (uint16_t)KIVO_HMI_RX_BUFFER;
    }
#else
    uint16_t rxLimit() const
    {
        return snapTextHeld() ? (uint16_t)(KIVO_HMI_RX_BUFFER - SNAP_TEXT)
                              : (uint16_t)KIVO_HMI_RX_BUFFER;
    }
#endif

    Stream* _serial;
    const char* _deviceName;
    bool _nameFlash; // _deviceName is in program memory
    const VarRef* _table;
    uint16_t _tableCount;
    VarRef _vars[KIVO_HMI_RAM_VARS > 0 ? KIVO_HMI_RAM_VARS : 1];
    uint16_t _ramCount;
    char _rx[KIVO_HMI_RX_BUFFER];
    uint16_t _rxLen;     // characters in _rx
    uint16_t _rxWaiting; // of those, the complete requests at its start
    ForceSlot _forces[KIVO_HMI_MAX_FORCES];
    uint8_t _forceValues[KIVO_HMI_FORCE_BYTES];
    // The reply being sent.
    ReplyKind _reply;
    bool _lineOpen;     // a line of it has started
    bool _snapForced;   // the entry of the open line was forced when it started
    bool _snapText;     // its value's text is made (see printSnap)
    bool _searching;    // the name of the oldest request is being looked up (see lookUp)
    uint16_t _item;     // list replies: the entry of the open line (count(): the closing line)
    uint16_t _lineSent; // characters of the open line already written
    uint16_t _lineLen;  // its length once a piece of it went out; 0 before
    uint16_t _entry;    // one-line value replies: their entry; frame replies: the stage
    const char* _word; // the reply word, or the error code (constant text)
    uint8_t _projCount;   // frame error replies: the type refused
    uint32_t _projOffset; // catalog frames: the hash so far
    Value _snap; // the value of the open line
#ifdef KIVO_HMI_IMAGE_SIZE
    static constexpr const uint8_t* _projectData = KIVO_PROJECT_IMAGE;
    static const uint32_t _projectSize = (uint32_t)(KIVO_HMI_IMAGE_SIZE);
    static const uint32_t _projectCrc = (uint32_t)(KIVO_HMI_IMAGE_CRC);
#else
    const uint8_t* _projectData;
    uint32_t _projectSize;
    uint32_t _projectCrc;
#endif
#if KIVO_HMI_FRAMES
    ImageStream _image; // the read-back frame being sent
#endif
#ifndef __AVR__
    uint16_t _heldBase; // the entry of hold bit 0
#endif
    bool _busy; // poll() is running
#if KIVO_HMI_FRAMES
    // The subscription: the entries sampled, the period and the next sample time; the sample
    // being sent (built, sealed and written from _subFrame).
    uint16_t _subEntry[KIVO_HMI_SUB_ENTRIES];
    uint8_t _subCount; // 0: none
    uint8_t _subSeq;   // the sequence number of the next sample time
    uint16_t _subPeriod;
    uint32_t _subDue;
    uint8_t _subState;
    uint8_t _subLen;  // S_BUILT: body bytes; S_SEALED: frame bytes
    uint8_t _subSent; // of those, written
    bool _midScan;    // poll() runs inside the sketch's code
    uint8_t _subFrame[SUB_FRAME];
#endif
#if KIVO_HMI_CHANGES
    // Changed-only values: what was sent, and the reply being sent.
    ChangeRun _chg = {};
#endif
#if KIVO_HMI_STREAM_REPLIES
    bool _inputCall; // the last call took input, so this one writes
#endif
#if KIVO_HMI_PASS_INPUT
    uint8_t _in[KIVO_HMI_SKETCH_INPUT]; // input for the sketch, a ring
    uint8_t _inHead;
    uint8_t _inCount;
    bool _userLine; // the line being received is the sketch's
    bool _sketchMidLine; // the sketch's output ended inside a line
#endif
#if KIVO_HMI_POLL_PROBE
    uint16_t _probeSteps = 0;
#endif
};

static KivoHmiBridge KIVO_HMI;

#if KIVO_HMI_PASS_INPUT
// The Serial of an adapted sketch: reads the input the bridge hands on, writes to the port
// between reply lines. Reading serves the link, so a sketch that waits for input keeps it.
class KivoHmiSketchSerial : public Stream {
public:
    // The project sets the baud rate once the link runs; the sketch's own begin() counts
    // only before that.
    void begin(unsigned long baud)
    {
        if (!KIVO_HMI.begun())
            Serial.begin(baud);
    }
    void begin(unsigned long baud, uint8_t config)
    {
        if (!KIVO_HMI.begun())
            Serial.begin(baud, config);
    }
    void end() {} // the link needs the port
    int available() override
    {
        KIVO_HMI.pollMidScan();
        return KIVO_HMI.userAvailable();
    }
    int peek() override
    {
        KIVO_HMI.pollMidScan();
        return KIVO_HMI.userPeek();
    }
    int read() override
    {
        KIVO_HMI.pollMidScan();
        return KIVO_HMI.userRead();
    }
    // Not marked override: not every core's Print declares these virtual.
    int availableForWrite() { return Serial.availableForWrite(); }
    void flush()
    {
        KIVO_HMI.sendLineBeforeSketch();
        Serial.flush();
    }
    size_t write(uint8_t c) override
    {
        KIVO_HMI.sendLineBeforeSketch();
        KIVO_HMI.sketchWrote(c);
        return Serial.write(c);
    }
    size_t write(const uint8_t* buffer, size_t size) override
    {
        if (size == 0)
            return 0;
        KIVO_HMI.sendLineBeforeSketch();
        KIVO_HMI.sketchWrote(buffer[size - 1]);
        return Serial.write(buffer, size);
    }
    using Print::write;
    operator bool() { return true; }
};

static KivoHmiSketchSerial KIVO_HMI_SKETCH_SERIAL;
#define KIVO_HMI_HAS_SKETCH_SERIAL 1
#endif

#if KIVO_HMI_SERVE_IN_YIELD
// delay() calls yield() while it waits.
void yield(void)
{
    KIVO_HMI.serveWhileWaiting();
}
#endif

// One entry of a constant registry table: the name (a program-memory string on AVR), the
// variable and its access flags (KivoHmiBridge::WRITABLE, VISIBLE, FORCEABLE). A BIT entry
// is bit `bit` (0 to 6) of the first byte of `object`.
#ifdef __AVR__
#define KIVO_HMI_ENTRY(name, var, access)                                                  \
    {name, (void*)&(var),                                                                  \
     (uint8_t)(KivoHmiBridge::kindOf(var) | KivoHmiBridge::FLASH_NAME | (access))}
#define KIVO_HMI_BIT_ENTRY(name, object, bit, access)                                      \
    {name, (void*)&(object),                                                               \
     (uint8_t)((KivoHmiBridge::T_BIT0 + (bit)) | KivoHmiBridge::FLASH_NAME | (access))}
#else
#define KIVO_HMI_ENTRY(name, var, access) \
    {name, (void*)&(var), (uint8_t)(KivoHmiBridge::kindOf(var) | (access))}
#define KIVO_HMI_BIT_ENTRY(name, object, bit, access) \
    {name, (void*)&(object), (uint8_t)((KivoHmiBridge::T_BIT0 + (bit)) | (access))}
#endif

// A global of the user's code (an adapted sketch's) that is a project tag: a KivoTag on the
// tag's hold bit, which the generated sketch names KIVO_TAG_BIT_<name>. Initialise it with
// parentheses: KIVO_HMI_TAG(int, sensorValue)(0);
#define KIVO_HMI_TAG(type, name) KivoTag<type, KIVO_TAG_BIT_##name> name

#ifdef __AVR__
#define KIVO_HMI_EXPOSE(var, writable) KIVO_HMI.add(F(#var), var, writable, true, true)
#define KIVO_PLC_REGISTER(var, writable, visible, forceable) \
    KIVO_HMI.add(F(#var), var, writable, visible, forceable)
#else
#define KIVO_HMI_EXPOSE(var, writable) KIVO_HMI.add(#var, var, writable, true, true)
#define KIVO_PLC_REGISTER(var, writable, visible, forceable) \
    KIVO_HMI.add(#var, var, writable, visible, forceable)
#endif

#endif
