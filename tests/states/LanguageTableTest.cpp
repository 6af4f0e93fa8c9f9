#include <string>
#include <vector>

#include "EngineFixture.h"
#include "content/LoadingCanvas.h"
#include "context/AppSettings.h"
#include "context/LanguageTable.h"
#include "context/UserData.h"
#include "platform/engine/GameObject.h"
#include "states/LocalizedText.h"

namespace lumora::test {
namespace {

class LanguageTableTest : public EngineTest {
protected:
    void UseLanguage(LanguageSetting language) {
        auto settings = std::make_shared<AppSettings>();
        settings->LanguageSetting = language;
        UserData::UserSettings = settings;
    }
};

bool HasLatinLetter(const std::string& text) {
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

// Texts the code writes on screen, as it writes them, with what a Thai reader sees.
struct ShownText {
    const char* english;
    const char* thai;
};

const ShownText kShownTexts[] = {
    {"Network not reachable", "เชื่อมต่อเครือข่ายไม่ได้"},
    {"Scanning for online markers...", "กำลังค้นหามาร์กเกอร์ออนไลน์..."},
    {"DownloadVDO.\n42%", "กำลังดาวน์โหลดวิดีโอ\n42%"},
    {"DownloadFile.\n1,024%", "กำลังดาวน์โหลดไฟล์\n1,024%"},
    {"UpdateFile.\n7%", "กำลังอัปเดตไฟล์\n7%"},
    {"Initializing 0.2%...", "กำลังเริ่มต้น 0.2%..."},
    {"Preparing 0.1%...", "กำลังเตรียม 0.1%..."},
    {"Comparing version... user version is : 1 and data ver is : 12",
     "กำลังเปรียบเทียบเวอร์ชัน... เวอร์ชันของคุณคือ : 1 และเวอร์ชันล่าสุดคือ : 12"},
    {"Processing app data with status : ok", "กำลังประมวลผลข้อมูลแอป สถานะ : ok"},
    {"Version 12", "เวอร์ชัน 12"},
    {"Detect QR code", "พบคิวอาร์โค้ด"},
    {"Go to link", "ไปที่ลิงก์"},
    {"Are you sure to delete content?", "ต้องการลบเนื้อหานี้ใช่หรือไม่?"},
    {"The screenshot could not be saved: disk full", "บันทึกภาพหน้าจอไม่ได้: disk full"},
    // A reason the table holds is read in Thai inside the text that carries it.
    {"Not saved to the gallery: the disk is full", "บันทึกลงแกลเลอรีไม่ได้: พื้นที่ดิสก์เต็ม"},
};

TEST_F(LanguageTableTest, ThaiModeShowsTheTableTextsEnglishModeTheCodesOwn) {
    UseLanguage(LanguageSetting::Thai);
    for (const ShownText& text : kShownTexts) {
        EXPECT_EQ(LanguageTable::Translate(text.english), text.thai) << text.english;
    }
    // A text the table does not hold stays as written; so does an empty one.
    EXPECT_EQ(LanguageTable::Translate("Poster"), "Poster");
    EXPECT_EQ(LanguageTable::Translate(""), "");
    // Near misses of a text with fields are not that text.
    EXPECT_EQ(LanguageTable::Translate("DownloadVDO.\n42"), "DownloadVDO.\n42");
    EXPECT_EQ(LanguageTable::Translate("Network not reachable!"), "Network not reachable!");

    UseLanguage(LanguageSetting::English);
    for (const ShownText& text : kShownTexts) {
        EXPECT_EQ(LanguageTable::Translate(text.english), text.english);
    }
    // Without settings (before the user data starts) the screens are English.
    UserData::UserSettings = nullptr;
    EXPECT_EQ(LanguageTable::Translate("Network not reachable"), "Network not reachable");
}

TEST_F(LanguageTableTest, EveryEntryIsThaiWithTheSameFields) {
    for (const LanguageTable::Entry& entry : LanguageTable::Entries()) {
        std::string thai = entry.thai;
        for (const char* field : {"{0}", "{1}"}) {
            const bool inEnglish = entry.english.find(field) != std::string::npos;
            EXPECT_EQ(inEnglish, thai.find(field) != std::string::npos)
                << entry.english << " / " << field;
            if (const auto at = thai.find(field); at != std::string::npos) {
                thai.erase(at, 3);
            }
        }
        EXPECT_FALSE(HasLatinLetter(thai)) << entry.english << " -> " << entry.thai;
        EXPECT_FALSE(LanguageTable::ThaiOf(entry.english).empty()) << entry.english;
    }
}

// The loading display and a label without a Thai text of its own read the table at the place
// they show a text; the loaders keep writing their own texts.
TEST_F(LanguageTableTest, LoadingDisplayAndLabelsShowTheTablesThai) {
    UseLanguage(LanguageSetting::Thai);
    GameObject& object = GameObject::Create("Loading");
    auto& label = GameObject::Create("Text", &object.transform()).AddComponent<Text>();
    auto& loading = object.AddComponent<LoadingCanvas>();
    loading.loadingText = label;
    loading.SetLoadingTextMsg("DownloadVDO.\n42%");
    EXPECT_EQ(label.text, "กำลังดาวน์โหลดวิดีโอ\n42%");

    GameObject& scanning = GameObject::Create("Scanning");
    auto& scanningLabel = scanning.AddComponent<Text>();
    auto& localized = scanning.AddComponent<LocalizedText>();
    localized.label = scanningLabel;
    localized.Set("Scanning for online markers...", "");
    EXPECT_EQ(scanningLabel.text, "กำลังค้นหามาร์กเกอร์ออนไลน์...");
    UseLanguage(LanguageSetting::English);
    RunFrames(1);
    EXPECT_EQ(scanningLabel.text, "Scanning for online markers...");
}

} // namespace
} // namespace lumora::test
