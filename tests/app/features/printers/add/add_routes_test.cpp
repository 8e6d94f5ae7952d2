// POST /api/printers/add on a real `kestrove serve --config FILE`: the body rules, the
// registration checks and their answers, the write into the server's inventory, and the
// refresh of the printer list stream.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Adds a shorthand for posting to the add route of the running server. An empty content type sends
// no Content-Type header at all, which is how the refusal of a request without one is tested.
class Server : public ServeProcess {
public:
    using ServeProcess::ServeProcess;
    HttpResult post(const std::string& body, const std::string& content_type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
        return http_request(port, http::verb::post, "/api/printers/add", headers, body);
    }
};

// A complete, valid request. Tests use it where something other than the body is to decide the
// answer, such as a name already taken, the content type or a broken inventory file.
const std::string kNetworkBody = R"({"name":"front","connection":{"type":"network","host":"10.0.0.5","port":9100}})";
const std::string kInvalid = R"({"error":{"code":"invalid_request_body","message":"The request body is invalid."}})";

// One server takes all the requests in turn, so the second post meets the name stored by the
// first. Answers are compared as exact text, which fixes the order of the fields and shows a
// missing profile as null.
TEST(AddApi, RegistersIntoTheServersInventory) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    auto r = server.post(kNetworkBody);
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body, R"({"name":"front","transport":"network","profile":null,"warnings":[]})");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Read from disk rather than through the server, to show that the printer reached the file
    // given with --config. The copy also serves to prove that the repeated request changed
    // nothing.
    const std::string stored = read_file(dir / "printers.toml");
    EXPECT_NE(stored.find("[front]"), std::string::npos);
    EXPECT_NE(stored.find("host = \"10.0.0.5\""), std::string::npos);

    // The same body again is a conflict with the stored name, so the answer is 409 and not one of
    // the 400 refusals.
    auto again = server.post(kNetworkBody);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body,
              R"({"error":{"code":"printer_already_configured","message":"printer \"front\" is already configured"}})");
    EXPECT_EQ(read_file(dir / "printers.toml"), stored);

    // The array form, a charset parameter and a +json subtype; spaces in the name are kept.
    auto array = server.post(R"([" spaced ",null,["network","10.0.0.6",9101]])", "application/json; charset=utf-8");
    EXPECT_EQ(array.status, 201) << array.body;
    EXPECT_EQ(array.body, R"({"name":" spaced ","transport":"network","profile":null,"warnings":[]})");
    // JSON carries the ids as plain numbers: 1046 is 0x0416, 20497 is 0x5011, and IN endpoint 129
    // is 0x81. The type comes last, so the connection must be read correctly whatever the order of
    // its keys. With no serial number the printer is stored, but the answer carries a warning.
    auto usb = server.post(
        R"({"name":"till","profile":"TM-T88V","connection":{"vendor_id":1046,"product_id":20497,"interface_number":0,"out_endpoint":1,"in_endpoint":129,"type":"usb"}})",
        "application/vnd.kestrove+json");
    EXPECT_EQ(usb.status, 201) << usb.body;
    EXPECT_EQ(usb.body, R"({"name":"till","transport":"usb","profile":"TM-T88V","warnings":["This printer reports no serial number. Printing will be ambiguous while another device with the same USB identity is connected."]})");
    // The array for USB runs type, vendor, product, serial number, interface, OUT, IN. Because S1
    // is given, the list of warnings stays empty; the final null means no IN endpoint.
    auto serial = server.post(
        R"({"name":"till2","connection":["usb",1046,20497,"S1",0,1,null]})");
    EXPECT_EQ(serial.status, 201) << serial.body;
    EXPECT_EQ(serial.body, R"({"name":"till2","transport":"usb","profile":null,"warnings":[]})");
}

TEST(AddApi, RefusedBodies) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    // The first two rows pair a valid body with a missing or wrong content type. The others break
    // the shape: unknown, repeated or missing keys, wrong types, text after the end, arrays that
    // are too short. Numbers must be whole and fit their field, so port 65536, port 1208.0 and
    // interface number 256 are refused.
    const std::pair<std::string, std::string> cases[] = {
        {kNetworkBody, ""},
        {kNetworkBody, "text/plain"},
        {R"({"name":"a","extra":1,"connection":{"type":"network","host":"h","port":1}})", "application/json"},
        {R"({"name":"a","connection":{"type":"network","host":"h","port":1,"x":2}})", "application/json"},
        {R"({"name":"a","name":"b","connection":{"type":"network","host":"h","port":1}})", "application/json"},
        {R"({"name":"a","connection":{"type":"NETWORK","host":"h","port":1}})", "application/json"},
        {R"({"name":"a","connection":{"host":"h","port":1}})", "application/json"},
        {R"({"connection":{"type":"network","host":"h","port":1}})", "application/json"},
        {R"({"name":"a"})", "application/json"},
        {R"({"name":"a","connection":{"type":"usb","vendor_id":"0x0416","product_id":1,"interface_number":0,"out_endpoint":1}})", "application/json"},
        {R"({"name":"a","connection":{"type":"network","host":"h","port":65536}})", "application/json"},
        {R"({"name":"a","connection":{"type":"network","host":"h","port":1208.0}})", "application/json"},
        {R"({"name":"a","connection":{"type":"network","host":"h","port":-1}})", "application/json"},
        {R"({"name":"a","connection":{"type":"usb","vendor_id":1,"product_id":1,"interface_number":256,"out_endpoint":1}})", "application/json"},
        {R"({"name":"a","connection":{"type":"network","host":"h","port":1}} x)", "application/json"},
        {R"(["a",null,["network","h"]])", "application/json"},
        {R"(["a",["network","h",1]])", "application/json"},
        {R"({"name":1,"connection":{"type":"network","host":"h","port":1}})", "application/json"},
        {"", "application/json"},
    };
    for (const auto& [body, type] : cases) {
        auto r = server.post(body, type);
        EXPECT_EQ(r.status, 400) << body << " / " << type;
        // All these refusals share one answer that does not say what was wrong, unlike the
        // registration checks, which have a code of their own for each rule.
        EXPECT_EQ(r.body, kInvalid) << body;
    }
    std::string huge = R"({"name":"a","profile":")" + std::string(2 * 1024 * 1024, 'x') + R"(","connection":{"type":"network","host":"h","port":1}})";
    huge.resize(2097153, ' ');
    auto big = server.post(huge);
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.body, kInvalid);
    // Checked once after all the rows: had a single one been registered, the file would exist.
    EXPECT_FALSE(std::filesystem::exists(dir / "printers.toml"));

    // The path exists but takes another method, so the answer is 405 and not 404, with the
    // accepted method in the Allow header.
    for (auto method : {http::verb::get, http::verb::put, http::verb::delete_}) {
        auto r = http_request(server.port, method, "/api/printers/add");
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.header("allow"), "POST");
        EXPECT_EQ(r.body, R"({"error":{"code":"method_not_allowed","message":"This API endpoint only accepts POST requests."}})");
    }
}

// These bodies are well formed and get past the body rules; it is the values that are refused.
// Port 0 shows the difference: it fits the field, so it is not an invalid body, but it is not a
// usable printer port.
TEST(AddApi, RegistrationChecks) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    struct Case {
        std::string body;
        std::string answer;
    };
    // Supplies the opening of a USB request and closes both the connection and the outer object,
    // so a row passes in just the remaining fields, without braces.
    const auto usb = [](const std::string& fields) {
        return R"({"name":"u","connection":{"type":"usb","vendor_id":1,"product_id":2,"interface_number":0,)" + fields + "}}";
    };
    // Rows with several faults show the order of the checks: a blank host is reported before port
    // 0, and a blank name before a blank profile, host and port. The messages give endpoints in
    // hexadecimal, so 129 in the request comes back as 0x81 and 144 as 0x90.
    const Case cases[] = {
        {R"({"name":"a","connection":{"type":"network","host":"h","port":0}})",
         R"({"error":{"code":"invalid_printer_port","message":"printer port must be between 1 and 65535"}})"},
        {R"({"name":"a","connection":{"type":"network","host":"  ","port":0}})",
         R"({"error":{"code":"blank_printer_host","message":"network printer host must not be blank"}})"},
        {R"({"name":"   ","profile":"","connection":{"type":"network","host":"","port":0}})",
         R"({"error":{"code":"blank_printer_name","message":"printer name must not be blank"}})"},
        {R"({"name":"a","profile":" ","connection":{"type":"network","host":"h","port":1}})",
         R"({"error":{"code":"blank_printer_profile","message":"printer profile must not be blank"}})"},
        {usb(R"("out_endpoint":129)"),
         R"({"error":{"code":"invalid_usb_out_endpoint","message":"USB OUT endpoint must be between 0x01 and 0x0f, got 0x81"}})"},
        {usb(R"("out_endpoint":0)"),
         R"({"error":{"code":"invalid_usb_out_endpoint","message":"USB OUT endpoint must be between 0x01 and 0x0f, got 0x00"}})"},
        {usb(R"("out_endpoint":1,"in_endpoint":1)"),
         R"({"error":{"code":"invalid_usb_in_endpoint","message":"USB IN endpoint must be between 0x81 and 0x8f, got 0x01"}})"},
        {usb(R"("out_endpoint":1,"in_endpoint":144)"),
         R"({"error":{"code":"invalid_usb_in_endpoint","message":"USB IN endpoint must be between 0x81 and 0x8f, got 0x90"}})"},
        {usb(R"("out_endpoint":1,"serial_number":"")"),
         R"({"error":{"code":"blank_usb_serial_number","message":"USB serial number must not be blank"}})"},
    };
    for (const auto& c : cases) {
        auto r = server.post(c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "printers.toml"));

    // A file that cannot be written: 500 with the error's own message.
    TempDir other;
    // The bracket is never closed, so this is not valid TOML. The server still starts with it, and
    // the trouble shows when a printer is added.
    write_file(other / "printers.toml", "not [ toml");
    Server broken(other / "printers.toml");
    ASSERT_TRUE(broken.started()) << broken.child().err();
    auto failed = broken.post(kNetworkBody);
    // The request itself is valid, so the failure counts as the server's and not the client's.
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find(R"("code":"printer_registration_failed")"), std::string::npos) << failed.body;
}

TEST(AddApi, AddingRefreshesThePrinterListStream) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    // An event stream stays open after its first event, so the test reads the raw connection piece
    // by piece instead of waiting for a complete response.
    RawConnection events(server.port);
    events.send("GET /api/printers/list/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n");
    ASSERT_TRUE(events.read_until("data: ", 10s)) << events.received();
    // A blank line ends an event. The header lines end in \r\n, which never produces two \n in a
    // row, so this cannot match the end of the headers.
    ASSERT_TRUE(events.read_until("\n\n", 10s)) << events.received();
    // Marks where the first list ends. The later searches start from here, so they can be met just
    // by data sent after the printer was added.
    const std::size_t first = events.received().size();
    EXPECT_EQ(events.received().find("front"), std::string::npos);
    // The new printer listens on loopback, so that its check answers at once and sends
    // nothing off the machine.
    std::uint16_t printer_port = 0;
    // The port starts as 0 and is replaced by the one the listener got, which then goes into the
    // request.
    const SocketHandle printer = open_loopback_listener(printer_port);
    // Started before the request, so the limit at the end covers the registration as well as the
    // event that follows it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(server.post(R"({"name":"front","connection":{"type":"network","host":"127.0.0.1","port":)" +
                          std::to_string(printer_port) + "}}")
                  .status,
              201);
    // The monitor polls every 5 seconds; the refresh brings the new printer much sooner.
    ASSERT_TRUE(events.read_until("\"name\":\"front\"", 4s, first)) << events.received();
    EXPECT_NE(events.received().find("\"availability\":\"connected\"", first), std::string::npos) << events.received();
    // Closed after the availability has been checked; closing it earlier could make the printer
    // appear as not connected.
    close_listener(printer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

}  // namespace
}  // namespace kestrove::testing
