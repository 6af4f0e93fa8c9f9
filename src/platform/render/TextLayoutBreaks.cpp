/*
 * Finds the places where a line of Thai text may start, and decodes the UTF-8 it reads. The text
 * is walked character by character: consecutive Thai characters gather in a run with their byte
 * offsets, and the next other character, or the end of the text, hands that run to libthai. The
 * character positions found are turned back into byte offsets through the gathered list.
 */
#include "platform/render/TextLayoutBreaks.h"

#include <memory>

#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

struct BreakerDeleter {
    void operator()(ThBrk* breaker) const { th_brk_delete(breaker); }
};

// The dictionary breaker, loaded on first use; none when libthai's data is missing.
ThBrk* Breaker() {
    // A failed load is kept too, so the error is logged once and later calls get null without a
    // retry.
    static const std::unique_ptr<ThBrk, BreakerDeleter> breaker = [] {
        ThBrk* made = th_brk_new(nullptr);
        if (!made) {
            Debug::LogError("Text: libthai's word dictionary did not load; Thai lines break "
                            "between letters");
        }
        return std::unique_ptr<ThBrk, BreakerDeleter>(made);
    }();
    return breaker.get();
}

bool IsThai(std::uint32_t cp) {
    return cp >= 0x0E00 && cp <= 0x0E7F;
}

} // namespace

std::uint32_t DecodeUtf8(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    std::uint32_t cp = c;
    if (c >= 0xF0) {
        extra = 3, cp = c & 0x07;
    } else if (c >= 0xE0) {
        extra = 2, cp = c & 0x0F;
    } else if (c >= 0xC0) {
        extra = 1, cp = c & 0x1F;
    }
    ++i;
    // Stops at the end of the string if the sequence is cut short. The bytes E0 B8 81 give 0, then
    // 0x38, then 0x0E01.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return cp;
}

std::vector<std::size_t> ThaiWordBreaks(const std::string& utf8) {
    std::vector<std::size_t> breaks;
    ThBrk* breaker = Breaker();
    if (!breaker) {
        return breaks;
    }
    // Each run of Thai letters goes to the breaker alone: what it makes of other scripts is not
    // asked.
    std::vector<thwchar_t> run;
    std::vector<std::size_t> runBytes; // byte offset of each character of the run
    std::vector<int> positions;
    auto flush = [&] {
        if (run.size() > 1) {
            // The terminator libthai needs gets no entry in runBytes, whose size stays the number
            // of real characters.
            run.push_back(0);
            positions.assign(run.size(), 0);
            const int found =
                th_brk_wc_find_breaks(breaker, run.data(), positions.data(), positions.size());
            for (int k = 0; k < found; ++k) {
                const auto at = static_cast<std::size_t>(positions[static_cast<std::size_t>(k)]);
                // Position 0 is the run's own start, not a gap between two letters. In a run
                // starting at byte 2, position 3 becomes byte 11, as each Thai character takes
                // three bytes.
                if (at > 0 && at < runBytes.size()) {
                    breaks.push_back(runBytes[at]);
                }
            }
        }
        run.clear();
        runBytes.clear();
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t at = i;
        const std::uint32_t cp = DecodeUtf8(utf8, i);
        if (IsThai(cp)) {
            run.push_back(static_cast<thwchar_t>(cp));
            runBytes.push_back(at);
        } else {
            flush();
        }
    }
    flush();
    return breaks;
}

} // namespace lumora
