// The wrapping of the error families and the presentation forms of their fields.
#include "app/core/errors.h"
#include "app/core/text_forms.h"
#include "app/platform/os_error.h"

#include <gtest/gtest.h>

#include "tests/support/system_texts.h"

#include <cerrno>

namespace kestrove {
namespace {

// A family of two kinds, for the wrapping alone.
namespace sample_error {
struct Plain {};
// The fields are named for their order here, while the message shows them the other way round.
struct Swapped {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    IoError source;
};
struct Usage {};
}  // namespace sample_error
using SampleError = std::variant<sample_error::Plain, sample_error::Swapped>;
using SampleCliError = std::variant<sample_error::Usage>;
namespace sample_error {
KESTROVE_ERROR_FAMILY(SampleError);
KESTROVE_CLI_ERROR_FAMILY(SampleCliError);

// The rows stand in the order of the variant's alternatives. {0}, {1} and {2} are positions in the
// list that Fields returns, and the last text of the first row is advice that shows only through
// CliError.
constexpr ErrorTable<SampleError> kRows{{
    {"Plain", "plain \x1b failure", false, "; try again"},
    {"Swapped", "second {1}, then first {0}: {2}"},
}};
constexpr ErrorTable<SampleCliError> kCliRows{{{"Usage", "a usage error", /*usage_error=*/true}}};
// Plain and Usage have no overload because they carry no fields; their debug form is then the bare
// name.
struct Fields {
    std::vector<ErrorField> operator()(const Swapped& e) const {
        return {error_field::number("first", e.first), error_field::number("second", e.second),
                error_field::io(e.source)};
    }
};
ErrorForm error_form(const SampleError& error) { return kRows.form(error, Fields{}); }
ErrorForm error_form(const SampleCliError& error) { return kCliRows.form(error, Fields{}); }
}  // namespace sample_error

TEST(ErrorWrapping, MessagesPutNumberedFieldsWhereTheySay) {
    ApplicationError swapped = sample_error::Swapped{1, 2, IoError::other("gone")};
    // {1} takes the second listed field, 2, and {0} the first, 1. The debug form below keeps the
    // order of the list whatever the message does.
    EXPECT_EQ(swapped.message(), "second 2, then first 1: gone");
    EXPECT_EQ(swapped.debug_string(), "Swapped { first: 1, second: 2, source: Custom { error: \"gone\" } }");
    EXPECT_EQ(swapped.variant_name(), "Swapped");
    ASSERT_TRUE(swapped.get_if<sample_error::Swapped>());
    EXPECT_EQ(swapped.get_if<sample_error::Swapped>()->second, 2u);
    EXPECT_FALSE(swapped.is<sample_error::Plain>());
    // is takes a whole family as well as a single kind.
    EXPECT_TRUE(swapped.is<SampleError>());
}

TEST(ErrorWrapping, TheCommandLineAddsItsAdviceToAWrappedProgramError) {
    // Plain belongs to the program's errors, so CliError holds it inside its Application kind.
    CliError wrapped = sample_error::Plain{};
    ASSERT_TRUE(wrapped.application());
    EXPECT_EQ(wrapped.variant_name(), "Application");
    // The message keeps the raw escape byte: escaping for a terminal is not done at this level.
    EXPECT_EQ(wrapped.message(), "plain \x1b failure; try again");
    EXPECT_EQ(wrapped.application()->message(), "plain \x1b failure");
    EXPECT_EQ(wrapped.debug_string(), "Application(Plain)");
    EXPECT_FALSE(wrapped.is_usage_error());

    CliError usage = sample_error::Usage{};
    // Usage is a kind of the command line itself, so there is no wrapped program error to return.
    EXPECT_FALSE(usage.application());
    EXPECT_TRUE(usage.is_usage_error());
    EXPECT_EQ(usage.debug_string(), "Usage");

    CliError written = core_error::WriteHumanOutput{IoError::other("closed")};
    EXPECT_EQ(written.message(), "could not write command output: closed");
    // A kind with one unnamed field shows it in parentheses, and an IoError made from plain text
    // shows as Custom.
    EXPECT_EQ(written.debug_string(), "WriteHumanOutput(Custom { error: \"closed\" })");
}

TEST(Presentation, QuotedForm) {
    EXPECT_EQ(quoted_form("plain"), "\"plain\"");
    EXPECT_EQ(quoted_form("a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(quoted_form("it's"), "\"it's\"");
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    EXPECT_EQ(quoted_form(std::string("n\0l\r", 4)), "\"n\\0l\\r\"");
    EXPECT_EQ(quoted_form("\x1b[2J"), "\"\\u{1b}[2J\"");
    EXPECT_EQ(quoted_form("caf\u00e9 \u4e2d"), "\"caf\u00e9 \u4e2d\"");
    EXPECT_EQ(quoted_form("e\u0301"), "\"e\\u{301}\"");            // combining mark
    EXPECT_EQ(quoted_form("a\u00a0b\u200bc"), "\"a\\u{a0}b\\u{200b}c\"");  // Zs other than space, Cf
    EXPECT_EQ(quoted_form("\u2028"), "\"\\u{2028}\"");
    EXPECT_EQ(quoted_form("\xff"), "\"\\xff\"");
#ifdef _WIN32
    // Windows paths are UTF-16: an unpaired surrogate is what cannot be shown as it stands.
    EXPECT_EQ(quoted_path(std::filesystem::path(L"dir/\xD800x")), "\"dir/\uFFFDx\"");
    EXPECT_EQ(plain_path(std::filesystem::path(L"dir/\xD800x")), "dir/\xEF\xBF\xBDx");
#else
    // The quoted form keeps the value of the bad byte, while the plain form replaces it with
    // U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(quoted_path(std::filesystem::path("dir/\x80x")), "\"dir/\\x80x\"");
    EXPECT_EQ(plain_path(std::filesystem::path("dir/\x80x")), "dir/\xEF\xBF\xBDx");
#endif
}

// Socket errors arrive as Boost.Asio's system codes: the system's own number is what shows.
TEST(IoErrorText, SystemCodesShowTheSystemsNumber) {
#ifdef _WIN32
    // 10048 is the Windows code for an address already in use. The description is asked of the
    // platform, since its wording belongs to the system.
    const IoError error = IoError::from_error_code(boost::system::error_code(10048, boost::system::system_category()));
    EXPECT_EQ(error.to_string(), platform::OsError::from_windows_error(10048).description + " (os error 10048)");
    // A Windows code with an errno counterpart is tested by its errno value.
    EXPECT_EQ(IoError::from_error_code(boost::system::error_code(2, boost::system::system_category())).os_code, ENOENT);
#else
    const IoError error =
        IoError::from_error_code(boost::system::error_code(EADDRINUSE, boost::system::system_category()));
    // 98 is the number Linux gives EADDRINUSE.
    EXPECT_EQ(error.to_string(), "Address already in use (os error 98)");
    EXPECT_EQ(error.os_code, EADDRINUSE);
#endif
}

TEST(Presentation, IdsAndAddresses) {
    // Ids are padded to four lower-case digits and endpoints to two. An IPv6 address gets brackets
    // so that its own colons are not taken for the one before the port.
    EXPECT_EQ(hex_id(0), "0x0000");
    EXPECT_EQ(hex_id(0xABCD), "0xabcd");
    EXPECT_EQ(hex_endpoint(0x8f), "0x8f");
    EXPECT_EQ(hex_endpoint(1), "0x01");
    EXPECT_EQ(socket_address_text({boost::asio::ip::make_address("10.0.0.1"), 80}), "10.0.0.1:80");
    EXPECT_EQ(socket_address_text({boost::asio::ip::make_address("fe80::1"), 80}), "[fe80::1]:80");
}

}  // namespace
}  // namespace kestrove
