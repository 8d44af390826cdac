#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// A QCoreApplication exists for every test (event loops, QProcess, timers); widget test
// programs provide their own main with a QApplication.
int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
