#pragma once

// Builds a project's sketch for a real Uno with the AVR toolchain (the arduino-cli stand-in of
// the build tree, or a real arduino-cli on PATH) and checks that it compiled.

#include "core/codegen/arduino_code_generator.h"
#include "core/model/project.h"
#include "core/toolchain/arduino_cli.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::test {

// The tool's result of building the project's sketch for an Uno; code -1 when no tool.
inline ToolResult build_for_uno(Project p)
{
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    QTemporaryDir dir;
    if (!cli.executable().has_value() || !dir.isValid())
        return {-1, QStringLiteral("no arduino-cli and no stand-in under " KIVO_BINARY_DIR)};
    p.fqbn = QStringLiteral("arduino:avr:uno");
    // A project the generator refuses never reaches the compiler: refused like a failed build.
    try {
        const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
        return cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
    } catch (const CodegenError& e) {
        return {1, e.message()};
    }
}

inline void expect_builds_for_uno(Project p)
{
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    ASSERT_TRUE(cli.executable().has_value())
        << "no arduino-cli and no stand-in under " KIVO_BINARY_DIR;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    p.fqbn = QStringLiteral("arduino:avr:uno");
    const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
    const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains(QStringLiteral("Global variables use"))) << r.text.toStdString();
}

} // namespace kivo::test
