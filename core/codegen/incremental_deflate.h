#pragma once

// zlib level 9 of a text that changes a little between calls (the project's archive after an
// edit). The compressor's state is kept at points along the input; the next text resumes at
// the last point before its first difference. Deflate's output does not depend on how its
// input is handed over, so the result is byte for byte compress2() at level 9.

#include <QByteArray>

#include <memory>
#include <vector>

namespace kivo {

class IncrementalDeflate
{
public:
    // A point at least every `min_spacing` input bytes, at most `max_points` of them.
    explicit IncrementalDeflate(qsizetype min_spacing = 16 * 1024, int max_points = 16);
    ~IncrementalDeflate();
    IncrementalDeflate(const IncrementalDeflate&) = delete;
    IncrementalDeflate& operator=(const IncrementalDeflate&) = delete;

    // The zlib stream of `data`, as compress2(..., 9) writes it. Throws std::runtime_error
    // when zlib fails.
    QByteArray compress(const QByteArray& data);

private:
    struct Point;
    qsizetype min_spacing_;
    int max_points_;
    QByteArray last_;                            // the input the points were taken along
    std::vector<std::unique_ptr<Point>> points_; // ascending input offsets
};

} // namespace kivo
