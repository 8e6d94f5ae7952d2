// Target and source choice of `print`: the printer list and its labels, the "Add a printer…"
// hook, the order of the checks and the target texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/features/printing/target.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"
#include "app/input/input_errors.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory for its inventory and job files and points
// KESTROVE_CONFIG_DIR into it for the length of the test.
class PrepareTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("KESTROVE_CONFIG_DIR");
        // Copied at once, because the pointer from getenv may no longer be valid after the
        // environment is changed.
        if (old) saved_ = old;
        testing::set_env("KESTROVE_CONFIG_DIR", (dir_ / "config").string());
    }
    void TearDown() override {
        // saved_ is still empty if the variable was not set before, so that state is handed back
        // as well as an old value.
        testing::set_env("KESTROVE_CONFIG_DIR", saved_);
    }
    // Each call overwrites the same file, so a path from an earlier call then leads to the new
    // text.
    fs::path inventory(const std::string& text) {
        const fs::path path = dir_ / "printers.toml";
        testing::write_file(path, text);
        return path;
    }
    PrintArgs args(const fs::path& config, std::optional<fs::path> source = {}) {
        PrintArgs a;
        a.config = config;
        a.source = std::move(source);
        return a;
    }
    // The prompt hook stores the labels it was offered through shown, which may be null and must
    // otherwise outlive the hooks, and answers with the fixed index pick.
    PrepareHooks hooks(std::vector<std::string>* shown, std::size_t pick, bool terminal = false) {
        PrepareHooks h;
        h.stdin_is_terminal = [terminal] { return terminal; };
        h.prompt = [shown, pick](const std::vector<std::string>& labels) -> Result<std::size_t, CliError> {
            if (shown) *shown = labels;
            return pick;
        };
        return h;
    }

    testing::TempDir dir_;
    std::optional<std::string> saved_;
};

// Beta and beta differ only in letter case, and Beta is the one USB entry, with a profile, a
// serial number and an IN endpoint.
const std::string kThree =
    "[beta]\ntransport = \"network\"\nhost = \"10.0.0.2\"\nport = 9100\n"
    "[Beta]\ntransport = \"usb\"\nprofile = \"REFERENCE\"\nvendor_id = 0x0416\nproduct_id = 0x5011\nserial_number = \"A1\"\n"
    "interface_number = 0\nout_endpoint = 1\nin_endpoint = 0x82\n"
    "[alpha]\ntransport = \"network\"\nhost = \"fe80::1\"\nport = 9101\n";

TEST_F(PrepareTest, InteractiveChoiceListsSortedPrintersThenAdd) {
    const auto config = inventory(kThree);
    testing::write_file(dir_ / "job.bin", "AB");
    std::vector<std::string> shown;
    // Index 1 refers to the sorted list and not to the order in the file, so it means Beta.
    auto prepared = prepare_print(args(config, dir_ / "job.bin"), true, hooks(&shown, 1));
    ASSERT_TRUE(prepared) << prepared.error().message();
    // Letter case is set aside first, which puts alpha ahead of Beta, and then decides between
    // Beta and beta, with the capital first.
    EXPECT_EQ(shown, (std::vector<std::string>{"alpha (network, profile: unassigned)", "Beta (usb, profile: REFERENCE)",
                                               "beta (network, profile: unassigned)", "Add a printer\u2026"}));
    const auto& job = std::get<PrintJob>(*prepared);
    EXPECT_EQ(job.bytes, (std::vector<std::uint8_t>{'A', 'B'}));
    // The last field is empty although the inventory gives in_endpoint = 0x82: a print target does
    // not carry the IN endpoint.
    EXPECT_EQ(job.target, (PrintTarget{"Beta", UsbSelector{0x0416, 0x5011, "A1", 0, 1, std::nullopt}}));
    EXPECT_EQ(print_target_text(job.target),
              "Printer: Beta\nTransport: usb\nUSB target: 0416:5011, interface 0, OUT 0x01, serial A1\n");
}

TEST_F(PrepareTest, AddAPrinterRunsTheRegistration) {
    const auto config = inventory("");
    testing::write_file(dir_ / "job.bin", "x");
    std::vector<std::string> shown;
    // With an empty inventory the add entry is the sole one, so index 0 selects it.
    auto h = hooks(&shown, 0);
    std::optional<fs::path> asked;
    h.add_printer = [&](const std::optional<fs::path>& path) -> Result<std::string, CliError> {
        // The hook returns just a name. The address expected below stands nowhere but in the file
        // written here, so the inventory has to be read again after the registration.
        asked = path;
        testing::write_file(*path, "[New]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 9100\n");
        return std::string("New");
    };
    auto prepared = prepare_print(args(config, dir_ / "job.bin"), true, h);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(shown, (std::vector<std::string>{"Add a printer\u2026"}));
    EXPECT_EQ(asked, config);
    EXPECT_EQ(std::get<PrintJob>(*prepared).target, (PrintTarget{"New", NetworkEndpoint{"127.0.0.1", 9100}}));

    // Its failure ends the command unchanged.
    h.add_printer = [](const std::optional<fs::path>&) -> Result<std::string, CliError> {
        return Unexpected(printers_error::PrinterPrompt{"Operation was canceled by the user"});
    };
    // The first hook left New in the file. Without emptying it, index 0 would pick that printer
    // and the failing hook would not run.
    inventory("");
    auto cancelled = prepare_print(args(config, dir_ / "job.bin"), true, h);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "could not read printer information: Operation was canceled by the user");
}

TEST_F(PrepareTest, OrderOfChecks) {
    // The additional entry is invalid, yet the checks for alpha below get past it.
    const auto config = inventory(kThree + "[bad]\ntransport = \"usb\"\nvendor_id = 1\nproduct_id = 2\ninterface_number = 0\nout_endpoint = 0x81\n");
    // No source at a terminal: nothing else is looked at, not even an unknown printer.
    PrintArgs a = args(config);
    a.printer = "nobody";
    auto h = hooks(nullptr, 0, /*terminal=*/true);
    auto missing = prepare_print(a, true, h);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<printing_error::MissingPrintSource>());

    // A missing input file is reported only after the printer was settled.
    a.source = dir_ / "absent.bin";
    // The file and the printer are both wrong here, and the printer is the one reported.
    auto unknown = prepare_print(a, true, h);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "printer \"nobody\" is not configured; use `kestrove printers list` to see available names");
    a.printer = "alpha";
    auto absent = prepare_print(a, true, h);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().application()->is<input_error::InputFileNotFound>());

    // A bad endpoint fails only the printer that has it.
    a.printer = "bad";
    // absent.bin is still the source, so this also shows that the endpoint is checked before the
    // file is opened. 0x81 is endpoint 1 with the direction bit 0x80 set, which makes it an IN
    // address.
    auto endpoint = prepare_print(a, true, h);
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message(), "USB OUT endpoint must be between 0x01 and 0x0f, got 0x81");

    // The prompt's failure is PrinterPrompt; several printers without a prompt are ambiguous.
    PrintArgs b = args(config, dir_ / "absent.bin");
    PrepareHooks cancel = hooks(nullptr, 0);
    cancel.prompt = [](const std::vector<std::string>&) -> Result<std::size_t, CliError> {
        return Unexpected(printers_error::PrinterPrompt{"Operation was interrupted by the user"});
    };
    auto interrupted = prepare_print(b, true, cancel);
    ASSERT_FALSE(interrupted);
    EXPECT_TRUE(interrupted.error().is<printers_error::PrinterPrompt>());
    // The same failing prompt is passed, but with the interactive flag false the error is a
    // different one, so the prompt was not used.
    auto ambiguous = prepare_print(b, false, cancel);
    ASSERT_FALSE(ambiguous);
    EXPECT_TRUE(ambiguous.error().is<printing_error::AmbiguousPrintPrinter>());
}

TEST_F(PrepareTest, StandardInputSourcesStream) {
    // A single printer needs neither a name nor a prompt, even with the interactive flag false.
    const auto config = inventory("[only]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 9100\n");
    auto h = hooks(nullptr, 0);
    // No source, "-" and "-/" all mean standard input, for the automatic and the binary format
    // alike. The result holds a target and no bytes, since the input is read later.
    for (const auto& [source, format, streams] :
         std::vector<std::tuple<std::optional<fs::path>, InputFormat, bool>>{{std::nullopt, InputFormat::Auto, true},
                                                                             {fs::path("-"), InputFormat::Binary, true},
                                                                             {fs::path("-/"), InputFormat::Auto, true}}) {
        PrintArgs a = args(config, source);
        a.format = format;
        auto prepared = prepare_print(a, false, h);
        ASSERT_TRUE(prepared) << prepared.error().message();
        ASSERT_EQ(std::holds_alternative<StreamStdin>(*prepared), streams);
        EXPECT_EQ(std::get<StreamStdin>(*prepared).target, (PrintTarget{"only", NetworkEndpoint{"127.0.0.1", 9100}}));
    }
}

TEST(PrintTargetText, NetworkTargetsAndEscapedNames) {
    EXPECT_EQ(format_network_target("::1", 9100), "[::1]:9100");
    EXPECT_EQ(format_network_target("[::1]", 9100), "[::1]:9100");
    EXPECT_EQ(format_network_target("printer.local", 9100), "printer.local:9100");
    // Brackets are taken as present only if both are there. A host with just the opening one is
    // treated as bare and, as it contains colons, gets a new pair around it.
    EXPECT_EQ(format_network_target("[::1", 1), "[[::1]:1");
    EXPECT_EQ(print_target_text(PrintTarget{std::nullopt, NetworkEndpoint{"fe80::1", 9100}}),
              "Transport: network\nNetwork target: [fe80::1]:9100\n");
    // The escape byte in the name comes out as the four characters \x1b, so a terminal does not
    // act on it. Without a serial number that part of the line is left out.
    EXPECT_EQ(print_target_text(PrintTarget{"K\x1b[2J", UsbSelector{0xabcd, 0x0001, std::nullopt, 3, 0x0f, std::nullopt}}),
              "Printer: K\\x1b[2J\nTransport: usb\nUSB target: abcd:0001, interface 3, OUT 0x0f\n");
}

}  // namespace
}  // namespace kestrove
