// Process entry: the command line is wired up in app/lib.
#include <cstdio>

int main() {
    std::fputs("error: not built yet\n", stderr);
    return 1;
}
