#pragma once
// Access to files linked into the binary with kestrove_embed() (cmake/embed.cmake).
#include <cstddef>
#include <string_view>

#define KESTROVE_DECLARE_EMBED(symbol)                                   \
    extern "C" const unsigned char symbol[];                             \
    extern "C" const std::size_t symbol##_size;                          \
    inline std::string_view symbol##_view() {                            \
        return {reinterpret_cast<const char*>(symbol), symbol##_size};   \
    }
