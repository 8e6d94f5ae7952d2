#pragma once
// Shared by the Windows USB back ends (usb_windows.cpp, usb_writer_windows.cpp): the
// Configuration Manager calls, the hub that a device hangs on, and Windows errors in the USB
// layer's forms. Included only by *_windows.cpp files.
#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/usb/usb.h"
#include "app/platform/usb/usb_device_walk.h"
#include "app/platform/usb/usb_writer.h"
#include "render/result.h"

namespace kestrove::platform::usb_windows {

// A Configuration Manager result as a Windows error code (ERROR_GEN_FAILURE when it has none).
DWORD win32_error_of(CONFIGRET result);
UsbError usb_error_of(DWORD code);
IoFailure io_failure_of(DWORD code);

// A handle closed when it goes; INVALID_HANDLE_VALUE and null are both "none".
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle();
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    HANDLE get() const { return handle_; }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = nullptr;
};

std::optional<std::string> instance_id_of(DEVINST node);
std::optional<std::wstring> string_property(DEVINST node, const DEVPROPKEY& key);
// The present device node with this instance identifier.
Result<DEVINST, DWORD> locate_device(const std::string& instance_id);
// The paths of the present device interfaces of `interface_class` that `node` offers, in the
// Configuration Manager's order.
Result<std::vector<std::wstring>, DWORD> interface_paths(DEVINST node, const GUID& interface_class);

// The port of a hub that a device is connected to. The hub driver answers for the device's
// descriptors whichever driver the device is bound to, so a device can be inspected without
// being opened for I/O.
class HubPort {
public:
    static Result<HubPort, DWORD> of(DEVINST device);

    // The device descriptor and the state of the connection (USB_NODE_CONNECTION_INFORMATION_EX).
    using Connection = UsbHubConnection;
    Result<Connection, DWORD> connection() const;
    // The first language of the device's strings (string descriptor 0).
    std::optional<std::uint16_t> language() const;
    // A string descriptor in that language, as UTF-8; nothing for index 0 or no answer.
    std::optional<std::string> string(std::uint8_t index, std::uint16_t language) const;
    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() const;

private:
    HubPort(OwnedHandle hub, ULONG port) : hub_(std::move(hub)), port_(port) {}
    Result<std::vector<std::uint8_t>, DWORD> descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                                        std::uint16_t length) const;

    OwnedHandle hub_;
    ULONG port_;
};

}  // namespace kestrove::platform::usb_windows
