// A small program for tests of child-process code. Its arguments are a script, run in order:
//   print TEXT       TEXT and a line break on standard output
//   eprint TEXT      the same on standard error
//   raw TEXT         TEXT without a line break
//   sleep MS         sleep
//   ignore-term      ignore SIGTERM from now on
//   hold MS TEXT     start a child that keeps the output open, sleeps MS, prints TEXT, ends
//   args             print every remaining argument on its own line, then stop
//   exit N           end with code N (the default end is code 0)
//   crash            end by SIGSEGV
// "--json" (which JSON commands append) is skipped; any other word ends with code 99.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (op == "--json") {
            continue;
        } else if (op == "print") {
            std::printf("%s\n", next().c_str());
            std::fflush(stdout);
        } else if (op == "eprint") {
            std::fprintf(stderr, "%s\n", next().c_str());
            std::fflush(stderr);
        } else if (op == "raw") {
            std::printf("%s", next().c_str());
            std::fflush(stdout);
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(next().c_str())));
        } else if (op == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (op == "hold") {
            const int ms = std::atoi(next().c_str());
            const std::string text = next();
            if (fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
                _exit(0);
            }
        } else if (op == "args") {
            while (i + 1 < argc)
                std::printf("%s\n", argv[++i]);
            std::fflush(stdout);
        } else if (op == "crash") {
            std::fflush(stdout);
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        } else if (op == "exit") {
            std::fflush(stdout);
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "test_tool: unknown step %s\n", op.c_str());
            return 99;
        }
    }
    return 0;
}
