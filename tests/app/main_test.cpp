// Process entry with standard streams closed: descriptors the program opens (its event
// descriptors, sockets) never stand in for standard output, so found printers are not
// written into one of them.
#include <fcntl.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/features/printers/discovery_support.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProcessEntry, ClosedStandardStreamsAreOpenedOnDevNull) {
    LoopbackListener printer("127.0.0.5");
    const std::string port = std::to_string(printer.port());
    struct Case {
        const char* name;
        bool close_input;
    };
    for (const Case& c : {Case{"standard output closed", false}, Case{"standard input and output closed", true}}) {
        SCOPED_TRACE(c.name);
        PtyOptions options;
        options.out = PtyStream::closed();
        if (c.close_input) options.in = PtyStream::closed();
        PtyProcess discover({"printers", "discover", "--subnet", "127.0.0.4/30", "--port", port}, options);
        EXPECT_EQ(discover.wait_exit(30s), 0) << discover.output();
        // Standard error is the terminal: the scan ran to its end and found the new printer.
        EXPECT_NE(discover.output().find("Register a new network printer with: kestrove printers add <NAME> "
                                         "--transport network --discover --port " + port),
                  std::string::npos)
            << discover.output();
        EXPECT_EQ(discover.output().find("error"), std::string::npos) << discover.output();
    }
}

}  // namespace
}  // namespace kestrove::testing
