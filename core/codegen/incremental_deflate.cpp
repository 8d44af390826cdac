#include "core/codegen/incremental_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kivo {

namespace {

constexpr int LEVEL = 9;

void check(int rc)
{
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw std::runtime_error("zlib compression of the project archive failed");
}

// Hands `size` bytes to the stream and appends what it writes.
void feed(z_stream& s, const char* data, qsizetype size, int flush, QByteArray& out)
{
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.avail_in = static_cast<uInt>(size);
    char buffer[32 * 1024];
    for (;;) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        const int rc = deflate(&s, flush);
        check(rc);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - s.avail_out));
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0))
            return;
    }
}

} // namespace

struct IncrementalDeflate::Point
{
    qsizetype in = 0; // input bytes consumed
    QByteArray out;   // output written up to here
    z_stream stream{};
    ~Point() { deflateEnd(&stream); }
};

IncrementalDeflate::IncrementalDeflate(qsizetype min_spacing, int max_points)
    : min_spacing_(std::max<qsizetype>(1, min_spacing)), max_points_(std::max(1, max_points))
{
}

IncrementalDeflate::~IncrementalDeflate() = default;

QByteArray IncrementalDeflate::compress(const QByteArray& data)
{
    // The input must not be split into more than uInt can count at once.
    if (data.size() > qsizetype(1) << 30) {
        points_.clear();
        last_.clear();
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
        check(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.constData()),
                        static_cast<uLong>(data.size()), LEVEL));
        out.resize(static_cast<qsizetype>(size));
        return out;
    }
    const qsizetype common =
        std::mismatch(data.begin(), data.end(), last_.begin(), last_.end()).first - data.begin();
    // A point is usable when the input up to it is the same; the last one before the end of
    // the input too (the final call must get at least the rest).
    while (!points_.empty() && (points_.back()->in > common || points_.back()->in >= data.size()))
        points_.pop_back();

    z_stream s{};
    QByteArray out;
    qsizetype in = 0;
    if (points_.empty()) {
        check(deflateInit(&s, LEVEL));
    } else {
        const Point& from = *points_.back();
        check(deflateCopy(&s, const_cast<z_stream*>(&from.stream)));
        out = from.out;
        in = from.in;
    }
    const qsizetype spacing = std::max(min_spacing_, (data.size() + max_points_ - 1) / max_points_);
    try {
        for (;;) {
            const qsizetype next = (in / spacing + 1) * spacing;
            if (next >= data.size()) {
                feed(s, data.constData() + in, data.size() - in, Z_FINISH, out);
                break;
            }
            feed(s, data.constData() + in, next - in, Z_NO_FLUSH, out);
            in = next;
            auto point = std::make_unique<Point>();
            check(deflateCopy(&point->stream, &s));
            point->in = in;
            point->out = out;
            points_.push_back(std::move(point));
        }
    } catch (...) {
        deflateEnd(&s);
        points_.clear();
        last_.clear();
        throw;
    }
    deflateEnd(&s);
    last_ = data;
    return out;
}

} // namespace kivo
