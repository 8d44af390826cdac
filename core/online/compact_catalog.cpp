#include "core/online/compact_catalog.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kivo::compact {

namespace {

std::uint16_t u16(const QByteArray& b, qsizetype at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      static_cast<std::uint8_t>(b[at + 1]) << 8);
}

template <typename T> T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QString print_value(EntryType t, const char* p, int double_size)
{
    switch (t) {
    case EntryType::Bool:
        return {};
    case EntryType::Byte:
        return QString::number(load<std::uint8_t>(p));
    case EntryType::Sbyte:
        return QString::number(load<std::int8_t>(p));
    case EntryType::Int:
        return QString::number(load<std::int16_t>(p));
    case EntryType::Word:
        return QString::number(load<std::uint16_t>(p));
    case EntryType::Dint:
        return QString::number(load<std::int32_t>(p));
    case EntryType::Dword:
        return QString::number(load<std::uint32_t>(p));
    case EntryType::Real:
        return QString::number(static_cast<double>(load<float>(p)), 'f', 6);
    case EntryType::Lreal:
        return double_size == 4 ? QString::number(static_cast<double>(load<float>(p)), 'f', 8)
                                : QString::number(load<double>(p), 'f', 8);
    }
    return {};
}

} // namespace

int value_size(EntryType t, int double_size)
{
    switch (t) {
    case EntryType::Bool:
        return 0; // a bit
    case EntryType::Byte:
    case EntryType::Sbyte:
        return 1;
    case EntryType::Int:
    case EntryType::Word:
        return 2;
    case EntryType::Dint:
    case EntryType::Dword:
    case EntryType::Real:
        return 4;
    case EntryType::Lreal:
        return double_size;
    }
    return -1;
}

QString CatalogEntry::type_name() const
{
    switch (type) {
    case EntryType::Bool:
        return QStringLiteral("BOOL");
    case EntryType::Byte:
        return QStringLiteral("BYTE");
    case EntryType::Int:
    case EntryType::Sbyte:
        return QStringLiteral("INT");
    case EntryType::Word:
        return QStringLiteral("WORD");
    case EntryType::Dint:
        return QStringLiteral("DINT");
    case EntryType::Dword:
        return QStringLiteral("DWORD");
    case EntryType::Lreal:
        return QStringLiteral("LREAL");
    case EntryType::Real:
        break;
    }
    return QStringLiteral("REAL");
}

QString CatalogEntry::access() const
{
    if (!visible)
        return QStringLiteral("NONE");
    return writable ? QStringLiteral("RW") : QStringLiteral("RO");
}

void CatalogReader::reset()
{
    *this = CatalogReader();
}

bool CatalogReader::add(const Frame& frame)
{
    if (_complete || _failed)
        return false;
    const QByteArray& p = frame.payload;
    if (frame.type == CatalogEnd) {
        if (p.size() != 5 || u16(p, 0) != _catalog.entries.size() || u16(p, 2) != _hash ||
            (p[4] != 4 && p[4] != 8)) {
            _failed = true;
            return false;
        }
        _catalog.hash = _hash;
        _catalog.double_size = p[4];
        _complete = true;
        return true;
    }
    // A reply from the start after a resumed request (a board that cannot go on from an
    // entry) replaces what was kept.
    if (frame.type == CatalogPart && p.size() >= 2 && u16(p, 0) == 0 && _hash == 0xFFFF &&
        !_catalog.entries.empty()) {
        _catalog.entries.clear();
        _good = 0;
    }
    if (frame.type != CatalogPart || p.size() < 2 || u16(p, 0) != _catalog.entries.size()) {
        _failed = true;
        return false;
    }
    for (qsizetype at = 2; at < p.size();) {
        if (at + 2 > p.size()) {
            _failed = true;
            return false;
        }
        const auto flags = static_cast<std::uint8_t>(p[at]);
        const int length = static_cast<std::uint8_t>(p[at + 1]);
        if ((flags & 0x0F) > static_cast<int>(EntryType::Sbyte) || (flags & 0x80) ||
            at + 2 + length > p.size() || length == 0) {
            _failed = true;
            return false;
        }
        CatalogEntry e;
        e.type = static_cast<EntryType>(flags & 0x0F);
        e.writable = flags & 0x10;
        e.visible = flags & 0x20;
        e.forceable = flags & 0x40;
        e.name = QString::fromUtf8(p.constData() + at + 2, length);
        _hash = crc16(QByteArrayView(p.constData() + at, 2 + length), _hash);
        _catalog.entries.push_back(std::move(e));
        at += 2 + length;
    }
    _good = static_cast<int>(_catalog.entries.size());
    return true;
}

void CatalogReader::resume()
{
    if (_complete)
        return;
    _catalog.entries.resize(static_cast<size_t>(_good));
    _hash = 0xFFFF;
    _failed = false;
}

void ValuesReader::reset()
{
    _values.clear();
    _complete = false;
    _failed = false;
}

bool ValuesReader::add(const Frame& frame)
{
    if (_complete || _failed)
        return false;
    const QByteArray& p = frame.payload;
    const auto total = _catalog.entries.size();
    if (frame.type == ValuesEnd) {
        _complete = p.size() == 2 && u16(p, 0) == total && _values.size() == total;
        _failed = !_complete;
        return _complete;
    }
    if (frame.type != ValuesPart || p.size() < 3 || u16(p, 0) != _values.size() ||
        _values.size() + static_cast<std::uint8_t>(p[2]) > total) {
        _failed = true;
        return false;
    }
    const int n = static_cast<std::uint8_t>(p[2]);
    const std::size_t first = _values.size();
    int bools = 0;
    int bytes = 0;
    for (int k = 0; k < n; ++k) {
        const EntryType t = _catalog.entries[first + k].type;
        if (t == EntryType::Bool)
            ++bools;
        else
            bytes += value_size(t, _catalog.double_size);
    }
    const qsizetype forced_at = 3;
    const qsizetype bools_at = forced_at + (n + 7) / 8;
    qsizetype value_at = bools_at + (bools + 7) / 8;
    if (p.size() != value_at + bytes) {
        _failed = true;
        return false;
    }
    int bit = 0;
    for (int k = 0; k < n; ++k) {
        const EntryType t = _catalog.entries[first + k].type;
        EntryValue v;
        v.forced = (static_cast<std::uint8_t>(p[forced_at + k / 8]) >> (k % 8)) & 1;
        if (t == EntryType::Bool) {
            const bool on = (static_cast<std::uint8_t>(p[bools_at + bit / 8]) >> (bit % 8)) & 1;
            v.value = on ? QStringLiteral("1") : QStringLiteral("0");
            ++bit;
        } else {
            v.value = print_value(t, p.constData() + value_at, _catalog.double_size);
            value_at += value_size(t, _catalog.double_size);
        }
        _values.push_back(std::move(v));
    }
    return true;
}

namespace {

template <typename T> QByteArray bytes_of(T v)
{
    QByteArray b(sizeof v, Qt::Uninitialized);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

template <typename T> std::optional<QByteArray> integer_bytes(const QString& text)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < static_cast<qlonglong>(std::numeric_limits<T>::min()) ||
        v > static_cast<qlonglong>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return bytes_of(static_cast<T>(v));
}

std::optional<QByteArray> value_bytes(EntryType t, const QString& text, int double_size)
{
    switch (t) {
    case EntryType::Bool:
        if (text == QLatin1String("0") || text == QLatin1String("1"))
            return QByteArray(1, text == QLatin1String("1") ? '\1' : '\0');
        return std::nullopt;
    case EntryType::Byte:
        return integer_bytes<std::uint8_t>(text);
    case EntryType::Sbyte:
        return integer_bytes<std::int8_t>(text);
    case EntryType::Int:
        return integer_bytes<std::int16_t>(text);
    case EntryType::Word:
        return integer_bytes<std::uint16_t>(text);
    case EntryType::Dint:
        return integer_bytes<std::int32_t>(text);
    case EntryType::Dword:
        return integer_bytes<std::uint32_t>(text);
    case EntryType::Real:
    case EntryType::Lreal: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        if (t == EntryType::Real || double_size == 4) {
            if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
                return std::nullopt;
            return bytes_of(static_cast<float>(v));
        }
        return bytes_of(v);
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<Frame> command_frame(FrameType type, const Catalog& catalog, int index,
                                   const QString& value)
{
    if (index < 0 || index >= static_cast<int>(catalog.entries.size()) ||
        (type != WriteRequest && type != ForceRequest && type != UnforceRequest))
        return std::nullopt;
    Frame f{type, bytes_of(static_cast<std::uint16_t>(index))};
    if (type == UnforceRequest)
        return f;
    const std::optional<QByteArray> v =
        value_bytes(catalog.entries[static_cast<size_t>(index)].type, value.trimmed(),
                    catalog.double_size);
    if (!v)
        return std::nullopt;
    f.payload += *v;
    return f;
}

std::optional<CommandReply> read_command_reply(const Frame& frame, const Catalog& catalog)
{
    const QByteArray& p = frame.payload;
    CommandReply r;
    qsizetype at = 0;
    if (frame.type == CommandAck) {
        at = 0;
    } else if (frame.type == ErrorReply && p.size() >= 1 && p[0] == 2) {
        at = 1; // the command error code
    } else {
        return std::nullopt;
    }
    if (p.size() < at + 3)
        return std::nullopt;
    const auto request = static_cast<std::uint8_t>(p[at]);
    if (request != WriteRequest && request != ForceRequest && request != UnforceRequest)
        return std::nullopt;
    r.request = static_cast<FrameType>(request);
    r.index = u16(p, at + 1);
    if (r.index >= static_cast<int>(catalog.entries.size()))
        return std::nullopt;
    at += 3;
    if (frame.type == ErrorReply) {
        r.error = QString::fromLatin1(p.constData() + at, p.size() - at);
        for (const QChar c : r.error)
            if (!(c.isUpper() || c == QLatin1Char('_')))
                return std::nullopt;
        if (r.error.isEmpty())
            return std::nullopt;
        return r;
    }
    const EntryType t = catalog.entries[static_cast<size_t>(r.index)].type;
    const int size = t == EntryType::Bool ? 1 : value_size(t, catalog.double_size);
    if (p.size() != at + 1 + size || static_cast<std::uint8_t>(p[at]) > 1)
        return std::nullopt;
    r.forced = p[at] == 1;
    if (t == EntryType::Bool) {
        if (static_cast<std::uint8_t>(p[at + 1]) > 1)
            return std::nullopt;
        r.value = p[at + 1] ? QStringLiteral("1") : QStringLiteral("0");
    } else {
        r.value = print_value(t, p.constData() + at + 1, catalog.double_size);
    }
    r.ok = true;
    return r;
}

// ---- Changed-only values ----

namespace {

bool is_bool(EntryType t)
{
    return t == EntryType::Bool;
}

} // namespace

std::uint16_t values_check(const Catalog& catalog, const std::vector<RawValue>& values)
{
    std::uint8_t s1 = 0, s2 = 0;
    auto add = [&](std::uint8_t c) {
        s1 = static_cast<std::uint8_t>(s1 + c);
        s2 = static_cast<std::uint8_t>(s2 + s1);
    };
    for (size_t i = 0; i < values.size() && i < catalog.entries.size(); ++i) {
        const RawValue& v = values[i];
        const bool b = is_bool(catalog.entries[i].type);
        add(static_cast<std::uint8_t>((v.forced ? 1 : 0) |
                                      (b && !v.bytes.isEmpty() && v.bytes[0] ? 2 : 0)));
        if (!b)
            for (const char c : v.bytes)
                add(static_cast<std::uint8_t>(c));
    }
    return static_cast<std::uint16_t>(s1 | s2 << 8);
}

Frame changes_request(std::uint16_t acked, std::uint16_t token)
{
    QByteArray p(4, Qt::Uninitialized);
    p[0] = static_cast<char>(acked & 0xFF);
    p[1] = static_cast<char>(acked >> 8);
    p[2] = static_cast<char>(token & 0xFF);
    p[3] = static_cast<char>(token >> 8);
    return {ChangesRequest, p};
}

void ChangesReader::start(std::uint16_t token, std::vector<RawValue> base)
{
    _base = std::move(base);
    if (_base.size() != _catalog.entries.size())
        _base.clear();
    _values.clear();
    _token = token;
    _frames = 0;
    _next = 0;
    _changed = 0;
    _whole = false;
    _complete = false;
    _failed = false;
    _check_failed = false;
}

bool ChangesReader::add(const Frame& frame)
{
    if (_complete || _failed)
        return false;
    const QByteArray& p = frame.payload;
    const int total = static_cast<int>(_catalog.entries.size());
    auto fail = [this] {
        _failed = true;
        return false;
    };
    if (frame.type != ChangesPart || p.size() < 4 || u16(p, 1) != _token)
        return fail();
    const auto head = static_cast<std::uint8_t>(p[0]);
    const bool whole = head & 0x80;
    const bool last = head & 0x40;
    if ((head & 0x3F) != (_frames & 0x3F) || (_frames > 0 && whole != _whole))
        return fail();
    if (_frames == 0) {
        _whole = whole;
        if (!whole && _base.empty())
            return fail(); // changes against values this client does not hold
        _values = whole ? std::vector<RawValue>(static_cast<size_t>(total)) : _base;
    }
    const int n = static_cast<std::uint8_t>(p[3]);
    if (n > 16 || p.size() < 8)
        return fail();
    const std::uint16_t forced_bits = u16(p, 4);
    const std::uint16_t bool_bits = u16(p, 6);
    qsizetype at = 8;
    int place = 0;
    if (whole) {
        if (p.size() < 10 || u16(p, 8) != _next)
            return fail();
        place = _next;
        at = 10;
    }
    const int place_bytes = whole ? 0 : total > 255 ? 2 : 1;
    int bools = 0;
    for (int k = 0; k < n; ++k) {
        if (!whole) {
            if (at + place_bytes > p.size())
                return fail();
            place = place_bytes == 2 ? u16(p, at) : static_cast<std::uint8_t>(p[at]);
            at += place_bytes;
            if (place < _next) // the board goes through its entries in order
                return fail();
        }
        if (place >= total)
            return fail();
        const EntryType t = _catalog.entries[static_cast<size_t>(place)].type;
        const int size = is_bool(t) ? 0 : value_size(t, _catalog.double_size);
        if (size < 0 || at + size > p.size())
            return fail();
        RawValue& v = _values[static_cast<size_t>(place)];
        v.forced = (forced_bits >> k) & 1;
        if (is_bool(t)) {
            v.bytes = QByteArray(1, static_cast<char>((bool_bits >> bools) & 1));
            ++bools;
        } else {
            v.bytes = p.mid(at, size);
        }
        at += size;
        _next = place + 1;
        ++place;
    }
    // Bits beyond the entries are never set.
    if ((n < 16 && forced_bits >> n) || (bools < 16 && bool_bits >> bools) ||
        at + (last ? 2 : 0) != p.size())
        return fail();
    _changed += n;
    ++_frames;
    if (!last)
        return true;
    if (whole && _next != total)
        return fail();
    if (u16(p, p.size() - 2) != values_check(_catalog, _values)) {
        _check_failed = true;
        return fail();
    }
    _complete = true;
    return true;
}

std::vector<EntryValue> ChangesReader::values() const
{
    std::vector<EntryValue> out;
    out.reserve(_values.size());
    for (size_t i = 0; i < _values.size() && i < _catalog.entries.size(); ++i) {
        const EntryType t = _catalog.entries[i].type;
        EntryValue v;
        v.forced = _values[i].forced;
        if (is_bool(t))
            v.value = !_values[i].bytes.isEmpty() && _values[i].bytes[0] ? QStringLiteral("1")
                                                                           : QStringLiteral("0");
        else
            v.value = print_value(t, _values[i].bytes.constData(), _catalog.double_size);
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace kivo::compact
