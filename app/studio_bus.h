#pragma once

// Where the panels meet besides the project document and the online session: requests one
// panel makes of whichever panel (or the window's layout) answers them. A panel emits a
// request here and never learns who answers; the window connects nothing but its layout.
//
// Requests and their answerers today:
//   logLine, statusMessage, cursorInfo  the window's console and status bar
//   showPage                            the window's tabs
//   routineRequested -> routineShown    the Ladder panel opens a routine; the tabs follow
//   ladderElementRequested              the Ladder panel selects and reveals an element
//   stBlockRequested                    the Structured Text panel opens a block at a line
//   tagRequested                        the tag table selects a tag's row
//   engineeringCommand                  the ONLINE monitor writes or forces a tag
//   trendRequested                      the trend panel takes a pen for a tag
// Notices:
//   portsRefreshed                      the serial ports were listed anew (the board list
//                                       follows)
//   memoryMeasured                      a compile's figures (the hardware page shows them)
//   outputFocusRequested                a job failed (the console takes the focus)

#include "core/toolchain/size_report.h"

#include <QObject>
#include <QString>

namespace kivo {

class StudioBus : public QObject
{
    Q_OBJECT
public:
    // The pages of the window's tabs, in their order.
    enum Page {
        PAGE_LADDER = 0,
        PAGE_ST = 1,
        PAGE_TAGS = 2,
        PAGE_HARDWARE = 3,
        PAGE_ONLINE = 4,
        PAGE_ADAPTER = 5,
        PAGE_ADVANCED = 6,
        PAGE_GENERATED = 7,
    };

    using QObject::QObject;

    void log(const QString& line) { Q_EMIT logLine(line); }
    void status(const QString& text, int ms = 0) { Q_EMIT statusMessage(text, ms); }
    void show_page(int page) { Q_EMIT showPage(page); }
    // Opens a Ladder routine ("OB1" or a subroutine) in the editor; `show`: and its page.
    void open_routine(const QString& name, bool show = true)
    {
        Q_EMIT routineRequested(name, show);
    }

Q_SIGNALS:
    void logLine(const QString& line);
    void statusMessage(const QString& text, int ms);
    void cursorInfo(const QString& text);
    void showPage(int page);
    void routineRequested(const QString& name, bool show);
    // The Ladder editor shows `name` now; `title` is its page's tab text.
    void routineShown(const QString& name, const QString& title, bool show);
    // -1 as element: the rung itself.
    void ladderElementRequested(int rung, int element);
    // Line and column from 1; 0: the block only.
    void stBlockRequested(const QString& name, int line, int column);
    void tagRequested(const QString& name);
    void engineeringCommand(const QString& tag, const QString& command, const QString& value);
    // "Añadir a tendencia": a pen for the tag.
    void trendRequested(const QString& tag);
    // The hardware refresh listed the serial ports anew.
    void portsRefreshed();
    // A compile for `fqbn` measured its memory use.
    void memoryMeasured(const kivo::MemoryUse& use, const QString& fqbn);
    // A job failed: the console takes the focus.
    void outputFocusRequested();
};

} // namespace kivo
