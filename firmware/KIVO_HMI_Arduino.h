// KIVO HMI device bridge: serves the "KIVO|..." engineering line protocol on a Stream,
// exposes registered PLC variables for reading, writing and forcing, and hands out the
// project image embedded in flash.
//
// Sized at compile time (define before including):
//   KIVO_HMI_MAX_VARS    registry entries (default 32)
//   KIVO_HMI_MAX_FORCES  entries that can be forced (default KIVO_HMI_MAX_VARS)
//   KIVO_HMI_RX_BUFFER   receive buffer in characters, terminator included (default 160)
//
// RAM is scarce on AVR boards, so an entry is five bytes there: name, pointer and one byte
// of packed flags. Names may live in flash (pass F("name")); force and restore values are
// kept only for forceable entries, in the variable's own representation, and whether a
// force is active is one bit per forceable entry.

#ifndef KIVO_HMI_ARDUINO_H
#define KIVO_HMI_ARDUINO_H

#include <Arduino.h>
#include <stdlib.h>
#include <string.h>
#ifdef __AVR__
#include <avr/pgmspace.h>
#endif

#ifndef KIVO_HMI_MAX_VARS
#define KIVO_HMI_MAX_VARS 32
#endif
#ifndef KIVO_HMI_MAX_FORCES
#define KIVO_HMI_MAX_FORCES KIVO_HMI_MAX_VARS
#endif
#ifndef KIVO_HMI_RX_BUFFER
#define KIVO_HMI_RX_BUFFER 160
#endif

static_assert(KIVO_HMI_MAX_VARS >= 1 && KIVO_HMI_MAX_VARS <= 65535,
              "KIVO_HMI_MAX_VARS must be between 1 and 65535");
static_assert(KIVO_HMI_MAX_FORCES >= 1 && KIVO_HMI_MAX_FORCES <= KIVO_HMI_MAX_VARS,
              "KIVO_HMI_MAX_FORCES must be between 1 and KIVO_HMI_MAX_VARS");
static_assert(KIVO_HMI_RX_BUFFER >= 2 && KIVO_HMI_RX_BUFFER <= 256,
              "KIVO_HMI_RX_BUFFER must be between 2 and 256");

// Constant texts stay in flash on AVR; elsewhere flash and RAM are one address space.
#ifdef __AVR__
#define KIVO_HMI_P(s) PSTR(s)
#define KIVO_HMI_READ_P(p) ((char)pgm_read_byte(p))
#define KIVO_HMI_FLASH_NAMES true
#else
#define KIVO_HMI_P(s) (s)
#define KIVO_HMI_READ_P(p) (*(const char*)(p))
#define KIVO_HMI_FLASH_NAMES false
#endif

// Signedness of the plain integer types that register by their size (see KivoHmiBridge::add);
// a type without an entry here has no registration.
template <typename T> struct KivoHmiPlainInt;
template <> struct KivoHmiPlainInt<short> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned short> { static const bool IS_SIGNED = false; };
template <> struct KivoHmiPlainInt<int> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned int> { static const bool IS_SIGNED = false; };
template <> struct KivoHmiPlainInt<long> { static const bool IS_SIGNED = true; };
template <> struct KivoHmiPlainInt<unsigned long> { static const bool IS_SIGNED = false; };

class KivoHmiBridge {
public:
    // T_SBYTE (int8_t) is shown as "INT", like T_INT.
    enum VarType : uint8_t {
        T_BOOL, T_BYTE, T_INT, T_UINT, T_LONG, T_ULONG, T_FLOAT, T_DOUBLE, T_SBYTE
    };

    // One registered variable. flags: bits 0-3 VarType, then the flag bits below.
    struct VarRef {
        const char* name;
        void* ptr;
        uint8_t flags;
    };

    KivoHmiBridge()
        : _serial(0), _deviceName("Arduino"), _count(0), _rxLen(0), _projectData(0),
          _projectSize(0), _projectCrc(0)
    {
        memset(_forced, 0, sizeof _forced);
    }

    void begin(Stream& serial, const char* deviceName = "Arduino")
    {
        _serial = &serial;
        _deviceName = deviceName ? deviceName : "Arduino";
        _rxLen = 0;
    }

    void setProjectImage(const uint8_t* data, uint32_t size, uint32_t crc)
    {
        _projectData = data;
        _projectSize = size;
        _projectCrc = crc;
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
        static_assert(plainIntKind<T>() != T_NONE, "no registration kind for this type");
        return addRef(n, false, &v, plainIntKind<T>(), w, vis, f);
    }
    template <typename T>
    bool add(const __FlashStringHelper* n, T& v, bool w = true, bool vis = true, bool f = true)
    {
        static_assert(plainIntKind<T>() != T_NONE, "no registration kind for this type");
        return addRef((const char*)n, KIVO_HMI_FLASH_NAMES, &v, plainIntKind<T>(), w, vis, f);
    }

    uint16_t count() const { return _count; }

    void applyForces()
    {
        uint16_t slot = 0;
        for (uint16_t i = 0; i < _count; ++i) {
            const VarRef& v = _vars[i];
            if (!(v.flags & F_FORCEABLE))
                continue;
            if (forcedSlot(slot))
                memcpy(v.ptr, &_forces[slot].force, typeSize(v.flags));
            ++slot;
        }
    }

    void clearAllForces()
    {
        uint16_t slot = 0;
        for (uint16_t i = 0; i < _count; ++i)
            if (_vars[i].flags & F_FORCEABLE)
                unforce(_vars[i], slot++);
    }

    void poll()
    {
        if (!_serial)
            return;
        while (_serial->available() > 0) {
            int c = _serial->read();
            if (c < 0)
                return;
            if (c == '\r')
                continue;
            if (c == '\n') {
                _rx[_rxLen] = 0;
                if (_rxLen > 0)
                    handleLine(_rx);
                _rxLen = 0;
                continue;
            }
            if (_rxLen < KIVO_HMI_RX_BUFFER - 1) {
                _rx[_rxLen++] = (char)c;
            } else {
                _rxLen = 0;
                sendError(F("FRAME_TOO_LONG"));
            }
        }
    }

private:
    enum : uint8_t {
        F_TYPE = 0x0F,
        F_WRITABLE = 0x10,
        F_VISIBLE = 0x20,
        F_FORCEABLE = 0x40,
        F_NAME_P = 0x80
    };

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

    struct ForceSlot {
        Value force;
        Value restore;
    };

    static uint8_t typeOf(uint8_t flags) { return flags & F_TYPE; }

    static size_t typeSize(uint8_t flags)
    {
        switch (typeOf(flags)) {
        case T_BOOL: return sizeof(bool);
        case T_BYTE: return sizeof(uint8_t);
        case T_SBYTE: return sizeof(int8_t);
        case T_INT: return sizeof(int16_t);
        case T_UINT: return sizeof(uint16_t);
        case T_LONG: return sizeof(int32_t);
        case T_ULONG: return sizeof(uint32_t);
        case T_FLOAT: return sizeof(float);
        default: return sizeof(double);
        }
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

    bool addRef(const char* name, bool flashName, void* ptr, uint8_t type, bool writable,
                bool visible, bool forceable)
    {
        if (!name || !ptr || nameChar(name, flashName, 0) == 0)
            return false;
        if (_count >= KIVO_HMI_MAX_VARS)
            return false;
        uint16_t forceSlots = 0;
        for (uint16_t i = 0; i < _count; ++i) {
            if (sameName(_vars[i].name, _vars[i].flags & F_NAME_P, name, flashName))
                return false;
            if (_vars[i].flags & F_FORCEABLE)
                ++forceSlots;
        }
        if (forceable && forceSlots >= KIVO_HMI_MAX_FORCES)
            return false;
        VarRef& v = _vars[_count++];
        v.name = name;
        v.ptr = ptr;
        v.flags = type | (writable ? F_WRITABLE : 0) | (visible ? F_VISIBLE : 0) |
                  (forceable ? F_FORCEABLE : 0) | (flashName ? F_NAME_P : 0);
        return true;
    }

    VarRef* findVar(const char* name)
    {
        if (!name)
            return 0;
        for (uint16_t i = 0; i < _count; ++i)
            if (sameName(_vars[i].name, _vars[i].flags & F_NAME_P, name, false))
                return &_vars[i];
        return 0;
    }

    // The force slot of a forceable entry: the forceable entries before it are counted.
    uint16_t slotOf(const VarRef& v) const
    {
        uint16_t slot = 0;
        for (const VarRef* e = _vars; e != &v; ++e)
            if (e->flags & F_FORCEABLE)
                ++slot;
        return slot;
    }

    bool forcedSlot(uint16_t slot) const { return _forced[slot >> 3] & (uint8_t)(1u << (slot & 7)); }

    void setForcedSlot(uint16_t slot, bool on)
    {
        const uint8_t bit = (uint8_t)(1u << (slot & 7));
        if (on)
            _forced[slot >> 3] |= bit;
        else
            _forced[slot >> 3] &= (uint8_t)~bit;
    }

    // Whether entry v, whose force slot is slot when it is forceable, has a force in effect.
    bool isForced(const VarRef& v, uint16_t slot) const
    {
        return (v.flags & F_FORCEABLE) && forcedSlot(slot);
    }

    void printTypeName(uint8_t flags)
    {
        switch (typeOf(flags)) {
        case T_BOOL: _serial->print(F("BOOL")); break;
        case T_BYTE: _serial->print(F("BYTE")); break;
        case T_INT:
        case T_SBYTE: _serial->print(F("INT")); break;
        case T_UINT: _serial->print(F("WORD")); break;
        case T_LONG: _serial->print(F("DINT")); break;
        case T_ULONG: _serial->print(F("DWORD")); break;
        case T_DOUBLE: _serial->print(F("LREAL")); break;
        default: _serial->print(F("REAL")); break;
        }
    }

    void printName(const VarRef& v)
    {
        if (v.flags & F_NAME_P)
            _serial->print((const __FlashStringHelper*)v.name);
        else
            _serial->print(v.name);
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

    // A C decimal number: leading blanks, the longest valid prefix, 0 when there is none.
    // Hexadecimal forms, which some C libraries accept, read as their leading 0.
    static double parseNumeric(const char* s)
    {
        while (*s == ' ' || *s == '\t')
            ++s;
        const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
        if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            return 0.0;
        return strtod(s, 0);
    }

    // Integer targets take the value truncated toward zero and saturated to their range;
    // not-a-number gives 0. (A plain cast of an out-of-range double is undefined.)
    static int32_t toSigned(double x, double lo, double hiExclusive, int32_t hi)
    {
        if (x != x)
            return 0;
        if (x >= hiExclusive)
            return hi;
        if (x <= lo)
            return (int32_t)lo;
        return (int32_t)x;
    }

    static uint32_t toUnsigned(double x, double hiExclusive, uint32_t hi)
    {
        if (x != x || x <= 0.0)
            return 0;
        if (x >= hiExclusive)
            return hi;
        return (uint32_t)x;
    }

    // Variables are read and written by copying their bytes: a variable registered by its
    // size (a short as T_INT on AVR, where int16_t is int) is then never accessed through a
    // pointer to another type.
    template <typename T>
    static void store(void* p, T value)
    {
        memcpy(p, &value, sizeof value);
    }

    template <typename T>
    static T load(const void* p)
    {
        T value;
        memcpy(&value, p, sizeof value);
        return value;
    }

    static void applyNumeric(VarRef& v, double x)
    {
        switch (typeOf(v.flags)) {
        case T_BOOL: store<bool>(v.ptr, x != 0.0); break;
        case T_BYTE: store<uint8_t>(v.ptr, (uint8_t)toUnsigned(x, 256.0, 255u)); break;
        case T_SBYTE: store<int8_t>(v.ptr, (int8_t)toSigned(x, -128.0, 128.0, 127)); break;
        case T_INT: store<int16_t>(v.ptr, (int16_t)toSigned(x, -32768.0, 32768.0, 32767)); break;
        case T_UINT: store<uint16_t>(v.ptr, (uint16_t)toUnsigned(x, 65536.0, 65535u)); break;
        case T_LONG:
            store<int32_t>(v.ptr,
                           toSigned(x, -2147483648.0, 2147483648.0, (int32_t)0x7FFFFFFFL));
            break;
        case T_ULONG: store<uint32_t>(v.ptr, toUnsigned(x, 4294967296.0, 0xFFFFFFFFUL)); break;
        case T_FLOAT: store<float>(v.ptr, (float)x); break;
        default: store<double>(v.ptr, x); break;
        }
    }

    static void setValue(VarRef& v, const char* text)
    {
        if (typeOf(v.flags) == T_BOOL) {
            bool on = eq(text, KIVO_HMI_P("1")) || ieq(text, KIVO_HMI_P("true")) ||
                      ieq(text, KIVO_HMI_P("on")) || ieq(text, KIVO_HMI_P("high"));
            store<bool>(v.ptr, on);
            return;
        }
        applyNumeric(v, parseNumeric(text));
    }

    void printValue(const VarRef& v)
    {
        switch (typeOf(v.flags)) {
        // Every integer kind widened to one print routine per signedness: less flash.
        case T_BOOL: _serial->print(load<bool>(v.ptr) ? '1' : '0'); break;
        case T_BYTE: _serial->print((unsigned long)load<uint8_t>(v.ptr)); break;
        case T_SBYTE: _serial->print((long)load<int8_t>(v.ptr)); break;
        case T_INT: _serial->print((long)load<int16_t>(v.ptr)); break;
        case T_UINT: _serial->print((unsigned long)load<uint16_t>(v.ptr)); break;
        case T_LONG: _serial->print((long)load<int32_t>(v.ptr)); break;
        case T_ULONG: _serial->print((unsigned long)load<uint32_t>(v.ptr)); break;
        case T_FLOAT: _serial->print((double)load<float>(v.ptr), 6); break;
        default: _serial->print(load<double>(v.ptr), 8); break;
        }
    }

    void sep() { _serial->print('|'); }

    void sendError(const __FlashStringHelper* code)
    {
        _serial->print(F("KIVO|ERR|"));
        _serial->println(code);
    }

    // "KIVO|<word>|<name>|<type>|<value>"
    void sendValue(const __FlashStringHelper* word, const VarRef& v)
    {
        _serial->print(F("KIVO|"));
        _serial->print(word);
        sep();
        printName(v);
        sep();
        printTypeName(v.flags);
        sep();
        printValue(v);
        _serial->println();
    }

    void sendCatalog()
    {
        for (uint16_t i = 0; i < _count; ++i) {
            const VarRef& v = _vars[i];
            if (!(v.flags & F_VISIBLE))
                continue;
            _serial->print(F("KIVO|VAR|"));
            printName(v);
            sep();
            printTypeName(v.flags);
            _serial->print((v.flags & F_WRITABLE) ? F("|RW|") : F("|RO|"));
            printValue(v);
            _serial->println();
        }
        _serial->println(F("KIVO|END"));
    }

    void sendAllValues()
    {
        for (uint16_t i = 0; i < _count; ++i)
            if (_vars[i].flags & F_VISIBLE)
                sendValue(F("VAL"), _vars[i]);
        _serial->println(F("KIVO|END"));
    }

    void sendEngineering()
    {
        uint16_t slot = 0;
        for (uint16_t i = 0; i < _count; ++i) {
            const VarRef& v = _vars[i];
            _serial->print(F("KIVO|ENG|"));
            printName(v);
            sep();
            printTypeName(v.flags);
            if (!(v.flags & F_VISIBLE))
                _serial->print(F("|NONE|"));
            else
                _serial->print((v.flags & F_WRITABLE) ? F("|RW|") : F("|RO|"));
            printValue(v);
            _serial->print(isForced(v, slot) ? F("|1|") : F("|0|"));
            _serial->println((v.flags & F_FORCEABLE) ? '1' : '0');
            if (v.flags & F_FORCEABLE)
                ++slot;
        }
        _serial->println(F("KIVO|ENDENG"));
    }

    void sendForces()
    {
        uint16_t slot = 0;
        for (uint16_t i = 0; i < _count; ++i) {
            const VarRef& v = _vars[i];
            if (!(v.flags & F_FORCEABLE))
                continue;
            if (forcedSlot(slot++))
                sendValue(F("FORCESTATE"), v);
        }
        _serial->println(F("KIVO|ENDFORCES"));
    }

    uint8_t projectByte(uint32_t i) const
    {
#ifdef __AVR__
        return pgm_read_byte(_projectData + i);
#else
        return _projectData[i];
#endif
    }

    void sendProjectInfo()
    {
        _serial->print(F("KIVO|PROJINFO|1|"));
        _serial->print((unsigned long)_projectSize);
        sep();
        _serial->print((unsigned long)_projectCrc);
        sep();
        _serial->println(_deviceName);
    }

    void sendProjectChunk(uint32_t offset, long count)
    {
        if (count <= 0 || count > 40)
            count = 40;
        uint32_t remaining = _projectSize - offset;
        if ((uint32_t)count > remaining)
            count = (long)remaining;
        _serial->print(F("KIVO|PROJDATA|"));
        _serial->print((unsigned long)offset);
        sep();
        for (long i = 0; i < count; ++i) {
            uint8_t b = projectByte(offset + (uint32_t)i);
            _serial->print(hexDigit(b >> 4));
            _serial->print(hexDigit(b & 0x0F));
        }
        _serial->println();
    }

    static char hexDigit(uint8_t n) { return (char)(n < 10 ? '0' + n : 'A' + n - 10); }

    // Leading blanks, then unsigned decimal digits; anything else ends the number, none
    // reads as 0; saturates.
    static uint32_t parseUnsigned(const char* s)
    {
        while (*s == ' ' || *s == '\t')
            ++s;
        uint32_t v = 0;
        for (; *s >= '0' && *s <= '9'; ++s) {
            uint32_t d = (uint32_t)(*s - '0');
            if (v > (0xFFFFFFFFUL - d) / 10)
                return 0xFFFFFFFFUL;
            v = v * 10 + d;
        }
        return v;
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

    // A force keeps its restore value for exactly as long as it is active, so the force bit
    // stands for both "force active" and "restore value valid".
    void unforce(VarRef& v, uint16_t slot)
    {
        if (!isForced(v, slot))
            return;
        memcpy(v.ptr, &_forces[slot].restore, typeSize(v.flags));
        setForcedSlot(slot, false);
    }

    bool noImage() const { return !_projectData || _projectSize == 0; }

    void handleLine(char* line)
    {
        if (!(line[0] == 'K' && line[1] == 'I' && line[2] == 'V' && line[3] == 'O' &&
              line[4] == '|'))
            return;
        char* cursor = line + 5;
        char* cmd = nextToken(cursor);

        if (eq(cmd, KIVO_HMI_P("HELLO"))) {
            _serial->print(F("KIVO|HELLO|1|"));
            _serial->println(_deviceName);
        } else if (eq(cmd, KIVO_HMI_P("CAPS"))) {
            _serial->println(F("KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ"));
        } else if (eq(cmd, KIVO_HMI_P("LIST"))) {
            sendCatalog();
        } else if (eq(cmd, KIVO_HMI_P("GETALL"))) {
            sendAllValues();
        } else if (eq(cmd, KIVO_HMI_P("ENGALL"))) {
            sendEngineering();
        } else if (eq(cmd, KIVO_HMI_P("FORCES"))) {
            sendForces();
        } else if (eq(cmd, KIVO_HMI_P("PROJINFO"))) {
            if (noImage())
                sendError(F("NO_PROJECT_IMAGE"));
            else
                sendProjectInfo();
        } else if (eq(cmd, KIVO_HMI_P("PROJREAD"))) {
            if (noImage()) {
                sendError(F("NO_PROJECT_IMAGE"));
                return;
            }
            char* offsetText = nextToken(cursor);
            char* countText = nextToken(cursor);
            uint32_t offset = offsetText ? parseUnsigned(offsetText) : 0;
            if (!offsetText || offset >= _projectSize) {
                sendError(F("PROJECT_RANGE"));
                return;
            }
            sendProjectChunk(offset, countText ? parseSigned(countText) : 40);
        } else if (eq(cmd, KIVO_HMI_P("GET"))) {
            VarRef* v = findVar(nextToken(cursor));
            if (!v)
                sendError(F("UNKNOWN_VAR"));
            else
                sendValue(F("VAL"), *v);
        } else if (eq(cmd, KIVO_HMI_P("SET"))) {
            handleWrite(W_SET, cursor);
        } else if (eq(cmd, KIVO_HMI_P("WRITE"))) {
            handleWrite(W_WRITE, cursor);
        } else if (eq(cmd, KIVO_HMI_P("FORCE"))) {
            handleWrite(W_FORCE, cursor);
        } else if (eq(cmd, KIVO_HMI_P("UNFORCE"))) {
            VarRef* v = findVar(nextToken(cursor));
            if (!v) {
                sendError(F("UNKNOWN_VAR"));
                return;
            }
            unforce(*v, slotOf(*v));
            sendValue(F("UNFORCEACK"), *v);
        } else if (eq(cmd, KIVO_HMI_P("UNFORCEALL"))) {
            clearAllForces();
            _serial->println(F("KIVO|UNFORCEALLACK"));
        } else {
            sendError(F("UNKNOWN_COMMAND"));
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
            sendError(F("MISSING_VALUE"));
            return;
        }
        VarRef* v = findVar(name);
        if (!v) {
            sendError(F("UNKNOWN_VAR"));
            return;
        }
        if (kind == W_SET) {
            if ((v->flags & (F_VISIBLE | F_WRITABLE)) != (F_VISIBLE | F_WRITABLE)) {
                sendError(F("READ_ONLY"));
                return;
            }
            setValue(*v, value);
            sendValue(F("ACK"), *v);
        } else if (kind == W_WRITE) {
            if (!(v->flags & F_FORCEABLE)) {
                sendError(F("NOT_WRITABLE_ENGINEERING"));
                return;
            }
            setValue(*v, value);
            sendValue(F("WRITEACK"), *v);
        } else {
            if (!(v->flags & F_FORCEABLE)) {
                sendError(F("NOT_FORCEABLE"));
                return;
            }
            const uint16_t index = slotOf(*v);
            ForceSlot& slot = _forces[index];
            const size_t size = typeSize(v->flags);
            if (!forcedSlot(index))
                memcpy(&slot.restore, v->ptr, size);
            setValue(*v, value);
            memcpy(&slot.force, v->ptr, size);
            setForcedSlot(index, true);
            sendValue(F("FORCEACK"), *v);
        }
    }

    Stream* _serial;
    const char* _deviceName;
    VarRef _vars[KIVO_HMI_MAX_VARS];
    uint16_t _count;
    char _rx[KIVO_HMI_RX_BUFFER];
    uint8_t _rxLen;
    ForceSlot _forces[KIVO_HMI_MAX_FORCES];
    uint8_t _forced[(KIVO_HMI_MAX_FORCES + 7) / 8];
    const uint8_t* _projectData;
    uint32_t _projectSize;
    uint32_t _projectCrc;
};

static KivoHmiBridge KIVO_HMI;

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
