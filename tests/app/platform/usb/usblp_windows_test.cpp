// The Windows printer class port: overlapped writes for real against a named pipe standing in
// for the class driver's interface path, and the Configuration Manager walk over fake device
// trees (the test machine has no printer class devices).
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <map>
#include <optional>
#include <thread>

#include "app/platform/usb/usblp_windows.h"

namespace kestrove::platform {
namespace {

// Exercises the port against a real named pipe and the interface search against an in-memory
// device tree. For the pipe tests the server is created first, the port then opens the client end,
// and the server connects last; the test decides whether anybody reads, and so whether writes
// finish or time out. For the search tests a tree is built, altered for one failure if needed, and
// handed to the search, while the fake logs which ids were asked for interfaces. This function
// gives byte i the value i * 31 + 7 modulo 256, so misplaced data shows in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

// The server end of a named pipe with a small buffer; the port writes to its client end.
class PipeServer {
public:
    // The process id keeps concurrent runs apart and the counter keeps servers within one run
    // apart. A failed creation is not reported here; callers check valid(). The 4096-byte buffer
    // is deliberately smaller than the larger writes, so those depend on a reader.
    PipeServer() {
        static int serial = 0;
        name_ = L"\\\\.\\pipe\\kestrove-usblp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        handle_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
    }
    ~PipeServer() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // The destructor closes the handle, so a copy would close it a second time.
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // CreateNamedPipeW signals failure with INVALID_HANDLE_VALUE, not with a null handle.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::wstring& name() const { return name_; }
    // After the client has opened its end.
    bool connect() { return ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
    // Reads until `n` bytes arrived or the pipe ends.
    std::vector<std::uint8_t> read(std::size_t n) {
        std::vector<std::uint8_t> got(n);
        std::size_t have = 0;
        while (have < n) {
            DWORD count = 0;
            // One call may return fewer bytes than asked for, so the loop continues from `have`.
            // Once the client end is closed and the buffered data is used up, ReadFile fails, and
            // that ends the loop without counting as an error.
            if (!ReadFile(handle_, got.data() + have, static_cast<DWORD>(n - have), &count, nullptr) || count == 0) break;
            have += count;
        }
        // Drops the unfilled tail, so the size tells the caller how much really arrived.
        got.resize(have);
        return got;
    }

private:
    std::wstring name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A port with the write time-out `timeout` on the client end of `server`, connected; none,
// with the failure recorded, when that cannot be made.
std::optional<UsbPrintPort> connected_port(PipeServer& server, std::chrono::milliseconds timeout) {
    if (!server.valid()) {
        ADD_FAILURE() << "CreateNamedPipeW failed: " << GetLastError();
        return std::nullopt;
    }
    // The pipe name takes the place of the device interface path, so the port's own open and write
    // code runs unchanged.
    auto port = UsbPrintPort::open(system_usbprint_platform(), server.name(), std::chrono::seconds(0), timeout);
    if (!port) {
        ADD_FAILURE() << port.error().error.description;
        return std::nullopt;
    }
    // Must follow the open: the pipe is in blocking mode, and waiting for a client first would
    // hang this thread.
    if (!server.connect()) {
        ADD_FAILURE() << "ConnectNamedPipe failed: " << GetLastError();
        return std::nullopt;
    }
    // The dereferenced result is not a local variable, so a plain return would not move the port
    // out of it.
    return std::move(*port);
}

TEST(UsbPrintPortWindows, MessagesNameTheWindowsUsbPrinter) { EXPECT_EQ(kUsbPrintPortName, "Windows USB printer"); }

TEST(UsbPrintPortWindows, WritesChunksThroughOverlappedIo) {
    PipeServer server;
    auto port = connected_port(server, std::chrono::milliseconds(10000));
    ASSERT_TRUE(port);
    const auto bytes = pattern(40000);
    std::vector<std::uint8_t> got;
    // The writes exceed the pipe's 4096-byte buffer, so they need somebody reading at the same
    // time.
    std::thread reader([&] { got = server.read(bytes.size()); });
    std::vector<std::size_t> counts;
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
        auto written = port->write(rest);
        // Leaves the loop instead of returning from the test, because destroying a thread that has
        // not been joined terminates the process.
        if (!written) {
            ADD_FAILURE() << written.error().error.description;
            break;
        }
        counts.push_back(*written);
        rest = rest.subspan(*written);
    }
    // An empty write succeeds with a count of zero.
    EXPECT_EQ(*port->write({}), 0u);
    EXPECT_TRUE(port->flush());
    port.reset();  // the reader sees the end even when a write failed
    // The thread fills `got`, so it may be examined only after the join.
    reader.join();
    // One write call takes at most 16384 bytes: 40000 = 16384 + 16384 + 7232.
    EXPECT_EQ(counts, (std::vector<std::size_t>{16384, 16384, 7232}));
    EXPECT_EQ(got, bytes);
}

TEST(UsbPrintPortWindows, AWriteNobodyTakesTimesOutIsCancelledAndSticks) {
    PipeServer server;
    auto port = connected_port(server, std::chrono::milliseconds(200));
    ASSERT_TRUE(port);
    const auto small = pattern(100);
    EXPECT_EQ(*port->write(small), 100u) << "what fits the pipe's buffer completes at once";
    // With 100 bytes already waiting in a 4096-byte buffer and no reader, this chunk cannot
    // complete within the 200 ms limit.
    auto timed_out = port->write(pattern(16384));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, IoKind::TimedOut);
    EXPECT_EQ(timed_out.error().error.description, "USB printer write timed out; some bytes may already have printed");
    EXPECT_TRUE(port->failed());
    // These 100 bytes are refused because of the earlier failure, and the kind changes from
    // TimedOut to BrokenPipe, so a caller can tell the original failure from a later refusal.
    auto replay = port->write(small);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().kind, IoKind::BrokenPipe);
    EXPECT_EQ(replay.error().error.description, "USB printer transfer already failed; refusing to replay data");
    auto flush = port->flush();
    ASSERT_FALSE(flush);
    EXPECT_EQ(flush.error().error.description, "USB printer transfer already failed");
    // The earlier chunk reached the reader; the cancelled one was not sent again.
    port.reset();
    // Asks for one byte more than both writes together, so reading goes on to the end of the pipe
    // and a repeated chunk would push the size over the upper limit. How much of the cancelled
    // chunk arrived is left open.
    const auto got = server.read(100 + 16384 + 1);
    // Stops the test on a short read, since the comparison below takes 100 bytes from `got`.
    ASSERT_GE(got.size(), 100u);
    EXPECT_LE(got.size(), 100u + 16384u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), got.begin()));
}

TEST(UsbPrintPortWindows, OpeningAMissingPathGivesTheSystemsError) {
    auto absent = open_lp_device(L"\\\\.\\pipe\\kestrove-usblp-absent-" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().error.os_code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(absent.error().kind, IoKind::NotFound);
    EXPECT_FALSE(absent.error().error.description.empty());
}

TEST(UsbPrintPortWindows, InstanceIdsWithNulOrOfNoDevice) {
    // The explicit length of 25 carries the embedded NUL and the three characters after it; built
    // from the bare literal, the view would end at 21.
    auto nul = find_usbprint_interfaces(std::string_view("USB\\VID_0416&PID_5011\0\\A1", 25));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(nul.error().error.description, "device ID contains NUL");
    // No such device: the Configuration Manager's failure as an operating-system error, or no
    // interfaces.
    auto absent = find_usbprint_interfaces("USB\\VID_FFFF&PID_FFFF\\KESTROVE-ABSENT");
    if (absent) {
        EXPECT_TRUE(absent->empty());
    } else {
        EXPECT_TRUE(absent.error().error.os_code.has_value()) << absent.error().error.description;
        EXPECT_FALSE(absent.error().error.description.empty());
    }
}

TEST(UsbPrintPortWindows, InterfaceNumberOfAnInstanceId) {
    // The number is read from the part between the first and second backslash, where the last MI_
    // marker wins, in either letter case. Exactly two characters must follow it, read as
    // hexadecimal: "0a" gives 10 and "FF" gives 255. A plus sign may take the first place, so "+7"
    // gives 7, while "-1", "1" and "001" give nothing.
    const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
        {"USB\\VID_0416&PID_5011&MI_01\\7&1A2B&0&0001", 1},
        {"USB\\VID_0416&PID_5011&mi_0a\\7&1A2B&0&0001", 10},
        {"USB\\VID_0416&PID_5011&MI_FF", 255},
        {"USB\\VID_0416&PID_5011&MI_00&MI_02\\X", 2},
        {"USB\\VID_0416&PID_5011&MI_+7\\X", 7},
        {"USB\\VID_0416&PID_5011&MI_1\\X", std::nullopt},
        {"USB\\VID_0416&PID_5011&MI_001\\X", std::nullopt},
        {"USB\\VID_0416&PID_5011&MI_-1\\X", std::nullopt},
        {"USB\\VID_0416&PID_5011&MI_++\\X", std::nullopt},
        {"USB\\VID_0416&PID_5011&MI_0G\\X", std::nullopt},
        {"USB\\VID_0416&PID_5011\\MI_01&MI_01", std::nullopt},
        {"USB\\VID_0416&PID_5011\\X", std::nullopt},
        {"USBPRINT&MI_01", std::nullopt},
    };
    for (const auto& [id, number] : cases) EXPECT_EQ(usbprint_interface_number(id), number) << id;
}

// A device tree of plain data: nodes with an instance id, USBPRINT paths and children in order.
class FakeCmDeviceTree final : public CmDeviceTree {
public:
    // The order of `children` is the order in which child() and sibling() hand them out.
    struct Entry {
        std::wstring id;
        std::vector<std::wstring> paths;
        std::vector<Node> children;
    };
    std::map<Node, Entry> nodes;
    std::map<Node, Node> loop_back;  // a sibling answer that returns to an earlier node
    int buffer_small = 0;            // CR_BUFFER_SMALL answers still to give
    // Replaces the length that id_size() reports, while id() still works with the real one.
    std::optional<std::uint32_t> id_length;
    std::vector<std::wstring> listed;  // the ids whose interfaces were asked for

    std::uint32_t locate(Node& node, const wchar_t* instance_id) override {
        for (const auto& [n, e] : nodes) {
            if (e.id != instance_id) continue;
            node = n;
            return kCrSuccess;
        }
        return kCrNoSuchDevnode;
    }
    // A node without children answers with the same code that locate() uses for an unknown id, so
    // the caller has to judge it by the call that was made.
    std::uint32_t child(Node& child, Node parent) override {
        const auto& children = nodes.at(parent).children;
        if (children.empty()) return kCrNoSuchDevnode;
        child = children.front();
        return kCrSuccess;
    }
    std::uint32_t sibling(Node& next, Node node) override {
        // Checked before the real order, so that a test can bend the walk into a cycle.
        if (auto it = loop_back.find(node); it != loop_back.end()) {
            next = it->second;
            return kCrSuccess;
        }
        // Nodes hold no link to their parent, so the parent is found by searching the child lists.
        // The last child matches no condition and falls through to the answer that ends the walk.
        for (const auto& [n, e] : nodes) {
            const auto at = std::find(e.children.begin(), e.children.end(), node);
            if (at == e.children.end() || at + 1 == e.children.end()) continue;
            next = *(at + 1);
            return kCrSuccess;
        }
        return kCrNoSuchDevnode;
    }
    std::uint32_t id_size(std::uint32_t& length, Node node) override {
        // Counts characters without the terminating NUL, whereas id() needs room for it too.
        length = id_length.value_or(static_cast<std::uint32_t>(nodes.at(node).id.size()));
        return kCrSuccess;
    }
    std::uint32_t id(Node node, wchar_t* buffer, std::uint32_t length) override {
        const auto& id = nodes.at(node).id;
        if (length < id.size() + 1) return kCrBufferSmall;
        std::copy(id.begin(), id.end(), buffer);
        buffer[id.size()] = L'\0';
        return kCrSuccess;
    }
    std::uint32_t interface_list_size(std::uint32_t& length, const wchar_t* instance_id) override {
        length = static_cast<std::uint32_t>(list_of(instance_id).size());
        return kCrSuccess;
    }
    std::uint32_t interface_list(const wchar_t* instance_id, wchar_t* buffer, std::uint32_t length) override {
        // Logged before a possible refusal, so repeated attempts are counted as well.
        listed.emplace_back(instance_id);
        if (buffer_small > 0) {
            --buffer_small;
            return kCrBufferSmall;
        }
        const std::wstring list = list_of(instance_id);
        if (length < list.size()) return kCrBufferSmall;
        std::copy(list.begin(), list.end(), buffer);
        return kCrSuccess;
    }
    // Two distinct errors are enough for the tests to tell a missing device from other failures.
    std::uint32_t windows_error(std::uint32_t cr) override { return cr == kCrNoSuchDevnode ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE; }

private:
    // Builds the double-terminated list the search has to split: a NUL after each path and one
    // more at the end. The two 9-character paths of node 1 give 10 + 10 + 1 = 21 characters; a
    // node without paths gives a single NUL, so the size is 1 and not 0.
    std::wstring list_of(const wchar_t* instance_id) {
        std::wstring list;
        for (const auto& [n, e] : nodes) {
            if (e.id != instance_id) continue;
            for (const auto& p : e.paths) list += p + L'\0';
        }
        return list + L'\0';
    }
};

// Must equal the id of node 1 exactly, because locate() compares whole strings.
constexpr const char* kDevice = "USB\\VID_0416&PID_5011\\A1";

FakeCmDeviceTree composite_tree() {
    FakeCmDeviceTree tree;
    // The device has two interfaces of its own and six children, which cover the accepted and the
    // skipped forms of an id.
    tree.nodes[1] = {L"USB\\VID_0416&PID_5011\\A1", {L"\\\\?\\own#a", L"\\\\?\\own#b"}, {2, 3, 4, 5, 6, 7}};
    // Has a valid number but no paths, so it is asked and adds nothing.
    tree.nodes[2] = {L"USB\\VID_0416&PID_5011&MI_00\\7&1&0&0000", {}, {8}};
    // The lower-case marker gives 0x0b, which is 11. The unpaired surrogate sits in the last part
    // of the id and must not spoil the number.
    tree.nodes[3] = {L"USB\\VID_0416&PID_5011&mi_0b\\7&1&0&0001\xD800", {L"\\\\?\\usbprint#b"}, {}};
    tree.nodes[4] = {L"USB\\VID_0416&PID_5011&MI_2\\7&1&0&0002", {L"\\\\?\\skipped#2"}, {}};
    tree.nodes[5] = {L"HID", {L"\\\\?\\skipped#hid"}, {}};
    // Here the surrogate directly follows the digits, so the number is no longer exactly two
    // characters long and the child is skipped.
    tree.nodes[6] = {L"USB\\VID_0416&PID_5011&MI_01\xD800\\7&1&0&0003", {L"\\\\?\\skipped#surrogate"}, {}};
    tree.nodes[7] = {L"USB\\VID_0416&PID_5011&MI_03\\7&1&0&0004", {L"\\\\?\\usbprint#3a", L"\\\\?\\usbprint#3b"}, {}};
    // Its id would yield the number 4, so only its depth in the tree keeps it out of the result.
    tree.nodes[8] = {L"USBPRINT\\X&MI_04\\1", {L"\\\\?\\grandchild"}, {}};
    return tree;
}

TEST(UsbPrintPortWindows, FindsTheDevicesOwnThenEachNumberedChildsInterfaces) {
    FakeCmDeviceTree tree = composite_tree();
    auto found = find_usbprint_interfaces(kDevice, tree);
    ASSERT_TRUE(found) << found.error().error.description;
    // The device's own interfaces come first and carry no number; both paths of node 7 share the
    // number 3.
    const std::vector<UsbPrintInterface> expected = {
        {L"\\\\?\\own#a", std::nullopt},  {L"\\\\?\\own#b", std::nullopt}, {L"\\\\?\\usbprint#b", 11},
        {L"\\\\?\\usbprint#3a", 3},       {L"\\\\?\\usbprint#3b", 3},
    };
    EXPECT_EQ(*found, expected);
    // Children without a usable number are skipped before their interfaces are asked for, and
    // grandchildren are never visited.
    EXPECT_EQ(tree.listed, (std::vector<std::wstring>{tree.nodes[1].id, tree.nodes[2].id, tree.nodes[3].id, tree.nodes[7].id}));

    // Neither paths nor children: the failing child() call means the end of the walk here, and the
    // result is an empty success.
    FakeCmDeviceTree single;
    single.nodes[1] = {L"USB\\VID_0416&PID_5011\\A1", {}, {}};
    auto none = find_usbprint_interfaces(kDevice, single);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(UsbPrintPortWindows, WalkFailures) {
    struct Case {
        std::string name;
        void (*change)(FakeCmDeviceTree&);
        IoKind kind;
        std::string message;  // empty: the system's text for the mapped error
        std::optional<int> os_code;
    };
    // The first change makes the walk run 2, 3, 4 and back to 2. A length of 0xFFFFFFFF leaves no
    // room for a terminator, as adding one would wrap to 0, and a length of 3 yields a buffer that
    // id() refuses. Three refusals use up the attempts at reading a list. Cases with a fixed
    // message expect no system error code.
    const std::vector<Case> cases = {
        {"a node seen twice", [](FakeCmDeviceTree& t) { t.loop_back[4] = 2; }, IoKind::Other,
         "USB device tree changed while enumerating interfaces", std::nullopt},
        {"an endless id", [](FakeCmDeviceTree& t) { t.id_length = 0xFFFFFFFF; }, IoKind::Other, "device ID too long", std::nullopt},
        {"an id longer than reported", [](FakeCmDeviceTree& t) { t.id_length = 3; }, IoKind::Other, "", ERROR_GEN_FAILURE},
        {"a list that keeps growing", [](FakeCmDeviceTree& t) { t.buffer_small = 3; }, IoKind::Other,
         "USB printer interfaces kept changing during enumeration", std::nullopt},
        {"no such device", [](FakeCmDeviceTree& t) { t.nodes[1].id = L"USB\\OTHER"; }, IoKind::NotFound, "", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so that one change cannot leak into the next.
        FakeCmDeviceTree tree = composite_tree();
        c.change(tree);
        auto found = find_usbprint_interfaces(kDevice, tree);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, c.kind);
        EXPECT_EQ(found.error().error.os_code, c.os_code);
        // A case with an empty message must set os_code, which is dereferenced here to obtain the
        // expected text.
        if (c.message.empty()) {
            EXPECT_EQ(found.error().error.description, windows_io_failure(static_cast<std::uint32_t>(*c.os_code)).error.description);
        } else {
            EXPECT_EQ(found.error().error.description, c.message);
        }
    }
    // A list that grew twice is read a third time.
    FakeCmDeviceTree tree = composite_tree();
    // Two refusals and then a success: together with the case of three above, this pins the limit
    // at three attempts.
    tree.buffer_small = 2;
    auto paths = list_usbprint_interfaces(tree.nodes[1].id.c_str(), tree);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, tree.nodes[1].paths);
    EXPECT_EQ(tree.listed.size(), 3u);
}

}  // namespace
}  // namespace kestrove::platform
