/*
 * Returns the ANSI code page, such as 1252, or nullopt for UTF-8.
 */
#include "app/platform/code_page.h"

#include <windows.h>

namespace kestrove::platform {

std::optional<unsigned> legacy_code_page() {
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8) return std::nullopt;
    return code_page;
}

}  // namespace kestrove::platform
