/*
 * Fixes the inventory's text format, its error messages and its behaviour on disk. Parsing is
 * tested first on plain strings, then loading from files, then adding, where the written bytes are
 * compared with an expected text and loaded again. Further tests let programs and threads add to
 * one file at the same time and count what arrived. The file tests work in the fixture's temporary
 * directory, and the helper tests at the end need no file.
 */
#include "app/features/printers/inventory.h"
#include "app/features/serve/web_server.h"
#include "app/features/printers/printers_errors.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/features/printers/inventory_fixture.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove::inventory_tests {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A USB table without its header line and without vendor_id. Cases put a header before it and add
// vendor_id in the form they want to test; left as it is, it yields the missing field message.
constexpr std::string_view kUsbKeys =
    "transport = \"usb\"\nproduct_id = 1\ninterface_number = 0\nout_endpoint = 1\n";

// ---------------------------------------------------------------- validation messages

struct FaultCase {
    std::string text;
    // The whole message for a fault in a printer's fields, or a part of it for a fault in the TOML
    // text itself.
    std::string message;
};

// Parsing stops at one fault, so the cases with two faults fix the order of the checks. A network
// printer with port 0 and an empty profile, for example, must be reported for its port.
TEST(ParseInventory, ReportsTheFirstFault) {
    const std::string usb = std::string(kUsbKeys);
    // A number can fail in two ways. 70000 is a valid integer that does not fit 16 bits, so it is
    // out of range, as 256 is for the one-byte fields. The string "18446744073709551616" is 2 to
    // the power of 64, which no 64-bit integer holds, so it counts as no integer at all. The same
    // digits without quotes fail earlier, while the TOML is being read, and so that message names
    // no printer.
    const FaultCase cases[] = {
        {"p = \"x\"\n", "printer \"p\" must be a table"},
        {"p = 5\n", "printer \"p\" must be a table"},
        {"[[p]]\ntransport = \"usb\"\n", "printer \"p\" must be a table"},
        {"[p]\nhost = \"h\"\n", "printer \"p\" field \"transport\" must be a non-empty string"},
        {"[p]\ntransport = \"\"\n", "printer \"p\" field \"transport\" must be a non-empty string"},
        {"[p]\ntransport = 1\n", "printer \"p\" field \"transport\" must be a non-empty string"},
        // USB keys, read in the order profile, vendor_id, product_id, serial_number,
        // interface_number, out_endpoint, in_endpoint.
        {"[p]\n" + usb, "printer \"p\" is missing field \"vendor_id\""},
        {"[p]\n" + usb + "vendor_id = -1\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = 1208.0\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = true\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = 1979-05-27\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = [1]\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"+0x4b8\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"0x\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \" 1208\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"-1\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"1_208\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"\"\n", "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = \"18446744073709551616\"\n",
         "printer \"p\" field \"vendor_id\" must be a non-negative integer"},
        {"[p]\n" + usb + "vendor_id = 70000\n", "printer \"p\" field \"vendor_id\" is out of range"},
        {"[p]\n" + usb + "vendor_id = \"70000\"\n", "printer \"p\" field \"vendor_id\" is out of range"},
        {"[p]\n" + usb + "vendor_id = 1\nin_endpoint = 256\n", "printer \"p\" field \"in_endpoint\" is out of range"},
        {"[p]\ntransport = \"usb\"\nvendor_id = 1\nproduct_id = 1\ninterface_number = 256\nout_endpoint = 1\n",
         "printer \"p\" field \"interface_number\" is out of range"},
        {"[p]\ntransport = \"usb\"\nvendor_id = 1\nproduct_id = 1\ninterface_number = 0\n",
         "printer \"p\" is missing field \"out_endpoint\""},
        {"[p]\n" + usb + "vendor_id = 1\nprofile = \"\"\n", "printer \"p\" field \"profile\" must be a non-empty string"},
        {"[p]\n" + usb + "vendor_id = 1\nserial_number = \"\"\n",
         "printer \"p\" field \"serial_number\" must be a non-empty string"},
        {"[p]\n" + usb + "vendor_id = 1\nserial_number = 5\n",
         "printer \"p\" field \"serial_number\" must be a non-empty string"},
        // profile comes before vendor_id for USB printers.
        {"[p]\ntransport = \"usb\"\nprofile = 3\n", "printer \"p\" field \"profile\" must be a non-empty string"},
        // Network keys: host, port, then profile.
        {"[p]\ntransport = \"network\"\nport = 9100\n", "printer \"p\" field \"host\" must be a non-empty string"},
        {"[p]\ntransport = \"network\"\nhost = \"\"\nport = 9100\n",
         "printer \"p\" field \"host\" must be a non-empty string"},
        {"[p]\ntransport = \"network\"\nhost = \"h\"\n", "printer \"p\" is missing field \"port\""},
        {"[p]\ntransport = \"network\"\nhost = \"h\"\nport = 0\nprofile = \"\"\n",
         "printer \"p\" field \"port\" must be between 1 and 65535"},
        {"[p]\ntransport = \"network\"\nhost = \"h\"\nport = 65536\n", "printer \"p\" field \"port\" is out of range"},
        {"[p]\ntransport = \"network\"\nhost = \"h\"\nport = 9100\nprofile = \"\"\n",
         "printer \"p\" field \"profile\" must be a non-empty string"},
        // Printers are taken in byte order of their names: "Beta" before "alpha".
        {"[alpha]\ntransport = \"\"\n[Beta]\ntransport = \"\"\n",
         "printer \"Beta\" field \"transport\" must be a non-empty string"},
        // Names are shown in quoted form.
        {"[\"a\\\"b\\tc\"]\ntransport = \"\"\n", "printer \"a\\\"b\\tc\" field \"transport\" must be a non-empty string"},
        // Values beyond the signed 64-bit range make the document unreadable.
        {"[p]\nvendor_id = 9223372036854775808\n", "u64 value was too large at line 2 column"},
        {"[p]\nvendor_id = 18446744073709551616\n", "invalid type: integer `18446744073709551616` as i128"},
        {"[p]\nvendor_id = 1" + std::string(45, '0') + "\n", "integer number overflowed at line 2"},
        {"[p]\nvendor_id = 1e400\n", "floating-point number overflowed at line 2"},
        {"[p]\ntransport = \"usb\"\ntransport = \"usb\"\n", "at line 3 column"},
        {"[p\n", "at line 1 column"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_inventory(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        // Messages about a printer must match in full. The others come from reading the TOML and
        // are matched in part, because the cases leave out details such as the column number.
        // Calling rfind with position 0 tests for a prefix.
        if (c.message.find(" at line ") != std::string::npos || c.message.rfind("printer ", 0) != 0)
            EXPECT_THAT(parsed.error(), HasSubstr(c.message)) << c.text;
        else
            EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

// A number may be a TOML integer or a string, and every spelling here means 1208: 0x04b8 is 1024 +
// 176 + 8, and 0o2270 is 1024 + 128 + 56. The strings also allow a capital X in the prefix and one
// plus sign.
TEST(ParseInventory, ReadsNumbersByTheNumberRule) {
    const char* spellings[] = {"1208", "0x04b8", "0o2270", "\"1208\"", "\"0x04b8\"", "\"0X04B8\"", "\"0x+4b8\"", "\"+1208\""};
    for (const char* spelling : spellings) {
        const auto parsed = parse_inventory("[p]\n" + std::string(kUsbKeys) + "vendor_id = " + spelling + "\n");
        ASSERT_TRUE(parsed.has_value()) << spelling << ": " << parsed.error();
        const auto usb = usb_printers(*parsed);
        ASSERT_EQ(usb.size(), 1u);
        EXPECT_EQ(usb[0].connection.vendor_id, 1208) << spelling;
    }
    // The plus sign belongs directly before the digits, after any prefix: "0x+1f" is 31, while
    // "+0x1f" is refused. The largest 64-bit value still parses, and one character that is no
    // digit of the base spoils the whole text.
    EXPECT_EQ(parse_unsigned("0x+1f"), 31u);
    EXPECT_EQ(parse_unsigned("+0x1f"), std::nullopt);
    EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parse_unsigned("++1"), std::nullopt);
    EXPECT_EQ(parse_unsigned("0x1g"), std::nullopt);
}

// The tables are deliberately out of order in the text. The result is sorted by name in byte
// order, so capitals come first: Back, Counter, office. The unknown key "extra" is ignored, and
// tables with the transport "serial" or "USB" are left out without an error, which also shows that
// transport names are case-sensitive.
TEST(ParseInventory, ReadsEntriesInNameOrder) {
    const auto parsed = parse_inventory(
        "# printers\n"
        "[office]\ntransport = \"network\"\nhost = \"10.0.0.5\"\nport = \"9100\"\nprofile = \" \"\nextra = [1, 2]\n"
        "[Counter]\ntransport = \"usb\"\nvendor_id = \"0x04b8\"\nproduct_id = 0x0202\ninterface_number = 1\n"
        "out_endpoint = 1\nin_endpoint = \"0x82\"\nserial_number = \"A1\"\nprofile = \"epson-tm-t20iii\"\n"
        "[Back]\ntransport = \"usb\"\nvendor_id = 1\nproduct_id = 2\ninterface_number = 0\nout_endpoint = 3\n"
        "[later]\ntransport = \"serial\"\n[Shout]\ntransport = \"USB\"\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The profile " " survives as it is, since a string has to be non-empty but is not trimmed.
    // Numbers written as strings arrive as plain numbers: "0x82" becomes the endpoint 0x82 and
    // "9100" the port 9100. Optional keys that are absent become nullopt.
    const std::vector<PrinterEntry> expected{
        {"Back", std::nullopt, UsbSelector{1, 2, std::nullopt, 0, 3, std::nullopt}},
        {"Counter", "epson-tm-t20iii", UsbSelector{0x04b8, 0x0202, "A1", 1, 1, 0x82}},
        {"office", " ", NetworkEndpoint{"10.0.0.5", 9100}},
    };
    EXPECT_EQ(parsed->printers, expected);
    // The two filters split the list by transport and keep its order, giving entries that hold the
    // connection type directly instead of a variant.
    const auto usb = usb_printers(*parsed);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0], (UsbPrinterEntry{"Back", std::nullopt, {1, 2, std::nullopt, 0, 3, std::nullopt}}));
    EXPECT_EQ(usb[1], (UsbPrinterEntry{"Counter", "epson-tm-t20iii", {0x04b8, 0x0202, "A1", 1, 1, 0x82}}));
    const auto network = network_printers(*parsed);
    ASSERT_EQ(network.size(), 1u);
    EXPECT_EQ(network[0], (NetworkPrinterEntry{"office", " ", {"10.0.0.5", 9100}}));
}

TEST(ParseInventory, EmptyAndCommentOnlyTextsAreEmptyInventories) {
    EXPECT_EQ(parse_inventory("").value(), PrinterInventory{});
    EXPECT_EQ(parse_inventory("# nothing yet\n\n").value(), PrinterInventory{});
}

// ---------------------------------------------------------------- loading

TEST_F(InventoryFiles, MissingFiles) {
    // A missing file at the default location is an empty inventory, since a user may not have
    // added a printer yet. A missing file that the caller named is an error for load_inventory,
    // and load_inventory_or_empty turns that case into an empty inventory too.
    EXPECT_EQ(load_inventory(std::nullopt).value(), PrinterInventory{});
    EXPECT_EQ(load_inventory_or_empty(std::nullopt).value(), PrinterInventory{});
    const fs::path explicit_path = dir_ / "elsewhere.toml";
    const auto missing = load_inventory(explicit_path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is<printers_error::ReadPrinterConfiguration>());
    // Error number 2 means that the file was not found both on POSIX systems and on Windows, so
    // just the text before it depends on the platform.
    EXPECT_EQ(missing.error().message(), "could not read printer configuration " + explicit_path.string() +
                                             ": " + testing::file_not_found_text() + " (os error 2)");
    EXPECT_EQ(load_inventory_or_empty(explicit_path).value(), PrinterInventory{});

    // Adding accepts a named file that does not exist yet and creates it.
    ASSERT_TRUE(add_printer(network_request(explicit_path, "office")));
    EXPECT_EQ(network_printers(*load_inventory(explicit_path)).size(), 1u);
}

TEST_F(InventoryFiles, UnreadableAndInvalidContent) {
    const fs::path path = dir_ / "p.toml";
    // The byte 0xe9 opens a three-byte UTF-8 sequence, but a quote follows it. The text is refused
    // as unreadable before any TOML rule applies, so the error is a read error and not an invalid
    // configuration.
    write_file(path, "[p]\ntransport = \"caf\xe9\"\n");
    auto loaded = load_inventory(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(),
              "could not read printer configuration " + path.string() + ": stream did not contain valid UTF-8");

    write_file(path, "[p]\ntransport = \"\"\n");
    // load_inventory_or_empty forgives a missing file but not a faulty one. Otherwise a typing
    // mistake in the file would look like an empty inventory.
    loaded = load_inventory_or_empty(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "invalid printer configuration " + path.string() +
                                            ": printer \"p\" field \"transport\" must be a non-empty string");

    // A directory exists but has no text to read, so it counts as a read failure and not as a
    // missing file.
    const auto directory = load_inventory(dir_.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_TRUE(directory.error().is<printers_error::ReadPrinterConfiguration>());
}

// A path from the caller is returned unchanged, so "rel.toml" stays relative and is not moved
// under the configuration directory. Without one, the location follows KESTROVE_CONFIG_DIR, and
// the status info shows that same path.
TEST_F(InventoryFiles, LocationFollowsConfigAndEnvironment) {
    EXPECT_EQ(inventory_file_location(std::nullopt)->path, default_file());
    EXPECT_FALSE(inventory_file_location(std::nullopt)->is_explicit);
    EXPECT_EQ(inventory_file_location(fs::path("rel.toml"))->path, "rel.toml");
    EXPECT_TRUE(inventory_file_location(fs::path("rel.toml"))->is_explicit);
    EXPECT_EQ(serve::make_status_info(std::nullopt, std::nullopt).config_path, default_file().string());
}

// ---------------------------------------------------------------- adding

struct AppendCase {
    // Printed when a case fails, to tell which one it was.
    const char* what;
    std::optional<std::string> old_text;  // nullopt: no file
    AddPrinterRequest request;
    std::string expected;
};

// The new table goes at the end, and the old text stays as it was, with its comments, odd spacing
// and hexadecimal numbers. Keys are written in alphabetical order. Vendor and product ids become
// strings with four hexadecimal digits and endpoints strings with two, while interface_number and
// port stay decimal integers.
TEST_F(InventoryFiles, AppendsTheExactText) {
    const fs::path path = dir_ / "printers.toml";
    const std::string minimal_usb =
        "[Receipt]\ninterface_number = 0\nout_endpoint = \"0x01\"\nproduct_id = \"0x0202\"\ntransport = \"usb\"\n"
        "vendor_id = \"0x04b8\"\n";
    // Text that does not end in a line feed gets one, and then one more line feed makes a blank
    // line: "# mine" and "# mine\n" both become "# mine\n\n". Blank lines already there are not
    // counted, so the file ending in three line feeds gets a fourth. An empty file gets none. A
    // name such as bar-2 stays bare, while an empty, dotted or non-ASCII name is quoted. The
    // literal "K\xc3\xbc" is split before "che" because the c would otherwise be read as part of
    // the hexadecimal escape.
    const AppendCase cases[] = {
        {"missing file", std::nullopt, usb_request(path, "Receipt"), minimal_usb},
        {"empty file", "", usb_request(path, "Receipt"), minimal_usb},
        {"no final line feed", "# mine", usb_request(path, "Receipt"), "# mine\n\n" + minimal_usb},
        {"final line feed", "# mine\n", usb_request(path, "Receipt"), "# mine\n\n" + minimal_usb},
        {"existing entries kept byte for byte",
         "[a]   # first\ntransport='network'\nhost = \"h\"\nport = 0x2394\n\n\n",
         usb_request(path, "Receipt"),
         "[a]   # first\ntransport='network'\nhost = \"h\"\nport = 0x2394\n\n\n\n" + minimal_usb},
        {"every USB key",
         std::nullopt,
         {path, "Counter", "epson-tm-t20iii", UsbSelector{0x04b8, 0x0e28, "X5\"B", 1, 0x02, 0x81}},
         "[Counter]\nin_endpoint = \"0x81\"\ninterface_number = 1\nout_endpoint = \"0x02\"\nproduct_id = \"0x0e28\"\n"
         "profile = \"epson-tm-t20iii\"\nserial_number = \"X5\\\"B\"\ntransport = \"usb\"\nvendor_id = \"0x04b8\"\n"},
        {"network with profile",
         std::nullopt,
         {path, "bar-2", "star-tsp100", NetworkEndpoint{"printer.local", 9101}},
         "[bar-2]\nhost = \"printer.local\"\nport = 9101\nprofile = \"star-tsp100\"\ntransport = \"network\"\n"},
        {"name that needs quoting",
         std::nullopt,
         network_request(path, "Front \"desk\"\t\\ 1\x7f"),
         "[\"Front \\\"desk\\\"\\t\\\\ 1\\u007F\"]\nhost = \"192.168.1.20\"\nport = 9100\ntransport = \"network\"\n"},
        {"non-ASCII name", std::nullopt, network_request(path, "K\xc3\xbc" "che"),
         "[\"K\xc3\xbc" "che\"]\nhost = \"192.168.1.20\"\nport = 9100\ntransport = \"network\"\n"},
        {"dotted name", std::nullopt, network_request(path, "a.b"),
         "[\"a.b\"]\nhost = \"192.168.1.20\"\nport = 9100\ntransport = \"network\"\n"},
        {"empty name", std::nullopt, network_request(path, ""),
         "[\"\"]\nhost = \"192.168.1.20\"\nport = 9100\ntransport = \"network\"\n"},
    };
    for (const auto& c : cases) {
        // The cases share one path, so the file of the previous case has to go. Removing a file
        // that does not exist is no error, which covers the first case.
        fs::remove(path);
        if (c.old_text) write_file(path, *c.old_text);
        // A copy, because the case is const and its name is still needed for the checks after the
        // request has been moved away.
        AddPrinterRequest request = c.request;
        const auto added = add_printer(std::move(request));
        ASSERT_TRUE(added.has_value()) << c.what << ": " << added.error().message();
        EXPECT_EQ(added->path, path);
        EXPECT_EQ(added->name, c.request.name);
        EXPECT_EQ(read_file(path), c.expected) << c.what;
        // What was written reads back as the printer that was asked for.
        const auto loaded = load_inventory(path);
        ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().message();
        const bool usb = std::holds_alternative<UsbSelector>(c.request.connection);
        // No case has more than one printer of the transport being added, so the last entry of
        // that list is the new one. In the case with an existing printer, that one is a network
        // printer and the new one is USB.
        EXPECT_EQ(usb ? usb_printers(*loaded).back().name : network_printers(*loaded).back().name, c.request.name) << c.what;
    }
    // The lock is a file of its own beside the inventory, named with a leading dot and the ending
    // .lock, and it stays after the add has finished.
    EXPECT_TRUE(fs::exists(dir_ / ".printers.toml.lock"));
}

// The fixture names the config directory without creating it, so the add has to make the directory
// before it can place the lock file and the inventory there.
TEST_F(InventoryFiles, DefaultLocationIsCreatedWithItsDirectory) {
    const auto added = add_printer(network_request(std::nullopt, "office"));
    ASSERT_TRUE(added.has_value()) << added.error().message();
    EXPECT_EQ(added->path, default_file());
    EXPECT_EQ(network_printers(*load_inventory(std::nullopt)).size(), 1u);
    EXPECT_TRUE(fs::exists(dir_ / "config" / ".printers.toml.lock"));
}

TEST_F(InventoryFiles, RefusalsLeaveTheFileByteIdentical) {
    const fs::path path = dir_ / "printers.toml";
    // The text has no final line feed, so even a refusal that merely tidied the end of the file
    // would be noticed. The table "legacy" has a transport that loading skips.
    const std::string original = "[office]\ntransport = \"network\"\nhost = \"h\"\nport = 1\n[legacy]\ntransport = \"serial\"";
    write_file(path, original);

    const auto duplicate = add_printer(network_request(path, "office"));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_TRUE(duplicate.error().is<printers_error::PrinterAlreadyConfigured>());
    EXPECT_EQ(duplicate.error().message(), "printer \"office\" is already configured");
    EXPECT_EQ(read_file(path), original);

    // A skipped table still holds its name.
    EXPECT_TRUE(add_printer(usb_request(path, "legacy")).error().is<printers_error::PrinterAlreadyConfigured>());
    EXPECT_EQ(read_file(path), original);

    // The byte 0xff occurs nowhere in valid UTF-8, and TOML text must be UTF-8. The request fails
    // while the new table is being made, before anything reaches the file.
    const auto not_utf8 = add_printer(network_request(path, "bad\xff"));
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_TRUE(not_utf8.error().is<printers_error::SerializePrinterConfiguration>());
    EXPECT_EQ(read_file(path), original);

    // Names differ by letter case.
    ASSERT_TRUE(add_printer(network_request(path, "Office")));
    EXPECT_TRUE(add_printer(network_request(path, "Office")).error().is<printers_error::PrinterAlreadyConfigured>());

    // The file already there must be valid before anything is added, even when the fault lies in
    // another printer. Adding "new" is therefore refused because of "p".
    const std::string broken = "[p]\ntransport = \"\"\n";
    write_file(path, broken);
    const auto blocked = add_printer(network_request(path, "new"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().is<printers_error::InvalidPrinterConfiguration>());
    EXPECT_EQ(read_file(path), broken);
}

// A regular file stands where a parent directory is needed, so "file/sub" cannot be made. The
// message names that directory and not the inventory file, and the system's own reason after the
// colon is left unchecked.
TEST_F(InventoryFiles, DirectoryThatCannotBeCreated) {
    write_file(dir_ / "file", "x");
    const auto added = add_printer(network_request(dir_ / "file" / "sub" / "printers.toml", "p"));
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().is<printers_error::CreatePrinterConfigurationDirectory>());
    EXPECT_THAT(added.error().message(),
                HasSubstr("could not create printer configuration directory " + (dir_ / "file" / "sub").string() + ": "));
}

// Eight programs at once, each waiting for the others' lock on the file (flock; LockFileEx on Windows).
TEST_F(InventoryFiles, ConcurrentAdditionsFromEightProgramsAllLand) {
    const fs::path path = dir_ / "printers.toml";
    write_file(path, "# shared\n");
    // The programs are all started before the first wait, so that they run side by side.
    std::vector<std::unique_ptr<testing::ChildProcess>> programs;
    for (int i = 0; i < 8; ++i)
        programs.push_back(std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"printers", "add", "printer-" + std::to_string(i), "--transport", "network",
                                     "--host", "127.0.0.1", "--port", std::to_string(9100 + i), "--config",
                                     path.string()},
            testing::RunOptions{}));
    for (auto& program : programs) {
        const auto result = program->wait(std::chrono::seconds(60));
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }
    const auto loaded = load_inventory(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(network_printers(*loaded).size(), 8u) << read_file(path);
    // Eight entries with eight different names mean that no addition was lost or written twice.
    // The order of arrival is left open.
    std::set<std::string> names;
    for (const auto& printer : network_printers(*loaded)) {
        names.insert(printer.name);
        // The prefix "printer-" has eight characters, so substr(8) leaves the number: printer-3
        // must have port 9103. A mismatch would mean that one program's name had been joined to
        // another's port.
        EXPECT_EQ(printer.connection.port, 9100 + std::stoi(printer.name.substr(8))) << printer.name;
    }
    EXPECT_EQ(names.size(), 8u);
    // The comment that was there first still opens the file, followed by one blank line and the
    // table of whichever program came first.
    EXPECT_EQ(read_file(path).rfind("# shared\n\n[", 0), 0u);
}

// A lock that belongs to a whole process would not keep its threads apart, so this case needs its
// own test. The file does not exist at the start, which makes the threads compete to create it as
// well.
TEST_F(InventoryFiles, ConcurrentAdditionsFromThreadsOfOneProcessAllLand) {
    const fs::path path = dir_ / "printers.toml";
    std::vector<std::thread> threads;
    // Atomic because several threads may count a failure at the same moment. It is read after the
    // joins.
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // The number i is captured by value because the loop changes it while threads are
            // starting. The path and the counter are captured by reference and outlive the
            // threads, which are joined below.
            if (!add_printer(usb_request(path, "usb-" + std::to_string(i)))) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(usb_printers(*load_inventory(path)).size(), 6u);
}

// ---------------------------------------------------------------- discovery helpers

TEST(InventoryHelpers, FormattedTextEquals) {
    const auto address = boost::asio::ip::make_address_v4("192.168.1.20");
    const auto entry = [](std::string host, std::uint16_t port) {
        return NetworkPrinterEntry{"p", std::nullopt, {std::move(host), port}};
    };
    EXPECT_TRUE(formatted_text_equals(address, 9100, entry("192.168.1.20", 9100)));
    EXPECT_FALSE(formatted_text_equals(address, 9100, entry("192.168.001.020", 9100)));
    EXPECT_FALSE(formatted_text_equals(address, 9100, entry("printer.local", 9100)));
    EXPECT_FALSE(formatted_text_equals(address, 9100, entry("192.168.1.20", 9101)));
}

TEST(InventoryHelpers, MakeNetworkConnection) {
    const std::vector<Ipv4Subnet> subnets{{0x0A2A0000, 24}};
    const auto settings = make_network_connection(9100, subnets, std::chrono::milliseconds(250));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->subnets, subnets);
    EXPECT_EQ(settings->timeout, std::chrono::milliseconds(250));
    EXPECT_EQ(settings->port, 9100);
    // The port has 16 bits and cannot exceed 65535, so 0 is the one value left to refuse.
    const auto zero = make_network_connection(0, subnets, std::chrono::milliseconds(250));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message(), "printer port must be between 1 and 65535");
}

// The spaces around the first value belong to the JSON text and are gone once it is parsed. Names
// must match exactly in lower case. The error for an unknown name lists the accepted ones, and a
// value that is not a string is an error instead of an exception.
TEST(InventoryHelpers, TransportFromJson) {
    EXPECT_EQ(transport_from_json(nlohmann::json::parse(" \"usb\" ")).value(), PrinterTransport::Usb);
    EXPECT_EQ(transport_from_json(nlohmann::json::parse("\"network\"")).value(), PrinterTransport::Network);
    const auto unknown = transport_from_json(nlohmann::json::parse("\"USB\""));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(unknown.error(), HasSubstr("`usb`"));
    EXPECT_THAT(unknown.error(), HasSubstr("`network`"));
    EXPECT_FALSE(transport_from_json(nlohmann::json::parse("1")).has_value());
}

}  // namespace
}  // namespace kestrove::inventory_tests
