/*
 * Builds repeatable scene parts for rendering measurements: pictures computed from a seed and a
 * fixed screen of bars, buttons and texts. No input is random, so runs draw the same content and
 * their numbers can be compared. Results leave through Print, one line per metric.
 */
#include "ArScene.h"

#include <cstdio>

#include "platform/engine/UI.h"

namespace lumora::bench {
namespace {

// Leaves the pivot at the RectTransform's default, so the positions passed in are measured to that
// point. The object must not have a rectangle yet, because one is added here.
RectTransform& Box(GameObject& go, Vector2 anchorMin, Vector2 anchorMax, Vector2 position,
                   Vector2 size) {
    auto& r = go.AddComponent<RectTransform>();
    r.anchorMin = anchorMin;
    r.anchorMax = anchorMax;
    r.anchoredPosition = position;
    r.sizeDelta = size;
    return r;
}

void Label(Transform& parent, const std::string& text, int size) {
    auto& go = GameObject::Create("Text", &parent);
    go.AddComponent<RectTransform>().Stretch();
    auto& label = go.AddComponent<Text>();
    label.text = text;
    label.fontSize = size;
    label.color = Color::white();
}

} // namespace

std::shared_ptr<Texture2D> Picture(int seed, TextureFormat format) {
    auto t = std::make_shared<Texture2D>(kWidth, kHeight, format);
    auto& p = t->pixels();
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The cast keeps the low 8 bits, so the pattern wraps, and i >> 9 changes it every 512
        // bytes. With seed 1, byte 0 is 31 and byte 1 is 38. Seeds that differ by 256 give the
        // same picture. In an RGBA picture the alpha bytes follow the pattern too.
        p[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) ^ (i >> 9));
    }
    // Pixels were written directly into the buffer, so Apply has to come after the loop for the
    // texture to take them up.
    t->Apply();
    return t;
}

void MainScreen() {
    auto& canvasGo = GameObject::Create("Canvas");
    canvasGo.AddComponent<RectTransform>().Stretch();
    canvasGo.AddComponent<Canvas>();
    auto& bar = GameObject::Create("Top bar", &canvasGo.transform());
    Box(bar, {0, 1}, {1, 1}, {0, -40}, {0, 80});
    bar.AddComponent<Image>().color = {0.05f, 0.2f, 0.35f, 0.85f};
    Label(bar.transform(), "Lumora", 36);
    auto& status = GameObject::Create("Status", &canvasGo.transform());
    Box(status, {0.5f, 1}, {0.5f, 1}, {0, -120}, {900, 40});
    status.AddComponent<Image>().color = {0, 0, 0, 0.4f};
    Label(status.transform(), "Point the camera at a printed marker", 24);
    const char* buttons[] = {"History", "QR", "Capture", "Record", "Settings"};
    for (int i = 0; i < 5; ++i) {
        auto& b = GameObject::Create(buttons[i], &canvasGo.transform());
        // The centres lie at -440, -220, 0, 220 and 440 around the middle, which leaves 40 units
        // between buttons 180 wide.
        Box(b, {0.5f, 0}, {0.5f, 0}, {static_cast<float>(-440 + 220 * i), 90}, {180, 110});
        b.AddComponent<Image>().color = {1, 1, 1, 0.8f};
        b.AddComponent<Button>();
        // Built by hand because the Label helper writes in white, which would hardly show on these
        // light buttons.
        auto& label = GameObject::Create("Label", &b.transform());
        label.AddComponent<RectTransform>().Stretch();
        auto& text = label.AddComponent<Text>();
        text.text = buttons[i];
        text.fontSize = 26;
        text.color = Color::black();
    }
    auto& hint = GameObject::Create("Hint", &canvasGo.transform());
    Box(hint, {0.5f, 0}, {0.5f, 0}, {0, 190}, {1000, 50});
    Label(hint.transform(), "คุณสามารถอัพเดต Application เพื่อการใช้งานที่ดีที่สุด", 28);
}

// The names go into the JSON unescaped, so they must hold no quotes or backslashes. The flush
// makes each line appear at once, even when the output is a pipe.
void Print(const std::string& bench, const std::string& metric, double value, const char* unit) {
    std::printf("{\"bench\": \"%s\", \"metric\": \"%s\", \"value\": %.3f, \"unit\": \"%s\"}\n",
                bench.c_str(), metric.c_str(), value, unit);
    std::fflush(stdout);
}

} // namespace lumora::bench
