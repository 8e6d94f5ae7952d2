# The libraries of the Windows program: what scripts/windows-deps cross-built into
# KESTROVE_WINDOWS_DEPS, Debian's MinGW zlib, and the system's own DLLs. Everything is linked
# statically, C++ run time included, so kestrove.exe needs only what Windows ships.
if(NOT KESTROVE_WINDOWS_DEPS OR NOT EXISTS "${KESTROVE_WINDOWS_DEPS}/include/png.h")
  message(FATAL_ERROR "KESTROVE_WINDOWS_DEPS must name the prefix that scripts/windows-deps builds")
endif()
set(dep_include "${KESTROVE_WINDOWS_DEPS}/include")
set(dep_lib "${KESTROVE_WINDOWS_DEPS}/lib")

function(kestrove_header_library name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dep_include}" ${ARGN})
endfunction()
kestrove_header_library(Boost::headers)
kestrove_header_library(nlohmann_json::nlohmann_json)
kestrove_header_library(fmt::fmt-header-only INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

find_library(KESTROVE_PNG_LIB NAMES libpng16.a PATHS "${dep_lib}" NO_DEFAULT_PATH REQUIRED)
find_library(KESTROVE_ZLIB_LIB NAMES libz.a REQUIRED)
find_library(KESTROVE_QRCODEGEN_LIB NAMES libqrcodegencpp.a PATHS "${dep_lib}" NO_DEFAULT_PATH REQUIRED)
find_library(KESTROVE_UTF8PROC_LIB NAMES libutf8proc.a PATHS "${dep_lib}" NO_DEFAULT_PATH REQUIRED)
set(PNG_INCLUDE_DIRS "${dep_include}")
# The renderer's own headers name <qrcodegen/qrcodegen.hpp>, found under the prefix.
set(KESTROVE_DEPS_INCLUDE "${dep_include}")
get_filename_component(ZLIB_INCLUDE_DIRS "${KESTROVE_ZLIB_LIB}/../../include" ABSOLUTE)
set(QRCODEGEN_INCLUDE "${dep_include}/qrcodegen")
set(STB_INCLUDE "${dep_include}/stb")
set(UTF8PROC_INCLUDE_DIRS "${dep_include}")
set(TOMLPP_INCLUDE_DIRS "${dep_include}")
# utf8proc's header declares its functions dllimport unless told the library is static.
add_compile_definitions(UTF8PROC_STATIC)

add_library(kestrove_toml INTERFACE)
target_include_directories(kestrove_toml INTERFACE ${TOMLPP_INCLUDE_DIRS})
target_compile_definitions(kestrove_toml INTERFACE TOML_HEADER_ONLY=0 TOML_ENABLE_UNRELEASED_FEATURES=1)
target_compile_options(kestrove_toml INTERFACE "-DTOML_ASSERT(expr)=static_assert(true)")

set(KESTROVE_FMT_LIB fmt::fmt-header-only)
set(KESTROVE_TOMLPP_DEFS "")
set(KESTROVE_TOMLPP_LIB kestrove_toml)
# Linux-only libraries have Windows system back ends (app/platform/*_windows.cpp).
set(KESTROVE_CRYPTO_LIB "")
set(KESTROVE_UUID_LIB "")
set(LIBUSB_INCLUDE_DIRS "")
set(CURL_INCLUDE_DIRS "")
set(OPENSSL_INCLUDE_DIR "")
set(UUID_INCLUDE_DIRS "")
set(CMAKE_DL_LIBS "")
set(KESTROVE_WINDOWS_SYSTEM_LIBS ws2_32 mswsock iphlpapi winhttp bcrypt cfgmgr32 setupapi winusb
  shell32 shlwapi ole32 uuid advapi32)

# Windows 10 APIs; no min/max macros from the SDK headers.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
add_link_options(-static -static-libgcc -static-libstdc++)
# Asio's Windows back end warns about an unset target version otherwise; big objects for Beast.
add_compile_options(-Wa,-mbig-obj)
