/*
 * Turns one-byte glyph codes into Unicode by a plain array lookup: the first code is subtracted
 * and the rest is the index. Callers have to check a code against both bounds before that, because
 * operator[] of std::array checks nothing, and a code such as 0x20 would give -4, a huge index
 * once unsigned.
 */
#pragma once
// The Japanese glyphs of the cartridge's texts: glyph code 0x24 + i is the
// Unicode character JapaneseGlyphTable[i], for the 203 codes 0x24 to 0xEE
// (punctuation, weather signs, hiragana, katakana and a few ideographs).
// Code 0x20 is a space; 0x21 to 0x23 and codes above 0xEE have no glyph.
#include <array>
#include <cstdint>

namespace brackwind {

// The bounds are inclusive, and 0xEE - 0x24 + 1 = 203 is the table's length, so all three change
// together.
inline constexpr uint8_t kFirstJapaneseGlyphCode = 0x24;
inline constexpr uint8_t kLastJapaneseGlyphCode = 0xEE;

// The position is the code, so entries must not be sorted or dropped; too short a list would still
// compile and end in zeros. Code 0x30 is index 12, U+3042. Hiragana fill 0x30 to 0x7F, 16 codes
// for each vowel, and katakana follow in the same order 0x50 codes later, at 0x80 to 0xCF. So 0x31
// is U+304B and 0x81 is U+30AB, 0x60 higher. The ideographs take the last 31 codes.
inline constexpr std::array<char32_t, 203> JapaneseGlyphTable = {
    U'\xFF01', U'\xFF1F', U'\x3002', U'\x3001', U'\x30FC', U'\x2600', U'\x2601', U'\x2602',
    U'\x2744', U'\x263E', U'\x309B', U'\x309C', U'\x3042', U'\x304B', U'\x3055', U'\x305F',
    U'\x306A', U'\x306F', U'\x307E', U'\x3084', U'\x3089', U'\x304C', U'\x3056', U'\x3060',
    U'\x3070', U'\x3071', U'\x3041', U'\x3063', U'\x3044', U'\x304D', U'\x3057', U'\x3061',
    U'\x306B', U'\x3072', U'\x307F', U'\x3086', U'\x308A', U'\x304E', U'\x3058', U'\x3062',
    U'\x3073', U'\x3074', U'\x3043', U'\x3083', U'\x3046', U'\x304F', U'\x3059', U'\x3064',
    U'\x306C', U'\x3075', U'\x3080', U'\x3088', U'\x308B', U'\x3050', U'\x305A', U'\x3065',
    U'\x3076', U'\x3077', U'\x3045', U'\x3085', U'\x3048', U'\x3051', U'\x305B', U'\x3066',
    U'\x306D', U'\x3078', U'\x3081', U'\x308F', U'\x308C', U'\x3052', U'\x305C', U'\x3067',
    U'\x3079', U'\x307A', U'\x3047', U'\x3087', U'\x304A', U'\x3053', U'\x305D', U'\x3068',
    U'\x306E', U'\x307B', U'\x3082', U'\x3092', U'\x308D', U'\x3054', U'\x305E', U'\x3069',
    U'\x307C', U'\x307D', U'\x3049', U'\x3093', U'\x30A2', U'\x30AB', U'\x30B5', U'\x30BF',
    U'\x30CA', U'\x30CF', U'\x30DE', U'\x30E4', U'\x30E9', U'\x30AC', U'\x30B6', U'\x30C0',
    U'\x30D0', U'\x30D1', U'\x30A1', U'\x30C3', U'\x30A4', U'\x30AD', U'\x30B7', U'\x30C1',
    U'\x30CB', U'\x30D2', U'\x30DF', U'\x30E6', U'\x30EA', U'\x30AE', U'\x30B8', U'\x30C2',
    U'\x30D3', U'\x30D4', U'\x30A3', U'\x30E3', U'\x30A6', U'\x30AF', U'\x30B9', U'\x30C4',
    U'\x30CC', U'\x30D5', U'\x30E0', U'\x30E8', U'\x30EB', U'\x30B0', U'\x30BA', U'\x30C5',
    U'\x30D6', U'\x30D7', U'\x30A5', U'\x30E5', U'\x30A8', U'\x30B1', U'\x30BB', U'\x30C6',
    U'\x30CD', U'\x30D8', U'\x30E1', U'\x30EF', U'\x30EC', U'\x30B2', U'\x30BC', U'\x30C7',
    U'\x30D9', U'\x30DA', U'\x30A7', U'\x30E7', U'\x30AA', U'\x30B3', U'\x30BD', U'\x30C8',
    U'\x30CE', U'\x30DB', U'\x30E2', U'\x30F2', U'\x30ED', U'\x30B4', U'\x30BE', U'\x30C9',
    U'\x30DC', U'\x30DD', U'\x30A9', U'\x30F3', U'\x7570', U'\x5E38', U'\x632F', U'\x52D5',
    U'\x4EA4', U'\x63DB', U'\x5FC5', U'\x8981', U'\x5DE6', U'\x53F3', U'\x4E0A', U'\x4E0B',
    U'\x53CD', U'\x8EE2', U'\x4F7F', U'\x7528', U'\x6D88', U'\x7A7A', U'\x8DB3', U'\x8AAD',
    U'\x66F8', U'\x8FBC', U'\x4E2D', U'\x9078', U'\x5143', U'\x4ED6', U'\x5168', U'\x524D',
    U'\x5F8C', U'\x767A', U'\x751F',
};

}  // namespace brackwind
