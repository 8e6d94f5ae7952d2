/*
 * Matches a USB device record to usblp's lp nodes by walking sysfs. find_interfaces collects the
 * lp names under class/usbmisc, puts them in number order, then follows each node's device link
 * and keeps those whose parent directory and identity attributes fit the record. The attribute
 * helpers turn an unreadable or malformed file into an empty optional, so one bad node drops out
 * of the comparison instead of failing the whole listing. Opening a node goes straight to
 * open_lp_device.
 */
#include "app/platform/usb/usblp_sysfs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>

namespace kestrove::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_attribute(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read is the normal case, so gcount() sets the real length; a longer attribute is cut
    // at 256 bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::optional<std::uint32_t> parse_hex(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value, 16);
    // The whole text must be digits: "0416" gives 0x0416, while "04g6" and "0x0416" stop early and
    // give none.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "lp12" -> 12, for ordering the nodes; other names sort last.
std::uint64_t lp_number(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "lp") != 0) return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), value);
    if (ec != std::errc() || ptr != name.data() + name.size()) return std::numeric_limits<std::uint64_t>::max();
    return value;
}

}  // namespace

Result<std::vector<UsbPrintInterface>, IoFailure> SysfsUsbPrintPlatform::find_interfaces(const UsbDeviceRecord& device) {
    const std::string instance = usb_instance_id(device);
    const fs::path class_dir = sysfs_root_ / "class" / "usbmisc";
    std::error_code ec;
    std::vector<std::pair<std::uint64_t, std::string>> nodes;
    fs::directory_iterator it(class_dir, ec);
    if (ec) {
        // No usbmisc class: usblp is not loaded, so no printer is bound to it.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::vector<UsbPrintInterface>{};
        return Unexpected(IoFailure{IoKind::Other, OsError::from_error_code(ec)});
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Unexpected(IoFailure{IoKind::Other, OsError::from_error_code(ec)});
        const std::string name = it->path().filename().string();
        if (name.rfind("lp", 0) == 0) nodes.emplace_back(lp_number(name), name);
    }
    // Pairs compare by number first, so lp2 comes before lp10; names without a usable number share
    // the maximum and fall back to text order.
    std::sort(nodes.begin(), nodes.end());

    std::vector<UsbPrintInterface> found;
    for (const auto& [number, name] : nodes) {
        (void)number;
        std::error_code link_ec;
        // The link has to be resolved first: parent_path() is purely textual and on the unresolved
        // path would give the class node, not the USB device.
        const fs::path interface_dir = fs::canonical(class_dir / name / "device", link_ec);
        if (link_ec) continue;  // the node went away while listing
        const fs::path device_dir = interface_dir.parent_path();
        if (device_dir.filename().string() != instance) continue;
        // The same place may hold another device after a replug: the identity must agree too.
        if (parse_hex(read_attribute(device_dir / "idVendor")) != device.vendor_id) continue;
        if (parse_hex(read_attribute(device_dir / "idProduct")) != device.product_id) continue;
        if (device.serial_number && read_attribute(device_dir / "serial") != device.serial_number) continue;
        UsbPrintInterface entry;
        entry.path = dev_root_ / "usb" / name;
        // A missing, malformed or too large number leaves interface_number empty, but the node is
        // still listed.
        if (auto value = parse_hex(read_attribute(interface_dir / "bInterfaceNumber")); value && *value <= 0xFF)
            entry.interface_number = static_cast<std::uint8_t>(*value);
        found.push_back(std::move(entry));
    }
    return found;
}

Result<std::unique_ptr<LpDevice>, IoFailure> SysfsUsbPrintPlatform::open(const fs::path& path) {
    return open_lp_device(path);
}

UsbPrintPlatform& system_usbprint_platform() {
    static SysfsUsbPrintPlatform platform;
    return platform;
}

}  // namespace kestrove::platform
