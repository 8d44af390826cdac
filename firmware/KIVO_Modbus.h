// KIVO Modbus RTU slave: serves the project's Modbus map on a hardware serial port, or on the
// USB port beside the engineering link (KivoModbusShared, below).
//
// The map is one constant table (in program memory on AVR) of KivoModbusEntry, sorted by
// table, then address, with no two entries sharing an address. An entry is one value: a bit
// of the coil or discrete-input table, or 1, 2 or 4 registers of the input or holding
// registers. Addresses are 0-based as on the wire.
//
// poll() never waits: call it on every pass of loop(). Each call takes at most
// KIVO_MODBUS_RX_PIECE bytes from the port, checks or writes at most KIVO_MODBUS_STEP
// entries, and writes at most KIVO_MODBUS_TX_PIECE reply bytes, and only what the port's
// transmit buffer has room for (availableForWrite()). Replies are produced as they are sent,
// the CRC with them: no reply buffer.
//
// Sized at compile time (define before including):
//   KIVO_MODBUS_RX_BUFFER  the longest request accepted, CRC included (default 256: the
//                          longest valid request is 255 bytes, a write of 123 registers or of
//                          1968 coils; a longer frame is dropped unanswered). On a 2 KB
//                          board the generator gives the longest write its map can take.
//   KIVO_MODBUS_RX_PIECE   bytes taken from the port per call (16)
//   KIVO_MODBUS_TX_PIECE   reply bytes written per call (6; 2 of bits)
//   KIVO_MODBUS_STEP       entries checked or written per call (4)
//
// A frame ends after 3.5 characters of silence (1750 us above 19200 baud). Only requests for
// the slave's unit id are answered; broadcast (unit 0) writes are carried out without reply.
//
// Values: a register is sent high byte first; a value of two or four registers goes in the
// word order given to begin() (high word first by default). REAL is the IEEE 754 float.
// A value is read whole before its first register goes out and written whole, so the scan
// never sees half of a 32-bit value, even when a reply or a write spans several calls.
//
// Forces of the engineering link hold a tag's variable itself, so reading it gives the
// forced value. A write to a forced tag is answered as done but leaves the value alone:
// the force holds against Modbus as it holds against the program's own writes.
//
// With an RS-485 direction pin, the pin goes high before the first reply byte and low once
// the last one has left the UART (its transmit-complete flag, checked on later calls).

#ifndef KIVO_MODBUS_H
#define KIVO_MODBUS_H

#include <Arduino.h>
#include <string.h>
#ifdef __AVR__
#include <avr/pgmspace.h>
#include <util/crc16.h>
#endif

#ifndef KIVO_MODBUS_RX_BUFFER
#define KIVO_MODBUS_RX_BUFFER 256
#endif
#ifndef KIVO_MODBUS_RX_PIECE
#define KIVO_MODBUS_RX_PIECE 16
#endif
#ifndef KIVO_MODBUS_TX_PIECE
#define KIVO_MODBUS_TX_PIECE 6
#endif
#ifndef KIVO_MODBUS_STEP
#define KIVO_MODBUS_STEP 4
#endif

#ifndef PROGMEM
#define PROGMEM
#endif

// Tables, as in the map.
#define KIVO_MB_COIL 0
#define KIVO_MB_DISCRETE_INPUT 1
#define KIVO_MB_INPUT_REGISTER 2
#define KIVO_MB_HOLDING_REGISTER 3

// How an entry's variable is stored and sent.
#define KIVO_MB_BOOL 0     // bool, one bit
#define KIVO_MB_U8 1       // uint8_t, one register
#define KIVO_MB_I16 2      // int16_t, one register
#define KIVO_MB_U16 3      // uint16_t, one register
#define KIVO_MB_L_I16 4    // int32_t storage sent as a signed register (SINT)
#define KIVO_MB_L_U16 5    // int32_t storage sent as an unsigned register (USINT, UINT)
#define KIVO_MB_32 6       // any 4-byte integer, two registers
#define KIVO_MB_F32 7      // float, two registers
#define KIVO_MB_F64 8      // double (a float on AVR), sent as a float in two registers
#define KIVO_MB_L_I64 9    // int32_t storage sent sign-extended in four registers (LINT)
#define KIVO_MB_L_U64 10   // int32_t storage sent zero-extended in four registers

#define KIVO_MB_WRITABLE 0x01
#define KIVO_MB_NO_HOLD 0xFFFF

struct KivoModbusEntry {
    uint16_t address;
    uint8_t table;
    uint8_t type;
    uint8_t count; // registers (1 for a bit)
    uint8_t flags;
    uint16_t hold; // the tag's force hold bit, KIVO_MB_NO_HOLD for none
    void* ptr;
};

class KivoModbusSlave {
public:
    // The port must already be begun at `baud`. `ucsra`/`txc`: the UART's status register and
    // its transmit-complete bit, to know when the last byte left (AVR; null elsewhere).
    void begin(Stream& port, uint8_t unit, uint32_t baud, int de_pin,
               const KivoModbusEntry* map, uint16_t count, bool little_words,
               volatile uint8_t* ucsra = 0, uint8_t txc = 0)
    {
        _port = &port;
        _unit = unit;
        _map = map;
        _count = count;
        _little = little_words;
        _ucsra = ucsra;
        _txcMask = (uint8_t)(1u << txc);
        _de = (int8_t)de_pin;
        // 3.5 characters of 11 bits, fixed at 1750 us above 19200 baud.
        _silence = baud > 19200 ? 1750UL : (38500000UL + baud - 1) / baud;
        _txIdle = port.availableForWrite();
        if (_de >= 0) {
            pinMode(_de, OUTPUT);
            digitalWrite(_de, LOW);
        }
        _restart();
    }

    void poll()
    {
        if (!_port)
            return;
        switch (_state) {
        case S_RECEIVE:
            _receive();
            break;
        case S_CHECK:
            _check();
            break;
        case S_WRITE:
            _write();
            break;
        case S_REPLY:
            _reply();
            break;
        case S_DRAIN:
            _drain();
            break;
        }
    }

    // Frames answered and frames dropped (bad CRC, too long, too short) since begin().
    uint16_t answered() const { return _answered; }
    uint16_t dropped() const { return _dropped; }

private:
    enum State { S_RECEIVE, S_CHECK, S_WRITE, S_REPLY, S_DRAIN };
    enum Kind { K_BITS, K_REGISTERS, K_ECHO, K_EXCEPTION };

    static uint16_t _crc(uint16_t crc, uint8_t b)
    {
#ifdef __AVR__
        return _crc16_update(crc, b);
#else
        crc ^= b;
        for (uint8_t i = 0; i < 8; ++i)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        return crc;
#endif
    }

    void _entry(uint16_t i, KivoModbusEntry& e) const
    {
#ifdef __AVR__
        memcpy_P(&e, _map + i, sizeof e);
#else
        memcpy(&e, _map + i, sizeof e);
#endif
    }

    uint16_t _word(uint16_t at) const { return (uint16_t)((_rx[at] << 8) | _rx[at + 1]); }

    void _restart()
    {
        _state = S_RECEIVE;
        _len = 0;
        _rxCrc = 0xFFFF;
        _overflow = false;
    }

    void _receive()
    {
        uint8_t taken = 0;
        while (taken < KIVO_MODBUS_RX_PIECE && _port->available() > 0) {
            const int c = _port->read();
            if (c < 0)
                break;
            ++taken;
            if (_len < KIVO_MODBUS_RX_BUFFER)
                _rx[_len++] = (uint8_t)c;
            else
                _overflow = true;
            _rxCrc = _crc(_rxCrc, (uint8_t)c);
        }
        const unsigned long now = micros();
        if (taken) {
            _last = now;
            return;
        }
        if (_len == 0 && !_overflow)
            return;
        if ((unsigned long)(now - _last) < _silence)
            return;
        // A whole frame: the CRC over the frame and its own CRC (low byte first) leaves 0.
        if (_overflow || _len < 4 || _rxCrc != 0) {
            ++_dropped;
            _restart();
            return;
        }
        _len -= 2;
        _broadcast = _rx[0] == 0;
        if (!_broadcast && _rx[0] != _unit) {
            _restart();
            return;
        }
        _request();
    }

    // Reads the request's fields; an error answers with an exception at once.
    void _request()
    {
        _fc = _rx[1];
        switch (_fc) {
        case 1:
        case 2:
        case 3:
        case 4: {
            if (_broadcast) {
                _restart(); // a read is never broadcast
                return;
            }
            if (_len != 6)
                return _exception(3);
            _start = _word(2);
            _qty = _word(4);
            _table = (uint8_t)(_fc == 1   ? KIVO_MB_COIL
                               : _fc == 2 ? KIVO_MB_DISCRETE_INPUT
                               : _fc == 3 ? KIVO_MB_HOLDING_REGISTER
                                          : KIVO_MB_INPUT_REGISTER);
            const uint16_t limit = _fc <= 2 ? 2000 : 125;
            if (_qty == 0 || _qty > limit)
                return _exception(3);
            _writing = false;
            break;
        }
        case 5:
        case 6: {
            if (_len != 6)
                return _exception(3);
            _start = _word(2);
            _qty = 1;
            _data = 4;
            _table = (uint8_t)(_fc == 5 ? KIVO_MB_COIL : KIVO_MB_HOLDING_REGISTER);
            if (_fc == 5 && _word(4) != 0x0000 && _word(4) != 0xFF00)
                return _exception(3);
            _writing = true;
            break;
        }
        case 15:
        case 16: {
            if (_len < 7)
                return _exception(3);
            _start = _word(2);
            _qty = _word(4);
            _data = 7;
            _table = (uint8_t)(_fc == 15 ? KIVO_MB_COIL : KIVO_MB_HOLDING_REGISTER);
            const uint16_t limit = _fc == 15 ? 1968 : 123;
            const uint16_t bytes = _fc == 15 ? (uint16_t)((_qty + 7) / 8) : (uint16_t)(_qty * 2);
            if (_qty == 0 || _qty > limit || _rx[6] != bytes || _len != 7 + bytes)
                return _exception(3);
            _writing = true;
            break;
        }
        default:
            return _exception(1);
        }
        if ((uint32_t)_start + _qty > 65536UL)
            return _exception(2);
        // The first entry at or before the start address.
        uint16_t lo = 0, hi = _count;
        while (lo < hi) {
            const uint16_t mid = (uint16_t)((lo + hi) / 2);
            KivoModbusEntry e;
            _entry(mid, e);
            if (e.table < _table || (e.table == _table && e.address <= _start))
                lo = (uint16_t)(mid + 1);
            else
                hi = mid;
        }
        if (lo == 0)
            return _exception(2);
        _first = (uint16_t)(lo - 1);
        _at = _first;
        _next = _start;
        _state = S_CHECK;
    }

    // Every address of the request must be in the map, every entry writable for a write.
    void _check()
    {
        const uint32_t end = (uint32_t)_start + _qty;
        for (uint8_t n = 0; n < KIVO_MODBUS_STEP; ++n) {
            if (_next >= end) {
                _at = _first;
                if (_writing) {
                    _state = S_WRITE;
                } else {
                    _kind = _table <= KIVO_MB_DISCRETE_INPUT ? K_BITS : K_REGISTERS;
                    _beginReply((uint16_t)(_kind == K_BITS ? (_qty + 7) / 8 : _qty * 2));
                }
                return;
            }
            if (_at >= _count)
                return _exception(2);
            KivoModbusEntry e;
            _entry(_at, e);
            if (e.table != _table || e.address > _next || (uint32_t)e.address + e.count <= _next)
                return _exception(2);
            if (_writing && !(e.flags & KIVO_MB_WRITABLE))
                return _exception(2);
            _next = (uint32_t)e.address + e.count;
            ++_at;
        }
    }

    void _write()
    {
        const uint32_t end = (uint32_t)_start + _qty;
        for (uint8_t n = 0; n < KIVO_MODBUS_STEP; ++n) {
            KivoModbusEntry e = KivoModbusEntry();
            if (_at < _count)
                _entry(_at, e);
            if (_at >= _count || e.table != _table || e.address >= end) {
                _done();
                return;
            }
            ++_at;
            if (_held(e.hold))
                continue;
            if (e.type == KIVO_MB_BOOL) {
                const uint16_t bit = (uint16_t)(e.address - _start);
                *(bool*)e.ptr = _fc == 5 ? _rx[4] == 0xFF
                                         : ((_rx[_data + bit / 8] >> (bit % 8)) & 1) != 0;
                continue;
            }
            uint16_t regs[4];
            _load(e, regs);
            for (uint8_t r = 0; r < e.count; ++r) {
                const uint32_t a = (uint32_t)e.address + r;
                if (a >= _start && a < end)
                    regs[r] = _word((uint16_t)(_data + 2 * (a - _start)));
            }
            _store(e, regs);
        }
    }

    // After a write: the echo reply, or nothing for a broadcast.
    void _done()
    {
        if (_broadcast) {
            _restart();
            return;
        }
        _kind = K_ECHO;
        _beginReply(4); // address and quantity (or value) after unit and function
    }

    static bool _held(uint16_t bit)
    {
#if defined(KIVO_HMI_ARDUINO_H) && KIVO_HMI_FORCE_BITS > 0
        return bit != KIVO_MB_NO_HOLD && (KIVO_HMI_HELD[bit >> 3] & (uint8_t)(1u << (bit & 7)));
#else
        (void)bit;
        return false;
#endif
    }

    void _exception(uint8_t code)
    {
        if (_broadcast) {
            _restart();
            return;
        }
        _code = code;
        _kind = K_EXCEPTION;
        _beginReply(1);
    }

    void _beginReply(uint16_t dataBytes)
    {
        _out = 0;
        _dataBytes = dataBytes;
        _txCrc = 0xFFFF;
        _at = _first;
        _snapAt = 0xFFFF;
        _state = S_REPLY;
        if (_de >= 0)
            digitalWrite(_de, HIGH);
    }

    // The reply's byte number `i`: unit, function, then the data, then the CRC.
    uint8_t _replyByte(uint16_t i)
    {
        if (i == 0)
            return _unit;
        if (i == 1)
            return _kind == K_EXCEPTION ? (uint8_t)(_fc | 0x80) : _fc;
        if (_kind == K_EXCEPTION)
            return _code;
        if (_kind == K_ECHO)
            return _rx[i];
        if (i == 2)
            return (uint8_t)_dataBytes;
        const uint16_t d = (uint16_t)(i - 3);
        if (_kind == K_BITS) {
            uint8_t byte = 0;
            for (uint8_t b = 0; b < 8; ++b) {
                const uint16_t n = (uint16_t)(d * 8 + b);
                if (n >= _qty)
                    break;
                if (_value((uint16_t)(_start + n), 0))
                    byte |= (uint8_t)(1u << b);
            }
            return byte;
        }
        const uint16_t reg = _value((uint16_t)(_start + d / 2), 1);
        return (d & 1) ? (uint8_t)reg : (uint8_t)(reg >> 8);
    }

    // The bit or register at `address`, from the snapshot of the entry that holds it; the
    // entries are walked in order, each read once, whole.
    uint16_t _value(uint16_t address, uint8_t registers)
    {
        while (_snapAt == 0xFFFF || (uint32_t)_snap.address + _snap.count <= address) {
            _entry(_at, _snap);
            _snapAt = _at++;
            if (registers)
                _load(_snap, _regs);
            else
                _regs[0] = *(const bool*)_snap.ptr ? 1 : 0;
        }
        return _regs[address - _snap.address];
    }

    uint16_t _headerBytes() const
    {
        return _kind == K_EXCEPTION || _kind == K_ECHO ? 2 : 3;
    }

    void _reply()
    {
        int room = _port->availableForWrite();
        if (room > KIVO_MODBUS_TX_PIECE)
            room = KIVO_MODBUS_TX_PIECE;
        // A byte of bits reads eight entries.
        if (_kind == K_BITS && room > 2)
            room = 2;
        const uint16_t body = (uint16_t)(_headerBytes() + _dataBytes);
        while (room-- > 0) {
            uint8_t b;
            if (_out < body) {
                b = _replyByte(_out);
                _txCrc = _crc(_txCrc, b);
            } else if (_out == body) {
                b = (uint8_t)_txCrc;
            } else {
                b = (uint8_t)(_txCrc >> 8);
            }
            _port->write(b);
            if (++_out == body + 2) {
                ++_answered;
                if (_de >= 0) {
                    _state = S_DRAIN;
                } else {
                    _restart();
                }
                return;
            }
        }
    }

    void _drain()
    {
        if (_port->availableForWrite() < _txIdle)
            return;
        if (_ucsra && !(*_ucsra & _txcMask))
            return;
        digitalWrite(_de, LOW);
        _restart();
    }

    // The entry's value as registers in wire order.
    void _load(const KivoModbusEntry& e, uint16_t* regs) const
    {
        uint32_t lo = 0, hi = 0; // the value's low and high 32 bits
        switch (e.type) {
        case KIVO_MB_U8:
            lo = *(const uint8_t*)e.ptr;
            break;
        case KIVO_MB_I16:
        case KIVO_MB_U16:
            lo = *(const uint16_t*)e.ptr;
            break;
        case KIVO_MB_L_I16:
        case KIVO_MB_L_U16:
        case KIVO_MB_32:
        case KIVO_MB_F32:
            memcpy(&lo, e.ptr, 4);
            break;
        case KIVO_MB_F64: {
            const float f = (float)*(const double*)e.ptr;
            memcpy(&lo, &f, 4);
            break;
        }
        case KIVO_MB_L_I64:
        case KIVO_MB_L_U64:
            memcpy(&lo, e.ptr, 4);
            hi = (e.type == KIVO_MB_L_I64 && (lo & 0x80000000UL)) ? 0xFFFFFFFFUL : 0;
            break;
        default:
            break;
        }
        const uint16_t words[4] = {(uint16_t)lo, (uint16_t)(lo >> 16), (uint16_t)hi,
                                   (uint16_t)(hi >> 16)};
        // words[] is least significant first: the little word order as it is.
        for (uint8_t r = 0; r < e.count && r < 4; ++r)
            regs[r] = _little ? words[r] : words[e.count - 1 - r];
    }

    void _store(const KivoModbusEntry& e, const uint16_t* regs) const
    {
        uint16_t words[4] = {0, 0, 0, 0};
        for (uint8_t r = 0; r < e.count && r < 4; ++r)
            words[_little ? r : e.count - 1 - r] = regs[r];
        const uint32_t lo = (uint32_t)words[0] | ((uint32_t)words[1] << 16);
        switch (e.type) {
        case KIVO_MB_U8:
            *(uint8_t*)e.ptr = (uint8_t)words[0];
            break;
        case KIVO_MB_I16:
        case KIVO_MB_U16:
            *(uint16_t*)e.ptr = words[0];
            break;
        case KIVO_MB_L_I16: {
            const int32_t v = (int16_t)words[0];
            memcpy(e.ptr, &v, 4);
            break;
        }
        case KIVO_MB_L_U16: {
            const int32_t v = (int32_t)words[0];
            memcpy(e.ptr, &v, 4);
            break;
        }
        case KIVO_MB_32:
        case KIVO_MB_F32:
        case KIVO_MB_L_I64:
        case KIVO_MB_L_U64:
            memcpy(e.ptr, &lo, 4);
            break;
        case KIVO_MB_F64: {
            float f;
            memcpy(&f, &lo, 4);
            *(double*)e.ptr = f;
            break;
        }
        default:
            break;
        }
    }

    Stream* _port = 0;
    const KivoModbusEntry* _map = 0;
    uint16_t _count = 0;
    uint8_t _unit = 1;
    bool _little = false;
    int8_t _de = -1;
    volatile uint8_t* _ucsra = 0;
    uint8_t _txcMask = 0;
    int _txIdle = 0;
    unsigned long _silence = 1750;
    unsigned long _last = 0;

    uint8_t _state = S_RECEIVE;
    uint8_t _rx[KIVO_MODBUS_RX_BUFFER];
    uint16_t _len = 0;
    uint16_t _rxCrc = 0xFFFF;
    bool _overflow = false;
    bool _broadcast = false;

    uint8_t _fc = 0;
    uint8_t _table = 0;
    bool _writing = false;
    uint16_t _start = 0;
    uint16_t _qty = 0;
    uint16_t _data = 0; // where a write's values start in the request
    uint16_t _first = 0;
    uint16_t _at = 0;
    uint32_t _next = 0;

    uint8_t _kind = K_EXCEPTION;
    uint8_t _code = 0;
    uint16_t _out = 0;
    uint16_t _dataBytes = 0;
    uint16_t _txCrc = 0xFFFF;
    KivoModbusEntry _snap;
    uint16_t _snapAt = 0xFFFF;
    uint16_t _regs[4];

    uint16_t _answered = 0;
    uint16_t _dropped = 0;
};

static KivoModbusSlave KIVO_Modbus;

// One port shared by the engineering link and the slave (the USB port): the bridge is begun
// with `link`, the slave with `modbus`, and the bytes of the port go to one of them a burst at
// a time. Only one master holds the port at a time, so bursts never interleave.
//
// Between two link requests (the link's last byte ended a line or a compact frame), a byte
// equal to the unit id starts a Modbus burst: it and the bytes after it go to the slave until
// 3.5 characters of silence. 'K' (a "KIVO|" line), 0x00 (a compact frame), '\r' and '\n' go to
// the link, and so does anything else when the sketch reads the port's other lines itself;
// otherwise a burst that is neither (a Modbus request for another unit) is dropped whole, so
// the bridge never holds half of it. When the link has been silent for
// KIVO_MODBUS_LINK_IDLE_MS in the middle of a request (the studio closed the port mid-line,
// or a line is typed by hand), the unit id starts a Modbus burst again and anything else goes
// on to the link.
//
// So the unit id must not be 'K', '\r', '\n' or 0x00, and a broadcast (unit 0) cannot be told
// from a compact frame's 0x00: it goes to the link, which drops it as a damaged frame, and is
// never carried out on a shared port.
//
// Writes of both sides go straight to the port, availableForWrite() with them.
#ifndef KIVO_MODBUS_LINK_IDLE_MS
#define KIVO_MODBUS_LINK_IDLE_MS 500
#endif

class KivoModbusShared {
public:
    class Side : public Stream {
    public:
        Side(KivoModbusShared* mux, uint8_t who) : _mux(mux), _who(who) {}
        int available() override { return _mux->_available(_who); }
        int peek() override { return _mux->_peek(_who); }
        int read() override { return _mux->_read(_who); }
        // Not marked override: not every core's Print declares it virtual.
        int availableForWrite() { return _mux->_port ? _mux->_port->availableForWrite() : 0; }
        size_t write(uint8_t c) override { return _mux->_port ? _mux->_port->write(c) : 0; }
        // Waits for the port, as the bridge does before a restart. Not marked override either.
        void flush()
        {
            if (_mux->_port)
                _mux->_port->flush();
        }
        using Print::write;

    private:
        KivoModbusShared* _mux;
        uint8_t _who;
    };

    KivoModbusShared() : link(this, O_LINK), modbus(this, O_MODBUS) {}

    // The port must already be begun at `baud`.
    void begin(Stream& port, uint8_t unit, uint32_t baud)
    {
        _port = &port;
        _unit = unit;
        _silence = baud > 19200 ? 1750UL : (38500000UL + baud - 1) / baud;
        _owner = O_FREE;
        _ended = true;
        _frame = false;
    }

    Side link;
    Side modbus;

private:
    enum Owner { O_FREE, O_LINK, O_MODBUS, O_DROP };

    static bool _linkStart(int c)
    {
#if defined(KIVO_HMI_PASS_INPUT) && KIVO_HMI_PASS_INPUT
        (void)c;
        return true; // the sketch's own lines
#else
        return c == 'K' || c == 0 || c == '\r' || c == '\n';
#endif
    }

    // Decides who the next byte of the port is for.
    void _route()
    {
        if (!_port)
            return;
        if (_owner == O_MODBUS || _owner == O_DROP) {
            if (_port->available() > 0) {
                _heard = true;
                if (_owner == O_DROP)
                    for (uint8_t n = 0; n < 16 && _port->available() > 0; ++n)
                        _port->read();
                return;
            }
            // Silence is counted from the first call that found the port empty.
            const unsigned long now = micros();
            if (_heard) {
                _heard = false;
                _quiet = now;
                return;
            }
            if ((unsigned long)(now - _quiet) < _silence)
                return;
            _owner = O_FREE;
            _ended = true;
            return;
        }
        if (_owner == O_LINK) {
            if (_port->available() > 0 ||
                (unsigned long)(millis() - _linkAt) < (unsigned long)KIVO_MODBUS_LINK_IDLE_MS)
                return;
            _owner = O_FREE; // silent in the middle of a request
            _ended = false;
            return;
        }
        if (_port->available() <= 0)
            return;
        const int c = _port->peek();
        if (c == _unit) {
            _owner = O_MODBUS;
            _heard = true;
        } else if (!_ended || _linkStart(c)) {
            _owner = O_LINK;
            _linkAt = millis();
        } else {
            _owner = O_DROP;
            _heard = true;
        }
    }

    int _available(uint8_t who)
    {
        _route();
        return _owner == who ? _port->available() : 0;
    }

    int _peek(uint8_t who)
    {
        _route();
        return _owner == who ? _port->peek() : -1;
    }

    int _read(uint8_t who)
    {
        _route();
        if (_owner != who)
            return -1;
        const int c = _port->read();
        if (c >= 0 && who == O_LINK)
            _linkByte((uint8_t)c);
        return c;
    }

    // Follows the link's requests as the bridge reads them: a line ends at '\n'; a compact
    // frame opens with 0x00 and ends at the next 0x00 after some content; a frame longer than
    // any request was text after all (the bridge goes back to text there too).
    void _linkByte(uint8_t c)
    {
        _linkAt = millis();
        if (_frame) {
            if (c == 0) {
                if (_content) {
                    _frame = false;
                    _end();
                }
                return;
            }
            if (_content < _frameMax) {
                ++_content;
                return;
            }
            _frame = false;
        }
        if (c == 0) {
            _frame = true;
            _content = 0;
        } else if (c == '\n') {
            _end();
        }
    }

    void _end()
    {
        _owner = O_FREE;
        _ended = true;
    }

#ifdef KIVO_HMI_FRAME_IN_MAX
    static const uint8_t _frameMax = KIVO_HMI_FRAME_IN_MAX;
#else
    static const uint8_t _frameMax = 40;
#endif

    Stream* _port = 0;
    uint8_t _unit = 1;
    uint8_t _owner = O_FREE;
    bool _ended = true; // the link's last request is complete
    bool _heard = false; // a byte was waiting at the last look (Modbus or dropped burst)
    bool _frame = false; // the link is inside a compact frame
    uint8_t _content = 0; // bytes of that frame so far
    unsigned long _silence = 1750;
    unsigned long _quiet = 0;
    unsigned long _linkAt = 0;
};

#endif
