// Bytes the board sends, through the compact-frame splitter: whatever arrives, and however it
// is cut into reads, the same frames and text come out, and every frame taken is one that an
// encoder wrote (it encodes back to bytes that decode to itself).

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"
#include "core/online/compact_subscription.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kivo::compact;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    StreamSplitter whole;
    const auto pieces = whole.feed(input);

    // The same bytes in reads of a size taken from the first byte.
    StreamSplitter cut;
    std::vector<StreamSplitter::Piece> cutPieces;
    const qsizetype step = size ? (data[0] % 7) + 1 : 1;
    for (qsizetype i = 0; i < input.size(); i += step)
        for (auto& p : cut.feed(input.sliced(i, std::min(step, input.size() - i))))
            cutPieces.push_back(std::move(p));

    QByteArray textWhole, textCut;
    std::vector<Frame> framesWhole, framesCut;
    for (const auto& p : pieces) {
        if (p.kind == StreamSplitter::Piece::Kind::Text)
            textWhole += p.text;
        else if (p.kind == StreamSplitter::Piece::Kind::Frame)
            framesWhole.push_back(p.frame);
    }
    for (const auto& p : cutPieces) {
        if (p.kind == StreamSplitter::Piece::Kind::Text)
            textCut += p.text;
        else if (p.kind == StreamSplitter::Piece::Kind::Frame)
            framesCut.push_back(p.frame);
    }
    if (textWhole != textCut || framesWhole != framesCut || whole.damaged() != cut.damaged())
        std::abort();
    if (textWhole.contains('\0'))
        std::abort();
    for (const Frame& f : framesWhole) {
        if (f.payload.size() + 1 > kMaxFrameBody)
            std::abort();
        const QByteArray wire = encode_frame(f);
        const DecodedFrame back = decode_frame(wire.mid(1, wire.size() - 2));
        if (!back.ok() || !(back.frame == f))
            std::abort();
        // A command's reply is read against a small catalog: an entry of it, or nothing.
        static const Catalog catalog = [] {
            Catalog c;
            for (EntryType t : {EntryType::Bool, EntryType::Int, EntryType::Real, EntryType::Dword})
                c.entries.push_back({QStringLiteral("E"), t, true, true, true});
            return c;
        }();
        // A sample is read against a subscription of every entry: one value each, BOOLs 0/1.
        static const std::vector<int> subscribed{0, 1, 2, 3};
        if (const std::optional<Sample> s = read_sample(f, catalog, subscribed)) {
            if (s->values.size() != subscribed.size() ||
                (s->values[0].value != 0.0 && s->values[0].value != 1.0))
                std::abort();
        }
        if (const std::optional<SubscribeReply> a = read_subscribe_ack(f))
            if (a->entries < 0 || a->entries > kMaxSubscribed)
                std::abort();
        if (const std::optional<CommandReply> r = read_command_reply(f, catalog)) {
            if (r->index < 0 || r->index >= static_cast<int>(catalog.entries.size()))
                std::abort();
            if (r->ok == r->value.isEmpty() || r->ok == r->error.isEmpty())
                std::abort();
        }
    }
    // The frames as one changed-only values reply, against every value held and against
    // none: taken only whole, every entry then holding a value of its type's size.
    {
        static const Catalog catalog = [] {
            Catalog c;
            for (EntryType t : {EntryType::Bool, EntryType::Int, EntryType::Real, EntryType::Dword})
                c.entries.push_back({QStringLiteral("E"), t, true, true, true});
            c.double_size = 4;
            return c;
        }();
        static const int sizes[] = {1, 2, 4, 4};
        const std::vector<RawValue> base{{QByteArray(1, '\1'), false},
                                         {QByteArray(2, '\0'), true},
                                         {QByteArray(4, '\0'), false},
                                         {QByteArray(4, '\7'), false}};
        for (const bool with_base : {true, false}) {
            ChangesReader reader(catalog);
            reader.start(size ? data[0] : 0, with_base ? base : std::vector<RawValue>{});
            for (const Frame& f : framesWhole)
                if (!reader.add(f))
                    break;
            if (!reader.complete())
                continue;
            if (reader.raw().size() != catalog.entries.size() ||
                reader.values().size() != catalog.entries.size() || (!with_base && !reader.whole()))
                std::abort();
            for (size_t i = 0; i < reader.raw().size(); ++i)
                if (reader.raw()[i].bytes.size() != sizes[i])
                    std::abort();
        }
    }
    // The input as one stuffed body, as the board's side decodes it.
    const DecodedFrame direct = decode_frame(input);
    if (direct.ok() && encode_frame(direct.frame).size() > input.size() + 2 + 1)
        std::abort();
    return 0;
}
