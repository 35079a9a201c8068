#include "app/vga_font.h"

#include <zlib.h>

#include <unordered_map>

#include "sim/board/cp437.h"

namespace kerfly::app {

const std::array<const char*, 4> VGA_FONT_PATHS = {
    "/usr/share/consolefonts/default8x16.psf.gz",
    "/usr/share/consolefonts/default8x16.psfu.gz",
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/lib/kbd/consolefonts/default8x16.psfu.gz",
};

namespace {

// PSF version 1 (Linux kbd, font-formats documentation): 4-byte header.
constexpr std::uint8_t PSF1_MAGIC_0 = 0x36;
constexpr std::uint8_t PSF1_MAGIC_1 = 0x04;
constexpr std::size_t PSF1_HEADER_BYTES = 4;
constexpr std::uint8_t PSF1_MODE_512 = 0x01;
constexpr std::uint8_t PSF1_MODE_HAS_TABLE = 0x02;
constexpr std::uint8_t PSF1_MODE_HAS_SEQUENCES = 0x04;
constexpr std::uint16_t PSF1_SEPARATOR = 0xFFFF;
constexpr std::uint16_t PSF1_SEQUENCE_START = 0xFFFE;

// PSF version 2: 32-byte little-endian header, Unicode table in UTF-8.
constexpr std::uint32_t PSF2_MAGIC = 0x864AB572;
constexpr std::size_t PSF2_HEADER_BYTES = 32;
constexpr std::uint32_t PSF2_HAS_UNICODE_TABLE = 0x01;
constexpr std::uint8_t PSF2_SEPARATOR = 0xFF;
constexpr std::uint8_t PSF2_SEQUENCE_START = 0xFE;

// Fonts are a few KB; anything near this is not one.
constexpr std::size_t MAX_FONT_FILE_BYTES = 1 << 20;

std::uint32_t read_le32(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// One UTF-8 character at text[at]; advances at. 0xFFFFFFFF for a malformed byte.
char32_t next_utf8(std::span<const std::uint8_t> text, std::size_t& at) {
    constexpr char32_t BAD = 0xFFFFFFFF;
    const std::uint8_t lead = text[at++];
    std::size_t more = 0;
    char32_t c = 0;
    if (lead < 0x80) return lead;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        c = lead & 0x07;
    } else {
        return BAD;
    }
    for (; more > 0; --more) {
        if (at >= text.size() || (text[at] & 0xC0) != 0x80) return BAD;
        c = c << 6 | (text[at++] & 0x3F);
    }
    return c;
}

char32_t cp437_code_point(std::uint8_t byte) {
    const char* text = sim::cp437_to_utf8(byte);
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    std::size_t at = 0;
    return next_utf8({reinterpret_cast<const std::uint8_t*>(text), length}, at);
}

struct FontLayout {
    std::size_t glyph_count = 0;
    std::size_t glyphs_at = 0;
    std::size_t bytes_per_glyph = 0;
    std::unordered_map<char32_t, std::size_t> glyph_of;  // from the Unicode table
};

void read_psf1_table(std::span<const std::uint8_t> table, std::uint8_t mode, FontLayout& font) {
    std::size_t at = 0;
    for (std::size_t glyph = 0; glyph < font.glyph_count && table.size() - at >= 2;) {
        const auto value = static_cast<std::uint16_t>(table[at] | table[at + 1] << 8);
        at += 2;
        if (value == PSF1_SEPARATOR) {
            ++glyph;
        } else if (value == PSF1_SEQUENCE_START && (mode & PSF1_MODE_HAS_SEQUENCES)) {
            // Combining sequences name no single character: skip to the glyph's end.
            while (table.size() - at >= 2 && !(table[at] == 0xFF && table[at + 1] == 0xFF)) at += 2;
        } else {
            font.glyph_of.emplace(value, glyph);
        }
    }
}

void read_psf2_table(std::span<const std::uint8_t> table, FontLayout& font) {
    std::size_t at = 0;
    for (std::size_t glyph = 0; glyph < font.glyph_count && at < table.size();) {
        if (table[at] == PSF2_SEPARATOR) {
            ++at;
            ++glyph;
        } else if (table[at] == PSF2_SEQUENCE_START) {
            while (at < table.size() && table[at] != PSF2_SEPARATOR) ++at;
        } else {
            const char32_t c = next_utf8(table, at);
            if (c != 0xFFFFFFFF) font.glyph_of.emplace(c, glyph);
        }
    }
}

std::optional<FontLayout> read_layout(std::span<const std::uint8_t> data, std::string& error) {
    FontLayout font;
    if (data.size() >= PSF1_HEADER_BYTES && data[0] == PSF1_MAGIC_0 && data[1] == PSF1_MAGIC_1) {
        const std::uint8_t mode = data[2];
        font.glyph_count = (mode & PSF1_MODE_512) ? 512 : 256;
        font.bytes_per_glyph = data[3];
        font.glyphs_at = PSF1_HEADER_BYTES;
        if (font.bytes_per_glyph != VGA_GLYPH_HEIGHT_PX) {
            error = "not an 8x16 font (8x" + std::to_string(font.bytes_per_glyph) + ")";
            return std::nullopt;
        }
        const std::size_t glyph_bytes = font.glyph_count * font.bytes_per_glyph;
        if (glyph_bytes > data.size() - font.glyphs_at) {
            error = "font file cut short";
            return std::nullopt;
        }
        if (mode & (PSF1_MODE_HAS_TABLE | PSF1_MODE_HAS_SEQUENCES)) {
            read_psf1_table(data.subspan(font.glyphs_at + glyph_bytes), mode, font);
        }
        return font;
    }
    if (data.size() >= PSF2_HEADER_BYTES && read_le32(data, 0) == PSF2_MAGIC) {
        const std::uint32_t header_bytes = read_le32(data, 8);
        const std::uint32_t flags = read_le32(data, 12);
        const std::uint32_t count = read_le32(data, 16);
        const std::uint32_t char_bytes = read_le32(data, 20);
        const std::uint32_t height = read_le32(data, 24);
        const std::uint32_t width = read_le32(data, 28);
        if (width != VGA_GLYPH_WIDTH_PX || height != VGA_GLYPH_HEIGHT_PX ||
            char_bytes != VGA_GLYPH_HEIGHT_PX) {
            error =
                "not an 8x16 font (" + std::to_string(width) + "x" + std::to_string(height) + ")";
            return std::nullopt;
        }
        if (header_bytes < PSF2_HEADER_BYTES || header_bytes > data.size() ||
            count > (data.size() - header_bytes) / char_bytes) {
            error = "font file cut short";
            return std::nullopt;
        }
        font.glyph_count = count;
        font.bytes_per_glyph = char_bytes;
        font.glyphs_at = header_bytes;
        if (flags & PSF2_HAS_UNICODE_TABLE) {
            read_psf2_table(data.subspan(header_bytes + std::size_t{count} * char_bytes), font);
        }
        return font;
    }
    error = "not a PSF console font";
    return std::nullopt;
}

}  // namespace

std::optional<VgaFont> parse_console_font(std::span<const std::uint8_t> data, std::string& error) {
    const auto layout = read_layout(data, error);
    if (!layout) return std::nullopt;
    VgaFont font;
    for (std::size_t byte = 0; byte < 256; ++byte) {
        std::size_t glyph = byte;
        const auto named = layout->glyph_of.find(cp437_code_point(static_cast<std::uint8_t>(byte)));
        if (named != layout->glyph_of.end()) glyph = named->second;
        if (glyph >= layout->glyph_count) continue;  // stays blank
        const std::size_t at = layout->glyphs_at + glyph * layout->bytes_per_glyph;
        for (std::size_t line = 0; line < VGA_GLYPH_HEIGHT_PX; ++line) {
            font.glyphs[byte][line] = data[at + line];
        }
    }
    return font;
}

std::optional<VgaFont> load_console_font(const std::filesystem::path& path, std::string& error) {
    // zlib reads plain files unchanged, so .psf and .psf.gz take the same path.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 4096> chunk{};
    int got = 0;
    while ((got = gzread(file, chunk.data(), chunk.size())) > 0 &&
           data.size() < MAX_FONT_FILE_BYTES) {
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    gzclose(file);
    if (got < 0) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    auto font = parse_console_font(data, error);
    if (!font) error = path.string() + ": " + error;
    return font;
}

std::optional<VgaFont> find_vga_font(std::string& error) {
    for (const char* path : VGA_FONT_PATHS) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) return load_console_font(path, error);
    }
    error = "no 8x16 VGA console font installed (looked for ";
    error += VGA_FONT_PATHS[0];
    error += " and the kbd names); install Debian's console-data package (tools/setup does)";
    return std::nullopt;
}

}  // namespace kerfly::app
