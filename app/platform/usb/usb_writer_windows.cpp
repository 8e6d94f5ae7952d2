// The USB printer back end on WinUSB. A device is found again by its instance identifier and
// inspected through its hub (usb_windows.cpp); claiming an interface opens the WinUSB device
// interface of the device node that carries it (the device itself, or the "&MI_" function of a
// composite device), and the writer's transfers are overlapped WinUsb_WritePipe calls whose
// waits the writer bounds itself.

#include <windows.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <objbase.h>
#include <usbiodef.h>
#include <winusb.h>

#include <algorithm>
#include <cwctype>

#include "app/platform/path_text.h"
#include "app/platform/usb/usb_instance_id.h"
#include "app/platform/usb/usb_windows.h"
#include "app/platform/usb/usb_writer.h"

namespace kestrove::platform {
namespace {

using namespace usb_windows;

bool is_driver(const std::optional<std::wstring>& service, std::wstring_view name) {
    if (!service || service->size() != name.size()) return false;
    return std::equal(service->begin(), service->end(), name.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The interface classes a WinUSB device node is reached by: the hub driver's class of every
// USB device, then those its WinUSB installation registered (composite functions have only these).
std::vector<GUID> winusb_interface_classes(DEVINST node) {
    std::vector<GUID> classes{GUID_DEVINTERFACE_USB_DEVICE};
    HKEY key = nullptr;
    if (CM_Open_DevNode_Key(node, KEY_READ, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE) != CR_SUCCESS)
        return classes;
    for (const wchar_t* name : {L"DeviceInterfaceGUIDs", L"DeviceInterfaceGUID"}) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
        if (type != REG_MULTI_SZ && type != REG_SZ) continue;
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
            continue;
        for (const wchar_t* at = text.data(); *at; at += std::wcslen(at) + 1) {
            GUID guid{};
            if (CLSIDFromString(at, &guid) == NOERROR) classes.push_back(guid);
        }
    }
    RegCloseKey(key);
    return classes;
}

Result<std::wstring, IoFailure> winusb_path(DEVINST node) {
    for (const GUID& interface_class : winusb_interface_classes(node)) {
        auto paths = interface_paths(node, interface_class);
        if (!paths) return Unexpected(io_failure_of(paths.error()));
        if (!paths->empty()) return paths->front();
    }
    return Unexpected(IoFailure::of(IoKind::NotFound, "the WinUSB device has no device interface"));
}

// The device node whose driver serves interface `number`: a composite device's function
// starting at that interface, otherwise the device itself. Its driver must be WinUSB.
Result<DEVINST, IoFailure> winusb_node_for(DEVINST device, std::uint8_t number) {
    DEVINST node = device;
    auto service = string_property(device, DEVPKEY_Device_Service);
    if (is_driver(service, L"usbccgp")) {
        DEVINST child = 0;
        bool found = false;
        for (CONFIGRET r = CM_Get_Child(&child, device, 0); r == CR_SUCCESS && child != 0;
             r = CM_Get_Sibling(&child, child, 0)) {
            auto id = instance_id_of(child);
            auto parsed = id ? parse_usb_instance_id(*id) : std::nullopt;
            if (parsed && parsed->interface_number == number) {
                found = true;
                break;
            }
        }
        if (!found) return Unexpected(IoFailure::of(IoKind::NotFound, "the USB interface was not found"));
        node = child;
        service = string_property(child, DEVPKEY_Device_Service);
    }
    if (!service || service->empty())
        return Unexpected(IoFailure::of(IoKind::Unsupported, "no driver is installed for the USB interface"));
    if (!is_driver(service, L"WinUSB"))
        return Unexpected(IoFailure::of(IoKind::Unsupported,
                                        "the USB interface is bound to the driver \"" + utf16_to_utf8(*service) +
                                            "\", not to WinUSB"));
    return node;
}

struct WinUsbInterfaceFree {
    void operator()(void* handle) const { WinUsb_Free(handle); }
};
using InterfaceHandle = std::unique_ptr<void, WinUsbInterfaceFree>;

std::optional<std::uint8_t> interface_number_of(WINUSB_INTERFACE_HANDLE handle) {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    if (!WinUsb_QueryInterfaceSettings(handle, 0, &descriptor)) return std::nullopt;
    return descriptor.bInterfaceNumber;
}

// One WinUSB session of a device node: the file, the first interface and, when the claimed
// interface is another one of the same function, that associated interface. Members go in
// reverse order: interfaces before the file.
struct Claim {
    std::uint8_t number = 0;
    OwnedHandle file;
    InterfaceHandle first;
    InterfaceHandle associated;
    WINUSB_INTERFACE_HANDLE handle() const { return associated ? associated.get() : first.get(); }
};

Result<std::unique_ptr<Claim>, IoFailure> claim(DEVINST device, std::uint8_t number) {
    auto node = winusb_node_for(device, number);
    if (!node) return Unexpected(std::move(node).error());
    auto path = winusb_path(*node);
    if (!path) return Unexpected(std::move(path).error());
    auto session = std::make_unique<Claim>();
    session->number = number;
    // WinUSB needs an overlapped file handle; it admits one opener at a time.
    session->file = OwnedHandle(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!session->file) return Unexpected(io_failure_of(GetLastError()));
    WINUSB_INTERFACE_HANDLE first = nullptr;
    if (!WinUsb_Initialize(session->file.get(), &first)) return Unexpected(io_failure_of(GetLastError()));
    session->first.reset(first);
    if (interface_number_of(first) == number) return session;
    for (UCHAR index = 0;; ++index) {
        WINUSB_INTERFACE_HANDLE other = nullptr;
        if (!WinUsb_GetAssociatedInterface(first, index, &other)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_ITEMS) break;
            return Unexpected(io_failure_of(code));
        }
        InterfaceHandle candidate(other);
        if (interface_number_of(other) == number) {
            session->associated = std::move(candidate);
            return session;
        }
        if (index == 0xFF) break;
    }
    return Unexpected(IoFailure::of(IoKind::NotFound, "the USB interface was not found"));
}

// The open device: its node, its hub for the descriptors and the claimed interfaces; shared by
// the device object and the writers made from it.
struct DeviceCore {
    DEVINST node = 0;
    HubPort hub;
    std::vector<std::unique_ptr<Claim>> claims;
    const Claim* find(std::uint8_t number) const {
        for (const auto& c : claims)
            if (c->number == number) return c.get();
        return nullptr;
    }
};

// The buffer and the OVERLAPPED of one transfer; both must stay put while the driver holds them.
struct TransferSlot {
    OVERLAPPED overlapped{};
    std::vector<std::uint8_t> data;
};

class WinUsbBulkTransfer final : public BulkTransfer {
public:
    WinUsbBulkTransfer(std::shared_ptr<DeviceCore> core, const Claim& claim, std::uint8_t endpoint)
        : core_(std::move(core)), interface_(claim.handle()), endpoint_(endpoint),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), slot_(std::make_unique<TransferSlot>()) {}
    ~WinUsbBulkTransfer() override {
        if (!pending_) return;
        WinUsb_AbortPipe(interface_, endpoint_);
        if (WaitForSingleObject(event_.get(), 5000) != WAIT_OBJECT_0) {
            // Never free memory or an event the driver may still use.
            (void)slot_.release();
            (void)event_.release();
            return;
        }
        DWORD done = 0;
        WinUsb_GetOverlappedResult(interface_, &slot_->overlapped, &done, FALSE);
    }
    WinUsbBulkTransfer(const WinUsbBulkTransfer&) = delete;
    WinUsbBulkTransfer& operator=(const WinUsbBulkTransfer&) = delete;

    Result<void, IoFailure> submit(std::vector<std::uint8_t> data) override {
        if (!event_) return Unexpected(io_failure_of(ERROR_NOT_ENOUGH_MEMORY));
        slot_->data = std::move(data);
        slot_->overlapped = OVERLAPPED{};
        slot_->overlapped.hEvent = event_.get();
        ResetEvent(event_.get());
        if (!WinUsb_WritePipe(interface_, endpoint_, slot_->data.data(), static_cast<ULONG>(slot_->data.size()), nullptr,
                              &slot_->overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) return Unexpected(io_failure_of(code));
        }
        pending_ = true;
        return {};
    }

    Result<std::vector<std::uint8_t>, IoFailure> wait(std::chrono::milliseconds timeout) override {
        const auto bounded = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
        const DWORD waited = WaitForSingleObject(event_.get(), static_cast<DWORD>(bounded));
        if (waited == WAIT_TIMEOUT) return Unexpected(IoFailure::of(IoKind::TimedOut, "write timeout"));
        if (waited != WAIT_OBJECT_0) return Unexpected(io_failure_of(GetLastError()));
        DWORD transferred = 0;
        const bool ok = WinUsb_GetOverlappedResult(interface_, &slot_->overlapped, &transferred, FALSE);
        const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        pending_ = false;
        if (!ok) {
            if (code == ERROR_SEM_TIMEOUT) return Unexpected(IoFailure::of(IoKind::TimedOut, "write timeout"));
            return Unexpected(io_failure_of(code));
        }
        return std::move(slot_->data);
    }

private:
    std::shared_ptr<DeviceCore> core_;  // keeps the claimed interface open
    WINUSB_INTERFACE_HANDLE interface_;
    std::uint8_t endpoint_;
    OwnedHandle event_;
    std::unique_ptr<TransferSlot> slot_;
    bool pending_ = false;
};

class WinUsbPrinterDevice final : public UsbPrinterDevice {
public:
    explicit WinUsbPrinterDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
        return core_->hub.active_configuration();
    }

    Result<void, IoFailure> claim_interface(std::uint8_t number) override {
        if (core_->find(number)) return {};
        auto session = claim(core_->node, number);
        if (!session) return Unexpected(std::move(session).error());
        core_->claims.push_back(std::move(*session));
        return {};
    }

    Result<std::unique_ptr<UsbBulkWriter>, IoFailure> open_bulk_out_writer(std::uint8_t interface_number,
                                                                          std::uint8_t endpoint,
                                                                          std::size_t transfer_size,
                                                                          std::chrono::milliseconds timeout) override {
        const Claim* session = core_->find(interface_number);
        if (!session) return Unexpected(IoFailure::of(IoKind::InvalidInput, "interface is not claimed"));
        auto configuration = core_->hub.active_configuration();
        if (!configuration) return Unexpected(IoFailure::of(IoKind::Other, configuration.error().text()));
        if (auto checked = check_bulk_out_endpoint(*configuration, interface_number, endpoint); !checked)
            return Unexpected(std::move(checked).error());
        std::size_t max_packet = 0;
        WINUSB_PIPE_INFORMATION pipe{};
        for (UCHAR index = 0; WinUsb_QueryPipe(session->handle(), 0, index, &pipe); ++index) {
            if (pipe.PipeId == endpoint) {
                max_packet = pipe.MaximumPacketSize;
                break;
            }
        }
        // The writer bounds every wait itself and keeps a timed-out transfer in flight, so the
        // driver must not end transfers on a clock of its own.
        ULONG no_timeout = 0;
        if (!WinUsb_SetPipePolicy(session->handle(), endpoint, PIPE_TRANSFER_TIMEOUT, sizeof no_timeout, &no_timeout))
            return Unexpected(io_failure_of(GetLastError()));
        return std::unique_ptr<UsbBulkWriter>(std::make_unique<BufferedBulkOutWriter>(
            std::make_unique<WinUsbBulkTransfer>(core_, *session, endpoint), transfer_size, max_packet, timeout));
    }

private:
    std::shared_ptr<DeviceCore> core_;
};

class WinUsbPrinterBackend final : public UsbPrinterBackend {
public:
    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override { return system_usb_backend().list_devices(); }

    Result<std::unique_ptr<UsbPrinterDevice>, UsbError> open(const UsbDeviceRecord& device) override {
        auto node = locate_device(device.instance_id);
        if (!node) return Unexpected(usb_error_of(node.error()));
        auto hub = HubPort::of(*node);
        if (!hub) return Unexpected(usb_error_of(hub.error()));
        auto core = std::make_shared<DeviceCore>(DeviceCore{*node, std::move(*hub), {}});
        return std::unique_ptr<UsbPrinterDevice>(std::make_unique<WinUsbPrinterDevice>(std::move(core)));
    }
};

}  // namespace

// Windows finds a device's printer class interfaces by its instance identifier.
std::string usb_instance_id(const UsbDeviceRecord& device) { return device.instance_id; }

UsbPrinterBackend& system_usb_printer_backend() {
    static WinUsbPrinterBackend backend;
    return backend;
}

}  // namespace kestrove::platform
