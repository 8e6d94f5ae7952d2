// Symbols that outside decoders read back (ZXingReader, zbarimg) and DataBar modules that zint
// gives for the same data: the encoders' own tests pin module strings; these check them against
// independent readers, which run as processes through the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/barcode/barcode_systems.h"
#include "render/databar/databar.h"
#include "render/databar/expanded.h"
#include "tests/render/barcode/gs_k.h"
#include "tests/render/barcode/symbol_oracle.h"

namespace kestrove::render {
namespace {

using namespace kestrove::render::testing;
using namespace kestrove::testing;

// The two readers get separate expectations because they report the same bars differently, for
// example with or without Codabar's start and stop letters.
struct DecodeCase {
    BarcodeSystem system;
    std::string data;
    std::string format;      // ZXingReader's name
    std::string zxing;       // the bytes ZXingReader reads
    std::string zbar;        // the data zbarimg reads ("" to skip)
    std::string identifier;  // the symbology identifier ZXingReader reports ("" to skip)
};

TEST(OutsideDecoders, ReadTheSymbolsBack) {
    using S = BarcodeSystem;
    // ZXingReader leaves out Codabar's start and stop, and zbarimg gives them in capitals. zbarimg
    // also reports UPC-A with a leading 0 and UPC-E expanded: 04252614 reads as 0042100005264. In
    // GS1-128 the first FNC1 appears only as identifier ]C1, while a later one reads as byte 1Dh.
    // DataBar data of 13 digits comes back with its check digit as the 14th.
    const std::vector<DecodeCase> cases = {
        {S::Ean13, "400638133393", "EAN-13", "4006381333931", "4006381333931", ""},
        {S::Ean13, "9780201379624", "EAN-13", "9780201379624", "9780201379624", ""},
        {S::UpcA, "01234567890", "UPC-A", "012345678905", "0012345678905", ""},
        {S::UpcA, "725272730706", "UPC-A", "725272730706", "0725272730706", ""},
        {S::Ean8, "9638507", "EAN-8", "96385074", "96385074", ""},
        {S::UpcE, "04210000526", "UPC-E", "04252614", "0042100005264", ""},
        {S::UpcE, "0123456", "UPC-E", "01234565", "0012345000065", ""},
        {S::UpcE, "04321500005", "UPC-E", "04321552", "", ""},
        {S::UpcE, "04230000052", "UPC-E", "04235236", "", ""},
        {S::Itf, "12345678", "ITF", "12345678", "12345678", ""},
        {S::Itf, "00991234", "ITF", "00991234", "00991234", ""},
        {S::Code39, "ABC-12 $/+%.", "Code39", "ABC-12 $/+%.", "ABC-12 $/+%.", ""},
        {S::Code39, "*AB*", "Code39", "AB", "AB", ""},
        {S::Code39, "*XYZ", "Code39", "XYZ", "XYZ", ""},
        {S::Codabar, "A1234B", "Codabar", "1234", "A1234B", ""},
        {S::Codabar, "c40-$:/.+156d", "Codabar", "40-$:/.+156", "C40-$:/.+156D", ""},
        {S::Code93, "TEST93", "Code93", "TEST93", "TEST93", ""},
        {S::Code93, "ab\x01~ @{", "Code93", "ab\x01~ @{", "ab\x01~ @{", ""},
        {S::Code128, "{BABC", "Code128", "ABC", "", "]C0"},
        {S::Code128, "{C123456{Bab", "Code128", "123456ab", "", "]C0"},
        {S::Code128, "{A\x01{Bz{S\x02", "Code128", "\x01z\x02", "", "]C0"},
        {S::Code128, "{B{{{4a", "Code128", "{\xE1", "", "]C0"},
        {S::Code128Auto, "12\xE9", "Code128", "12\xE9", "", "]C0"},
        {S::Code128Auto, "\xE1\xE2\xE3", "Code128", "\xE1\xE2\xE3", "", "]C0"},
        {S::Code128Auto, "a\x81" "b", "Code128", "a\x81" "b", "", "]C0"},
        {S::Code128Auto, "\x01{\x01", "Code128", "\x01{\x01", "", "]C0"},
        {S::Code128Auto, "Hello, World 2024!", "Code128", "Hello, World 2024!", "", "]C0"},
        {S::Gs1_128, "(01)0001234567890*", "Code128", "0100012345678905", "", "]C1"},
        {S::Gs1_128, "(10)AB{1(21)12", "Code128", "10AB\x1D" "2112", "", "]C1"},
        {S::Gs1_128, "(01)12*{1(17)1*", "Code128", "01123\x1D" "1717", "", "]C1"},
        {S::Gs1DataBarOmnidirectional, "0001234567890", "DataBar", "00012345678905", "", ""},
        {S::Gs1DataBarTruncated, "2013571000000", "DataBar", "20135710000003", "", ""},
        {S::Gs1DataBarExpanded, "(01)98898765432106(3202)012345(15)991231", "DataBarExpanded",
         "(01)98898765432106(3202)012345(15)991231", "", ""},
        {S::Gs1DataBarExpanded, "(01)98898765432106(3103)001750", "DataBarExpanded", "(01)98898765432106(3103)001750",
         "", ""},
        // A month of 13 keeps its digits through method 1.
        {S::Gs1DataBarExpanded, "(01)98898765432106(3103)001750(17)991331", "DataBarExpanded",
         "(01)98898765432106(3103)001750(17)991331", "", ""},
        {S::Gs1DataBarExpanded, "(10)AB{1(21)12", "DataBarExpanded", "(10)AB(21)12", "", ""},
        {S::Gs1DataBarExpanded, "(21)x1234a5678", "DataBarExpanded", "(21)x1234a5678", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto symbol = encode_barcode(c.system, to_bytes(c.data));
        // A refused symbol ends the test here, since the lines below dereference it.
        ASSERT_TRUE(symbol) << c.data;
        // The running number gives each symbol its own name, shared by the readers that look at
        // it.
        const std::string name = "symbol" + std::to_string(n++);
        EXPECT_EQ(zxing_decode_symbol(*symbol, c.format, name), c.zxing) << c.format << " " << c.data;
        // An empty expectation means the reader is not asked at all; it does not mean that an
        // empty result is expected.
        if (!c.zbar.empty()) {
            EXPECT_EQ(zbar_decode_symbol(*symbol, name), c.zbar) << c.format << " " << c.data;
        }
        if (!c.identifier.empty()) {
            // The bytes alone cannot tell GS1-128 from plain Code 128, because the leading FNC1 is
            // not among them. The identifier can: ]C1 against ]C0.
            EXPECT_EQ(zxing_identifier_of_symbol(*symbol, c.format, name), c.identifier) << c.format << " " << c.data;
        }
    }
}

// The same data through zint: Omnidirectional, Limited and Expanded must give its modules.
TEST(DataBar, MatchesZint) {
    // The list includes the lowest and highest 13-digit values, where a slip in splitting the
    // number into symbol characters would show.
    for (std::string d : {"0001234567890", "0000000000000", "9999999999999", "1234567890123", "2013571000000",
                          "4537077000001", "0000004537076", "7777777777777"}) {
        const auto mine = module_string(*encode_databar_omnidirectional_modules(to_bytes(d)));
        // 29, 30 and 31 are zint's numbers for the Omnidirectional, Limited and Expanded types.
        EXPECT_EQ(mine, zint_modules(29, d, mine.size())) << d;
    }
    // Limited encodes only numbers that begin with 0 or 1, so 1999999999999 is the top of its
    // range.
    for (std::string d : {"0001234567890", "0000000000000", "1999999999999", "1234567890123", "0000002013571",
                          "1000000000000", "0183064183064", "1996939000000", "1979845999999"}) {
        const auto mine = module_string(*encode_databar_limited_modules(to_bytes(d)));
        EXPECT_EQ(mine, zint_modules(30, d, mine.size())) << d;
    }
    // Our data, then zint's spelling of the same element string.
    const std::vector<std::pair<std::string, std::string>> expanded = {
        {"(01)98898765432106(3202)012345(15)991231", "[01]98898765432106[3202]012345[15]991231"},
        {"(01)98898765432106(3103)001750", "[01]98898765432106[3103]001750"},
        {"(10)AB{1(21)12", "[10]AB[21]12"},
        {"(01)98898765432106", "[01]98898765432106"},
        {"(01)00012345678905(10)ABC123", "[01]00012345678905[10]ABC123"},
        {"(01)90012345678908(3922)795", "[01]90012345678908[3922]795"},
        {"(01)90012345678908(3932)978795", "[01]90012345678908[3932]978795"},
        {"(01)90012345678908(3102)012233(17)100312", "[01]90012345678908[3102]012233[17]100312"},
        {"(01)90012345678908(3102)012233(11)100312", "[01]90012345678908[3102]012233[11]100312"},
        {"(01)90012345678908(3102)012233(13)100312", "[01]90012345678908[3102]012233[13]100312"},
        {"(01)90012345678908(3102)012233", "[01]90012345678908[3102]012233"},
        {"(01)90012345678908(3103)052233", "[01]90012345678908[3103]052233"},
        {"(01)90012345678908(3202)012233", "[01]90012345678908[3202]012233"},
        {"(01)90012345678908(3203)012233", "[01]90012345678908[3203]012233"},
        {"(01)90012345678908(3203)032233", "[01]90012345678908[3203]032233"},
        {"(01)90012345678908(3102)012233(17)101312", "[01]90012345678908[3102]012233[17]101312"},
        {"(21)abcdefgh123456", "[21]abcdefgh123456"},
        {"(21)A1b2C3d4-./*,", "[21]A1b2C3d4-./*,"},
        {"(90)ABC!%&'{({)*+,-./:;<=>?_x", "[90]ABC!%&'()*+,-./:;<=>?_x"},
        {"(90)a b", "[90]a b"},
        {"(10)1", "[10]1"},
        {"(10)12", "[10]12"},
        {"(10)123", "[10]123"},
        {"(10)ABCDEF{1(21)1234567890", "[10]ABCDEF[21]1234567890"},
        {"(01)00012345678905(21)12345678901234567890", "[01]00012345678905[21]12345678901234567890"},
        {"(01)00012345678905(21)1234567890123456789{1(22)12", "[01]00012345678905[21]1234567890123456789[22]12"},
        {"(8004)1234567890abcdefghijklmnopqrst", "[8004]1234567890abcdefghijklmnopqrst"},
        {"(90)12a4567", "[90]12a4567"},
        {"(90)12a45678", "[90]12a45678"},
        {"(90)AB12345a", "[90]AB12345a"},
        {"(90)a1234B", "[90]a1234B"},
        {"(90)aBCDEFG", "[90]aBCDEFG"},
        {"(90)A{1(91)B", "[90]A[91]B"},
        {"(90)a{1(91)b", "[90]a[91]b"},
    };
    // The two spellings differ in more than brackets. Our data writes the FNC1 after a
    // variable-length field as {1, where zint places it by itself, and a literal parenthesis is
    // escaped in ours but bare in zint's: "{({)" against "()".
    for (const auto& [data, zint_data] : expanded) {
        const auto symbol = encode_gs1_databar_expanded(to_bytes(data));
        ASSERT_TRUE(symbol) << data;
        const auto mine = module_string(*symbol);
        // Comparing modules is stricter than reading the symbol back: a decoder would accept a
        // different but valid choice of encoding method or character mode, while this fails on it.
        EXPECT_EQ(mine, zint_modules(31, zint_data, mine.size())) << data;
    }
}

// Writes the sheet's own pixels to a PNG, so the reader sees what the renderer produced and not a
// redrawn symbol. If the file cannot be written, the returned text matches no expected content and
// shows up in the failure message.
std::string zxing_sheet(const MonoSurface& sheet, const std::string& format, const std::string& name) {
    const std::string path = oracle_temp_path(name + ".png");
    if (!write_ink_png(path, sheet.pixels(), sheet.width_subpixels(),
                               static_cast<std::uint32_t>(sheet.height_subpixels())))
        return "<png failed>";
    return zxing_bytes(path, format);
}

// Sheets rendered from GS k and read back by zxing (the sheet padded with white first).
TEST(GsK, ZxingReadsRenderedSheets) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::string format;
        std::string content;
    };
    // Types 0 to 6 use form A, where a NUL ends the data; those from 72 up use form B, which
    // carries a length byte instead. The ITF row has seven digits and reads back as six: the
    // encoder alone refuses an odd count, but a GS k command drops the last digit and prints the
    // rest. GS w sets the module width for the long Expanded symbol before it is printed.
    const std::vector<Case> cases = {
        {bytes({GS, "k", 0, "01234567890", NUL}), "UPC-A", "012345678905"},
        {bytes({GS, "k", 1, "04210000526", NUL}), "UPC-E", "04252614"},
        {bytes({GS, "k", 2, "400638133393", NUL}), "EAN-13", "4006381333931"},
        {bytes({GS, "k", 3, "9638507", NUL}), "EAN-8", "96385074"},
        {bytes({GS, "k", 4, "CODE 39", NUL}), "Code39", "CODE 39"},
        {bytes({GS, "k", 5, "1234567", NUL}), "ITF", "123456"},
        {bytes({GS, "k", 6, "A40156B", NUL}), "Codabar", "40156"},
        {form_b(72, "Code 93"), "Code93", "Code 93"},
        {form_b(73, "{BShop{C1234"), "Code128", "Shop1234"},
        {form_b(74, "(01)0001234567890*"), "Code128", "0100012345678905"},
        {form_b(75, "0001234567890"), "DataBar", "00012345678905"},
        {form_b(76, "0001234567890"), "DataBar", "00012345678905"},
        {bytes({GS, "w", 2}) + form_b(78, "(01)98898765432106(3202)012345(15)991231"), "DataBarExpanded",
         "(01)98898765432106(3202)012345(15)991231"},
        {form_b(79, "Caf\xE9 12345678"), "Code128", "Caf\xE9 12345678"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each command is rendered at two scales, and the content read back must not depend on the
        // scale.
        for (std::uint32_t scale : {1u, 2u}) {
            const auto sheets = sheets_of(c.input, options(scale));
            // sheets_of returns an empty list when the render fails, so this stops the test before
            // sheets[0] is touched.
            ASSERT_EQ(sheets.size(), 1u) << c.format;
            // The counter runs on across both loops, which gives each scale of a case its own PNG
            // name.
            EXPECT_EQ(zxing_sheet(sheets[0], c.format, "sheet" + std::to_string(n++)), c.content)
                << c.format << " scale " << scale;
        }
    }
}

}  // namespace
}  // namespace kestrove::render
