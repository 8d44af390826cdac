// Lines received during a project read-back, one per input line, through the read-back state
// machine; a delivered image is checked and rebuilt as a project. An image is only delivered
// when its CRC matches. An input that starts with "F:" is a read-back through frames instead:
// piece payloads, damaged frames and quiet spells in the order the bytes say.

#include "core/online/project_readback.h"
#include "fuzz_input.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

using namespace kivo;

namespace {

void frames(const std::uint8_t* data, std::size_t size)
{
    ProjectReadback readback;
    readback.start();
    readback.use_frames();
    qint64 now = 0;
    std::size_t asked = readback.take_requests(now).size();
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t op = data[at++];
        now += 10;
        if (op % 4 == 0) {
            readback.piece_damaged();
        } else if (op % 4 == 1) {
            now += ProjectReadback::FRAME_LOST_MS + 1;
            readback.check_quiet(now, now - ProjectReadback::FRAME_LOST_MS - 1);
        } else if (op % 4 == 2 || at >= size) {
            asked += readback.take_requests(now).size();
        } else {
            const std::size_t length = data[at++];
            const std::size_t n = std::min<std::size_t>(length, size - at);
            readback.handle_piece(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n)));
            at += n;
        }
        if (readback.piece_bytes() < ProjectReadback::MIN_FRAME_PIECE_BYTES ||
            readback.piece_bytes() > ProjectReadback::FRAME_PIECE_BYTES)
            std::abort();
        if (readback.received() > readback.expected_size())
            std::abort();
        if (readback.active() && readback.expected_size() > 0 &&
            readback.received() == readback.expected_size()) {
            const ProjectReadback::Step step = readback.next();
            if (step.kind == ProjectReadback::Step::Kind::Delivered) {
                Project project;
                QString error;
                ProjectReadback::build_project(step.data, &project, &error);
            }
        }
        if (!readback.active()) {
            readback.start();
            readback.use_frames();
        }
    }
    (void)asked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= 2 && data[0] == 'F' && data[1] == ':') {
        frames(data + 2, size - 2);
        return 0;
    }
    ProjectReadback readback;
    readback.start();
    readback.next();
    const QStringList lines = QString::fromLatin1(fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        const QString word = f.value(1);
        if (word == QLatin1String("PROJINFO"))
            readback.handle_info(f);
        else if (word == QLatin1String("PROJDATA"))
            readback.handle_data(f);
        else if (word == QLatin1String("ERR"))
            readback.handle_error(f.mid(3).join(QLatin1Char('|')));
        const ProjectReadback::Step step = readback.next();
        if (step.kind == ProjectReadback::Step::Kind::Delivered) {
            Project project;
            QString error;
            ProjectReadback::build_project(step.data, &project, &error);
        }
        if (step.kind == ProjectReadback::Step::Kind::Failed ||
            step.kind == ProjectReadback::Step::Kind::Delivered)
            readback.start();
    }
    return 0;
}
