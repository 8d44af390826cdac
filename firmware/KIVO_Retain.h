// KIVO_Retain.h - retentive values kept in the AVR's EEPROM across resets and power cuts.
//
// The EEPROM is a ring of equal slots from address 0; each slot holds one record:
//   hash (uint32 LE) | sequence (uint32 LE) | data (values in table order) | CRC (uint16 LE)
// CRC-16/MODBUS (avr-libc's _crc16_update) over hash, sequence and data. At start-up the
// newest good record (highest sequence, matching hash, good CRC) is copied into the
// variables; without one they keep their initial values and resetReason() says why.
//
// Saving never blocks the scan: poll() takes a snapshot of the values into the one record
// buffer at a scan boundary (at most once per interval, and only when a value changed since
// the last record), then writes one EEPROM byte per call while the EEPROM is ready, skipping
// bytes that already hold their value. The record goes into the slot after the newest one and
// its CRC is written last, so a cut mid-record leaves that slot bad and the older record wins.

#pragma once

#include <Arduino.h>
#include <avr/eeprom.h>
#include <avr/pgmspace.h>
#include <util/crc16.h>

// One value of the record: where it lives, how many bytes the record keeps of it, how wide
// the variable is in RAM, and whether a shorter stored value is sign-extended on loading.
struct KivoRetainItem
{
    void* ptr;
    uint8_t stored;
    uint8_t width;
    uint8_t is_signed;
};

enum : uint8_t {
    KIVO_RETAIN_LOADED = 0, // a good record of this layout was loaded
    KIVO_RETAIN_EMPTY = 1,  // an erased EEPROM
    KIVO_RETAIN_LAYOUT = 2, // records of another layout only
    KIVO_RETAIN_CRC = 3,    // records of this layout, none with a good CRC
    KIVO_RETAIN_COLD = 4,   // this layout's records cleared by a cold restart
};

class KivoRetainStore
{
public:
    static const uint8_t HEADER = 8;

    // table: PROGMEM, count entries; buffer: record bytes (HEADER + data + 2).
    void begin(const KivoRetainItem* table, uint16_t count, uint16_t data_size, uint32_t hash,
               uint16_t slots, unsigned long interval_ms, uint8_t* buffer)
    {
        _table = table;
        _count = count;
        _data = data_size;
        _hash = hash;
        _slots = slots;
        _interval = interval_ms;
        _buf = buffer;
        _load();
        _last = millis();
    }

    uint8_t resetReason() const { return _reason; }
    // True once after a start from the initial values (for the link to report).
    bool takeReset()
    {
        const bool r = _reason != KIVO_RETAIN_LOADED && !_reported;
        _reported = true;
        return r;
    }
    // The link's note of a start from the initial values, "RETAIN_RESET|<why>" (program
    // memory).
    const char* resetNote() const
    {
        switch (_reason) {
        case KIVO_RETAIN_LAYOUT: return PSTR("RETAIN_RESET|layout");
        case KIVO_RETAIN_CRC: return PSTR("RETAIN_RESET|crc");
        case KIVO_RETAIN_COLD: return PSTR("RETAIN_RESET|cold");
        default: return PSTR("RETAIN_RESET|empty");
        }
    }

    // Just before a restart asked over the link (it may wait for the EEPROM). Warm: what
    // changed since the last record is saved, so the restarted program finds it. Cold: this
    // layout's records are marked cleared (their hash inverted), so the program starts from
    // the initial values and says why.
    void beforeRestart(bool cold)
    {
        if (cold) {
            const uint16_t size = _recordSize();
            for (uint16_t s = 0; s < _slots; ++s) {
                const uint16_t at = (uint16_t)(s * size);
                if (_ee32(at) != _hash)
                    continue;
                for (uint8_t i = 0; i < 4; ++i)
                    eeprom_update_byte((uint8_t*)(uintptr_t)(at + i),
                                       (uint8_t)(~_hash >> (8 * i)));
            }
            return;
        }
        while (_pos >= 0)
            _writeStep();
        if (!_snapshot())
            return;
        _beginRecord();
        while (_pos >= 0)
            _writeStep();
    }

    uint32_t sequence() const { return _seq; }
    bool writing() const { return _pos >= 0; }

    // Call from loop(), outside the scan.
    void poll()
    {
        if (_pos >= 0) {
            _writeStep();
            return;
        }
        if ((unsigned long)(millis() - _last) < _interval)
            return;
        if (!_snapshot())
            return; // nothing changed: checked again on the next call
        _beginRecord();
        _writeStep();
    }

private:
    // The snapshot in the buffer becomes the next record, in the slot after the newest.
    void _beginRecord()
    {
        _last = millis();
        ++_seq;
        _put32(4, _seq);
        _slot = (uint16_t)((_slot + 1) % _slots);
        _crc = 0xFFFF;
        _pos = 0;
    }

    uint16_t _recordSize() const { return (uint16_t)(HEADER + _data + 2); }

    void _put32(uint16_t at, uint32_t v)
    {
        for (uint8_t i = 0; i < 4; ++i)
            _buf[at + i] = (uint8_t)(v >> (8 * i));
    }

    static uint32_t _ee32(uint16_t at)
    {
        uint32_t v = 0;
        for (uint8_t i = 0; i < 4; ++i)
            v |= (uint32_t)eeprom_read_byte((const uint8_t*)(uintptr_t)(at + i)) << (8 * i);
        return v;
    }

    // Copies the values into the buffer's data; whether any byte differed from the last record.
    bool _snapshot()
    {
        bool changed = false;
        uint8_t* d = _buf + HEADER;
        for (uint16_t i = 0; i < _count; ++i) {
            const uint8_t* p = (const uint8_t*)pgm_read_ptr(&_table[i].ptr);
            const uint8_t n = pgm_read_byte(&_table[i].stored);
            for (uint8_t k = 0; k < n; ++k, ++d) {
                const uint8_t b = p[k];
                if (*d != b) {
                    *d = b;
                    changed = true;
                }
            }
        }
        return changed;
    }

    // At most one EEPROM write started per call; unchanged bytes cost a read each.
    void _writeStep()
    {
        const uint16_t size = _recordSize();
        const uint16_t base = (uint16_t)(_slot * size);
        for (uint8_t budget = 0; budget < 16 && _pos < (int16_t)size; ++budget) {
            if (!eeprom_is_ready())
                return;
            uint8_t b;
            if (_pos < (int16_t)(size - 2)) {
                b = _buf[_pos];
                _crc = _crc16_update(_crc, b);
                if (_pos == (int16_t)(size - 3)) {
                    _buf[size - 2] = (uint8_t)(_crc & 0xFF);
                    _buf[size - 1] = (uint8_t)(_crc >> 8);
                }
            } else {
                b = _buf[_pos];
            }
            uint8_t* addr = (uint8_t*)(uintptr_t)(base + _pos);
            ++_pos;
            if (eeprom_read_byte(addr) != b) {
                eeprom_write_byte(addr, b);
                break;
            }
        }
        if (_pos >= (int16_t)size)
            _pos = -1;
    }

    void _load()
    {
        const uint16_t size = _recordSize();
        bool found = false, hashSeen = false, blank = true, cleared = false;
        uint16_t best = 0;
        uint32_t bestSeq = 0;
        for (uint16_t s = 0; s < _slots; ++s) {
            const uint16_t at = (uint16_t)(s * size);
            if (blank)
                for (uint16_t k = 0; k < size; ++k)
                    if (eeprom_read_byte((const uint8_t*)(uintptr_t)(at + k)) != 0xFF) {
                        blank = false;
                        break;
                    }
            const uint32_t hash = _ee32(at);
            if (hash == ~_hash)
                cleared = true;
            if (hash != _hash)
                continue;
            hashSeen = true;
            uint16_t crc = 0xFFFF;
            for (uint16_t k = 0; k < size - 2; ++k)
                crc = _crc16_update(crc, eeprom_read_byte((const uint8_t*)(uintptr_t)(at + k)));
            const uint16_t stored =
                (uint16_t)(eeprom_read_byte((const uint8_t*)(uintptr_t)(at + size - 2)) |
                           ((uint16_t)eeprom_read_byte((const uint8_t*)(uintptr_t)(at + size - 1))
                            << 8));
            if (crc != stored)
                continue;
            const uint32_t seq = _ee32(at + 4);
            if (!found || seq > bestSeq) {
                found = true;
                best = s;
                bestSeq = seq;
            }
        }
        _put32(0, _hash);
        if (found) {
            eeprom_read_block(_buf, (const void*)(uintptr_t)(best * size), size);
            _slot = best;
            _seq = bestSeq;
            _reason = KIVO_RETAIN_LOADED;
            const uint8_t* d = _buf + HEADER;
            for (uint16_t i = 0; i < _count; ++i) {
                uint8_t* p = (uint8_t*)pgm_read_ptr(&_table[i].ptr);
                const uint8_t n = pgm_read_byte(&_table[i].stored);
                const uint8_t w = pgm_read_byte(&_table[i].width);
                const bool sign = pgm_read_byte(&_table[i].is_signed) && n > 0 && (d[n - 1] & 0x80);
                for (uint8_t k = 0; k < w; ++k)
                    p[k] = k < n ? d[k] : (sign ? 0xFF : 0x00);
                d += n;
            }
        } else {
            // The initial values count as the last record: nothing is written until one changes.
            _slot = (uint16_t)(_slots - 1);
            _seq = 0;
            _reason = hashSeen  ? KIVO_RETAIN_CRC
                      : cleared ? KIVO_RETAIN_COLD
                      : blank   ? KIVO_RETAIN_EMPTY
                                : KIVO_RETAIN_LAYOUT;
            _put32(4, 0);
            _snapshot();
        }
    }

    const KivoRetainItem* _table = nullptr;
    uint8_t* _buf = nullptr;
    unsigned long _interval = 5000;
    unsigned long _last = 0;
    uint32_t _hash = 0;
    uint32_t _seq = 0;
    uint16_t _data = 0;
    uint16_t _slots = 1;
    uint16_t _slot = 0;
    uint16_t _crc = 0xFFFF;
    int16_t _pos = -1;
    uint16_t _count = 0;
    uint8_t _reason = KIVO_RETAIN_EMPTY;
    bool _reported = false;
};

static KivoRetainStore KIVO_Retain;
