// The floor of the whole-process benchmark: a C++ program that starts, writes one line and
// exits, built with the compiler, flags and link mode of kestrove itself.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string line = argc > 1 ? argv[1] : "kestrove 0.5.0";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
