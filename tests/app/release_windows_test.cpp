// kestrove.exe as a Windows user downloads it: its version resource (what Explorer's Properties
// show), read back with the system's own version API, and its symbol table left out (kept in
// kestrove.debug.exe beside it).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/about.h"
#include "app/platform/path_text.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

// version.dll's three calls, looked up at run time: only this test needs the library.
struct VersionApi {
    using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    // A pointer stays null when the library or the function is not found, so all three must be
    // checked before the first call.
    SizeFn size = nullptr;
    InfoFn info = nullptr;
    QueryFn query = nullptr;
    VersionApi() {
        const HMODULE module = ::LoadLibraryW(L"version.dll");
        if (module == nullptr) return;
        // The step through void* avoids the compiler's warning about casts between unlike function
        // types. The module is left loaded because the pointers are valid only as long as it is.
        size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(::GetProcAddress(module, "GetFileVersionInfoSizeW")));
        info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(::GetProcAddress(module, "GetFileVersionInfoW")));
        query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(::GetProcAddress(module, "VerQueryValueW")));
    }
};

std::wstring program_path() { return platform::utf8_to_utf16(testing::kestrove_binary()); }

TEST(WindowsRelease, VersionResourceNamesTheProgramAndItsVersion) {
    const VersionApi api;
    ASSERT_TRUE(api.size && api.info && api.query);
    const std::wstring path = program_path();
    DWORD ignored = 0;
    // The first call only measures: it returns the bytes needed, or 0 when the file has no version
    // resource. The block is then allocated at that size and filled by the second call.
    const DWORD size = api.size(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(api.info(path.c_str(), 0, size, block.data()));

    // The query copies nothing. It sets the pointer to a place inside `block`, which must
    // therefore outlive every use of `fixed`.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(api.query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit numbers, the higher one first. Version 1.2.3 is stored as
    // 0x00010002 and 0x00030000, which gives "1.2.3" here; the fourth number is left out.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, kProgramVersion);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto text = [&](const wchar_t* name) -> std::string {
        wchar_t* value = nullptr;
        UINT chars = 0;
        // The key must name the same string table as the resource does, or every lookup fails.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        // The placeholder text makes a missing entry show up as a readable mismatch in the
        // comparisons below.
        if (!api.query(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
            return "(none)";
        return platform::utf16_to_utf8(std::wstring(value));
    };
    EXPECT_EQ(text(L"FileVersion"), kProgramVersion);
    EXPECT_EQ(text(L"ProductVersion"), kProgramVersion);
    EXPECT_EQ(text(L"ProductName"), kProgramName);
    EXPECT_EQ(text(L"FileDescription"), kProgramAbout);
    EXPECT_EQ(text(L"OriginalFilename"), std::string(kProgramName) + ".exe");
}

// The COFF header's symbol table pointer and count: both 0 once the table is stripped.
struct SymbolTable {
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
};

// Follows the headers by offset: the four bytes at 0x3C say where the PE signature starts, and the
// COFF header comes right after its four bytes. Only the first 4096 bytes are read, so the headers
// must lie within them.
SymbolTable symbol_table_of(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> head(4096);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::uint32_t pe = 0;
    std::memcpy(&pe, head.data() + 0x3C, sizeof pe);
    // The 24 bytes are the signature (4) and the COFF header (20).
    EXPECT_LT(pe + 24u, head.size());
    // The length is given because the signature ends in two zero bytes, which would otherwise cut
    // the expected string short.
    EXPECT_EQ(std::string(head.data() + pe, 4), std::string("PE\0\0", 4));
    SymbolTable table;
    // Within the COFF header the table's offset is at byte 8 and its count at byte 12. With the
    // signature at 0x80 they are read from 0x8C and 0x90.
    std::memcpy(&table.offset, head.data() + pe + 4 + 8, sizeof table.offset);
    std::memcpy(&table.count, head.data() + pe + 4 + 12, sizeof table.count);
    return table;
}

TEST(WindowsRelease, ProgramIsStrippedAndTheDebugCopyKeepsItsSymbols) {
    const std::filesystem::path program = program_path();
    const SymbolTable stripped = symbol_table_of(program);
    EXPECT_EQ(stripped.offset, 0u);
    EXPECT_EQ(stripped.count, 0u);
    const std::filesystem::path debug = program.parent_path() / "kestrove.debug.exe";
    ASSERT_TRUE(std::filesystem::exists(debug));
    EXPECT_GT(symbol_table_of(debug).count, 0u);
    // The size comparison also catches two identical copies, as the program must really be smaller
    // without its symbols.
    EXPECT_LT(std::filesystem::file_size(program), std::filesystem::file_size(debug));
}

}  // namespace
}  // namespace kestrove
