// Where the converters find their data in each release's main segment, in
// release order usa, jpn, eur, asia.
#include "convert/cartridge_tables.h"

namespace brackwind::cartridge_data {

const std::array<FontAddresses, 4> kFontAddresses = {{
    // large, small, gradients (large, large shadow, small, small shadow),
    // glyph map, large and small glyph starts
    {0x8028FE00, 0x8029DA00, 0x8028BDF0, 0x8028BF30, 0x8028C070, 0x8028C1B0, 0x802A1740, 0x802A17A0, 0x802A187C},
    {0x80292060, 0x8029FC60, 0x8028DFA0, 0x8028E0E0, 0x8028E220, 0x8028E360, 0x802A39A0, 0x802A3A00, 0x802A3ADC},
    {0x802925C0, 0x802A01C0, 0x8028E550, 0x8028E690, 0x8028E7D0, 0x8028E910, 0x802A3F00, 0x802A3F60, 0x802A403C},
    {0x8028F950, 0x8029D550, 0x8028B940, 0x8028BA80, 0x8028BBC0, 0x8028BD00, 0x802A1290, 0x802A12F0, 0x802A13CC},
}};

const std::array<SceneLightAddresses, 4> kSceneLightAddresses = {{
    {0x80270820, 0x80271F88},
    {0x802722C8, 0x80273A28},
    {0x80272800, 0x80273F68},
    {0x80270370, 0x80271AD8},
}};

const std::array<EffectImageOffsets, 4> kEffectImageOffsets = {{
    {0xA3790, 0xA2978},
    {0xA59F0, 0xA4BD8},
    {0xA5F50, 0xA5138},
    {0xA32E0, 0xA24C8},
}};

}  // namespace brackwind::cartridge_data
