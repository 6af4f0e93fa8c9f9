#include "context/LanguageTable.h"

#include <cstddef>

#include "context/AppSettings.h"
#include "context/UserData.h"

namespace lumora {
namespace {

// The pattern cut at its fields: literal pieces and, between them, the field numbers.
struct Pattern {
    std::vector<std::string> pieces; // one more than fields
    std::vector<int> fields;
};

Pattern Cut(const std::string& text) {
    Pattern p;
    p.pieces.emplace_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            p.fields.push_back(text[i + 1] - '0');
            p.pieces.emplace_back();
            i += 2;
        } else {
            p.pieces.back().push_back(text[i]);
        }
    }
    return p;
}

// The values of pattern's fields in text, by field number; false when text is not of the
// pattern. Each field takes the shortest run up to the next piece; the last piece ends the text.
bool Match(const Pattern& pattern, const std::string& text, std::vector<std::string>& values) {
    const std::string& first = pattern.pieces.front();
    if (text.compare(0, first.size(), first) != 0) {
        return false;
    }
    if (pattern.fields.empty()) {
        return text.size() == first.size();
    }
    values.assign(10, std::string());
    std::size_t at = first.size();
    for (std::size_t f = 0; f < pattern.fields.size(); ++f) {
        const std::string& next = pattern.pieces[f + 1];
        std::size_t end;
        if (f + 1 == pattern.fields.size()) {
            // The last field runs up to the closing piece, which ends the text.
            if (text.size() < at + next.size() ||
                text.compare(text.size() - next.size(), next.size(), next) != 0) {
                return false;
            }
            end = text.size() - next.size();
        } else {
            end = next.empty() ? at : text.find(next, at);
            if (end == std::string::npos) {
                return false;
            }
        }
        values[static_cast<std::size_t>(pattern.fields[f])] = text.substr(at, end - at);
        at = end + next.size();
    }
    return true;
}

std::string ExactThai(const std::string& english);

std::string Fill(const std::string& thai, const std::vector<std::string>& values) {
    const Pattern p = Cut(thai);
    std::string out = p.pieces.front();
    for (std::size_t f = 0; f < p.fields.size(); ++f) {
        const auto n = static_cast<std::size_t>(p.fields[f]);
        // A field the table holds as a text of its own (a reason) is read in Thai too.
        const std::string value = n < values.size() ? values[n] : std::string();
        const std::string valueThai = ExactThai(value);
        out += valueThai.empty() ? value : valueThai;
        out += p.pieces[f + 1];
    }
    return out;
}

} // namespace

namespace {
// The Thai of a text the table holds without fields; empty otherwise.
std::string ExactThai(const std::string& english) {
    if (english.empty()) {
        return {};
    }
    for (const LanguageTable::Entry& entry : LanguageTable::Entries()) {
        if (entry.english == english && entry.english.find('{') == std::string::npos) {
            return entry.thai;
        }
    }
    return {};
}
} // namespace

const std::vector<LanguageTable::Entry>& LanguageTable::Entries() {
    static const std::vector<Entry> entries = {
        // The version check's screen.
        {"Checking internetConnection...", "กำลังตรวจสอบการเชื่อมต่ออินเทอร์เน็ต..."},
        {"Network not reachable", "เชื่อมต่อเครือข่ายไม่ได้"},
        {"No answer from {0}: {1}", "ไม่มีการตอบกลับจาก {0}: {1}"},
        {"Getting Appver data...", "กำลังรับข้อมูลเวอร์ชันของแอป..."},
        {"Processing app data with status : {0}", "กำลังประมวลผลข้อมูลแอป สถานะ : {0}"},
        {"Comparing version... user version is : {0} and data ver is : {1}",
         "กำลังเปรียบเทียบเวอร์ชัน... เวอร์ชันของคุณคือ : {0} และเวอร์ชันล่าสุดคือ : {1}"},
        {"Asking to update version to {0}", "ขอให้อัปเดตเป็นเวอร์ชัน {0}"},
        {"Proceeding to next scene", "กำลังไปยังหน้าถัดไป"},
        {"Try again", "ลองอีกครั้ง"},
        // The update dialog (its message is Thai already).
        {"Update Version", "อัปเดตเวอร์ชัน"},
        {"Update", "อัปเดต"},
        // The history's delete dialog.
        {"Alert", "แจ้งเตือน"},
        {"Are you sure to delete content?", "ต้องการลบเนื้อหานี้ใช่หรือไม่?"},
        {"Delete", "ลบ"},
        {"Cancel", "ยกเลิก"},
        // The QR screen's link dialog.
        {"Detect QR code", "พบคิวอาร์โค้ด"},
        {"Go to link", "ไปที่ลิงก์"},
        // Loading a marker's content.
        {"DownloadVDO.\n{0}%", "กำลังดาวน์โหลดวิดีโอ\n{0}%"},
        {"DownloadVDO.", "กำลังดาวน์โหลดวิดีโอ"},
        {"DownloadFile.\n{0}%", "กำลังดาวน์โหลดไฟล์\n{0}%"},
        {"DownloadFile.", "กำลังดาวน์โหลดไฟล์"},
        {"UpdateFile.\n{0}%", "กำลังอัปเดตไฟล์\n{0}%"},
        {"UpdateFile.", "กำลังอัปเดตไฟล์"},
        {"Preparing {0}%...", "กำลังเตรียม {0}%..."},
        {"Initializing {0}%...", "กำลังเริ่มต้น {0}%..."},
        // Cloud scanning and the version label.
        {"Scanning for online markers...", "กำลังค้นหามาร์กเกอร์ออนไลน์..."},
        {"Version {0}", "เวอร์ชัน {0}"},
        // The camera-feed screen.
        {"No camera found", "ไม่พบกล้อง"},
        {"The camera could not be opened: {0}", "เปิดกล้องไม่ได้: {0}"},
        // What the status line says after a button whose answer is not on screen otherwise.
        {"Saved to the gallery", "บันทึกลงแกลเลอรีแล้ว"},
        {"Not saved to the gallery: {0}", "บันทึกลงแกลเลอรีไม่ได้: {0}"},
        {"Opened a mail draft with the file", "เปิดอีเมลฉบับร่างพร้อมไฟล์แล้ว"},
        {"Opened the file's folder", "เปิดโฟลเดอร์ของไฟล์แล้ว"},
        {"Not shared: {0}", "แชร์ไม่ได้: {0}"},
        {"no mail program or file manager", "ไม่มีโปรแกรมอีเมลหรือตัวจัดการไฟล์"},
        {"Opened the page in the browser", "เปิดหน้าเว็บในเบราว์เซอร์แล้ว"},
        {"The page did not open: {0}", "เปิดหน้าเว็บไม่ได้: {0}"},
        {"no browser", "ไม่มีเบราว์เซอร์"},
        {"not a web address", "ไม่ใช่ที่อยู่เว็บ"},
        {"The screenshot could not be saved: {0}", "บันทึกภาพหน้าจอไม่ได้: {0}"},
        // Why a file could not be saved, as the gallery says it (the field of a text above).
        {"the disk is full", "พื้นที่ดิสก์เต็ม"},
        {"the gallery is read-only", "แกลเลอรีเป็นแบบอ่านอย่างเดียว"},
        {"no permission to write there", "ไม่มีสิทธิ์เขียนไฟล์ที่นั่น"},
        {"the album is a file", "อัลบั้มเป็นไฟล์"},
        {"The recording could not be saved: {0}", "บันทึกวิดีโอไม่ได้: {0}"},
    };
    return entries;
}

LanguageSetting LanguageTable::Current() {
    const auto& settings = UserData::UserSettings.get();
    return settings ? settings->LanguageSetting : LanguageSetting::English;
}

const std::string& LanguageTable::Pick(const std::string& english, const std::string& thai) {
    return Current() == LanguageSetting::Thai && !thai.empty() ? thai : english;
}

std::string LanguageTable::ThaiOf(const std::string& english) {
    std::vector<std::string> values;
    for (const Entry& entry : Entries()) {
        if (Match(Cut(entry.english), english, values)) {
            return Fill(entry.thai, values);
        }
    }
    return {};
}

std::string LanguageTable::Translate(const std::string& english) {
    if (Current() != LanguageSetting::Thai || english.empty()) {
        return english;
    }
    std::string thai = ThaiOf(english);
    return thai.empty() ? english : thai;
}

} // namespace lumora
