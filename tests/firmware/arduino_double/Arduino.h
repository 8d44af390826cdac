#pragma once

// A small host stand-in for the Arduino core API used by the bridge and the runtime blocks:
// Print/Stream with the core's number formatting, F(), and a millis() clock the test sets.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

class __FlashStringHelper;
#define F(s) (reinterpret_cast<const __FlashStringHelper*>(s))

// Flash and RAM are one address space here.
#define PROGMEM

#define DEC 10
#define HEX 16
#define HIGH 1
#define LOW 0
#define INPUT 0
#define OUTPUT 1

namespace arduino_double {
// The board clock: 32 bits wide, as on AVR and ARM boards.
extern uint32_t clock_ms;
// Microseconds within clock_ms, for micros().
extern uint32_t clock_us;
// The digital pins as the sketch left them (mode and level).
extern int pin_mode[70];
extern int pin_level[70];
} // namespace arduino_double

inline unsigned long millis()
{
    return arduino_double::clock_ms;
}

inline unsigned long micros()
{
    return arduino_double::clock_ms * 1000UL + arduino_double::clock_us;
}

inline void pinMode(int pin, int mode)
{
    if (pin >= 0 && pin < 70)
        arduino_double::pin_mode[pin] = mode;
}

inline void digitalWrite(int pin, int level)
{
    if (pin >= 0 && pin < 70)
        arduino_double::pin_level[pin] = level;
}

class Print
{
public:
    virtual ~Print() = default;
    virtual size_t write(uint8_t c) = 0;
    // As in the core: a Print that cannot tell its transmit room reports none.
    virtual int availableForWrite() { return 0; }
    // Waits until what was written has left; nothing is ever pending here.
    virtual void flush() {}

    size_t write(const char* s) { return print(s); }
    size_t print(const char* s)
    {
        size_t n = 0;
        while (*s)
            n += write(static_cast<uint8_t>(*s++));
        return n;
    }
    size_t print(const __FlashStringHelper* s) { return print(reinterpret_cast<const char*>(s)); }
    size_t print(char c) { return write(static_cast<uint8_t>(c)); }
    size_t print(unsigned char v, int base = DEC)
    {
        return print(static_cast<unsigned long>(v), base);
    }
    size_t print(int v, int base = DEC) { return print(static_cast<long>(v), base); }
    size_t print(unsigned int v, int base = DEC)
    {
        return print(static_cast<unsigned long>(v), base);
    }
    size_t print(long v, int base = DEC)
    {
        if (base == DEC && v < 0)
            return print('-') + print(0ul - static_cast<unsigned long>(v), base);
        return print(static_cast<unsigned long>(v), base);
    }
    size_t print(unsigned long v, int base = DEC)
    {
        char buf[70];
        char* p = buf + sizeof buf - 1;
        *p = 0;
        do {
            const unsigned d = static_cast<unsigned>(v % static_cast<unsigned long>(base));
            *--p = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
            v /= static_cast<unsigned long>(base);
        } while (v);
        return print(p);
    }
    // The core's printFloat.
    size_t print(double number, int digits = 2)
    {
        if (std::isnan(number))
            return print("nan");
        if (std::isinf(number))
            return print("inf");
        if (number > 4294967040.0 || number < -4294967040.0)
            return print("ovf");
        size_t n = 0;
        if (number < 0.0) {
            n += print('-');
            number = -number;
        }
        double rounding = 0.5;
        for (int i = 0; i < digits; ++i)
            rounding /= 10.0;
        number += rounding;
        const unsigned long int_part = static_cast<unsigned long>(number);
        double remainder = number - static_cast<double>(int_part);
        n += print(int_part);
        if (digits > 0)
            n += print('.');
        while (digits-- > 0) {
            remainder *= 10.0;
            const unsigned to_print = static_cast<unsigned>(remainder);
            n += print(to_print);
            remainder -= to_print;
        }
        return n;
    }

    size_t println() { return print("\r\n"); }
    template <typename T> size_t println(T v) { return print(v) + println(); }
    template <typename T> size_t println(T v, int arg) { return print(v, arg) + println(); }
};

class Stream : public Print
{
public:
    virtual int available() = 0;
    virtual int read() = 0;
    virtual int peek() = 0;
};

// A stream whose input the test feeds and whose output it reads.
class TestStream : public Stream
{
public:
    void begin(unsigned long) {} // the baud rate of a real port
    void feed(const std::string& bytes)
    {
        for (char c : bytes)
            input.push_back(static_cast<uint8_t>(c));
    }
    int available() override { return static_cast<int>(input.size()); }
    int read() override
    {
        if (input.empty())
            return -1;
        const int c = input.front();
        input.pop_front();
        return c;
    }
    int peek() override { return input.empty() ? -1 : input.front(); }
    // Transmit room: a serial port's buffer that the line drains between calls (drain()).
    int availableForWrite() override { return static_cast<int>(tx_capacity - pending); }
    size_t write(uint8_t c) override
    {
        if (pending >= tx_capacity)
            ++overruns; // a real port would have blocked here
        ++pending;
        output.push_back(static_cast<char>(c));
        return 1;
    }
    // The line sent what the buffer held.
    void drain() { pending = 0; }
    // Everything written since the last call (the line has sent it).
    std::string take()
    {
        drain();
        std::string out;
        out.swap(output);
        return out;
    }

    std::deque<uint8_t> input;
    std::string output;
    size_t tx_capacity = 1u << 24; // as good as unlimited unless a test sets it
    size_t pending = 0;
    size_t overruns = 0;
};
