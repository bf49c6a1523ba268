/*
 * Turns the program's Win32-style hotkey values into X keysyms and core modifier masks, expands a
 * grab mask over the lock modifiers, and maps between XKB layout names and Windows language ids.
 * One twelve-entry table serves both directions of the layout mapping. A name or id missing from
 * that table yields 0 or an empty string.
 */
#include "platform/x11/x11_keys.h"

#include "platform/terminal_names.h"

#include <algorithm>
#include <array>

namespace quillora::platform::x11 {

namespace {

// Keysym values (X11/keysymdef.h).
constexpr unsigned long XK_TAB = 0xff09;
constexpr unsigned long XK_RETURN = 0xff0d;
constexpr unsigned long XK_ESCAPE = 0xff1b;
// F2 through F24 follow F1 consecutively, so a function key's keysym is this base plus its offset.
constexpr unsigned long XK_F1 = 0xffbe;
// Code points above Latin-1 are ORed with this bit to form their Unicode keysym, so 0x436 gives
// 0x01000436.
constexpr unsigned long UNICODE_KEYSYM = 0x01000000;

// Lower case of the upper-case letters a hotkey text can carry; the program
// upper-cases the key piece before it becomes a virtual-key code.
char32_t lower_letter(char32_t c) {
    // Each range is a block of capitals whose lower-case partners sit a fixed distance away. ASCII
    // and the Latin-1 block add 0x20, skipping 0xD7, which has no lower-case partner. The capitals
    // 0x410..0x42F also add 0x20. Anything outside these blocks comes back unchanged.
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    // The capitals 0x400..0x40F have their lower case 0x50 higher, so 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// One row of the table that looks up a layout's language id and, in reverse, an id's layout; each
// name and each id occurs once.
struct LayoutLanguage {
    std::string_view layout;
    std::uint16_t language;
};
constexpr std::array<LayoutLanguage, 12> LAYOUT_LANGUAGES{{{"us", 0x0409},
                                                           {"ru", 0x0419},
                                                           {"gb", 0x0809},
                                                           {"ua", 0x0422},
                                                           {"by", 0x0423},
                                                           {"de", 0x0407},
                                                           {"fr", 0x040C},
                                                           {"es", 0x0C0A},
                                                           {"it", 0x0410},
                                                           {"pl", 0x0415},
                                                           {"kz", 0x043F},
                                                           {"tr", 0x041F}}};

} // namespace

// Works byte by byte, so multi-byte UTF-8 sequences pass through untouched.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

unsigned long keysym_for_virtual_key(unsigned virtual_key) {
    // Of the four keys handled first, only Space has a keysym equal to its code.
    switch (virtual_key) {
    case 0x20:
        return 0x20; // space
    case 0x09:
        return XK_TAB;
    case 0x1B:
        return XK_ESCAPE;
    case 0x0D:
        return XK_RETURN;
    default:
        break;
    }
    // The 24 codes from 0x70 to 0x87 are F1 to F24, so 0x75 gives XK_F1 + 5, the keysym of F6.
    if (virtual_key >= 0x70 && virtual_key <= 0x87)
        return XK_F1 + (virtual_key - 0x70);
    // Digits pass through lower_letter unchanged, and capitals drop to lower case, so 'A' (0x41)
    // yields 0x61.
    if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z'))
        return lower_letter(virtual_key);
    // Everything else under 0xA0 returns 0, so punctuation and other ASCII codes cannot be
    // grabbed.
    if (virtual_key < 0xA0)
        return 0; // other ASCII and control codes are no hotkey keys
    // Codes from 0xA0 up are taken as code points and lowered first. So 0xC9 becomes 0xE9 and is
    // returned as is, while 0x416 becomes 0x436 and then 0x01000436.
    const char32_t c = lower_letter(static_cast<char32_t>(virtual_key));
    // Latin-1 keysyms equal their code point; the rest use the Unicode range.
    if (c <= 0xFF)
        return c;
    // Values past the last Unicode code point have no keysym.
    if (c > 0x10FFFF)
        return 0;
    return UNICODE_KEYSYM | c;
}

unsigned modifier_mask_for_flags(unsigned flags, unsigned alt_mask, unsigned super_mask) {
    // Each flag bit is tested on its own, and bits other than the four low ones are ignored. With
    // the default masks, flags 0x0003 give X_MOD1_MASK | X_CONTROL_MASK = 0x0C.
    unsigned mask = 0;
    if (flags & 0x0001)
        mask |= alt_mask;
    if (flags & 0x0002)
        mask |= X_CONTROL_MASK;
    if (flags & 0x0004)
        mask |= X_SHIFT_MASK;
    if (flags & 0x0008)
        mask |= super_mask;
    return mask;
}

std::vector<unsigned> lock_variants(unsigned base, unsigned caps_lock, unsigned num_lock,
                                    unsigned scroll_lock) {
    // Each of the eight values of pick selects a subset of the three locks by its low bits; pick 0
    // selects none, which puts base first.
    const std::array<unsigned, 3> locks{caps_lock, num_lock, scroll_lock};
    std::vector<unsigned> variants;
    for (unsigned pick = 0; pick < 8; ++pick) {
        unsigned mask = base;
        for (unsigned i = 0; i < locks.size(); ++i)
            if (pick & (1u << i))
                mask |= locks[i];
        // A lock mask of 0, or one already covered, reproduces a mask seen before and is dropped.
        // With caps 0x02, num 0x10 and scroll 0, base 0x04 yields 0x04, 0x06, 0x14, 0x16.
        if (std::find(variants.begin(), variants.end(), mask) == variants.end())
            variants.push_back(mask);
    }
    return variants;
}

bool is_terminal_window(std::string_view class_name, std::string_view process_name) {
    // Both names are lowered before is_terminal_name sees them.
    return is_terminal_name(lower_ascii(class_name), lower_ascii(process_name));
}

std::vector<std::string> layouts_from_rules_names(std::string_view property) {
    // Fields: rules, model, layouts, variants, options.
    std::vector<std::string_view> fields;
    // Splits on NUL into at most five fields. The fifth field ends at the next NUL. A string
    // without a final NUL gives its tail as the last field, since npos as a count means the rest.
    std::size_t start = 0;
    while (fields.size() < 5) {
        const std::size_t end = property.find('\0', start);
        fields.push_back(property.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::vector<std::string> layouts;
    // Without a non-empty third field no layouts are returned. For
    // "evdev\0pc105\0us,ru(phonetic)\0\0" that field is "us,ru(phonetic)".
    if (fields.size() < 3 || fields[2].empty())
        return layouts;
    std::string_view list = fields[2];
    while (true) {
        // Each comma-separated piece is cut at its first parenthesis and lowered, giving {"us",
        // "ru"} for the example above. Empty pieces, such as the tail of "us,", are kept as empty
        // strings.
        const std::size_t comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        // "us(intl)" style names carry their variant in parentheses.
        one = one.substr(0, one.find('('));
        layouts.push_back(lower_ascii(one));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return layouts;
}

std::uint16_t language_for_layout(std::string_view layout) {
    // Matching is exact after lowering, so "RU" matches but a name still carrying a variant, such
    // as "us(intl)", returns 0.
    const std::string lower = lower_ascii(layout);
    for (const LayoutLanguage& entry : LAYOUT_LANGUAGES)
        if (entry.layout == lower)
            return entry.language;
    return 0;
}

std::string layout_for_windows_layout_name(std::string_view name) {
    // Names shorter than four characters cannot hold a language id.
    if (name.size() < 4)
        return {};
    // The language id is the last four hex digits of the layout name.
    const std::string lower = lower_ascii(name.substr(name.size() - 4));
    unsigned language = 0;
    // The four characters are read as hex digits, most significant first, so "0419" builds 0x0,
    // 0x4, 0x41 and then 0x419. Any other character makes the whole name unknown.
    for (char c : lower) {
        language <<= 4;
        if (c >= '0' && c <= '9')
            language |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            language |= static_cast<unsigned>(c - 'a' + 10);
        else
            return {};
    }
    // The parsed id is looked up in reverse in the shared table, so "00000409" gives "us" and an
    // id without an entry gives an empty string.
    for (const LayoutLanguage& entry : LAYOUT_LANGUAGES)
        if (entry.language == language)
            return std::string(entry.layout);
    return {};
}

} // namespace quillora::platform::x11
