// The printer class port on Windows: the class driver's device interfaces found through the
// Configuration Manager, and the interface path opened as a file for overlapped writes, each
// bounded by GetOverlappedResultEx and cancelled (and waited for) when it runs out.
#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <set>

#include "app/platform/path_text.h"
#include "app/platform/usb/usblp_windows.h"

namespace kestrove::platform {
namespace fs = std::filesystem;

namespace {

// GUID_DEVINTERFACE_USBPRINT.
constexpr GUID kUsbPrintInterfaceClass = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

// ERROR_OPERATION_ABORTED is the code a cancelled overlapped operation ends with, which is why it
// counts as a time-out here.
IoKind windows_error_kind(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoKind::NotFound;
    case ERROR_ACCESS_DENIED: return IoKind::PermissionDenied;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return IoKind::BrokenPipe;
    case ERROR_INVALID_PARAMETER: return IoKind::InvalidInput;
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_OPERATION_ABORTED: return IoKind::TimedOut;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return IoKind::Unsupported;
    default: return IoKind::Other;
    }
}

// Call this directly after the failing call, since any later API call may overwrite the thread's
// last error.
IoFailure last_failure() { return windows_io_failure(GetLastError()); }

// CONFIGRET values have their own numbering, so they are mapped to a Windows error code before a
// failure is built from them.
IoFailure cm_failure(CmDeviceTree& tree, std::uint32_t cr) { return windows_io_failure(tree.windows_error(cr)); }

// Forwards each step of the walk to cfgmgr32. The out values pass through local DEVINST and ULONG
// variables because those are unsigned long on Windows, a different type from std::uint32_t
// despite the equal width, so the caller's reference cannot be handed over directly. They are
// copied back whatever the result, so a caller must check the returned code before using them.
class SystemCmDeviceTree final : public CmDeviceTree {
public:
    std::uint32_t locate(Node& node, const wchar_t* instance_id) override {
        DEVINST found = 0;
        const CONFIGRET cr = CM_Locate_DevNodeW(&found, const_cast<DEVINSTID_W>(instance_id), CM_LOCATE_DEVNODE_NORMAL);
        node = found;
        return cr;
    }
    std::uint32_t child(Node& child, Node parent) override {
        DEVINST found = 0;
        const CONFIGRET cr = CM_Get_Child(&found, parent, 0);
        child = found;
        return cr;
    }
    std::uint32_t sibling(Node& next, Node node) override {
        DEVINST found = 0;
        const CONFIGRET cr = CM_Get_Sibling(&found, node, 0);
        next = found;
        return cr;
    }
    std::uint32_t id_size(std::uint32_t& length, Node node) override {
        ULONG size = 0;
        const CONFIGRET cr = CM_Get_Device_ID_Size(&size, node, 0);
        length = size;
        return cr;
    }
    std::uint32_t id(Node node, wchar_t* buffer, std::uint32_t length) override {
        return CM_Get_Device_IDW(node, buffer, length, 0);
    }
    std::uint32_t interface_list_size(std::uint32_t& length, const wchar_t* instance_id) override {
        // The API takes a non-const GUID pointer, hence a local copy of the constant.
        GUID interface_class = kUsbPrintInterfaceClass;
        ULONG size = 0;
        const CONFIGRET cr = CM_Get_Device_Interface_List_SizeW(&size, &interface_class, const_cast<DEVINSTID_W>(instance_id),
                                                                CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        length = size;
        return cr;
    }
    std::uint32_t interface_list(const wchar_t* instance_id, wchar_t* buffer, std::uint32_t length) override {
        GUID interface_class = kUsbPrintInterfaceClass;
        return CM_Get_Device_Interface_ListW(&interface_class, const_cast<DEVINSTID_W>(instance_id), buffer, length,
                                             CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    }
    std::uint32_t windows_error(std::uint32_t cr) override {
        // Looked up at run time: Windows 10 has it, but the import would keep the program from
        // starting where cfgmgr32 lacks it (Wine).
        using MapCr = DWORD(WINAPI*)(CONFIGRET, DWORD);
        // The lookup runs once, on the first failure to be mapped. The module is never freed, so
        // the cached function pointer stays valid for the life of the process.
        static const MapCr map = [] {
            HMODULE module = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            return module ? reinterpret_cast<MapCr>(reinterpret_cast<void*>(GetProcAddress(module, "CM_MapCrToWin32Err")))
                          : nullptr;
        }();
        return map ? map(cr, ERROR_GEN_FAILURE) : ERROR_GEN_FAILURE;
    }
};

// One write's I/O. The chunk copy and the OVERLAPPED record live on the heap at fixed addresses,
// because the system reads the one and writes the other until the I/O is over.
struct PendingUsbPrintWrite {
    // The file handle is borrowed from the device, while the event is owned and closed by the
    // destructor.
    HANDLE file;
    HANDLE event;
    // make_unique zeroes the record, so only hEvent has to be filled in.
    std::unique_ptr<OVERLAPPED> overlapped = std::make_unique<OVERLAPPED>();
    std::unique_ptr<std::uint8_t[]> chunk;
    // True only from ERROR_IO_PENDING until the I/O is known to be over; it decides whether there
    // is anything to cancel.
    bool pending = false;

    PendingUsbPrintWrite(HANDLE f, HANDLE e, std::span<const std::uint8_t> bytes)
        : file(f), event(e), chunk(std::make_unique<std::uint8_t[]>(bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), chunk.get());
        overlapped->hEvent = event;
    }
    PendingUsbPrintWrite(const PendingUsbPrintWrite&) = delete;
    PendingUsbPrintWrite& operator=(const PendingUsbPrintWrite&) = delete;
    ~PendingUsbPrintWrite();
};

// Cancels the write's I/O and waits until it is over, so that its buffers may go.
void cancel_pending_usbprint_write(PendingUsbPrintWrite& write) {
    if (!write.pending) return;
    CancelIoEx(write.file, write.overlapped.get());
    DWORD ignored = 0;
    // CancelIoEx only asks for the cancellation, and the write may still be running when it
    // returns. The TRUE makes this call block until the system has finished with the record and
    // the chunk.
    GetOverlappedResult(write.file, write.overlapped.get(), &ignored, TRUE);
    write.pending = false;
}

PendingUsbPrintWrite::~PendingUsbPrintWrite() {
    // This must come before the event is closed, because the wait inside uses that event. The
    // chunk and the OVERLAPPED record are freed after this body, when the I/O is over.
    cancel_pending_usbprint_write(*this);
    CloseHandle(event);
}

class WindowsLpDevice final : public LpDevice {
public:
    explicit WindowsLpDevice(HANDLE file) : file_(file) {}
    ~WindowsLpDevice() override { CloseHandle(file_); }
    WindowsLpDevice(const WindowsLpDevice&) = delete;
    WindowsLpDevice& operator=(const WindowsLpDevice&) = delete;

    Result<std::size_t, LpWriteFailure> write_some(std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout) override {
        // A manual-reset event, as overlapped results need: an auto-reset one could be cleared by
        // one wait and leave a later wait on the same write hanging.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return Unexpected(LpWriteFailure::before_sending(last_failure()));
        // One call sends at most one chunk: of 40000 bytes it takes 16384, and the caller has to
        // come back with the remaining 23616.
        const auto chunk = bytes.first(std::min(bytes.size(), kUsbPrintChunk));
        PendingUsbPrintWrite write(file_, event, chunk);
        DWORD written = 0;
        // The write may complete at once; pending is then still false, and the destructor only
        // closes the event.
        if (WriteFile(file_, write.chunk.get(), static_cast<DWORD>(chunk.size()), &written, write.overlapped.get()))
            return std::size_t{written};
        if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) return Unexpected(windows_io_failure(code));
        write.pending = true;
        // Never INFINITE: the port holds at most 4294967294 ms.
        const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 0xFFFFFFFE));
        if (!GetOverlappedResultEx(file_, write.overlapped.get(), &written, wait, FALSE)) {
            // The code is saved before cancelling, because the calls made there can replace the
            // last error.
            const DWORD code = GetLastError();
            cancel_pending_usbprint_write(write);
            if (code == WAIT_TIMEOUT) return Unexpected(IoFailure::of(IoKind::TimedOut, "timed out"));
            return Unexpected(windows_io_failure(code));
        }
        // Without this the destructor would try to cancel a write that has already completed.
        write.pending = false;
        return std::size_t{written};
    }

    // Every write is over when write_some returns: nothing is left to drain.
    Result<void, IoFailure> wait_drained(std::chrono::milliseconds) override { return {}; }

private:
    HANDLE file_;
};

class WindowsUsbPrintPlatform final : public UsbPrintPlatform {
public:
    Result<std::vector<UsbPrintInterface>, IoFailure> find_interfaces(const UsbDeviceRecord& device) override {
        return find_usbprint_interfaces(usb_instance_id(device));
    }
    Result<std::unique_ptr<LpDevice>, IoFailure> open(const fs::path& path) override { return open_lp_device(path); }
};

}  // namespace

IoFailure windows_io_failure(std::uint32_t code) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // here, which explains the cast of a pointer to a pointer and the LocalFree below. Inserts are
    // ignored because no arguments are supplied for them.
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description = length > 0 ? utf16_to_utf8(std::wstring_view(text, length)) : "unknown error";
    if (text) LocalFree(text);
    // System messages usually end in a line break, which would split the description wherever it
    // is shown.
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
        description.pop_back();
    return IoFailure{windows_error_kind(code), OsError{std::move(description), static_cast<int>(code), std::nullopt}};
}

CmDeviceTree& system_cm_device_tree() {
    static SystemCmDeviceTree tree;
    return tree;
}

std::optional<std::uint8_t> usbprint_interface_number(std::string_view instance_id) {
    // Without a backslash there is no second component, and so no number.
    const auto first = instance_id.find('\\');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view rest = instance_id.substr(first + 1);
    // For the id in the header this cuts out "VID_0416&PID_5011&MI_01". When no second backslash
    // follows, find gives npos and substr takes the whole rest.
    std::string component(rest.substr(0, rest.find('\\')));
    for (char& c : component)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto marker = component.rfind("&MI_");
    if (marker == std::string::npos) return std::nullopt;
    std::string_view digits = std::string_view(component).substr(marker + 4);
    // The length is checked before a sign is dropped, so "+1" passes as two bytes and gives 1,
    // while "1" and "001" are refused.
    if (digits.size() != 2) return std::nullopt;
    // As a general unsigned number parser reads it, a leading plus sign included.
    if (digits.front() == '+') digits.remove_prefix(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // Every remaining character must have been read: "1G" stops at the G and gives none.
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Asks for the size, then for the list, and starts over when the list no longer fits the buffer; a
// third such miss is reported as a failure. A device without interfaces gives an empty vector, not
// an error.
Result<std::vector<std::wstring>, IoFailure> list_usbprint_interfaces(const wchar_t* instance_id, CmDeviceTree& tree) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint32_t length = 0;
        if (const auto cr = tree.interface_list_size(length, instance_id); cr != kCrSuccess)
            return Unexpected(cm_failure(tree, cr));
        std::vector<wchar_t> buffer(length, L'\0');
        const auto cr = tree.interface_list(instance_id, buffer.data(), length);
        if (cr == kCrBufferSmall) continue;  // the list grew between the two calls
        if (cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));
        std::vector<std::wstring> paths;
        // Splits the buffer at its zeros: "A\0B\0\0" gives A and B, and the empty piece left by
        // the closing zero is skipped. A last piece without a zero ends at the buffer's end, and
        // the iterator never steps beyond it.
        for (auto it = buffer.begin(); it != buffer.end();) {
            const auto end = std::find(it, buffer.end(), L'\0');
            if (end != it) paths.emplace_back(it, end);
            it = end == buffer.end() ? end : end + 1;
        }
        return paths;
    }
    return Unexpected(IoFailure::of(IoKind::Other, "USB printer interfaces kept changing during enumeration"));
}

// Locates the device node, lists its own interfaces, then goes through its children by taking the
// first child and following siblings until kCrNoSuchDevnode. Any other failure on the way discards
// what was found so far, so a caller gets the complete list or an error.
Result<std::vector<UsbPrintInterface>, IoFailure> find_usbprint_interfaces(std::string_view instance_id, CmDeviceTree& tree) {
    const std::wstring id = utf8_to_utf16(instance_id);
    // The calls below take c_str(), so an embedded NUL would silently shorten the id and could
    // name a different device.
    if (id.find(L'\0') != std::wstring::npos)
        return Unexpected(IoFailure::of(IoKind::InvalidInput, "device ID contains NUL"));
    CmDeviceTree::Node node = 0;
    if (const auto cr = tree.locate(node, id.c_str()); cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));

    std::vector<UsbPrintInterface> found;
    auto own = list_usbprint_interfaces(id.c_str(), tree);
    if (!own) return Unexpected(std::move(own).error());
    for (auto& path : *own) found.push_back({fs::path(std::move(path)), std::nullopt});

    CmDeviceTree::Node child = 0;
    auto cr = tree.child(child, node);
    // A device without children is an ordinary case: the answer is then just its own interfaces.
    if (cr == kCrNoSuchDevnode) return found;
    if (cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));
    // Only the direct children: a composite device's functions.
    std::set<CmDeviceTree::Node> visited;
    for (;;) {
        // A node seen twice means the sibling chain has changed or loops back; stopping here keeps
        // the walk from running forever.
        if (!visited.insert(child).second)
            return Unexpected(IoFailure::of(IoKind::Other, "USB device tree changed while enumerating interfaces"));
        std::uint32_t length = 0;
        if (cr = tree.id_size(length, child); cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));
        // With this length the 32-bit length + 1 passed to tree.id would wrap round to 0.
        if (length == 0xFFFFFFFF) return Unexpected(IoFailure::of(IoKind::Other, "device ID too long"));
        // The reported size leaves out the terminating NUL, so the buffer gets one more character.
        std::wstring child_id(std::size_t{length} + 1, L'\0');
        if (cr = tree.id(child, child_id.data(), length + 1); cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));
        // Cuts the string at the terminator, so that the NUL does not become part of the id when
        // it is converted.
        child_id.resize(child_id.find(L'\0'));
        // Children without an interface number in their id are passed over, even if they have
        // printer interfaces.
        if (const auto number = usbprint_interface_number(utf16_to_utf8(child_id))) {
            auto paths = list_usbprint_interfaces(child_id.c_str(), tree);
            if (!paths) return Unexpected(std::move(paths).error());
            for (auto& path : *paths) found.push_back({fs::path(std::move(path)), number});
        }
        CmDeviceTree::Node next = 0;
        cr = tree.sibling(next, child);
        if (cr == kCrNoSuchDevnode) return found;
        if (cr != kCrSuccess) return Unexpected(cm_failure(tree, cr));
        child = next;
    }
}

Result<std::unique_ptr<LpDevice>, IoFailure> open_lp_device(const fs::path& path) {
    // FILE_FLAG_OVERLAPPED is what lets write_some bound its wait: without it WriteFile would
    // block until the transfer ended.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, so a plain null test would
    // miss it.
    if (file == INVALID_HANDLE_VALUE) return Unexpected(last_failure());
    return std::unique_ptr<LpDevice>(std::make_unique<WindowsLpDevice>(file));
}

UsbPrintPlatform& system_usbprint_platform() {
    static WindowsUsbPrintPlatform platform;
    return platform;
}

}  // namespace kestrove::platform
