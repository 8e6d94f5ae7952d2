// `printers list` run by the real binary: the order of the printers.
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <sstream>

namespace kestrove {
namespace {

// Names are ordered by their full Unicode lower-case forms: a capital sigma before ".", ":" or
// U+00B7 and a letter is no final sigma (those are case-ignorable), so "AΣ.b" lowers to "aσ.b",
// which comes after "aς.c".
TEST(PrintersListCommand, OrderedByUnicodeLowerCaseForms) {
    testing::TempDir dir;
    std::uint16_t port = 0;
    const auto printer = testing::open_loopback_listener(port);
    const auto inventory = dir / "printers.toml";
    const char* names[] = {"A\u03A3.b", "a\u03C2.c", "A\u03A3:b", "a\u03C2:c", "A\u03A3\u00B7b"};
    std::string text;
    for (const char* name : names) text += testing::network_table(fmt::format("\"{}\"", name), "127.0.0.1", port) + "\n";
    testing::write_file(inventory, text);

    const auto r = testing::run_kestrove({"printers", "list", "--config", inventory.string()});
    testing::close_listener(printer);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> listed;  // the "[n] name" lines
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[", 0) == 0) listed.push_back(line.substr(line.find("] ") + 2));
    const std::vector<std::string> expected{"a\u03C2.c", "a\u03C2:c", "A\u03A3.b", "A\u03A3:b", "A\u03A3\u00B7b"};
    EXPECT_EQ(listed, expected) << r.out;
}

}  // namespace
}  // namespace kestrove
