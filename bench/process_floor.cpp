// The floor of the whole-process benchmark: a C++ program that starts, writes one line and
// exits, built with the compiler, flags and link options of kestrove itself, but with libstdc++
// and libgcc shared, as a minimal C++ program is usually built (kestrove carries its own).
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string line = argc > 1 ? argv[1] : "kestrove 0.5.0";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
