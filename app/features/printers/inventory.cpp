/*
 * Reads the TOML file of configured printers and appends new ones to it. A load resolves the path,
 * reads the file up to a size limit, checks its UTF-8 and turns its top-level tables into entries
 * through parse_document. An add renders one table as text first, then takes a lock file, checks
 * the existing text, appends the table and parses the result again before it writes. Reader and
 * writer therefore have to agree on keys, quoting and number forms: a field the reader refuses
 * makes the add fail. The filters and small converters near the end work on loaded entries or on
 * caller input and touch no file.
 */
#include "app/features/printers/inventory.h"
#include "app/core/text_forms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "app/config/atomic_write.h"
#include "app/config/config_directory.h"
#include "app/config/paths.h"
#include "app/config/toml_reader.h"
#include "app/config/toml_writer.h"
#include "app/platform/file_io.h"
#include "app/platform/file_lock.h"
#include "app/platform/process_resources.h"
#include "app/platform/utf8_text.h"
#include "app/core/overloaded.h"
#include "app/core/value_text.h"
#include "app/features/printers/printers_errors.h"

namespace kestrove {

namespace {

// Declared early because append_printer_table needs it; the definition stands near the end of the
// file, in the same unnamed namespace.
std::filesystem::path inventory_lock_path(const std::filesystem::path& inventory);

}  // namespace
namespace {

// Names the default file in the configuration directory and is also the fallback when a lock name
// is derived from a path without a file name.
constexpr std::string_view kInventoryFileName = "printers.toml";
// Far beyond any inventory; keeps a --config naming an endless device from eating memory.
constexpr std::size_t kMaxInventoryBytes = 16 * 1024 * 1024;

// An error that carries no OS code counts as a real failure, not as a missing file.
bool is_not_found(const IoError& error) { return error.os_code && *error.os_code == ENOENT; }

// ---------------------------------------------------------------- printer tables

std::string non_empty_string_message(std::string_view name, std::string_view key) {
    // One wording for an absent, wrongly typed or empty value, so the callers need not tell these
    // cases apart.
    return fmt::format("printer {} field {} must be a non-empty string", quoted_form(name), quoted_form(key));
}

// An absent key succeeds with an empty optional, but a key that is present must hold a non-empty
// string. So profile = "" is refused instead of being read as no profile.
Result<std::optional<std::string>, std::string> optional_string(const toml::table& table, std::string_view name,
                                                                std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::optional<std::string>{};
    const auto* text = node->as_string();
    if (text == nullptr || text->get().empty()) return Unexpected(non_empty_string_message(name, key));
    return std::optional<std::string>(text->get());
}

Result<std::string, std::string> required_string(const toml::table& table, std::string_view name, std::string_view key) {
    // A wrong type or an empty string already returns from here; the test below handles only the
    // absent key.
    auto value = KESTROVE_TRY(optional_string(table, name, key));
    if (!value) return Unexpected(non_empty_string_message(name, key));
    return std::move(*value);
}

// Accepts a TOML integer or a string that parse_unsigned understands. With maximum 0xFF, the value
// 300 is out of range, while -1, a boolean or a float leaves the value unset and gives the
// non-negative integer message.
Result<std::uint64_t, std::string> number(const toml::table& table, std::string_view name, std::string_view key,
                                          std::uint64_t maximum) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return Unexpected(fmt::format("printer {} is missing field {}", quoted_form(name), quoted_form(key)));
    std::optional<std::uint64_t> value;
    if (const auto* integer = node->as_integer()) {
        // The sign is tested before the cast, since -1 would turn into the largest 64-bit value
        // and be reported as out of range.
        if (integer->get() >= 0) value = static_cast<std::uint64_t>(integer->get());
    } else if (const auto* text = node->as_string()) {
        // Needed to read our own files: the writer puts ids and endpoints in quotes.
        value = parse_unsigned(text->get());
    }
    if (!value)
        return Unexpected(fmt::format("printer {} field {} must be a non-negative integer", quoted_form(name), quoted_form(key)));
    // Lets the callers narrow the result to 8 or 16 bits without losing anything, provided the
    // maximum they pass fits their type.
    if (*value > maximum) return Unexpected(fmt::format("printer {} field {} is out of range", quoted_form(name), quoted_form(key)));
    return *value;
}

// Builds a USB entry from its table and returns at the first faulty field, so a table with several
// faults reports one of them per attempt.
Result<PrinterEntry, std::string> usb_entry(const toml::table& table, const std::string& name) {
    PrinterEntry entry;
    entry.name = name;
    entry.profile = KESTROVE_TRY(optional_string(table, name, "profile"));
    // Switches the variant to the USB alternative; the reference stays good only as long as
    // nothing else is assigned to the connection.
    UsbSelector& s = entry.connection.emplace<UsbSelector>();
    s.vendor_id = static_cast<std::uint16_t>(KESTROVE_TRY(number(table, name, "vendor_id", 0xFFFF)));
    s.product_id = static_cast<std::uint16_t>(KESTROVE_TRY(number(table, name, "product_id", 0xFFFF)));
    s.serial_number = KESTROVE_TRY(optional_string(table, name, "serial_number"));
    s.interface_number = static_cast<std::uint8_t>(KESTROVE_TRY(number(table, name, "interface_number", 0xFF)));
    s.out_endpoint = static_cast<std::uint8_t>(KESTROVE_TRY(number(table, name, "out_endpoint", 0xFF)));
    // number treats a missing key as an error, so the one optional number is looked up first.
    if (table.contains("in_endpoint"))
        s.in_endpoint = static_cast<std::uint8_t>(KESTROVE_TRY(number(table, name, "in_endpoint", 0xFF)));
    return entry;
}

// Same pattern as usb_entry, but host and port are both mandatory.
Result<PrinterEntry, std::string> network_entry(const toml::table& table, const std::string& name) {
    PrinterEntry entry;
    entry.name = name;
    NetworkEndpoint& endpoint = entry.connection.emplace<NetworkEndpoint>();
    endpoint.host = KESTROVE_TRY(required_string(table, name, "host"));
    const std::uint64_t port = KESTROVE_TRY(number(table, name, "port", 0xFFFF));
    // number checks only the upper bound, so zero needs its own test.
    if (port == 0) return Unexpected(fmt::format("printer {} field \"port\" must be between 1 and 65535", quoted_form(name)));
    endpoint.port = static_cast<std::uint16_t>(port);
    entry.profile = KESTROVE_TRY(optional_string(table, name, "profile"));
    return entry;
}

// The two members can differ in size: a table with an unknown transport adds a name but no
// printer. The add checks names, so that it cannot define such a table a second time.
struct ParsedInventory {
    PrinterInventory inventory;
    std::set<std::string> names;  // every top-level key, skipped tables included
};

// A single faulty table refuses the whole document, and no partial inventory is returned. Names
// and values are copied into the result, which therefore outlives the TOML tree.
Result<ParsedInventory, std::string> parse_document_tree(std::string_view text) {
    const toml::table document = KESTROVE_TRY(parse_toml_document(text));
    ParsedInventory parsed;
    // toml::table is a map ordered by the key bytes, the order faults are reported in.
    for (const auto& [key, node] : document) {
        const std::string name(key.str());
        // Recorded before the transport is looked at, so that a skipped table still reserves its
        // name.
        parsed.names.insert(name);
        const toml::table* table = node.as_table();
        if (table == nullptr) return Unexpected(fmt::format("printer {} must be a table", quoted_form(name)));
        const toml::node* transport = table->get("transport");
        // A missing transport and one that is not a string both end as null here and share the
        // message below.
        const auto* word = transport == nullptr ? nullptr : transport->as_string();
        if (word == nullptr || word->get().empty()) return Unexpected(non_empty_string_message(name, "transport"));
        const auto kind = transport_from_text(word->get());
        // Any other word is a table of a later version: skipped, kept in the file.
        if (!kind) continue;
        // No default: a transport the writer knows is read back, or this fails to compile.
        switch (*kind) {
        case PrinterTransport::Usb:
            parsed.inventory.printers.push_back(KESTROVE_TRY(usb_entry(*table, name)));
            break;
        case PrinterTransport::Network:
            parsed.inventory.printers.push_back(KESTROVE_TRY(network_entry(*table, name)));
            break;
        }
    }
    return parsed;
}

// A large document's tree takes many times its text (a node, a key and a source position per
// value: about 18 bytes for every byte of an inventory of 200,000 printers). Such documents
// are parsed one at a time in the process, and the tree's memory is given back once it is
// gone, so that readings at the same time do not add up and an idle serve keeps no peak.
constexpr std::size_t kLargeDocumentBytes = 1024 * 1024;
// Not recursive: code running under parse_document_tree must not call parse_document again.
std::mutex g_large_document;

// Smaller texts are parsed without the lock. The tree is local to parse_document_tree, so it is
// already destroyed when the memory is given back, and the lock is held until that is done.
Result<ParsedInventory, std::string> parse_document(std::string_view text) {
    if (text.size() < kLargeDocumentBytes) return parse_document_tree(text);
    std::lock_guard lock(g_large_document);
    auto parsed = parse_document_tree(text);
    platform::return_free_memory();
    return parsed;
}

// ---------------------------------------------------------------- writer

// A TOML basic string; control characters escaped.
Result<std::string, std::string> toml_string(std::string_view text) {
    // Checked before escaping because the loaders refuse a file that is not valid UTF-8.
    if (!is_valid_utf8(text)) return Unexpected(std::string("a printer text is not valid UTF-8"));
    return toml_basic_string(text);
}

// Quotes a key unless it consists only of the characters TOML allows in a bare key. The name
// office.left has to be quoted: a bare [office.left] would mean a table left inside a table
// office. An empty name is not bare either.
Result<std::string, std::string> toml_key(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (bare) return std::string(key);
    return toml_string(key);
}

// The quotes make the value a TOML string, which number reads back through parse_unsigned.
std::string hex4_text(std::uint16_t v) { return fmt::format("\"{}\"", hex_id(v)); }
std::string hex2_text(std::uint8_t v) { return fmt::format("\"{}\"", hex_endpoint(v)); }

// Holds the lock from before the read until it returns, so that two adds at the same time cannot
// both start from the same old text and lose one printer. The table must be the rendered form of
// the request, because the result is compared with the request before it is written.
Result<AddedPrinter, ApplicationError> append_printer_table(AddPrinterRequest request, const std::string& table) {
    const InventoryLocation location = KESTROVE_TRY(inventory_file_location(request.config));
    const std::filesystem::path& path = location.path;
    const std::filesystem::path directory = parent_or_current(path);
    // Comes before the lock, since the lock file lives in this directory.
    if (auto created = platform::create_directories(directory); !created)
        return Unexpected(printers_error::CreatePrinterConfigurationDirectory{directory, std::move(created).error()});

    // A separate file carries the lock because the inventory itself gets replaced, and a lock on
    // the old file would not hold back someone who opens the new one.
    const std::filesystem::path lock_path = inventory_lock_path(path);
    auto lock = platform::FileLock::open(lock_path);
    if (!lock) return Unexpected(printers_error::OpenPrinterConfigurationLock{lock_path, std::move(lock.error())});
    if (auto locked = lock->lock_exclusive(); !locked)
        return Unexpected(printers_error::LockPrinterConfiguration{lock_path, std::move(locked.error())});

    // Done only under the lock, when no other add can be in the middle of its own write.
    remove_stale_temporaries(path);
    // Reading a pipe or a device would be in vain: it is never replaced.
    if (auto replaceable = platform::check_replaceable(path); !replaceable)
        return Unexpected(printers_error::WritePrinterConfiguration{path, std::move(replaceable.error())});

    // Stays empty when the file does not exist yet; an empty file is treated the same way, with
    // nothing to parse and no separator to add.
    std::string old_text;
    if (auto read = platform::read_whole_file(path, kMaxInventoryBytes, platform::FileKinds::regular_only)) {
        old_text = std::move(*read);
        if (!is_valid_utf8(old_text))
            return Unexpected(printers_error::ReadPrinterConfiguration{path, IoError::other("stream did not contain valid UTF-8")});
    } else if (!is_not_found(read.error())) {
        return Unexpected(printers_error::ReadPrinterConfiguration{path, std::move(read.error())});
    }
    // A file that does not parse is refused here and left as it is, instead of being extended.
    if (!old_text.empty()) {
        auto parsed = parse_document(old_text);
        if (!parsed) return Unexpected(printers_error::InvalidPrinterConfiguration{path, std::move(parsed.error())});
        if (parsed->names.count(request.name) != 0)
            return Unexpected(printers_error::PrinterAlreadyConfigured{std::move(request.name)});
    }

    // The old text is kept byte for byte instead of being written anew from the entries, so
    // comments, layout and tables with an unknown transport survive.
    std::string content = old_text;
    if (!content.empty()) {
        // Ends an unfinished last line, then adds one blank line. A text ending in "port = 9100"
        // without a newline gets two newlines, one that already ends in a newline gets one.
        if (content.back() != '\n') content += '\n';
        content += '\n';
    }
    content += table;
    // A file the loaders refuse would lock every later command out.
    if (content.size() > kMaxInventoryBytes)
        return Unexpected(printers_error::WritePrinterConfiguration{
            path, IoError::other(fmt::format("file would be larger than {} bytes", kMaxInventoryBytes))});

    // Whatever we write must read back as the same inventory plus exactly this printer.
    auto reread = parse_document(content);
    // Also catches requests the writer can render but the reader refuses, such as port 0 or an
    // empty profile.
    if (!reread)
        return Unexpected(printers_error::SerializePrinterConfiguration{
            fmt::format("the new file would not read back: {}", reread.error())});
    const auto& printers = reread->inventory.printers;
    // Compares name, profile and the whole connection, so a value that changes on its way through
    // the text stops the add before anything is written.
    const bool found = std::any_of(printers.begin(), printers.end(), [&](const PrinterEntry& e) {
        return e.name == request.name && e.profile == request.profile && e.connection == request.connection;
    });
    if (!found)
        return Unexpected(printers_error::SerializePrinterConfiguration{
            std::string("the new printer table does not read back as the printer given")});

    if (auto written = write_file_atomically(path, content); !written)
        return Unexpected(printers_error::WritePrinterConfiguration{path, std::move(written.error())});
    // The request is moved from only now, because the comparison above still needed its fields.
    return AddedPrinter{path, std::move(request.name), std::move(request.profile), std::move(request.connection)};
}

// Shared by both public loaders, which differ only in how they treat a missing file that the
// caller named.
Result<PrinterInventory, ApplicationError> load(const std::optional<std::filesystem::path>& config, bool missing_is_empty) {
    const InventoryLocation location = KESTROVE_TRY(inventory_file_location(config));
    auto read = platform::read_whole_file(location.path, kMaxInventoryBytes, platform::FileKinds::regular_only);
    if (!read) {
        // A missing file at the default location means no printers yet. A missing file given
        // explicitly is an error unless missing_is_empty is set. Other read errors are reported in
        // both cases.
        if (is_not_found(read.error()) && (missing_is_empty || !location.is_explicit)) return PrinterInventory{};
        return Unexpected(printers_error::ReadPrinterConfiguration{location.path, std::move(read.error())});
    }
    // Tested before parsing, so bad encoding is reported as a read error and not as an invalid
    // configuration.
    if (!is_valid_utf8(*read))
        return Unexpected(
            printers_error::ReadPrinterConfiguration{location.path, IoError::other("stream did not contain valid UTF-8")});
    auto inventory = parse_inventory(*read);
    if (!inventory) return Unexpected(printers_error::InvalidPrinterConfiguration{location.path, std::move(inventory.error())});
    return std::move(*inventory);
}

}  // namespace

// The flag records whether the caller named the path, which load needs to judge a missing file.
// The path is not checked for existence here.
Result<InventoryLocation, ApplicationError> inventory_file_location(const std::optional<std::filesystem::path>& config) {
    if (config) return InventoryLocation{*config, true};
    auto directory = KESTROVE_TRY(config_directory());
    return InventoryLocation{directory / kInventoryFileName, false};
}

// For callers that need only the path; whether it was given explicitly is lost.
Result<std::filesystem::path, ApplicationError> inventory_file_path(const std::optional<std::filesystem::path>& config) {
    auto location = KESTROVE_TRY(inventory_file_location(config));
    return std::move(location.path);
}

// A path named by the caller must exist; only the default file may be missing.
Result<PrinterInventory, ApplicationError> load_inventory(const std::optional<std::filesystem::path>& config) {
    return load(config, false);
}

// Accepts a missing file even at a path the caller named, for callers that can go on without
// configured printers.
Result<PrinterInventory, ApplicationError> load_inventory_or_empty(const std::optional<std::filesystem::path>& config) {
    return load(config, true);
}

// Drops the set of names, so a table with an unknown transport leaves no trace in the result.
Result<PrinterInventory, std::string> parse_inventory(std::string_view text) {
    auto parsed = KESTROVE_TRY(parse_document(text));
    return std::move(parsed.inventory);
}

// Each filter names every transport it leaves out, so that a new one is a compile error here
// rather than printers silently missing from whatever the filter feeds.
std::vector<UsbPrinterEntry> usb_printers(const PrinterInventory& inventory) {
    // Entries keep the inventory's order, which follows the key bytes of the names.
    std::vector<UsbPrinterEntry> entries;
    for (const auto& e : inventory.printers)
        std::visit(Overloaded{
                       [&](const UsbSelector& usb) { entries.push_back({e.name, e.profile, usb}); },
                       [](const NetworkEndpoint&) {},
                   },
                   e.connection);
    return entries;
}

std::vector<NetworkPrinterEntry> network_printers(const PrinterInventory& inventory) {
    std::vector<NetworkPrinterEntry> entries;
    for (const auto& e : inventory.printers)
        std::visit(Overloaded{
                       [](const UsbSelector&) {},
                       [&](const NetworkEndpoint& network) { entries.push_back({e.name, e.profile, network}); },
                   },
                   e.connection);
    return entries;
}

// Sets no limit of its own beyond 64 bits; number applies the range of the field afterwards.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) { return parse_decimal_or_hex(text, UINT64_MAX); }

// Renders one table that usb_entry or network_entry can read back. It fails when the name,
// profile, serial number or host is not valid UTF-8, and the partly built text is then dropped.
Result<std::string, std::string> printer_table_text(std::string_view name, const std::optional<std::string>& profile,
                                                    const PrinterConnection& connection) {
    std::string out = fmt::format("[{}]\n", KESTROVE_TRY(toml_key(name)));
    const auto line = [&out](std::string_view key, const std::string& value) {
        out += fmt::format("{} = {}\n", key, value);
    };
    // Converted once up front but written inside each branch, because its place in the key order
    // differs: after product_id for USB, after port for network.
    std::optional<std::string> profile_text;
    if (profile) profile_text = KESTROVE_TRY(toml_string(*profile));
    // The keys in ascending byte order, the writer's standard form.
    KESTROVE_TRY(std::visit(
        Overloaded{
            [&](const UsbSelector& usb) -> Result<void, std::string> {
                // Left out when unset, which usb_entry reads back as no input endpoint.
                if (usb.in_endpoint) line("in_endpoint", hex2_text(*usb.in_endpoint));
                // A plain integer, unlike the quoted endpoints; number accepts both forms.
                line("interface_number", std::to_string(usb.interface_number));
                line("out_endpoint", hex2_text(usb.out_endpoint));
                line("product_id", hex4_text(usb.product_id));
                if (profile_text) line("profile", *profile_text);
                if (usb.serial_number) line("serial_number", KESTROVE_TRY(toml_string(*usb.serial_number)));
                line("transport", toml_basic_string(to_string(PrinterTransport::Usb)));
                line("vendor_id", hex4_text(usb.vendor_id));
                return {};
            },
            [&](const NetworkEndpoint& network) -> Result<void, std::string> {
                line("host", KESTROVE_TRY(toml_string(network.host)));
                line("port", std::to_string(network.port));
                if (profile_text) line("profile", *profile_text);
                line("transport", toml_basic_string(to_string(PrinterTransport::Network)));
                return {};
            },
        },
        connection));
    return out;
}

// The table is rendered before the disk is touched, so text that cannot be written fails without
// creating a directory or a lock file.
Result<AddedPrinter, ApplicationError> add_printer(AddPrinterRequest request) {
    auto table = printer_table_text(request.name, request.profile, request.connection);
    if (!table) return Unexpected(printers_error::SerializePrinterConfiguration{std::move(table.error())});
    return append_printer_table(std::move(request), *table);
}

namespace {

// The lock file of an inventory path: ".{file name}.lock" in its directory.
std::filesystem::path inventory_lock_path(const std::filesystem::path& inventory) {
    const std::filesystem::path name = file_name_or(inventory, std::filesystem::path(kInventoryFileName));
    std::filesystem::path lock_name(".");
    // Appending with += joins the characters directly, where / would insert a separator. So
    // conf/printers.toml gives conf/.printers.toml.lock.
    lock_name += name.native();
    lock_name += ".lock";
    return parent_or_current(inventory) / lock_name;
}

}  // namespace

bool formatted_text_equals(const boost::asio::ip::address_v4& address, std::uint16_t port,
                           const NetworkPrinterEntry& entry) {
    // The bytes come in network order, so b[0] is the first number of the dotted form.
    const auto b = address.to_bytes();
    return entry.connection.port == port && entry.connection.host == fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Only the port is checked; the subnets and the timeout are passed on as given.
Result<NetworkScanSettings, ApplicationError> make_network_connection(std::uint16_t port, std::vector<Ipv4Subnet> subnets,
                                                                      std::chrono::milliseconds timeout) {
    if (port == 0) return Unexpected(printers_error::InvalidPrinterPort{});
    return NetworkScanSettings{std::move(subnets), timeout, port};
}

// Accepts exactly the words transport_from_text knows. The error text is built from
// kPrinterTransportNames, so it lists a new transport as soon as the table does.
Result<PrinterTransport, std::string> transport_from_json(const nlohmann::json& value) {
    // Must come before get_ref, which throws when the value is not a string.
    if (!value.is_string())
        return Unexpected(fmt::format("invalid type: {}, expected a printer transport", value.type_name()));
    const auto& word = value.get_ref<const std::string&>();
    if (const auto transport = transport_from_text(word)) return *transport;
    std::string expected;
    for (std::size_t i = 0; i < kPrinterTransportNames.size(); ++i) {
        // Puts " or " before the last name and a comma before the others: two names give `a` or
        // `b`, three give `a`, `b` or `c`.
        if (i > 0) expected += i + 1 == kPrinterTransportNames.size() ? " or " : ", ";
        expected += fmt::format("`{}`", kPrinterTransportNames[i].second);
    }
    return Unexpected(fmt::format("unknown variant `{}`, expected {}", word, expected));
}

}  // namespace kestrove
