#pragma once

// Shared set-up of the stand-in and virtual board tests: a private build cache, a PATH on
// which no other arduino-cli wins over the stand-in, and copies of the fixture sketches.

#include "core/toolchain/arduino_cli.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class ToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        old_cache_ = qgetenv("XDG_CACHE_HOME");
        old_path_ = qgetenv("PATH");
        qputenv("XDG_CACHE_HOME", temp_.filePath(QStringLiteral("cache")).toLocal8Bit());
        QStringList path;
        for (const QString& dir : QString::fromLocal8Bit(old_path_).split(QLatin1Char(':')))
            if (!dir.isEmpty() && !QFile::exists(QDir(dir).filePath(QStringLiteral("arduino-cli"))))
                path << dir;
        qputenv("PATH", path.join(QLatin1Char(':')).toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("XDG_CACHE_HOME", old_cache_);
        qputenv("PATH", old_path_);
    }

    // A copy of tests/data/sketches/NAME in this test's folder; returns the sketch folder.
    QString sketch(const QString& name)
    {
        const QString from = QStringLiteral(TEST_DATA_DIR "/sketches/") + name;
        const QString to = temp_.filePath(QStringLiteral("sketches/") + name);
        EXPECT_TRUE(QDir().mkpath(to));
        const QString ino = name + QStringLiteral(".ino");
        EXPECT_TRUE(QFile::copy(QDir(from).filePath(ino), QDir(to).filePath(ino)));
        return to;
    }

    QString cache_dir() const { return temp_.filePath(QStringLiteral("cache")); }
    QString temp_path(const QString& name) const { return temp_.filePath(name); }

    // The stand-in as the build tree holds it.
    kivo::ArduinoCLI cli{QStringLiteral(KIVO_BINARY_DIR)};

private:
    QTemporaryDir temp_;
    QByteArray old_cache_;
    QByteArray old_path_;
};

// An ArduinoCLI whose project export writes a fixture sketch (the generator is not needed to
// test the build path). The kivo_plc_* folders that compile() leaves for the user are removed
// with it.
class FixtureExportCLI : public kivo::ArduinoCLI
{
public:
    FixtureExportCLI(const QString& root, QString fixture)
        : kivo::ArduinoCLI(root), fixture_(std::move(fixture))
    {
    }
    ~FixtureExportCLI() override
    {
        for (const QString& folder : exported_into_)
            QDir(folder).removeRecursively();
    }
    FixtureExportCLI(const FixtureExportCLI&) = delete;
    FixtureExportCLI& operator=(const FixtureExportCLI&) = delete;

protected:
    QString export_sketch(const kivo::Project&, const QString& parent) const override
    {
        exported_into_ << parent;
        const QString name = QDir(fixture_).dirName();
        const QString folder = QDir(parent).filePath(name);
        QDir().mkpath(folder);
        QFile::copy(QDir(fixture_).filePath(name + QStringLiteral(".ino")),
                    QDir(folder).filePath(name + QStringLiteral(".ino")));
        return folder;
    }

private:
    QString fixture_;
    mutable QStringList exported_into_;
};
