// Renders a TrueType font into a GFXfont table (C++ source on standard output) for the display program:
//   oled-font-tool <font.ttf> <pixel size> <table name> <line advance> <baseline offset>
// Glyphs are rendered one bit a pixel for the printable ASCII characters.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s font.ttf pixelSize name lineAdvance baselineOffset\n", argv[0]);
        return 1;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, atoi(argv[2]))) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bits;
    std::string glyphs;
    for (int c = 0x20; c <= 0x7E; c++) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
            fprintf(stderr, "cannot render %c\n", c);
            return 1;
        }
        const FT_GlyphSlot g = face->glyph;
        size_t offset = bits.size();
        unsigned bit = 0;
        for (unsigned row = 0; row < g->bitmap.rows; row++) {
            for (unsigned col = 0; col < g->bitmap.width; col++, bit++) {
                if (bit % 8 == 0)
                    bits.push_back(0);
                const unsigned char* line = g->bitmap.buffer + row * g->bitmap.pitch;
                if (line[col / 8] & (0x80 >> (col % 8)))
                    bits.back() |= 0x80 >> (bit % 8);
            }
        }
        char record[128];
        snprintf(record, sizeof(record), "    {%zu, %u, %u, %ld, %d, %d, 0}, // '%s%c'\n", offset, g->bitmap.width,
                 g->bitmap.rows, g->advance.x >> 6, g->bitmap_left, -g->bitmap_top, c == '\\' || c == '\'' ? "\\" : "",
                 c);
        glyphs += record;
    }
    const char* fontName = strrchr(argv[1], '/') ? strrchr(argv[1], '/') + 1 : argv[1];
    printf("// Made by src/oled/tools/MakeGFXFont.cpp from %s at %s pixels; do not edit.\n", fontName, argv[2]);
    printf("#include \"OLEDFonts.h\"\n\nnamespace {\n\nconst uint8_t BITMAP[] = {");
    for (size_t i = 0; i < bits.size(); i++)
        printf("%s0x%02X,", i % 16 ? " " : "\n    ", bits[i]);
    printf("\n};\n\nconst GFXglyph GLYPHS[] = {\n%s};\n\n} // namespace\n\n", glyphs.c_str());
    printf("const GFXfont %s = {BITMAP, GLYPHS, 0x20, 0x7E, %s, %s};\n", argv[3], argv[4], argv[5]);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
