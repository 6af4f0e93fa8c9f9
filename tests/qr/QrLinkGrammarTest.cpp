/*
 * Checks, with tables of cases, how a link's text becomes a marker to open. LinkQuery cuts the raw
 * query out of the address, ParseScanningQuery splits it into type and name, and DecodeLinkText
 * undoes the percent escapes of the name afterwards. QueryCase rows feed the parser directly,
 * while RawQueryCase rows run the three steps in that order, which matters because an escaped
 * slash or equals sign must not act as a separator. ParseAppQrCode is tested apart, on the text of
 * a QR code.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/device/LinkQuery.h"
#include "qr/QrLinkGrammar.h"

namespace lumora::test {
namespace {

// `online` and `marker` are compared just for rows that open a marker; in the others they are
// fillers. `dropsStored` is checked for every row.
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
    // Opening and forgetting are separate answers. "xq=scanning/m=Online/billboard" opens nothing
    // but still mentions scanning, so a stored marker stays; "q=history/billboard" does not
    // mention it, so the stored marker goes.
    EXPECT_EQ(!parsed.mentionsScanning, c.dropsStored);
    if (c.opens) {
        EXPECT_EQ(parsed.markerName, c.marker);
        EXPECT_EQ(parsed.IsOnline(), c.online);
    }
}

// The name is the last segment, and the type is what follows the last equals sign of the last type
// segment, compared with its case: "m=x=Online" is online, "m=online" is not. In
// "q=scanning/m=Online" one segment serves as both, which gives an online link to the name
// "m=Online".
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

TEST(LinkQueryTest, TakesTheQueryExactlyAsItCame) {
    EXPECT_EQ(LinkQuery("lumora://open?q=scanning/m=Online/billboard"),
              "q=scanning/m=Online/billboard");
    // Escapes come back undecoded, and the fragment from '#' on is cut off.
    EXPECT_EQ(LinkQuery("lumora://open?q%3Dscanning/m%3DOnline/My%20Board#top"),
              "q%3Dscanning/m%3DOnline/My%20Board");
    EXPECT_EQ(LinkQuery("lumora://open"), "");
    // The explicit lengths carry the string past its embedded NUL, where a plain literal would
    // end. 25 is the 11 characters up to and including '?' plus 14, and 14 is the 13 written
    // characters plus the literal's own closing NUL. The malformed escapes "%zz" and "%4" pass
    // through untouched.
    EXPECT_EQ(LinkQuery(std::string("lumora://x?a%zz%4/b\0c%00", 25)),
              std::string("a%zz%4/b\0c%00", 14));
}

// The grammar runs on the raw query; only the name it yields is decoded, after the split.
struct RawQueryCase {
    const char* name;
    std::string url;
    bool opens;
    bool online;
    std::string posted; // the decoded name, when one is posted
};

class RawQueryTest : public ::testing::TestWithParam<RawQueryCase> {};

TEST_P(RawQueryTest, SplitsBeforeDecodingTheName) {
    const RawQueryCase& c = GetParam();
    const ScanningQuery parsed = ParseScanningQuery(LinkQuery(c.url));
    std::string name;
    const bool decoded = DecodeLinkText(parsed.markerName, name);
    // The parser works on escaped text and cannot see a control character hidden in it, so a link
    // opens something when both the parser and the decoder accept it.
    EXPECT_EQ(parsed.OpensMarker() && decoded, c.opens);
    if (c.opens) {
        EXPECT_EQ(parsed.IsOnline(), c.online);
        EXPECT_EQ(name, c.posted);
    }
}

// In "100%25%zz" the valid escape %25 becomes a percent sign and "%zz" stays as written, which
// gives "100%%zz". "m=Online%00" is offline because the type is compared in its raw form.
INSTANTIATE_TEST_SUITE_P(
    Links, RawQueryTest,
    ::testing::Values(
        RawQueryCase{"EscapedSlashStaysInTheName", "lumora://open?q=scanning/a%2Fb", true, false,
                     "a/b"},
        RawQueryCase{"EscapedSpace", "lumora://open?q=scanning/m=Online/My%20Board", true, true,
                     "My Board"},
        RawQueryCase{"OnlineThenEscapedNulIsNotOnline",
                     "lumora://open?q=scanning/m=Online%00/billboard", true, false, "billboard"},
        RawQueryCase{"EscapedEqualsGivesNoType", "lumora://open?q=scanning/m%3DOnline/billboard",
                     true, false, "billboard"},
        RawQueryCase{"EscapedScanningIsNotScanning", "lumora://open?q%3Dscanning/POSTER01", false,
                     false, ""},
        RawQueryCase{"EscapedLineBreakInTheName",
                     "lumora://open?q=scanning/KIOSK01%0D%0AError:%20forged", false, false, ""},
        RawQueryCase{"WrittenLineBreakInTheName", "lumora://open?q=scanning/KIOSK01\r\nforged",
                     false, false, ""},
        RawQueryCase{"EscapedNulInTheName", "lumora://open?q=scanning/KIOSK01%00", false, false,
                     ""},
        RawQueryCase{"MalformedEscapeStays", "lumora://open?q=scanning/100%25%zz", true, false,
                     "100%%zz"},
        RawQueryCase{"OfflineCode", "lumora://open?q=scanning/KIOSK01", true, false, "KIOSK01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkQueryTest, NamesWithAControlCharacterAreRefused) {
    // Filled beforehand, so that the check for an empty name proves that a refusal clears the
    // output.
    std::string name = "left over";
    EXPECT_FALSE(DecodeLinkText("a%7Fb", name));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(DecodeLinkText("a\tb", name));
    // Bytes above 0x7F are parts of UTF-8 letters, here three of three bytes each, and must not be
    // taken for control characters.
    EXPECT_TRUE(DecodeLinkText("%E0%B8%88%E0%B8%B2%E0%B8%81", name));
    EXPECT_EQ(name, "จาก");
}

// `marker` and `offline` are compared just for app codes.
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

// The id is the text after the last equals sign, or the whole text when there is none. A code
// counts as offline unless lower-case "online" occurs in it, so "m=Online=POSTER01" is offline. An
// empty id still makes an app code.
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
