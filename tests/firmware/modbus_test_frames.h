#pragma once

// Modbus RTU frames written out for the slave's tests, and shown as hex when they differ.

#include <cstdint>
#include <string>
#include <vector>

inline std::string bytes(const std::vector<int>& v)
{
    std::string out;
    for (int b : v)
        out.push_back(static_cast<char>(b));
    return out;
}

// The frame with its CRC-16/MODBUS, low byte first (written out here from the definition:
// reflected polynomial 0xA001, initial value 0xFFFF).
inline std::string framed(const std::vector<int>& v)
{
    std::string f = bytes(v);
    uint16_t crc = 0xFFFF;
    for (unsigned char c : f) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    f.push_back(static_cast<char>(crc & 0xFF));
    f.push_back(static_cast<char>(crc >> 8));
    return f;
}

inline std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}
