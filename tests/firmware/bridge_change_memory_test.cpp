// The changed-only memory of a board that has little of it: a hash byte per entry that is not a
// BOOL from one end, two bits per BOOL from the other. A registry that fits exactly is served
// changes only, whatever the order of its entries; one entry more and every reply is whole.
// Either way each reply read by the studio's own reader holds what a full values reply holds.

// Four bytes of memory: a program of its own, since the header compiled with other settings
// is another class for the linker.
#define KIVO_HMI_MAX_VARS 16
#define KIVO_HMI_STREAM_REPLIES 1
#define KIVO_HMI_CHANGE_BYTES 4
#include "KIVO_HMI_Arduino.h"

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo::compact;

namespace {

struct Layout
{
    const char* entries; // B: a BOOL, b: a bit of a byte, I: an INT, D: a DINT
    bool fits;           // in four bytes
};

class BridgeChangeMemoryTest : public testing::TestWithParam<Layout>
{
protected:
    std::vector<Frame> exchange(const Frame& request)
    {
        stream.feed(encode_frame(request).toStdString());
        std::string out;
        for (int quiet = 0, i = 0; quiet < 64 && i < 20000; ++i) {
            const size_t before = stream.output.size();
            bridge.poll();
            quiet = stream.input.empty() && stream.output.size() == before ? quiet + 1 : 0;
            out += stream.take();
        }
        StreamSplitter splitter;
        std::vector<Frame> frames;
        for (auto& p : splitter.feed(QByteArrayView(out.data(), qsizetype(out.size()))))
            if (p.kind == StreamSplitter::Piece::Kind::Frame)
                frames.push_back(p.frame);
        EXPECT_EQ(splitter.damaged(), 0);
        return frames;
    }

    std::vector<EntryValue> truth()
    {
        ValuesReader reader(catalog);
        for (const Frame& f : exchange({ValuesRequest, {}}))
            EXPECT_TRUE(reader.add(f));
        EXPECT_TRUE(reader.complete());
        return reader.values();
    }

    // A refresh as the link does it: acknowledges the last reply it took whole.
    ChangesReader refresh()
    {
        ChangesReader reader(catalog);
        reader.start(++token, held);
        for (const Frame& f : exchange(changes_request(acked, token)))
            if (!reader.add(f))
                break;
        EXPECT_TRUE(reader.complete());
        if (reader.complete()) {
            acked = token;
            held = reader.raw();
        }
        const std::vector<EntryValue> values = reader.values();
        const std::vector<EntryValue> now = truth();
        EXPECT_EQ(values.size(), now.size());
        for (size_t i = 0; i < values.size() && i < now.size(); ++i) {
            EXPECT_EQ(values[i].value, now[i].value) << "entry " << i;
            EXPECT_EQ(values[i].forced, now[i].forced) << "entry " << i;
        }
        return reader;
    }

    TestStream stream;
    KivoHmiBridge bridge;
    Catalog catalog;
    std::uint16_t acked = 0;
    std::uint16_t token = 0;
    std::vector<RawValue> held;
    bool bools[16] = {};
    uint8_t bits = 0;
    int16_t ints[16] = {};
    int32_t dints[16] = {};
};

TEST_P(BridgeChangeMemoryTest, ChangesFitOrEveryReplyIsWhole)
{
    const Layout layout = GetParam();
    const std::string entries = layout.entries;
    bridge.begin(stream, "Uno");
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        names.push_back(std::string(1, entries[k]) + std::to_string(k));
        const char* name = names.back().c_str();
        switch (entries[k]) {
        case 'B': ASSERT_TRUE(bridge.add(name, bools[k])); break;
        case 'b': ASSERT_TRUE(bridge.addBit(name, bits, uint8_t(k % 7), true, true, true)); break;
        case 'I': ASSERT_TRUE(bridge.add(name, ints[k])); break;
        default: ASSERT_TRUE(bridge.add(name, dints[k])); break;
        }
    }
    CatalogReader catalogReader;
    for (const Frame& f : exchange({CatalogRequest, {}}))
        ASSERT_TRUE(catalogReader.add(f));
    ASSERT_TRUE(catalogReader.complete());
    catalog = catalogReader.catalog();

    EXPECT_TRUE(refresh().whole()); // nothing acknowledged yet
    const ChangesReader quiet = refresh();
    EXPECT_EQ(quiet.whole(), !layout.fits);
    if (layout.fits) {
        EXPECT_EQ(quiet.changed(), 0);
    }

    // Each entry changed alone, then forced, then let go: a memory slot that another entry's
    // shares shows as a change nobody made, or as one missed.
    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(names[k]);
        switch (entries[k]) {
        case 'B': bools[k] = !bools[k]; break;
        case 'b': bits = uint8_t(bits ^ (1u << (k % 7))); break;
        case 'I': ints[k] = int16_t(ints[k] + 1000 + int(k)); break;
        default: dints[k] = dints[k] - 70000 - int32_t(k); break;
        }
        for (const std::string& line :
             {std::string(), "KIVO|FORCE|" + names[k] + "|0\n", "KIVO|UNFORCE|" + names[k] + "\n"}) {
            if (!line.empty()) {
                stream.feed(line);
                for (int i = 0; i < 200; ++i)
                    bridge.poll();
                stream.take();
            }
            const ChangesReader c = refresh();
            EXPECT_EQ(c.whole(), !layout.fits) << line;
            if (layout.fits) {
                EXPECT_EQ(c.changed(), 1) << line;
            }
        }
    }
    if (layout.fits) {
        EXPECT_EQ(refresh().changed(), 0);
    }
}

// Three INTs and four BOOLs fill four bytes exactly, in any order; a fifth BOOL or a fourth
// INT beside a BOOL needs a fifth byte.
INSTANTIATE_TEST_SUITE_P(Layouts, BridgeChangeMemoryTest,
                         testing::Values(Layout{"IIIBBBB", true}, Layout{"BBBBIII", true},
                                         Layout{"BIBIBIB", true}, Layout{"IbBIbDB", true},
                                         Layout{"IIII", true}, Layout{"BBBBBBBBBBBBBBBB", true},
                                         Layout{"IIIBBBBB", false}, Layout{"BIIIIB", false},
                                         Layout{"BBBBBIII", false}, Layout{"IIIID", false}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.entries);
                         });

} // namespace
