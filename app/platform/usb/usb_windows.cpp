// USB device access on Windows. The device list walks the Configuration Manager's tree of
// present device nodes; a USB device is a node whose instance identifier names a vendor and a
// product without an interface ("&MI_"). Its descriptors and strings come from the hub it is
// connected to (IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX and
// IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), which answers whatever driver the device is
// bound to: a printer of the USB printer class driver must be inspectable before the printer
// class port is chosen, and WinUSB can only open devices bound to WinUSB. Strings and
// configuration descriptors are requests to the device: a listing sends them only to devices
// that may be printers and keeps the answers while the device stays (usb_device_walk.h).

#include <initguid.h>

#include <windows.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <winioctl.h>
#include <usbioctl.h>
#include <usbiodef.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "app/platform/path_text.h"
#include "app/platform/usb/usb_device_walk.h"
#include "app/platform/usb/usb_descriptors.h"
#include "app/platform/usb/usb_instance_id.h"
#include "app/platform/usb/usb_windows.h"

namespace kestrove::platform::usb_windows {

namespace {

// The system's text for a Windows error code, without the line break it ends with.
std::string message_of(DWORD code) {
    // With the allocate flag FormatMessageW stores a buffer of its own through this pointer, hence
    // the cast; it has to be released with LocalFree after the text is copied out.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return utf16_to_utf8(text);
}

}  // namespace

DWORD win32_error_of(CONFIGRET result) {
    // CM_MapCrToWin32Err is missing from some cfgmgr32 implementations (Wine's among them), and
    // an import the loader cannot bind would stop the whole program from starting.
    using Map = DWORD(WINAPI*)(CONFIGRET, DWORD);
    static const Map map = [] {
        HMODULE module = GetModuleHandleW(L"cfgmgr32.dll");
        return module ? reinterpret_cast<Map>(reinterpret_cast<void*>(GetProcAddress(module, "CM_MapCrToWin32Err")))
                      : nullptr;
    }();
    // The second argument is what the system returns for a code it has no mapping for, the same
    // value as the default below.
    if (map) return map(result, ERROR_GEN_FAILURE);
    // The system's own mapping, for the codes these back ends meet.
    switch (result) {
    case CR_SUCCESS: return ERROR_SUCCESS;
    case CR_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CR_INVALID_POINTER: return ERROR_INVALID_USER_BUFFER;
    case CR_INVALID_FLAG: return ERROR_INVALID_FLAGS;
    case CR_INVALID_DEVNODE:
    case CR_INVALID_DEVICE_ID:
    case CR_INVALID_DATA: return ERROR_INVALID_DATA;
    case CR_NO_SUCH_DEVNODE:
    case CR_NO_SUCH_VALUE:
    case CR_NO_SUCH_DEVICE_INTERFACE: return ERROR_NOT_FOUND;
    case CR_NO_SUCH_REGISTRY_KEY: return ERROR_FILE_NOT_FOUND;
    case CR_REGISTRY_ERROR: return ERROR_REGISTRY_CORRUPT;
    case CR_BUFFER_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case CR_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case CR_CALL_NOT_IMPLEMENTED: return ERROR_CALL_NOT_IMPLEMENTED;
    default: return ERROR_GEN_FAILURE;
    }
}

IoFailure io_failure_of(DWORD code) {
    IoKind kind = IoKind::Other;
    switch (code) {
    case ERROR_ACCESS_DENIED: kind = IoKind::PermissionDenied; break;
    case ERROR_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_UNIT: kind = IoKind::NotFound; break;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: kind = IoKind::TimedOut; break;
    case ERROR_INVALID_PARAMETER: kind = IoKind::InvalidInput; break;
    case ERROR_NOT_SUPPORTED: kind = IoKind::Unsupported; break;
    default: break;
    }
    return IoFailure{kind, OsError{message_of(code), static_cast<int>(code), std::nullopt}};
}

// Reuses the mapping and the text of io_failure_of. That mapping gives ERROR_BUSY and
// ERROR_SHARING_VIOLATION as Other, so the default branch looks at the raw code to find busy.
UsbError usb_error_of(DWORD code) {
    IoFailure failure = io_failure_of(code);
    UsbErrorKind kind = UsbErrorKind::other;
    switch (failure.kind) {
    case IoKind::PermissionDenied: kind = UsbErrorKind::permission_denied; break;
    case IoKind::NotFound: kind = UsbErrorKind::no_device; break;
    case IoKind::TimedOut: kind = UsbErrorKind::timeout; break;
    default:
        if (code == ERROR_BUSY || code == ERROR_SHARING_VIOLATION) kind = UsbErrorKind::busy;
        break;
    }
    return UsbError{std::move(failure.error.description), static_cast<int>(code), kind};
}

OwnedHandle::~OwnedHandle() {
    if (*this) CloseHandle(handle_);
}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
    // A self-move would otherwise close the handle and then keep the closed value.
    if (this != &other) {
        if (*this) CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::optional<std::string> instance_id_of(DEVINST node) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) return std::nullopt;
    // The size leaves out the terminator, but the read needs room for it; the resize below drops
    // it again.
    std::wstring id(length + 1, L'\0');
    if (CM_Get_Device_IDW(node, id.data(), length + 1, 0) != CR_SUCCESS) return std::nullopt;
    id.resize(length);
    return utf16_to_utf8(id);
}

namespace {

// Asks for the size first and then for the data. A property of another type than `wanted` counts
// as having no value, so callers can interpret the bytes without checking the type.
Result<std::vector<BYTE>, CONFIGRET> property_bytes(DEVINST node, const DEVPROPKEY& key, DEVPROPTYPE wanted) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    CONFIGRET result = CM_Get_DevNode_PropertyW(node, &key, &type, nullptr, &size, 0);
    // Without a buffer, a property that has data answers CR_BUFFER_SMALL. Plain success means zero
    // bytes, which counts as no value.
    if (result != CR_BUFFER_SMALL) return Unexpected(result == CR_SUCCESS ? CR_NO_SUCH_VALUE : result);
    std::vector<BYTE> bytes(size);
    result = CM_Get_DevNode_PropertyW(node, &key, &type, bytes.data(), &size, 0);
    if (result != CR_SUCCESS) return Unexpected(result);
    if (type != wanted) return Unexpected(CR_NO_SUCH_VALUE);
    bytes.resize(size);
    return bytes;
}

std::optional<ULONG> uint32_property(DEVINST node, const DEVPROPKEY& key) {
    auto bytes = property_bytes(node, key, DEVPROP_TYPE_UINT32);
    if (!bytes || bytes->size() != sizeof(ULONG)) return std::nullopt;
    ULONG value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

}  // namespace

std::optional<std::wstring> string_property(DEVINST node, const DEVPROPKEY& key) {
    auto bytes = property_bytes(node, key, DEVPROP_TYPE_STRING);
    if (!bytes) return std::nullopt;
    // Whole characters only: an odd last byte is dropped. The stored terminator is trimmed below,
    // so that it does not become part of the text.
    std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

Result<DEVINST, DWORD> locate_device(const std::string& instance_id) {
    std::wstring id = utf8_to_utf16(instance_id);
    // An empty identifier would name the root of the device tree, and one with a null character
    // would be cut short there and could name another device.
    if (id.empty() || id.find(L'\0') != std::wstring::npos) return Unexpected(DWORD{ERROR_INVALID_PARAMETER});
    DEVINST node = 0;
    const CONFIGRET result = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
    if (result != CR_SUCCESS) return Unexpected(win32_error_of(result));
    return node;
}

// Gives the paths of the node's present interfaces of one class. Having none is a success with an
// empty list, so callers check for that themselves.
Result<std::vector<std::wstring>, DWORD> interface_paths(DEVINST node, const GUID& interface_class) {
    auto id = instance_id_of(node);
    if (!id) return Unexpected(DWORD{ERROR_NOT_FOUND});
    std::wstring wide_id = utf8_to_utf16(*id);
    GUID guid = interface_class;
    std::vector<wchar_t> list;
    CONFIGRET result = CR_BUFFER_SMALL;
    // The list may grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 4 && result == CR_BUFFER_SMALL; ++attempt) {
        ULONG length = 0;
        // When the read below finds its buffer too small, the size is asked for again, up to four
        // rounds in all. An error from the size query itself ends the search at once.
        result = CM_Get_Device_Interface_List_SizeW(&length, &guid, wide_id.data(),
                                                    CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (result != CR_SUCCESS) return Unexpected(win32_error_of(result));
        list.assign(length + 2, L'\0');  // a list without its final terminator still ends
        result = CM_Get_Device_Interface_ListW(&guid, wide_id.data(), list.data(), length,
                                               CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    }
    if (result != CR_SUCCESS) return Unexpected(win32_error_of(result));
    std::vector<std::wstring> paths;
    // Each path ends in a null character and an empty path ends the list: a, null, b, null, null
    // gives two paths.
    for (const wchar_t* at = list.data(); *at; at += std::wcslen(at) + 1) paths.emplace_back(at);
    return paths;
}

// Finds the hub above the device and opens it, and keeps it together with the port number that the
// later requests need. The device itself is not opened.
Result<HubPort, DWORD> HubPort::of(DEVINST device) {
    DEVINST hub = 0;
    if (CONFIGRET result = CM_Get_Parent(&hub, device, 0); result != CR_SUCCESS)
        return Unexpected(win32_error_of(result));
    // A USB device's address property is the number of the hub port it is connected to.
    const auto port = uint32_property(device, DEVPKEY_Device_Address);
    // Hub ports are numbered from 1, so 0 names no port.
    if (!port || *port == 0) return Unexpected(DWORD{ERROR_NOT_FOUND});
    auto paths = interface_paths(hub, GUID_DEVINTERFACE_USB_HUB);
    if (!paths) return Unexpected(paths.error());
    if (paths->empty()) return Unexpected(DWORD{ERROR_NOT_FOUND});
    OwnedHandle handle(CreateFileW(paths->front().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    if (!handle) return Unexpected(GetLastError());
    return HubPort(std::move(handle), *port);
}

Result<HubPort::Connection, DWORD> HubPort::connection() const {
    // Room for the pipe list that follows the fixed part.
    alignas(USB_NODE_CONNECTION_INFORMATION_EX) BYTE buffer[sizeof(USB_NODE_CONNECTION_INFORMATION_EX) +
                                                             32 * sizeof(USB_PIPE_INFO)] = {};
    auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer);
    // The same buffer carries the question in and the answer out, so the port number must be set
    // before the call.
    info->ConnectionIndex = port_;
    DWORD returned = 0;
    if (!DeviceIoControl(hub_.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer, sizeof buffer, buffer,
                         sizeof buffer, &returned, nullptr))
        return Unexpected(GetLastError());
    // A port with nothing connected can answer the request successfully, so the status is checked
    // before the device descriptor is used.
    if (info->ConnectionStatus != DeviceConnected) return Unexpected(DWORD{ERROR_DEVICE_NOT_CONNECTED});
    const USB_DEVICE_DESCRIPTOR& d = info->DeviceDescriptor;
    UsbHubConnection connection;
    connection.address = static_cast<std::uint8_t>(info->DeviceAddress);
    connection.device_class = d.bDeviceClass;
    connection.manufacturer_index = d.iManufacturer;
    connection.product_index = d.iProduct;
    connection.serial_index = d.iSerialNumber;
    connection.current_configuration = info->CurrentConfigurationValue;
    connection.configuration_count = d.bNumConfigurations;
    return connection;
}

// Sends one descriptor request through the hub. `length` is the most the descriptor may take; a
// shorter one is returned at its real size, so callers must check the size before they index into
// it.
Result<std::vector<std::uint8_t>, DWORD> HubPort::descriptor(std::uint8_t type, std::uint8_t index,
                                                             std::uint16_t language, std::uint16_t length) const {
    std::vector<BYTE> buffer(sizeof(USB_DESCRIPTOR_REQUEST) + length);
    auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer.data());
    request->ConnectionIndex = port_;
    request->SetupPacket.bmRequest = 0x80;  // device to host, standard, device
    request->SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
    // The type goes in the high byte and the index in the low one: string descriptor 2 is (3 << 8)
    // | 2 = 0x0302.
    request->SetupPacket.wValue = static_cast<USHORT>((type << 8) | index);
    request->SetupPacket.wIndex = language;
    request->SetupPacket.wLength = length;
    DWORD returned = 0;
    if (!DeviceIoControl(hub_.get(), IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                         static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()), &returned,
                         nullptr))
        return Unexpected(GetLastError());
    // The count includes the request header in front of the descriptor. A smaller count would make
    // the range below run backwards.
    if (returned < sizeof(USB_DESCRIPTOR_REQUEST)) return Unexpected(DWORD{ERROR_INVALID_DATA});
    return std::vector<std::uint8_t>(buffer.begin() + sizeof(USB_DESCRIPTOR_REQUEST), buffer.begin() + returned);
}

// Asks for string descriptor 0, which lists languages instead of holding text, and takes the
// first. Two header bytes come before it, and its low byte comes first: 0x09, 0x04 gives 0x0409.
std::optional<std::uint16_t> HubPort::language() const {
    auto languages = descriptor(USB_STRING_DESCRIPTOR_TYPE, 0, 0, 255);
    if (!languages || languages->size() < 4 || (*languages)[1] != USB_STRING_DESCRIPTOR_TYPE) return std::nullopt;
    return static_cast<std::uint16_t>((*languages)[2] | ((*languages)[3] << 8));
}

std::optional<std::string> HubPort::string(std::uint8_t index, std::uint16_t language) const {
    // Index 0 in a device descriptor means that there is no such string; asking for it would fetch
    // the language list instead.
    if (index == 0) return std::nullopt;
    auto bytes = descriptor(USB_STRING_DESCRIPTOR_TYPE, index, language, 255);
    if (!bytes || bytes->size() < 2 || (*bytes)[1] != USB_STRING_DESCRIPTOR_TYPE) return std::nullopt;
    // The descriptor's own length byte is used, but capped at what arrived, so that neither a
    // wrong length byte nor a short reply leads past the end.
    const std::size_t length = std::min<std::size_t>((*bytes)[0], bytes->size());
    std::wstring text;
    // The text follows two header bytes as UTF-16 units, low byte first: a length of 8 gives units
    // at 2, 4 and 6. An odd last byte is left out.
    for (std::size_t at = 2; at + 1 < length; at += 2)
        text.push_back(static_cast<wchar_t>((*bytes)[at] | ((*bytes)[at + 1] << 8)));
    if (text.empty()) return std::nullopt;
    return utf16_to_utf8(text);
}

// Takes the active value from the hub's record, then searches the device's configurations for the
// descriptor that carries it. A failed connection query and a device that is not configured both
// give error value 0.
Result<UsbConfigurationDescriptor, UsbConfigurationError> HubPort::active_configuration() const {
    auto state = connection();
    const std::uint8_t value = state ? state->current_configuration : 0;
    if (value == 0) return Unexpected(UsbConfigurationError{0});
    // Descriptors are fetched by index; the active one is the one carrying the value.
    for (std::uint8_t index = 0; index < state->configuration_count; ++index) {
        // The nine fixed bytes are enough to read the value at offset 5 and the total length at
        // offsets 2 and 3, so inactive configurations are not fetched in full. One whose head
        // cannot be read is skipped.
        auto head = descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, 9);
        if (!head || head->size() < 9 || (*head)[5] != value) continue;
        const auto total = static_cast<std::uint16_t>((*head)[2] | ((*head)[3] << 8));
        // Asks again for the whole descriptor, with its interfaces and endpoints: length bytes
        // 0x20, 0x00 mean 32 bytes.
        auto whole = descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, total);
        // The active configuration was found, so a failure now ends the search instead of trying
        // other indexes. The error then carries the value, which tells it from a device that is
        // not configured.
        if (!whole) break;
        auto parsed = parse_usb_configuration_descriptor(*whole);
        if (!parsed || parsed->configuration_value != value) break;
        return std::move(*parsed);
    }
    return Unexpected(UsbConfigurationError{value});
}

namespace {

// The host controller's instance identifier: the parent of the root hub above the device.
std::string bus_of(DEVINST device) {
    DEVINST node = device;
    DEVINST parent = 0;
    // Climbs past the hubs in between until a root hub turns up, so a device behind an external
    // hub gets the same bus as one plugged straight into that root hub.
    while (CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
        auto id = instance_id_of(parent);
        if (!id) break;
        if (is_usb_root_hub_id(*id)) {
            DEVINST controller = 0;
            if (CM_Get_Parent(&controller, parent, 0) != CR_SUCCESS) break;
            return instance_id_of(controller).value_or(std::string());
        }
        node = parent;
    }
    // No root hub was found, or a query failed on the way; the bus stays empty and present_devices
    // still returns the device.
    return {};
}

std::vector<std::string> string_list_property(DEVINST node, const DEVPROPKEY& key) {
    std::vector<std::string> list;
    auto bytes = property_bytes(node, key, DEVPROP_TYPE_STRING_LIST);
    if (!bytes) return list;
    std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
    for (std::size_t at = 0; at < text.size();) {
        // A list without its final terminator still ends, because a search that finds nothing is
        // cut to the text's size.
        const std::size_t end = std::min(text.find(L'\0', at), text.size());
        if (end == at) break;
        list.push_back(utf16_to_utf8(text.substr(at, end - at)));
        at = end + 1;
    }
    return list;
}

UsbNodeFacts facts_of(DEVINST node) {
    UsbNodeFacts facts;
    facts.compatible_ids = string_list_property(node, DEVPKEY_Device_CompatibleIds);
    if (auto service = string_property(node, DEVPKEY_Device_Service)) facts.service = utf16_to_utf8(*service);
    return facts;
}

// The system side of a listing: the Configuration Manager's tree and the hubs. The device
// nodes and hub ports found on the way are kept for the listing's later questions.
class SystemUsbDeviceSource final : public UsbDeviceSource {
public:
    // Walks the whole device tree and returns the nodes that are USB devices. It also fills
    // nodes_, so it has to run before connection().
    Result<std::vector<UsbPresentDevice>, UsbError> present_devices() override {
        DEVINST root = 0;
        if (CONFIGRET result = CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL); result != CR_SUCCESS) {
            // A Configuration Manager without a device tree (Wine's answers every locate so)
            // is a machine without USB devices, as on Linux without a USB subsystem.
            if (result == CR_FAILURE || result == CR_CALL_NOT_IMPLEMENTED) return std::vector<UsbPresentDevice>{};
            return Unexpected(usb_error_of(win32_error_of(result)));
        }
        std::vector<UsbPresentDevice> devices;
        // Depth first, a node's children before its next sibling: the tree's own order.
        std::vector<DEVINST> pending{root};
        while (!pending.empty()) {
            const DEVINST node = pending.back();
            pending.pop_back();
            // The sibling is pushed before the child, and the last one pushed is taken first, so
            // the child's whole subtree is done before the sibling.
            DEVINST next = 0;
            // No valid node is 0: a call that succeeds without naming one ends that branch.
            if (CM_Get_Sibling(&next, node, 0) == CR_SUCCESS && next != 0) pending.push_back(next);
            next = 0;
            if (CM_Get_Child(&next, node, 0) == CR_SUCCESS && next != 0) pending.push_back(next);
            // The identifier is read after the neighbours are queued, so skipping this node does
            // not cut off what is below or beside it.
            auto id = instance_id_of(node);
            if (!id) continue;  // gone while walking
            auto parsed = parse_usb_instance_id(*id);
            // Functions of a composite device are not devices of their own; they are added to
            // their parent's nodes below.
            if (!parsed || parsed->interface_number) continue;
            UsbPresentDevice device{*id, bus_of(node), {facts_of(node)}};
            DEVINST child = 0;
            for (CONFIGRET r = CM_Get_Child(&child, node, 0); r == CR_SUCCESS && child != 0;
                 r = CM_Get_Sibling(&child, child, 0)) {
                auto child_id = instance_id_of(child);
                auto function = child_id ? parse_usb_instance_id(*child_id) : std::nullopt;
                // A hub's children are devices without an interface number. They are left out here
                // and listed when the walk reaches them.
                if (function && function->interface_number) device.nodes.push_back(facts_of(child));
            }
            nodes_[device.instance_id] = node;
            devices.push_back(std::move(device));
        }
        return devices;
    }

    // Opens the hub port and reads the hub's record through it. The port is kept only when that
    // worked, and ask() depends on it, so this has to be called first.
    std::optional<UsbHubConnection> connection(const UsbPresentDevice& device) override {
        const auto node = nodes_.find(device.instance_id);
        if (node == nodes_.end()) return std::nullopt;
        auto hub = HubPort::of(node->second);
        if (!hub) return std::nullopt;
        auto state = hub->connection();
        if (!state) return std::nullopt;
        hubs_.insert_or_assign(device.instance_id, std::move(*hub));
        return *state;
    }

    UsbDeviceAnswers ask(const UsbPresentDevice& device, const UsbHubConnection& state) override {
        UsbDeviceAnswers answers;
        const auto hub = hubs_.find(device.instance_id);
        // Without a port kept by connection() nothing can be asked, and the empty answers go back
        // with `complete` still false.
        if (hub == hubs_.end()) return answers;
        // Starts true: a device with no string indexes has no strings to ask for, and its answers
        // can still be complete.
        bool strings_read = true;
        if (state.manufacturer_index || state.product_index || state.serial_index) {
            const auto language = hub->second.language();
            strings_read = language.has_value();
            if (language) {
                answers.manufacturer = hub->second.string(state.manufacturer_index, *language);
                answers.product = hub->second.string(state.product_index, *language);
                answers.serial_number = hub->second.string(state.serial_index, *language);
            }
        }
        // A device that is not configured has no active configuration to read, so 0 counts as
        // done.
        bool configuration_read = state.current_configuration == 0;
        if (auto configuration = hub->second.active_configuration()) {
            configuration_read = true;
            // Only setting 0 counts, so an interface with several alternate settings gives its
            // class once.
            for (const auto& described : configuration->interfaces)
                if (described.alternate_setting == 0) answers.interface_classes.push_back(described.interface_class);
        }
        answers.complete = strings_read && configuration_read;
        return answers;
    }

private:
    // Both maps are keyed by instance identifier and live as long as this source;
    // present_devices() fills nodes_ and connection() fills hubs_.
    std::map<std::string, DEVINST> nodes_;
    std::map<std::string, HubPort> hubs_;
};

// Keeps the hub open, not the device, and asks afresh on every call, so a device unplugged in the
// meantime gives an error of value 0.
class HubDeviceHandle final : public UsbDeviceHandle {
public:
    explicit HubDeviceHandle(HubPort hub) : hub_(std::move(hub)) {}
    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
        return hub_.active_configuration();
    }

private:
    HubPort hub_;
};

class WindowsUsbBackend final : public UsbBackend {
public:
    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override {
        // One listing at a time: the answers are shared, and a hub is asked one thing at a time.
        std::lock_guard lock(mutex_);
        // Made anew for each listing, so its device nodes and hub handles are dropped at the end;
        // only answers_ carries over.
        SystemUsbDeviceSource source;
        return list_usb_device_records(source, answers_);
    }

    Result<std::unique_ptr<UsbDeviceHandle>, UsbError> open(const UsbDeviceRecord& device) override {
        // The record may be old, so the device is looked up again by its identifier. The kept
        // answers are not used here, so the mutex is not taken.
        auto node = locate_device(device.instance_id);
        if (!node) return Unexpected(usb_error_of(node.error()));
        auto hub = HubPort::of(*node);
        if (!hub) return Unexpected(usb_error_of(hub.error()));
        return std::unique_ptr<UsbDeviceHandle>(std::make_unique<HubDeviceHandle>(std::move(*hub)));
    }

private:
    std::mutex mutex_;
    UsbAnswerCache answers_;
};

}  // namespace
}  // namespace kestrove::platform::usb_windows

namespace kestrove::platform {

UsbBackend& system_usb_backend() {
    // The single instance keeps answers_ alive between listings, which lets a later listing reuse
    // them.
    static usb_windows::WindowsUsbBackend backend;
    return backend;
}

}  // namespace kestrove::platform
