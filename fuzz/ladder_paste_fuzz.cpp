// Clipboard text pasted into a Ladder network: whatever the clipboard reader accepts is
// placed in a network of a few elements and copies back to the same element.

#include "core/ladder/ladder_edit.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto element = LadderEdit::from_clipboard(fuzz::text(data, size));
    if (!element)
        return 0;
    const auto again = LadderEdit::from_clipboard(LadderEdit::clipboard_text(*element));
    if (!again || LadderEdit::clipboard_text(*again) != LadderEdit::clipboard_text(*element))
        std::abort();
    LadderRung rung;
    for (const char* kind : {"CONTACT", "TON", "COIL"}) {
        LadderElement e;
        e.kind = QString::fromLatin1(kind);
        e.symbol = QStringLiteral("X");
        rung.elements.push_back(e);
    }
    const int selected = size > 0 ? int(data[0] % 5) - 1 : -1;
    const int at = LadderEdit::paste_element(rung, *element, selected);
    if (at < 0 || at >= int(rung.elements.size()))
        std::abort();
    return 0;
}
