// libFuzzer target; the work is in entries.cpp so the corpus replay test runs the same code.
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrove::fuzz::inventory_input({data, size});
    return 0;
}
