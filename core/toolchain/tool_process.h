#pragma once

// One run of an outside tool: its standard output and error merged into one pipe, read line by
// line on a reader thread into a queue that the calling thread polls every 0.1 s, so the
// callback always runs on the calling thread. Ends when the process has exited AND the pipe
// has ended (a child of the tool may hold it open), or when the time limit passes.

#include "core/toolchain/arduino_cli.h"

namespace kivo {

// The tool runs in a process group of its own; a cancelled run, one stopped by `control`'s
// line test or one past its limit ends the whole group (the tool's own children too).
ToolResult run_tool_process(const QString& program, const QStringList& args,
                            const ArduinoCLI::LineCallback& callback, int timeout_seconds,
                            const ToolRunControl& control = {});

} // namespace kivo
