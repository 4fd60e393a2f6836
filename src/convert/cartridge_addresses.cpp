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

const std::array<MenuDataAddresses, 4> kMenuDataAddresses = {{
    // track menu, weather names, track count, car count, cars, seasons,
    // engine layout names, drive type names, handling, transmission, tires,
    // suspension, decals
    {0x80270854, 0x802722A4, 0x8028AE04, 0x8028AE08, 0x8028AE0C, 0x8028B944, 0x80272030, 0x8027203C, 0x802720B4,
     0x802720F0, 0x8027213C, 0x8027218C, 0x802721DC},
    {0x802722F4, 0x80273D34, 0x8028CAE4, 0x8028CAE8, 0x8028CAEC, 0x8028D624, 0x80273AD0, 0x80273ADC, 0x80273B40,
     0x80273B7C, 0x80273BC8, 0x80273C18, 0x80273C68},
    {0x80272834, 0x80274284, 0x8028D0B4, 0x8028D0B8, 0x8028D0BC, 0x8028DBF4, 0x80274010, 0x8027401C, 0x80274094,
     0x802740D0, 0x8027411C, 0x8027416C, 0x802741BC},
    {0x802703A4, 0x80271DF4, 0x8028A954, 0x8028A958, 0x8028A95C, 0x8028B494, 0x80271B80, 0x80271B8C, 0x80271C04,
     0x80271C40, 0x80271C8C, 0x80271CDC, 0x80271D2C},
}};

const std::array<MenuStageAddresses, 4> kMenuStageAddresses = {{
    // menu choice marker, car stage choice marker, shadow, reflection selector
    {0x80271E68, 0x8028C430, 0x8028C550, 0x8028C308},
    {0x80273908, 0x8028E5E0, 0x8028E700, 0x8028E4B8},
    {0x80273E48, 0x8028EB90, 0x8028ECB0, 0x8028EA68},
    {0x802719B8, 0x8028BF80, 0x8028C0A0, 0x8028BE58},
}};

}  // namespace brackwind::cartridge_data
