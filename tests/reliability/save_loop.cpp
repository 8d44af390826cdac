// Saves the two versions of the large benchmark project over the file given, in turn, until
// killed. Prints one line once it is about to start, so the killer knows it runs.

#include "tests/reliability/save_versions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo_save_loop FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const kivo::Project versions[] = {kivo::test::save_version(0), kivo::test::save_version(1)};
    std::printf("saving\n");
    std::fflush(stdout);
    for (unsigned n = 1;; ++n)
        versions[n % 2].save(path);
}
