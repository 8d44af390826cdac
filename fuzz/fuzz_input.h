#pragma once

// The fuzzer's bytes as the texts the targets take.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kivo::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Undecodable bytes become replacement characters, as every text reader of the product does.
inline QString text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(bytes(data, size));
}

} // namespace kivo::fuzz
