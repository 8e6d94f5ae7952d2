/*
 * Checks that bytes pass unchanged through input streams, whole-file writes and standard output on
 * Windows, and that failures carry errno values such as ENOENT and EPIPE. The standard stream
 * tests need a second process: the parent starts this program again with one child test and a
 * role, and that child test skips itself under any other role. Results come back through the
 * child's output, framed by markers, or through its exit code. The remaining tests call the
 * functions directly on temporary files, directories and a named pipe.
 */
#include "app/platform/byte_streams.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/self_process_windows.h"

namespace kestrove::platform {
namespace {

namespace fs = std::filesystem;

// Every byte that a text-mode stream would change: LF (CR added), CR LF (CR dropped on
// reading), Ctrl+Z (the end of a text file), NUL and a high byte.
const std::string kBinary("P\n\r\n\x1a\x00\xff\x89PNG\r\n\x1a\n", 15);
constexpr std::string_view kBegin = "<<begin>>";
constexpr std::string_view kEnd = "<<end>>";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the child wrote between the markers (gtest writes its own lines around them).
std::string between_markers(const std::string& output) {
    // For `x<<begin>>ab<<end>>y`, begin is 1 and end is 12, so 12 - 1 - 9 = 2 bytes are returned.
    // Missing or reversed markers give the whole output with a prefix, so the comparison fails and
    // shows it.
    const auto begin = output.find(kBegin);
    const auto end = output.rfind(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no markers) " + output;
    return output.substr(begin + kBegin.size(), end - begin - kBegin.size());
}

std::string read_all(InputStream& stream) {
    std::string content;
    std::uint8_t buffer[7];  // small, so that reads end within a line break
    for (;;) {
        // A read of 0 bytes is the end of the stream. A failed read is recorded as a test failure
        // and ends the loop too, returning what came before it.
        auto n = stream.read(buffer);
        EXPECT_TRUE(n) << n.error().description;
        if (!n || *n == 0) return content;
        content.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

// The child's part of the standard stream tests: copies standard input to standard output,
// between the markers.
TEST(WindowsByteStreamsChild, CopiesStandardInputToStandardOutput) {
    if (testing::child_role() != "copy") GTEST_SKIP() << "runs only as the child of the standard stream tests";
    auto input = InputStream::standard_input();
    // Standard input is a pipe from the parent here, so it has no file size.
    EXPECT_FALSE(input.regular_file_size().has_value());
    const std::string content = std::string(kBegin) + read_all(input) + std::string(kEnd);
    ASSERT_TRUE(write_standard_output(bytes_of(content)));
}

TEST(WindowsByteStreams, StandardStreamsCarryBinaryBytesUnchanged) {
    testing::SelfProcess child("WindowsByteStreamsChild.CopiesStandardInputToStandardOutput", "copy");
    ASSERT_TRUE(child.started());
    child.write_input(kBinary);
    // The child reads until its input ends; without this close, it and read_output would wait for
    // each other.
    child.close_input();
    const std::string output = child.read_output();
    EXPECT_EQ(child.wait(), 0u) << output;
    EXPECT_EQ(between_markers(output), kBinary);
}

// The child's part of ClosedStandardOutputIsBrokenPipe: its reader is gone once input ends.
TEST(WindowsByteStreamsChild, WritesToAClosedPipe) {
    if (testing::child_role() != "closed") GTEST_SKIP() << "runs only as the child of ClosedStandardOutputIsBrokenPipe";
    auto input = InputStream::standard_input();
    // Waiting for the end of input holds the write back until the parent has closed the reading
    // end.
    read_all(input);
    const auto written = write_standard_output(bytes_of("lost"));
    ASSERT_FALSE(written);
    // The exit code tells the parent what came back.
    std::exit(written.error().os_code.value_or(-1));
}

TEST(WindowsByteStreams, ClosedStandardOutputIsBrokenPipe) {
    testing::SelfProcess child("WindowsByteStreamsChild.WritesToAClosedPipe", "closed");
    ASSERT_TRUE(child.started());
    // Output must be closed before input: the end of input is the child's signal to write, and by
    // then no reader may be left.
    child.close_output();
    child.close_input();
    EXPECT_EQ(child.wait(), static_cast<DWORD>(EPIPE));
}

TEST(WindowsByteStreams, FilesAreWrittenAndReadByteForByte) {
    testing::TempDir dir;
    const fs::path path = dir / "out.png";
    // The first content is 31 bytes and the second 15, so a tail left from the old file would show
    // in the comparison.
    ASSERT_TRUE(write_whole_file(path, bytes_of("longer content that is replaced")));
    ASSERT_TRUE(write_whole_file(path, bytes_of(kBinary)));
    EXPECT_EQ(testing::read_file(path), kBinary);
    auto stream = InputStream::open_file(path);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->regular_file_size(), kBinary.size());
    EXPECT_EQ(read_all(*stream), kBinary);
}

TEST(WindowsByteStreams, PipeIsReadToItsEndAndHasNoSize) {
    // The process id keeps test runs at the same time from sharing a pipe name.
    const std::wstring name = L"\\\\.\\pipe\\kestrove-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The client end has to be open before the server writes, since a pipe without a client takes
    // no data.
    auto stream = InputStream::open_file(name);
    ASSERT_TRUE(stream) << stream.error().description;
    DWORD written = 0;
    // The 15 bytes fit the 4096-byte pipe buffer, so they can be written before anything reads
    // them.
    ASSERT_TRUE(::WriteFile(server, kBinary.data(), static_cast<DWORD>(kBinary.size()), &written, nullptr));
    ::CloseHandle(server);
    EXPECT_FALSE(stream->regular_file_size().has_value());
    EXPECT_EQ(read_all(*stream), kBinary);
}

TEST(WindowsByteStreams, MissingFilesAreENOENT) {
    testing::TempDir dir;
    const auto opened = InputStream::open_file(dir / "absent");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().os_code, ENOENT);
    // The system's own text, which Wine words otherwise than Windows.
    EXPECT_FALSE(opened.error().description.empty());
    // Removing a file that is not there is an error, not a silent success.
    const auto removed = remove_file(dir / "absent");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().os_code, ENOENT);
    // Here the parent directory is missing rather than the file itself, and the error is still
    // ENOENT.
    const auto written = write_whole_file(dir / "absent" / "x", bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code, ENOENT);
}

TEST(WindowsByteStreams, DirectoryIsNoInput) {
    testing::TempDir dir;
    // A directory is refused when it is opened, not at the first read.
    const auto opened = InputStream::open_file(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().os_code, EACCES);
}

TEST(WindowsByteStreams, RemoveFileRemovesOneFileOnly) {
    testing::TempDir dir;
    testing::write_file(dir / "manifest.json", "{}");
    ASSERT_TRUE(remove_file(dir / "manifest.json"));
    EXPECT_FALSE(fs::exists(dir / "manifest.json"));
    fs::create_directory(dir / "folder");
    // The folder is empty, so a removal that accepted empty directories would delete it.
    EXPECT_FALSE(remove_file(dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

}  // namespace
}  // namespace kestrove::platform
