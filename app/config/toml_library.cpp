// The TOML library's implementation, compiled once with the settings (TOML 1.1) that every
// translation unit including its headers is given by the build.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
