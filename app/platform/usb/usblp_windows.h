#pragma once
// The Windows printer class platform: the device interfaces of the USB printer class driver
// (GUID_DEVINTERFACE_USBPRINT) that belong to one USB device, on its own device node and on
// the direct children of a composite device, found through the Configuration Manager. The
// Configuration Manager calls sit behind CmDeviceTree so that tests can walk device trees
// the test machine does not have.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/usb/usblp.h"

namespace kestrove::platform {

// The CONFIGRET codes the walk tells apart.
inline constexpr std::uint32_t kCrSuccess = 0x00;
inline constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;
inline constexpr std::uint32_t kCrBufferSmall = 0x1A;

// The Configuration Manager calls of the walk, each answering its CONFIGRET; flags are 0.
class CmDeviceTree {
public:
    using Node = std::uint32_t;  // DEVINST
    virtual ~CmDeviceTree() = default;
    virtual std::uint32_t locate(Node& node, const wchar_t* instance_id) = 0;                 // CM_Locate_DevNodeW
    virtual std::uint32_t child(Node& child, Node parent) = 0;                                // CM_Get_Child
    virtual std::uint32_t sibling(Node& next, Node node) = 0;                                 // CM_Get_Sibling
    virtual std::uint32_t id_size(std::uint32_t& length, Node node) = 0;                      // CM_Get_Device_ID_Size
    virtual std::uint32_t id(Node node, wchar_t* buffer, std::uint32_t length) = 0;           // CM_Get_Device_IDW
    // The USBPRINT interface paths of the present device `instance_id`, each ended by a 0,
    // the list by a further 0 (CM_Get_Device_Interface_List_SizeW / _ListW).
    virtual std::uint32_t interface_list_size(std::uint32_t& length, const wchar_t* instance_id) = 0;
    virtual std::uint32_t interface_list(const wchar_t* instance_id, wchar_t* buffer, std::uint32_t length) = 0;
    // The Windows error code of a failure: CM_MapCrToWin32Err with ERROR_GEN_FAILURE (31) as
    // the default.
    virtual std::uint32_t windows_error(std::uint32_t cr) = 0;
};

// The system's Configuration Manager.
CmDeviceTree& system_cm_device_tree();

// The class interfaces of the device `instance_id` (UTF-8): the device node's own, without an
// interface number, then those of each direct child whose instance id carries "&MI_" and two
// hexadecimal digits, with that number. "device ID contains NUL" for an id holding a 0; a
// Configuration Manager failure is the operating-system error it maps to.
Result<std::vector<UsbPrintInterface>, IoFailure> find_usbprint_interfaces(std::string_view instance_id,
                                                                           CmDeviceTree& tree = system_cm_device_tree());

// The interface paths of the one device node `instance_id` (NUL-terminated), in the
// Configuration Manager's order; the list is read again when it grows between its two calls,
// at most three times.
Result<std::vector<std::wstring>, IoFailure> list_usbprint_interfaces(const wchar_t* instance_id,
                                                                      CmDeviceTree& tree = system_cm_device_tree());

// The interface number that a composite device's function carries in its instance id
// ("USB\VID_0416&PID_5011&MI_01\7&1A2B&0&0001" gives 1): the text after the last "&MI_" of
// the second backslash-separated component, upper-cased, read as an unsigned 8-bit
// hexadecimal number of exactly two bytes; none when there is no such number.
std::optional<std::uint8_t> usbprint_interface_number(std::string_view instance_id);

// An operating-system I/O failure from a Windows error code, with the system's text for it.
IoFailure windows_io_failure(std::uint32_t code);

}  // namespace kestrove::platform
