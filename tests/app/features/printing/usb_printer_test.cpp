// USB printing against the fake USB layers: device matching, the printer class port decision,
// endpoint checks, chunking and flushing of the buffered writer, time-outs and sticky failures.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/features/printing/send.h"
#include "app/features/printing/usb_printer.h"
#include "app/platform/usb/usb_fake.h"
#include "app/platform/usb/usb_writer_fake.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// The address is used in the location as well, so fakes with different addresses also sit at
// different places on the bus.
UsbDeviceRecord record(std::uint8_t address, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial = {}) {
    return testing::fake_usb_record({.address = address,
                                     .vendor_id = vid,
                                     .product_id = pid,
                                     .interface_classes = {},
                                     .serial = std::move(serial),
                                     .location = {1, {address}}});
}

// By default one interface of class 7, the USB printer class, with a bulk OUT endpoint 0x01 and a
// bulk IN endpoint 0x82. The tests vary one part at a time.
UsbConfigurationDescriptor printer_config(std::vector<UsbEndpointDescriptor> endpoints = {{0x01, kUsbBulk}, {0x82, kUsbBulk}},
                                          std::uint8_t number = 0, std::uint8_t cls = 7) {
    UsbConfigurationDescriptor c;
    c.configuration_value = 1;
    c.interfaces.push_back(usb_interface(number, cls, std::move(endpoints)));
    return c;
}

// Copies of the result share its log and script. That lets a test hand a copy to the backend and
// still watch or steer the device through its own p.
FakeUsbPrinter printer(std::uint8_t address, std::optional<std::string> serial = {}) {
    FakeUsbPrinter p = testing::fake_usb_printer({.endpoints = {{0x01, kUsbBulk}, {0x82, kUsbBulk}}});
    p.record = record(address, 0x0416, 0x5011, std::move(serial));
    return p;
}

// Uses the vendor and product of printer(), so by default it matches every device made there; the
// serial narrows that down.
UsbSelector selector(std::optional<std::string> serial = {}, std::uint8_t interface = 0, std::uint8_t out = 1) {
    return UsbSelector{0x0416, 0x5011, std::move(serial), interface, out, std::nullopt};
}

// Neighbouring bytes differ, so a lost, doubled or shifted byte shows in a comparison. Values wrap
// at 256: index 9 gives 9 * 31 + 7 = 286, stored as 30.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

TEST(UsbPrinter, DeviceMatchingIsExactAndNeverPicksOneOfSeveral) {
    // Has no class interfaces to offer, so opening goes on to the libusb writer, which is the one
    // under test here.
    FakeUsbPrintPlatform none;
    {
        FakeUsbPrinterBackend usb({printer(1, "A1"), printer(2, "B2")});
        auto ambiguous = open_usb_printer(selector(), {&usb, &none});
        ASSERT_FALSE(ambiguous);
        EXPECT_EQ(ambiguous.error().message(), "2 USB devices match vendor 0x0416 and product 0x5011; refusing to choose one implicitly");
        // The refusal comes from the device list alone, before any device is opened.
        EXPECT_EQ(usb.opened, 0);
        auto chosen = print_to_usb_printer(selector("B2"), pattern(10), {&usb, &none});
        ASSERT_TRUE(chosen) << chosen.error().message();
        // The other device, of the same model, must not have been sent a single transfer.
        EXPECT_TRUE(usb.printers()[0].log->submitted.empty());
        EXPECT_EQ(usb.printers()[1].log->bytes, pattern(10));
    }
    // A serial must match in full: a different letter case or a trailing blank already makes it
    // another device.
    for (const std::string serial : {"a1", "A1 ", ""}) {
        FakeUsbPrinterBackend usb({printer(1, "A1")});
        auto missing = open_usb_printer(selector(serial), {&usb, &none});
        ASSERT_FALSE(missing) << serial;
        EXPECT_EQ(missing.error().message(), "no USB device matches vendor 0x0416 and product 0x5011");
    }
    // A device that reports no serial cannot satisfy a selector that asks for one, but it matches
    // a selector without.
    FakeUsbPrinterBackend without_serial({printer(1)});
    EXPECT_FALSE(open_usb_printer(selector("A1"), {&without_serial, &none}));
    EXPECT_TRUE(open_usb_printer(selector(), {&without_serial, &none}));
}

TEST(UsbPrinter, OpeningFailuresNameTheirStep) {
    FakeUsbPrintPlatform none;
    // setup changes the fake so that one step fails; rows with an empty setup rely on a selector
    // that does not fit the device.
    struct Case {
        std::string name;
        std::function<void(FakeUsbPrinter&)> setup;
        UsbSelector selector;
        std::string message;
    };
    // The rows follow the steps of opening: open, claim, then the endpoint. The last two differ in
    // why 0x01 is rejected: it is there but of the wrong type, or it belongs to interface 0 while
    // interface 1 was asked for.
    const std::vector<Case> cases = {
        {"open refused", [](FakeUsbPrinter& p) { p.open_error = UsbError{"permission denied", -3, UsbErrorKind::permission_denied}; },
         selector(), "could not open USB device 0x0416:0x5011: permission denied"},
        {"claim refused", [](FakeUsbPrinter& p) { p.claim_error = IoFailure::of(IoKind::Other, "Resource busy"); }, selector(),
         "could not detach and claim USB interface 0: Resource busy"},
        {"no such endpoint", [](FakeUsbPrinter&) {}, selector({}, 0, 3),
         "could not open bulk OUT endpoint 0x03 on USB interface 0: specified endpoint does not exist on this interface"},
        {"interrupt endpoint", [](FakeUsbPrinter& p) { p.configuration = printer_config({{0x01, kUsbInterrupt}}); }, selector(),
         "could not open bulk OUT endpoint 0x01 on USB interface 0: incorrect endpoint type"},
        {"endpoint of another interface", [](FakeUsbPrinter&) {}, selector({}, 1, 1),
         "could not open bulk OUT endpoint 0x01 on USB interface 1: specified endpoint does not exist on this interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbPrinter p = printer(1);
        // Must run before p is copied into the backend below, since changes to plain fields such
        // as open_error would not reach that copy.
        c.setup(p);
        FakeUsbPrinterBackend usb({p});
        auto opened = open_usb_printer(c.selector, {&usb, &none});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), c.message);
        EXPECT_EQ(p.log->live_devices, 0) << "the device is released before the error is returned";
    }
    FakeUsbPrinterBackend failing;
    // A failure to list the devices has an error type of its own and must not look like "no device
    // matches".
    failing.list_error = UsbError{"Other error", -99, UsbErrorKind::other};
    auto listed = open_usb_printer(selector(), {&failing, &none});
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is<printers_error::EnumerateUsb>());
}

// Counts the transfers submitted and the waits for them. An empty job must cause no transfer, and
// a job of exactly one buffer must not be followed by an empty one.
TEST(UsbPrinter, BufferedWriterChunksOneTransferInFlightAndFlushes) {
    FakeUsbPrintPlatform none;
    struct Case {
        std::size_t job;
        std::vector<std::size_t> transfers;
    };
    // The writer fills a buffer of 16384 bytes before it submits, so 40000 becomes 16384 + 16384 +
    // 7232, and the flush sends the part that does not fill a buffer.
    for (const auto& c : std::vector<Case>{{0, {}}, {16384, {16384}}, {40000, {16384, 16384, 7232}}, {5, {5}}}) {
        SCOPED_TRACE(c.job);
        FakeUsbPrinter p = printer(1);
        FakeUsbPrinterBackend usb({p});
        auto writer = open_usb_printer(selector(), {&usb, &none});
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->is_class_port());
        EXPECT_EQ(p.log->claimed, (std::vector<std::uint8_t>{0}));
        // One write takes at most one transfer buffer.
        const auto bytes = pattern(c.job);
        // Offers the whole job in one call to show the short count. The remaining 23616 bytes then
        // go through write_usb_job, which has to loop over such counts.
        if (c.job > 16384) {
            auto first = writer->write(bytes);
            ASSERT_TRUE(first);
            EXPECT_EQ(*first, 16384u);
        }
        auto ok = write_usb_job(*writer, 1, c.job > 16384 ? std::span(bytes).subspan(16384) : std::span(bytes));
        ASSERT_TRUE(ok) << ok.error().message();
        EXPECT_EQ(p.log->submitted, c.transfers);
        EXPECT_EQ(p.log->bytes, bytes);
        // One wait for each transfer means that a full buffer was not submitted without collecting
        // the one before it.
        EXPECT_EQ(p.log->waits, c.transfers.size());
    }
    // The buffer is a whole number of packets.
    auto odd = std::make_unique<BufferedBulkOutWriter>(
        std::make_unique<FakeBulkTransfer>(std::make_shared<FakeUsbLog>(), std::make_shared<FakeTransferScript>()), 16384, 1000,
        10s);
    // The wanted size is rounded up to a multiple of the packet size: 16384 is not a multiple of
    // 1000, so it becomes 17 * 1000.
    EXPECT_EQ(odd->buffer_size(), 17000u);
}

// A transfer's failure is known only when somebody waits for it. Depending on the size of the job
// that is a later write or the closing flush, and the error names the one that found it.
TEST(UsbPrinter, StalledOrFailingTransfersBecomeWriteOrFlushErrors) {
    FakeUsbPrintPlatform none;
    const IoFailure gone = IoFailure::of(IoKind::NotFound, "No such device (it may have been disconnected)");
    struct Case {
        const char* why;
        std::optional<IoFailure> failure;  // none: the printer stops taking data after the first transfer
        std::size_t job;
        std::optional<std::string> message;
        bool flush_error = false;  // the flush reports it
    };
    // 100 bytes stay within one buffer, so the flush has to submit them and wait. 20000 bytes are
    // 16384 + 3616, so a second write needs the buffer back and meets the failure of the first
    // transfer.
    const Case cases[] = {
        {"stalled: the second write waits and times out", std::nullopt, 40000,
         "could not write ESC/POS bytes to USB endpoint 0x01: write timeout"},
        {"stalled: only the last transfer is pending, the flush reports it", std::nullopt, 100,
         "could not finish the USB write on endpoint 0x01: write timeout"},
        {"failed: the first transfer is found by the write that needs its buffer", gone, 20000,
         "could not write ESC/POS bytes to USB endpoint 0x01: No such device (it may have been disconnected)"},
        {"failed: the only transfer is found by the flush", gone, 100, std::nullopt, true},
    };
    for (const Case& c : cases) {
        FakeUsbPrinter p = printer(1);
        if (c.failure)
            p.script->failures.push_back(*c.failure);
        else
            p.script->stalled = true;
        FakeUsbPrinterBackend usb({p});
        auto writer = open_usb_printer(selector(), {&usb, &none});
        ASSERT_TRUE(writer) << c.why;
        auto failed = write_usb_job(*writer, 1, pattern(c.job));
        ASSERT_FALSE(failed) << c.why;
        // The last row gives no text and checks the error type instead.
        if (c.message) {
            EXPECT_EQ(failed.error().message(), *c.message) << c.why;
        }
        if (c.flush_error) {
            EXPECT_TRUE(failed.error().is<printing_error::FlushUsb>()) << c.why;
        }
    }
}

// A writer that answers from a script: Interrupted is retried with the same bytes, 0 fails.
class ScriptedWriter final : public UsbBulkWriter {
public:
    // Used up from the front, one for each write. Once the list is empty, each write accepts
    // everything it is offered.
    std::vector<Result<std::size_t, IoFailure>> answers;
    // The size of each write as it was offered, refused ones included, so a retry can be seen.
    std::vector<std::size_t> offered;
    Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes) override {
        offered.push_back(bytes.size());
        if (answers.empty()) return bytes.size();
        auto next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    Result<void, IoFailure> flush() override { return {}; }
};

TEST(UsbPrinter, InterruptedWritesAreRetriedAndZeroByteWritesFail) {
    auto owned = std::make_unique<ScriptedWriter>();
    // The writer takes ownership below; this pointer stays usable for as long as the writer lives.
    ScriptedWriter* script = owned.get();
    // The first write of 10 is interrupted and offered again as 10. That one takes 4, so 6 are
    // left for the third, which the empty script accepts in full.
    script->answers = {Unexpected(IoFailure::of(IoKind::Interrupted, "Interrupted system call")), std::size_t{4}};
    UsbPrinterWriter writer(std::move(owned));
    ASSERT_TRUE(write_usb_job(writer, 1, pattern(10)));
    EXPECT_EQ(script->offered, (std::vector<std::size_t>{10, 10, 6}));
    // A write that takes nothing must end the job, because repeating it could go on for ever. The
    // endpoint in the message is the number passed to write_usb_job, here 2.
    script->answers = {std::size_t{0}};
    auto zero = write_usb_job(writer, 2, pattern(10));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "could not write ESC/POS bytes to USB endpoint 0x02: failed to write whole buffer");
    // Only an interruption is retried: the script is empty after this answer, so a second attempt
    // would have succeeded and hidden the error.
    script->answers = {Unexpected(IoFailure::of(IoKind::BrokenPipe, "Broken pipe"))};
    EXPECT_EQ(write_usb_job(writer, 1, pattern(3)).error().message(), "could not write ESC/POS bytes to USB endpoint 0x01: Broken pipe");
}

// Decides between the system's printer class port and libusb. No fitting node leads to libusb,
// exactly one to the port, and an unclear or contradictory match to an error rather than a guess.
TEST(UsbPrinter, ClassPortChoice) {
    struct Case {
        std::string name;
        // Each node has a path and the number of its interface, or nothing where the system gives
        // no number.
        std::vector<UsbPrintInterface> interfaces;
        UsbConfigurationDescriptor configuration;
        UsbSelector selector;
        std::string outcome;  // "port", "libusb" or the error message
    };
    // Two printer interfaces on one device, so a node has to say which of them it stands for.
    UsbConfigurationDescriptor composite = printer_config();
    composite.interfaces.push_back(usb_interface(1, 7, {{0x03, kUsbBulk}}));
    // The same interface number twice, the second time as alternate setting 1. It is still one
    // interface, so the device does not count as composite.
    UsbConfigurationDescriptor alternate = printer_config();
    alternate.interfaces.push_back(usb_interface(0, 7, {{0x04, kUsbBulk}}, 1));
    const std::string stage = std::string(kUsbPrintPortName) + " ";
    // A numbered node fits just its own interface, so node 1 with interface 0 selected falls back
    // to libusb. An unnumbered node is accepted while the device has a single interface. The
    // selected endpoint must then be the interface's one bulk OUT endpoint: a second one, another
    // address or another class is an error and not a fallback.
    const std::vector<Case> cases = {
        {"no class interface", {}, printer_config(), selector(), "libusb"},
        {"the device's own node, any interface configured", {{"/dev/usb/lp0", std::nullopt}}, printer_config(), selector(), "port"},
        {"own node, interface not in alternate setting 0", {{"/dev/usb/lp0", std::nullopt}}, printer_config(), selector({}, 2),
         stage + "endpoint selection failed: configured USB interface is absent"},
        {"matching numbered node", {{"/dev/usb/lp3", 1}}, composite, selector({}, 1, 3), "port"},
        {"printer function on another interface", {{"/dev/usb/lp3", 1}}, composite, selector(), "libusb"},
        {"unnumbered node on a composite device", {{"/dev/usb/lp0", std::nullopt}, {"/dev/usb/lp1", 0}}, composite, selector(),
         stage + "interface selection failed: USBPRINT is bound to a multi-interface device without a distinct printer function"},
        {"two nodes match", {{"/dev/usb/lp0", 0}, {"/dev/usb/lp1", 0}}, printer_config(), selector(),
         stage + "interface selection failed: multiple USBPRINT paths match the configured interface"},
        {"alternate settings count once", {{"/dev/usb/lp0", std::nullopt}}, alternate, selector(), "port"},
        {"wrong OUT endpoint", {{"/dev/usb/lp0", 0}}, printer_config({{0x02, kUsbBulk}}), selector(),
         stage + "endpoint selection failed: configured endpoint is not the printer interface's single bulk OUT endpoint"},
        {"two bulk OUT endpoints", {{"/dev/usb/lp0", 0}}, printer_config({{0x01, kUsbBulk}, {0x02, kUsbBulk}}), selector(),
         stage + "endpoint selection failed: configured endpoint is not the printer interface's single bulk OUT endpoint"},
        {"not a printer interface", {{"/dev/usb/lp0", 0}}, printer_config({{0x01, kUsbBulk}}, 0, 0xFF), selector(),
         stage + "endpoint selection failed: configured endpoint is not the printer interface's single bulk OUT endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbPrinter p = printer(1);
        p.configuration = c.configuration;
        FakeUsbPrinterBackend usb({p});
        FakeUsbPrintPlatform lp;
        lp.interfaces = c.interfaces;
        auto opened = open_usb_printer(c.selector, {&usb, &lp});
        if (c.outcome == "port") {
            ASSERT_TRUE(opened) << opened.error().message();
            EXPECT_TRUE(opened->is_class_port());
            // The class driver owns the interface. The device is opened just to read its
            // configuration and is closed again before the port is returned.
            EXPECT_TRUE(p.log->claimed.empty()) << "no interface is claimed for the class port";
            EXPECT_EQ(lp.script->opened.size(), 1u);
            EXPECT_EQ(p.log->live_devices, 0) << "the device is only lent to the check";
        } else if (c.outcome == "libusb") {
            ASSERT_TRUE(opened) << opened.error().message();
            EXPECT_FALSE(opened->is_class_port());
            // The libusb path does claim the interface, which tells the two outcomes apart from
            // the device's side.
            EXPECT_EQ(p.log->claimed.size(), 1u);
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(), c.outcome);
        }
    }
    // The port's own failures.
    FakeUsbPrinter p = printer(1);
    FakeUsbPrinterBackend usb({p});
    FakeUsbPrintPlatform lp;
    lp.interfaces = {{"/dev/usb/lp0", 0}};
    lp.open_error = IoFailure::from_errno(EACCES);
    auto refused = open_usb_printer(selector(), {&usb, &lp});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), stage + "open failed: " + testing::errno_cause(EACCES, 5));
    // Cleared so that the listing error set next is the one that stops the opening. The platform
    // is passed by address, so each change applies to the following call.
    lp.open_error.reset();
    lp.find_error = IoFailure::of(IoKind::Other, "USB device tree changed while enumerating interfaces");
    auto listing = open_usb_printer(selector(), {&usb, &lp});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().message(), stage + "enumeration failed: USB device tree changed while enumerating interfaces");
    lp.find_error.reset();
    // The first backend holds its own copy of p, so this change needs a new backend to take
    // effect.
    p.configuration = platform::UsbConfigurationError{0};
    FakeUsbPrinterBackend unconfigured({p});
    auto inspect = open_usb_printer(selector(), {&unconfigured, &lp});
    ASSERT_FALSE(inspect);
    // With a node present, the configuration is needed to decide on the port. If it cannot be read
    // the opening fails, and libusb is not tried instead.
    EXPECT_TRUE(inspect.error().is<printers_error::InspectUsbConfiguration>());
}

// First the conversion of the time-out to milliseconds, then one port through success, a time-out
// and the refusals that follow it.
TEST(UsbPrintPort, TimeoutsChunksAndStickyFailure) {
    using std::chrono::seconds, std::chrono::nanoseconds;
    EXPECT_EQ(*usbprint_timeout_ms(seconds(10), nanoseconds(0)), 10000u);
    EXPECT_EQ(*usbprint_timeout_ms(seconds(0), nanoseconds(1000000)), 1u);
    // The largest value accepted is 2^32 - 2 milliseconds. One more, as with 295 ms in the loop
    // below, would be the highest 32-bit value and is refused.
    EXPECT_EQ(*usbprint_timeout_ms(seconds(4294967), nanoseconds(294000000)), 4294967294u);
    // 999999 ns is cut down to 0 ms and so is refused like zero itself. INT64_MAX / 2 seconds
    // would overflow 64 bits if it were simply multiplied by 1000.
    for (auto [s, n] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {0, 999999}, {4294967, 295000000}, {INT64_MAX / 2, 0}}) {
        auto bad = usbprint_timeout_ms(seconds(s), nanoseconds(n));
        ASSERT_FALSE(bad) << s << "s " << n << "ns";
        EXPECT_EQ(bad.error().error.description, "a finite positive write timeout is required");
    }

    FakeUsbPrintPlatform lp;
    auto port = UsbPrintPort::open(lp, "/dev/usb/lp0", seconds(10));
    ASSERT_TRUE(port);
    // An empty write succeeds without reaching the device: the list of writes below has no entry
    // of 0.
    EXPECT_EQ(*port->write({}), 0u);
    const auto bytes = pattern(20000);
    // One write passes on at most 16384 bytes, so the caller has to offer the remaining 3616 of
    // the 20000 again.
    EXPECT_EQ(*port->write(bytes), 16384u);
    EXPECT_EQ(*port->write(std::span(bytes).subspan(16384)), 3616u);
    EXPECT_EQ(lp.script->writes, (std::vector<std::size_t>{16384, 3616}));
    EXPECT_TRUE(port->flush());

    // After a time-out nobody knows how much was printed. Sending the data again could print it
    // twice, so the port refuses to go on from here.
    lp.script->stalled = true;
    auto timed_out = port->write(bytes);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, IoKind::TimedOut);
    EXPECT_EQ(timed_out.error().error.description, "USB printer write timed out; some bytes may already have printed");
    // The device would take data again now, so the refusals below come from the port's own memory
    // of the failure.
    lp.script->stalled = false;
    const std::size_t offered = lp.script->writes.size();
    auto replay = port->write(bytes);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().error.description, "USB printer transfer already failed; refusing to replay data");
    EXPECT_EQ(lp.script->writes.size(), offered) << "nothing is offered to a failed port";
    // The flush has to fail as well, or a caller that checked nothing else would take the job for
    // printed.
    auto flush = port->flush();
    ASSERT_FALSE(flush);
    EXPECT_EQ(flush.error().error.description, "USB printer transfer already failed");
}

// A write that could not even be set up sent nothing, so the port may go on with the job.
TEST(UsbPrintPort, AFailureBeforeSendingDoesNotStick) {
    FakeUsbPrintPlatform lp;
    auto port = UsbPrintPort::open(lp, "/dev/usb/lp0", std::chrono::seconds(10));
    ASSERT_TRUE(port);
    // Fails the step before the transfer. The scripted failure is spent by one write, so the next
    // one goes through.
    lp.script->setup_failure = IoFailure::of(IoKind::Other, "no event");
    auto refused = port->write(pattern(10));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.description, "no event");
    // The line is drawn at whether bytes may have left: here none did, so offering the same ten
    // again cannot print anything twice.
    EXPECT_FALSE(port->failed());
    EXPECT_EQ(*port->write(pattern(10)), 10u);
    EXPECT_TRUE(port->flush());
}

// Input from a live source has to reach the paper before the next read, which may block for long.
// The reader therefore notes how much the printer has at the moment it is asked.
TEST(UsbStreaming, ReadsAtMostOneChunkAndFlushesEachBeforeTheNextRead) {
    FakeUsbPrintPlatform none;
    FakeUsbPrinter p = printer(1);
    FakeUsbPrinterBackend usb({p});
    auto writer = open_usb_printer(selector(), {&usb, &none});
    ASSERT_TRUE(writer);
    const auto input = pattern(50000);
    std::size_t offset = 0;
    std::vector<std::size_t> asked;
    std::vector<std::size_t> submitted_at_read;
    ChunkReader reader = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t, IoError> {
        asked.push_back(buffer.size());
        submitted_at_read.push_back(p.log->bytes.size());
        // The pipe hands over odd pieces.
        const std::size_t n = std::min({buffer.size(), input.size() - offset, std::size_t{20000}});
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
        offset += n;
        return n;
    };
    auto count = stream_to_usb_printer(reader, *writer, 1);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 50000u);
    EXPECT_EQ(p.log->bytes, input);
    // The full buffer is offered each time, also after the short read of 848.
    for (auto n : asked) EXPECT_EQ(n, 16384u);
    // Before every read, everything read so far has been flushed to the printer.
    EXPECT_EQ(submitted_at_read, (std::vector<std::size_t>{0, 16384, 32768, 49152, 50000}));

    // The writer still works at this point, so the error must be reported as one of reading the
    // input and not of the printer.
    ChunkReader broken = [](std::span<std::uint8_t>) -> Result<std::size_t, IoError> { return Unexpected(IoError::from_errno(EIO)); };
    auto failed = stream_to_usb_printer(broken, *writer, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "could not read ESC/POS input from stdin: " + testing::errno_cause(EIO, 1117));
}

}  // namespace
}  // namespace kestrove
