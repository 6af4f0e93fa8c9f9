/*
 * Pins down two small text grammars with tables of cases: the query of a link that opens a marker,
 * and the text of a scanned code. LinkQuery cuts the query out of a link and decodes it, and
 * ParseScanningQuery then reads the type and marker name from its slash-separated segments.
 * ParseAppQrCode works on the whole text instead and splits at equals signs. Upper and lower case
 * matter in both, and in opposite ways for the word that selects online.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/device/LinkQuery.h"
#include "qr/QrLinkGrammar.h"

namespace lumora::test {
namespace {

// When opens is false the test skips marker and online, so their values in such rows carry no
// meaning.
struct QueryCase {
    const char* name;
    std::string query;
    bool opens;  // a marker is posted
    bool online; // ... as a cloud target id
    std::string marker;
    bool dropsStored; // a marker stored earlier is forgotten
};

class ScanningQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ScanningQueryTest, FollowsTheLinkGrammar) {
    const QueryCase& c = GetParam();
    const ScanningQuery parsed = ParseScanningQuery(c.query);
    EXPECT_EQ(parsed.OpensMarker(), c.opens);
    // A query that mentions scanning keeps the stored marker even if it opens none; the stored one
    // is dropped only when scanning is not mentioned.
    EXPECT_EQ(!parsed.mentionsScanning, c.dropsStored);
    if (c.opens) {
        EXPECT_EQ(parsed.markerName, c.marker);
        EXPECT_EQ(parsed.IsOnline(), c.online);
    }
}

// The name is the last segment and the type is the text after the last equals sign in a segment,
// with later types overriding earlier ones. In m=Offline/m=Online/billboard the result is online
// with billboard. With nothing after the type, m=Online serves as both type and name. Compare
// xq=scanning and /q=scanning: neither opens a marker, but the first keeps the stored one and the
// second drops it.
INSTANTIATE_TEST_SUITE_P(
    Links, ScanningQueryTest,
    ::testing::Values(
        QueryCase{"OnlineType", "q=scanning/m=Online/billboard", true, true, "billboard", false},
        QueryCase{"MissingType", "q=scanning/POSTER01", true, false, "POSTER01", false},
        QueryCase{"LowerCaseOnline", "q=scanning/m=online/POSTER01", true, false, "POSTER01",
                  false},
        QueryCase{"NothingAfterTheType", "q=scanning/m=Online", true, true, "m=Online", false},
        QueryCase{"LastTypeWins", "q=scanning/m=Offline/m=Online/billboard", true, true,
                  "billboard", false},
        QueryCase{"LastTypeWinsOffline", "q=scanning/m=Online/m=Offline/POSTER01", true, false,
                  "POSTER01", false},
        QueryCase{"TypeAfterTheLastEquals", "q=scanning/m=x=Online/billboard", true, true,
                  "billboard", false},
        QueryCase{"ExtraSlashes", "q=scanning//m=Online//billboard", true, true, "billboard",
                  false},
        QueryCase{"EmptyLastSegment", "q=scanning/m=Online/", false, false, "", false},
        QueryCase{"BlankLastSegment", "q=scanning/m=Online/  ", false, false, "", false},
        QueryCase{"ScanningNotExactly", "xq=scanning/m=Online/billboard", false, false, "", false},
        QueryCase{"LeadingSlash", "/q=scanning/m=Online/billboard", false, false, "", true},
        QueryCase{"OtherLink", "q=history/billboard", false, false, "", true},
        QueryCase{"EmptyQuery", "", false, false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// In the last case %zz and %4/ lack two hex digits and the final % has none, so they are kept as
// written, while %00 is removed: b%00c becomes bc.
TEST(LinkQueryTest, TakesTheQueryAndDecodesItsEscapes) {
    EXPECT_EQ(LinkQuery("lumora://open?q=scanning/m=Online/billboard"),
              "q=scanning/m=Online/billboard");
    // Decoding turns %3D into an equals sign and %20 into a space, and the part from # on is cut
    // off.
    EXPECT_EQ(LinkQuery("lumora://open?q%3Dscanning/m%3DOnline/My%20Board#top"),
              "q=scanning/m=Online/My Board");
    EXPECT_EQ(LinkQuery("lumora://open"), "");
    // An escaped slash is a slash: the name after it is the last segment.
    EXPECT_EQ(ParseScanningQuery(LinkQuery("lumora://open?q=scanning/a%2Fb")).markerName, "b");
    // Malformed escapes stay; a NUL never gets through.
    EXPECT_EQ(LinkQuery("lumora://x?a%zz%4/b%00c%"), "a%zz%4/bc%");
}

// The marker and offline values are compared only when appCode is true.
struct AppCodeCase {
    const char* name;
    std::string text;
    bool appCode;
    std::string marker;
    bool offline;
};

class AppQrCodeTest : public ::testing::TestWithParam<AppCodeCase> {};

TEST_P(AppQrCodeTest, TellsAppCodesFromOtherTexts) {
    const AppCodeCase& c = GetParam();
    const AppQrCode code = ParseAppQrCode(c.text);
    EXPECT_EQ(code.isAppCode, c.appCode);
    if (c.appCode) {
        EXPECT_EQ(code.markerId, c.marker);
        EXPECT_EQ(code.isOffline, c.offline);
    }
}

// The marker is what follows the last equals sign, or the whole text if there is none:
// mode=online&id=billboard gives billboard. A code counts as offline unless it contains online in
// lower case, so m=Online stays offline. An empty id is still an app code, with an empty marker,
// which callers have to expect.
INSTANTIATE_TEST_SUITE_P(
    Codes, AppQrCodeTest,
    ::testing::Values(
        AppCodeCase{"Online", "https://lumora.example/deeplink_qrapp?mode=online&id=billboard",
                    true, "billboard", false},
        AppCodeCase{"Offline", "https://lumora.example/deeplink_qrapp?id=POSTER01", true,
                    "POSTER01", true},
        AppCodeCase{"NoEquals", "deeplink_qrapp", true, "deeplink_qrapp", true},
        AppCodeCase{"NoEqualsOnline", "deeplink_qrapp_online", true, "deeplink_qrapp_online",
                    false},
        AppCodeCase{"CapitalOnlineIsOffline", "deeplink_qrapp?m=Online=POSTER01", true, "POSTER01",
                    true},
        AppCodeCase{"EmptyId", "deeplink_qrapp?id=", true, "", true},
        AppCodeCase{"WebAddress", "https://www.example.com/page?id=1", false, "", true},
        AppCodeCase{"CaseSensitive", "DEEPLINK_QRAPP?id=POSTER01", false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumora::test
