// Our own gradient palettes. Each ends at position 255.
#include "palettes.h"

// A name's place in the list is its palette id, so inserting or moving one renumbers those after
// it. Ids 13 to 70, "Sunset" to "Candy2", must stay in step with gGradientPalettes; the names
// before and after them have no entry in that table.
const char JSON_palette_names[] = R"=====([
"Default","* Random Smooth ☾","* Color 1","* Colors 1&2","* Color Gradient","* Colors Only","Party","Cloud","Lava","Ocean",
"Forest","Rainbow","Rainbow Bands","Sunset","Rivendell","Breeze","Red & Blue","Yellowout","Analogous","Splash",
"Pastel","Sunset 2","Beach","Vintage","Departure","Landscape","Beech","Sherbet","Hult","Hult 64",
"Drywet","Jul","Grintage","Rewhi","Tertiary","Fire","Icefire","Cyane","Light Pink","Autumn",
"Magenta","Magred","Yelmag","Yelblu","Orange & Teal","Tiamat","April Night","Orangery","C9","Sakura",
"Aurora","Atlantica","C9 2","C9 New","Temperature","Aurora 2","Retro Clown","Candy","Toxy Reaf","Fairy Reaf",
"Semi Blue","Pink Candy","Red Reaf","Aqua Flash","Yelblu Hot","Lite Light","Red Flash","Blink Red","Red Shift","Red Tide",
"Candy2","Audio Responsive Ratio ☾","Audio Responsive Hue ☾","* Random Cycle"
])=====";

namespace {

// The pointer table keeps no array lengths, so the entry at position 255 is the only end mark a
// reader has. Here the stops sit at 0, 85, 170 and 255, cutting the range into equal thirds.
const uint8_t Sunset_Real_gp[] = {0, 32, 0, 64, 85, 192, 32, 0, 170, 255, 128, 0, 255, 255, 208, 96};
const uint8_t es_rivendell_15_gp[] = {0, 16, 32, 16, 128, 48, 96, 48, 255, 128, 160, 112};
const uint8_t es_ocean_breeze_036_gp[] = {0, 0, 32, 64, 128, 0, 128, 160, 255, 160, 224, 255};
// Listed as "Red & Blue", id 16.
const uint8_t rgi_15_gp[] = {0, 48, 0, 16, 128, 128, 0, 64, 255, 32, 0, 128};
// The shortest form a gradient takes here: one entry at 0 and one at 255, with a single blend
// between them.
const uint8_t retro2_16_gp[] = {0, 188, 135, 1, 255, 46, 7, 1};
const uint8_t Analogous_1_gp[] = {0, 0, 0, 255, 85, 128, 0, 255, 170, 255, 0, 128, 255, 255, 0, 0};
const uint8_t es_pinksplash_08_gp[] = {0, 128, 16, 255, 128, 255, 32, 128, 255, 255, 192, 224};
// Listed as "Pastel", id 20. The stops crowd together around position 120, and the colours at 115
// and 107 return at 128 and 180, so a narrow dip sits between two yellower sides.
const uint8_t Sunset_Yellow_gp[] = {0,   10,  62,  123, 36,  56,  130, 103, 87,  153, 225, 85,  100, 199, 217,
                                    68,  107, 255, 207, 54,  115, 247, 152, 57,  120, 239, 107, 61,  128, 247,
                                    152, 57,  180, 255, 207, 54,  223, 255, 227, 48,  255, 255, 248, 42};
const uint8_t Another_Sunset_gp[] = {0, 96, 32, 0, 85, 192, 96, 16, 170, 48, 32, 96, 255, 0, 0, 32};
// Listed as "Beach", id 22. The name "Beech" belongs to es_landscape_33_gp, so match these two by
// position rather than by name.
const uint8_t Beech_gp[] = {0, 240, 240, 192, 128, 64, 192, 176, 255, 0, 96, 128};
// Both ends hold the same dark red, so the gradient closes without a jump when an effect runs
// round it.
const uint8_t es_vintage_01_gp[] = {0, 16, 0, 0, 85, 128, 96, 0, 170, 192, 64, 16, 255, 16, 0, 0};
// Five stops at 0, 64, 128, 191 and 255 divide the range into near quarters, with white in the
// middle.
const uint8_t departure_gp[] = {0, 16, 8, 0, 64, 192, 128, 64, 128, 255, 255, 255, 191, 64, 255, 64, 255, 0, 64, 0};
const uint8_t es_landscape_64_gp[] = {0,   0,  0,   0,  64,  32,  128, 16, 128, 144,
                                      192, 64, 191, 64, 128, 255, 255, 0,  32,  192};
// Listed as "Beech", id 26. Positions 63 and 66 form an almost hard edge, going from orange to
// green within three steps.
const uint8_t es_landscape_33_gp[] = {0,  1,   5,   0, 19, 32, 23,  1,  38,  161, 55, 1,
                                      63, 229, 144, 1, 66, 39, 142, 74, 255, 1,   4,  1};
const uint8_t rainbowsherbet_gp[] = {0, 255, 48, 16, 85, 255, 128, 64, 170, 255, 224, 192, 255, 128, 255, 96};
const uint8_t gr65_hult_gp[] = {0, 240, 176, 240, 128, 192, 64, 208, 255, 0, 96, 96};
// Starts on the colour that gr65_hult_gp ends with.
const uint8_t gr64_hult_gp[] = {0, 0, 96, 96, 128, 128, 96, 16, 255, 0, 64, 64};
const uint8_t GMT_drywet_gp[] = {0, 96, 48, 16, 85, 192, 160, 64, 170, 64, 208, 192, 255, 0, 32, 160};
// Red at both ends, so the wrap is seamless.
const uint8_t ib_jul01_gp[] = {0, 192, 0, 0, 85, 0, 64, 16, 170, 48, 160, 32, 255, 192, 0, 0};
// Listed as "Grintage", id 32.
const uint8_t es_vintage_57_gp[] = {0, 16, 0, 0, 85, 96, 32, 0, 170, 192, 160, 32, 255, 48, 48, 0};
// Listed as "Rewhi", id 33.
const uint8_t ib15_gp[] = {0, 112, 96, 144, 85, 208, 96, 32, 170, 255, 32, 16, 255, 64, 32, 96};
const uint8_t Tertiary_01_gp[] = {0, 0, 16, 255, 85, 32, 160, 64, 170, 255, 128, 0, 255, 255, 0, 16};
// Listed as "Fire", id 35; the name "Lava" at id 8 lies outside the gradient range. The channels
// fill one after another: red is full from 174, green from 234, and blue climbs from 4 to 255
// after that.
const uint8_t lava_gp[] = {0,   0,   0,   0,   46,  18,  0,   0,   96,  113, 0,   0,   108, 142, 3,   1,   119, 175,
                           17,  1,   146, 213, 44,  2,   174, 255, 82,  4,   188, 255, 115, 4,   202, 255, 156, 4,
                           218, 255, 203, 4,   234, 255, 255, 4,   244, 255, 255, 71,  255, 255, 255, 255};
const uint8_t fierce_ice_gp[] = {0, 0, 0, 0, 85, 0, 48, 255, 170, 64, 192, 255, 255, 255, 255, 255};
// Listed as "Cyane", id 37.
const uint8_t Colorfull_gp[] = {0,  16,  96,  16,  64,  96,  160, 64, 128, 192,
                                64, 128, 191, 255, 255, 128, 255, 32, 128, 192};
// Listed as "Light Pink", id 38.
const uint8_t Pink_Purple_gp[] = {0, 32, 0, 64, 85, 128, 128, 255, 170, 224, 240, 255, 255, 144, 32, 128};
const uint8_t es_autumn_19_gp[] = {0, 32, 0, 0, 64, 144, 32, 0, 128, 160, 160, 48, 191, 96, 16, 0, 255, 16, 0, 0};
// One channel changes per third: blue rises first, then red, then green.
const uint8_t BlacK_Blue_Magenta_White_gp[] = {0, 0, 0, 0, 85, 0, 0, 255, 170, 255, 0, 255, 255, 255, 255, 255};
const uint8_t BlacK_Magenta_Red_gp[] = {0, 0, 0, 0, 128, 255, 0, 255, 255, 255, 0, 0};
// In the last third green rises while blue falls, so the way from magenta to yellow passes through
// a light red.
const uint8_t BlacK_Red_Magenta_Yellow_gp[] = {0, 0, 0, 0, 85, 255, 0, 0, 170, 255, 0, 255, 255, 255, 255, 0};
const uint8_t Blue_Cyan_Yellow_gp[] = {0,   0,   0,   255, 63,  0,  55,  255, 127, 0,
                                       255, 255, 191, 42,  255, 45, 255, 255, 255, 0};
// Repeating a colour on two neighbouring stops keeps it flat: teal up to 85, orange from 170, and
// a blend only in the middle third.
const uint8_t Orange_Teal_gp[] = {0, 0, 160, 128, 85, 0, 160, 128, 170, 255, 96, 0, 255, 255, 96, 0};
const uint8_t Tiamat_gp[] = {0, 0, 0, 32, 64, 16, 160, 128, 128, 224, 16, 240, 191, 32, 240, 224, 255, 255, 240, 255};
// The same dark blue at 0, 128 and 255 separates two bright peaks at 64 and 191 and lets the
// gradient wrap smoothly.
const uint8_t April_Night_gp[] = {0, 0, 8, 48, 64, 16, 160, 176, 128, 0, 8, 48, 191, 240, 144, 16, 255, 0, 8, 48};
const uint8_t Orangery_gp[] = {0, 255, 96, 16, 85, 208, 16, 16, 170, 255, 144, 32, 255, 160, 32, 0};
const uint8_t C9_gp[] = {0, 192, 0, 0, 85, 160, 64, 0, 170, 0, 128, 0, 255, 0, 0, 144};
const uint8_t Sakura_gp[] = {0, 192, 32, 16, 85, 255, 96, 80, 170, 255, 160, 176, 255, 208, 32, 48};
const uint8_t Aurora_gp[] = {0, 0, 8, 48, 85, 0, 208, 32, 170, 0, 255, 96, 255, 0, 8, 48};
const uint8_t Atlantica_gp[] = {0, 0, 32, 112, 85, 32, 112, 255, 170, 0, 224, 96, 255, 48, 192, 144};
// Holds the four colours of C9_new_gp, starting from its third one.
const uint8_t C9_2_gp[] = {0, 0, 128, 0, 85, 0, 0, 144, 170, 255, 0, 0, 255, 192, 96, 0};
const uint8_t C9_new_gp[] = {0, 255, 0, 0, 85, 192, 96, 0, 170, 0, 128, 0, 255, 0, 0, 144};
// Evenly spaced stops, 15 apart. Red climbs by 30 per stop up to 240 at position 120, then blue
// falls at about the same rate, so the second half nearly mirrors the first with red and blue
// exchanged.
const uint8_t temperature_gp[] = {0,   0,   0,   255, 15,  30,  23,  255, 30,  60,  47,  255, 45,  90,  70,
                                  255, 60,  120, 94,  255, 75,  150, 117, 255, 90,  180, 141, 255, 105, 210,
                                  164, 255, 120, 240, 188, 255, 135, 255, 188, 240, 150, 255, 164, 210, 165,
                                  255, 141, 179, 180, 255, 117, 149, 195, 255, 94,  120, 210, 255, 70,  90,
                                  225, 255, 47,  60,  240, 255, 23,  30,  255, 255, 0,   0};
const uint8_t Aurora2_gp[] = {0, 16, 176, 16, 64, 128, 240, 0, 128, 32, 176, 128, 191, 255, 80, 128, 255, 176, 96, 224};
const uint8_t retro_clown_gp[] = {0, 224, 96, 0, 128, 192, 16, 32, 255, 96, 16, 192};
const uint8_t candy_gp[] = {0, 240, 224, 0, 85, 224, 96, 0, 170, 48, 0, 96, 255, 0, 0, 48};
const uint8_t toxy_reaf_gp[] = {0, 1, 221, 53, 255, 73, 3, 178};
const uint8_t fairy_reaf_gp[] = {0, 192, 0, 128, 85, 0, 192, 192, 170, 160, 224, 192, 255, 255, 255, 255};
// Symmetric around 128 and black at both ends, so it reads as one pulse in either direction.
const uint8_t semi_blue_gp[] = {0, 0, 0, 0, 64, 0, 8, 48, 128, 0, 32, 224, 191, 0, 8, 48, 255, 0, 0, 0};
const uint8_t pink_candy_gp[] = {0, 255, 255, 255, 85, 16, 16, 255, 170, 224, 0, 128, 255, 255, 255, 255};
const uint8_t red_reaf_gp[] = {0, 0, 16, 48, 85, 80, 144, 240, 170, 255, 0, 0, 255, 32, 0, 0};
const uint8_t aqua_flash_gp[] = {0, 0, 0, 0, 64, 64, 224, 224, 128, 255, 255, 32, 191, 64, 224, 224, 255, 0, 0, 0};
const uint8_t yelblu_hot_gp[] = {0, 8, 0, 16, 85, 32, 0, 64, 170, 160, 16, 0, 255, 224, 224, 0};
// Very dim on purpose of its values: no channel goes above 24.
const uint8_t lite_light_gp[] = {0, 0, 0, 0, 85, 8, 8, 8, 170, 16, 4, 24, 255, 0, 0, 0};
const uint8_t red_flash_gp[] = {0, 0, 0, 0, 64, 224, 0, 0, 128, 255, 192, 128, 191, 224, 0, 0, 255, 0, 0, 0};
const uint8_t blink_red_gp[] = {0, 0, 0, 0, 64, 16, 0, 16, 128, 255, 80, 128, 191, 32, 16, 224, 255, 16, 0, 16};
const uint8_t red_shift_gp[] = {0, 32, 0, 32, 64, 144, 0, 16, 128, 224, 128, 16, 191, 192, 0, 0, 255, 0, 0, 0};
// Two bright crests, at 64 and 191, with a dark trough between them at 128.
const uint8_t red_tide_gp[] = {0, 240, 0, 0, 64, 240, 176, 64, 128, 112, 16, 0, 191, 255, 224, 64, 255, 48, 0, 0};
const uint8_t candy2_gp[] = {0, 48, 32, 32, 64, 224, 176, 0, 128, 0, 0, 32, 191, 255, 112, 0, 255, 0, 0, 0};

} // namespace

// The index is the palette id minus 13: entry 0 is id 13 and entry 57 is id 70. An added palette
// needs its name at the matching place in JSON_palette_names and a higher gradientPaletteCount.
// Raising the count without adding an entry still compiles and leaves a null pointer at the end.
const uint8_t* const gGradientPalettes[gradientPaletteCount] = {
    Sunset_Real_gp,
    es_rivendell_15_gp,
    es_ocean_breeze_036_gp,
    rgi_15_gp,
    retro2_16_gp,
    Analogous_1_gp,
    es_pinksplash_08_gp,
    Sunset_Yellow_gp,
    Another_Sunset_gp,
    Beech_gp,
    es_vintage_01_gp,
    departure_gp,
    es_landscape_64_gp,
    es_landscape_33_gp,
    rainbowsherbet_gp,
    gr65_hult_gp,
    gr64_hult_gp,
    GMT_drywet_gp,
    ib_jul01_gp,
    es_vintage_57_gp,
    ib15_gp,
    Tertiary_01_gp,
    lava_gp,
    fierce_ice_gp,
    Colorfull_gp,
    Pink_Purple_gp,
    es_autumn_19_gp,
    BlacK_Blue_Magenta_White_gp,
    BlacK_Magenta_Red_gp,
    BlacK_Red_Magenta_Yellow_gp,
    Blue_Cyan_Yellow_gp,
    Orange_Teal_gp,
    Tiamat_gp,
    April_Night_gp,
    Orangery_gp,
    C9_gp,
    Sakura_gp,
    Aurora_gp,
    Atlantica_gp,
    C9_2_gp,
    C9_new_gp,
    temperature_gp,
    Aurora2_gp,
    retro_clown_gp,
    candy_gp,
    toxy_reaf_gp,
    fairy_reaf_gp,
    semi_blue_gp,
    pink_candy_gp,
    red_reaf_gp,
    aqua_flash_gp,
    yelblu_hot_gp,
    lite_light_gp,
    red_flash_gp,
    blink_red_gp,
    red_shift_gp,
    red_tide_gp,
    candy2_gp,
};
