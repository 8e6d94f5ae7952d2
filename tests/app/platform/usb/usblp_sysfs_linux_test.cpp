// The Linux printer class port for real: sysfs fixtures for finding a device's lp nodes, and a
// FIFO standing in for /dev/usb/lp0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/usb/usblp_sysfs.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes through the port into a FIFO and reads the bytes back on the same thread, then looks up
// printer nodes in a small sysfs tree built in a temporary directory. The FIFO test has to open
// the reading end before the port, drain the first write, and then stop reading so that later
// writes meet the time-out. This function supplies the data: byte i is i * 31 + 7 modulo 256, so
// 7, 38, 69 and on, and lost or shifted bytes show in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

// The application's messages name the port after the kernel's driver.
TEST(UsbPrintPort, TheLinuxPortIsUsblp) { EXPECT_EQ(kUsbPrintPortName, "usblp printer port"); }

// The real node code against a FIFO standing in for /dev/usb/lp0.
TEST(UsbPrintPort, RealNodeWritesAndTimesOutOnAFifo) {
    testing::TempDir dir;
    const fs::path node = dir / "lp0";
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, which the same thread opens only
    // afterwards.
    const int reader = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    SysfsUsbPrintPlatform platform(dir / "sys", dir / "dev");
    auto port = UsbPrintPort::open(platform, node, std::chrono::seconds(0), std::chrono::nanoseconds(300000000));
    ASSERT_TRUE(port) << port.error().error.description;
    const auto bytes = pattern(1000);
    EXPECT_EQ(*port->write(bytes), 1000u);
    EXPECT_TRUE(port->flush());
    // Twice what was written, so surplus bytes would show in the count.
    std::vector<std::uint8_t> got(2000);
    EXPECT_EQ(::read(reader, got.data(), got.size()), 1000);
    got.resize(1000);
    EXPECT_EQ(got, bytes);
    // Nobody reads: the pipe fills and the write that finds it full times out, then sticks.
    const auto start = std::chrono::steady_clock::now();
    // Starts as a success so that the loop condition holds on the first pass.
    Result<std::size_t, IoFailure> written = std::size_t{0};
    const auto chunk = pattern(16384);
    // 64 chunks of 16384 bytes make 1 MiB, far above the usual 64 KiB of a Linux pipe, so a failed
    // write ends the loop before its count does.
    for (int i = 0; i < 64 && written; ++i) written = port->write(chunk);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().error.description, "USB printer write timed out; some bytes may already have printed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(port->write(chunk));
    ::close(reader);
    // A node that cannot be opened reports the system's error.
    auto absent = open_lp_device(dir / "missing");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().error.os_code, ENOENT);
}

TEST(UsbPrintPort, SysfsFindsTheDevicesNodesWithTheirInterfaces) {
    testing::TempDir dir;
    const fs::path sys = dir / "sys";
    auto make_device = [&](const std::string& name, const std::string& vid, const std::string& pid, const std::string& serial) {
        fs::create_directories(sys / "devices" / name);
        testing::write_file(sys / "devices" / name / "idVendor", vid + "\n");
        testing::write_file(sys / "devices" / name / "idProduct", pid + "\n");
        if (!serial.empty()) testing::write_file(sys / "devices" / name / "serial", serial + "\n");
    };
    // The node's "device" link leads to the interface directory, whose parent directory holds the
    // vendor, product and serial files.
    auto make_node = [&](const std::string& lp, const std::string& device, const std::string& interface, const std::string& number) {
        const fs::path iface = sys / "devices" / device / (device + ":" + interface);
        fs::create_directories(iface);
        testing::write_file(iface / "bInterfaceNumber", number + "\n");
        fs::create_directories(sys / "class" / "usbmisc" / lp);
        fs::create_directory_symlink(iface, sys / "class" / "usbmisc" / lp / "device");
    };
    make_device("1-3", "0416", "5011", "A1");
    make_device("1-4", "04b8", "0202", "");
    // As text "lp10" sorts before "lp2", and it is also created first; the lookup must still
    // return lp2, interface 0, ahead of lp10, interface 1.
    make_node("lp10", "1-3", "1.1", "01");
    make_node("lp2", "1-3", "1.0", "00");
    make_node("lp0", "1-4", "1.0", "00");

    SysfsUsbPrintPlatform platform(sys, dir / "dev");
    // Bus 1 with port path 3 corresponds to the directory name "1-3".
    UsbDeviceRecord device = testing::fake_usb_record(
        {.address = 3, .vendor_id = 0x0416, .product_id = 0x5011, .serial = "A1", .location = {1, {3}}});
    auto found = platform.find_interfaces(device);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<UsbPrintInterface>{{dir / "dev" / "usb" / "lp2", 0}, {dir / "dev" / "usb" / "lp10", 1}}));
    device.serial_number = "B2";  // another device in the same place
    EXPECT_TRUE(platform.find_interfaces(device)->empty());
    // A missing sysfs tree counts as no interfaces, not as a failure.
    EXPECT_TRUE(SysfsUsbPrintPlatform(dir / "nothing", dir / "dev").find_interfaces(device)->empty());
}

}  // namespace
}  // namespace kestrove
