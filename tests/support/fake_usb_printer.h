#pragma once
// Fake USB receipt printers for the fake USB layers (app/platform/usb_fake.h for listing and
// descriptors, usb_writer_fake.h for printing): one description, built into either.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/usb/usb_fake.h"
#include "app/platform/usb/usb_writer_fake.h"

namespace kestrove::testing {

struct FakePrinterSpec {
    std::string bus = "001";
    std::uint8_t address = 1;
    std::uint16_t vendor_id = 0x04b8;
    std::uint16_t product_id = 0x0202;
    std::uint8_t device_class = 0;
    std::vector<std::uint8_t> interface_classes = {7};
    std::optional<std::string> manufacturer = std::nullopt;
    std::optional<std::string> product = std::nullopt;
    std::optional<std::string> serial = std::nullopt;
    platform::UsbDeviceLocation location = {};
    // Endpoints of printer-class interface 0 in configuration 1; none leaves the active
    // configuration empty.
    std::vector<platform::UsbEndpointDescriptor> endpoints = {};
};

// A 0416:5011 receipt printer at `bus` and `address` with a bulk OUT endpoint `out` and bulk IN 0x81;
// the printer class on its interface, as an unconfigured printer of this kind reports them.
inline FakePrinterSpec receipt_printer_spec(std::string bus, std::uint8_t address, std::optional<std::string> serial,
                                            std::uint8_t out = 0x01) {
    return {.bus = std::move(bus),
            .address = address,
            .vendor_id = 0x0416,
            .product_id = 0x5011,
            .serial = std::move(serial),
            .endpoints = {{out, platform::kUsbBulk}, {0x81, platform::kUsbBulk}}};
}

inline platform::UsbDeviceRecord fake_usb_record(const FakePrinterSpec& spec) {
    platform::UsbDeviceRecord record;
    record.bus = spec.bus;
    record.address = spec.address;
    record.vendor_id = spec.vendor_id;
    record.product_id = spec.product_id;
    record.device_class = spec.device_class;
    record.interface_classes = spec.interface_classes;
    record.manufacturer = spec.manufacturer;
    record.product = spec.product;
    record.serial_number = spec.serial;
    record.location = spec.location;
    return record;
}

inline platform::UsbConfigurationDescriptor fake_usb_configuration(const FakePrinterSpec& spec) {
    if (spec.endpoints.empty()) return {};
    return {1, {platform::usb_interface(0, 7, spec.endpoints)}};
}

// A device to list and to read descriptors from.
inline platform::FakeUsbDevice fake_usb_device(const FakePrinterSpec& spec) {
    platform::FakeUsbDevice device;
    device.record = fake_usb_record(spec);
    device.configuration = fake_usb_configuration(spec);
    return device;
}

// A device to print to.
inline platform::FakeUsbPrinter fake_usb_printer(const FakePrinterSpec& spec) {
    platform::FakeUsbPrinter printer;
    printer.record = fake_usb_record(spec);
    printer.configuration = fake_usb_configuration(spec);
    return printer;
}

}  // namespace kestrove::testing
