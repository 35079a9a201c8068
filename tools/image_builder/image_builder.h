// Writes BIOS images with the configuration blocks a test or a user asks for, and sums
// that come out right (or, on request, wrong by one), so that each case is a line or two.
//
// The sums are the ones the utility checks, read from the built bytes as it reads them
// (each block found by the first occurrence of its signature): the 8-bit standard sum, the
// 32-bit extended sum (a "BCPSYS" of major version 3 and version 3.02 or later whose header
// carries both tags) and the 8-bit POST sum (any other major version, with a "BCPOST").
//
// Balance places. Unless balance_at names one, each balancing byte is the first free byte
// in its sum's loop order (range start upwards, through the swap mask). Free means: inside
// the image, read by that sum, and not part of any block's fields, the extended header, a
// DMI string or UUID area or the OEM table, the non-volatile area, the tail the sums leave
// out, anything written through bytes(), text() or reset_vector(), or another balance
// place. The extended sum is balanced through its header's checksum field when that field
// is a whole dword of the sum and the caller did not write it; otherwise through the first
// free dword of the extended range.
// - Standard and extended overlap: the standard byte is the last one before the extended
//   range when the standard range begins below it (the byte the utility adjusts after a
//   DMI update), else the first one the extended sum does not read. Otherwise both are
//   solved together, and when the standard byte alone cannot make both right, the next
//   free standard byte joins it.
// - Standard and POST: one of the two bytes must count in its own sum only (the standard
//   byte outside the POST range, or the POST byte outside the standard sum), else build()
//   throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerfly::tools {

// Every offset below is an image offset. Segment fields left empty are computed from
// the image offsets given, with the image seen ending at 0xFFFFF.
struct SysBlock {
    std::uint32_t offset = 0;
    std::uint8_t major = 3;
    std::uint8_t minor = 2;
    std::string date = "12/16/26";  // each text: at most 8 bytes, padded with zeros
    std::string time = "12:00:00";
    std::string part_number = "KR1-A100";
    std::uint32_t standard_start = 0;                 // image offset where the standard sum begins
    std::uint32_t extended_start = 0;                 // and the extended one
    std::optional<std::uint16_t> standard_segment{};  // as written, overriding the start
    std::optional<std::uint16_t> extended_segment{};
    std::optional<std::uint16_t> header_segment{};  // default: the extended header's place
    std::uint16_t data_segment = 0xF000;
};

struct NvsBlock {
    std::uint32_t offset = 0;
    std::uint32_t area_offset = 0;  // written as its segment
    std::uint16_t length = 0;
};

struct PostBlock {
    std::uint32_t offset = 0;
    std::uint32_t range_offset = 0;  // written as its segment
    std::uint16_t length_kb = 0;
};

struct FcpBlock {
    std::uint32_t offset = 0;
    std::uint16_t tail_length = 0;
};

// The extended checksum header; on a paragraph, or its segment cannot name it.
struct ExtendedHeader {
    std::uint32_t offset = 0;
    bool tags = true;  // false: the 16 bytes carry no "EXTD" / "CKSM"
};

// One string area: the capacity byte at area_offset - 1, the text, a zero and the
// balance byte (the area from the text to it sums to 0), then zeros up to capacity + 2
// bytes; the block's pointer at `field` is made to designate it, from the dmi_segment the
// utility computes out of "BCPSYS".
struct DmiString {
    std::uint16_t field = 0;  // offset of the pointer word inside "BCPDMI"
    std::uint32_t area_offset = 0;
    std::uint8_t capacity = 0;
    std::string text{};
};

struct DmiBlock {
    std::uint32_t offset = 0;
    std::uint8_t major = 2;
    std::uint8_t minor = 1;
    std::uint16_t block_length = 0x28;
    std::vector<DmiString> strings{};
    // OEM strings: the table of pointers at oem_table_offset, then each string's area.
    std::optional<std::uint32_t> oem_table_offset{};
    std::vector<DmiString> oem_strings{};        // field unused
    std::optional<std::uint32_t> uuid_offset{};  // 16 bytes, then its balance byte
    std::array<std::uint8_t, 16> uuid{};
};

enum class Sum { standard, extended, post };

class ImageBuilder {
  public:
    // size bytes of fill and no blocks.
    explicit ImageBuilder(std::uint32_t size, std::uint8_t fill = 0xFF);
    // A complete image as a board would carry: "BCPSYS" 3.02 in the top 64 KB, "BCPFCP"
    // with an 8 KB tail, "BCPNVS" over an 8 KB area, the extended header, a far jump at
    // the reset vector and every sum right. size: 64 KB or more, in whole 4 KB. With
    // T = size - 0x2000 (0xE000 into the top 64 KB, where the tail begins): "BCPSYS" at
    // T, "BCPFCP" at T + 0x70, "BCPNVS" at T + 0x90, the 32 bytes at T + 0xC0 left as
    // filled (a board keeps its ID there), the header at T - 0x10, the non-volatile area
    // at size - 0x6000 filled with a pattern. The standard sum starts at the lowest offset
    // a segment names and the extended one a paragraph later; that paragraph's last byte
    // balances the standard sum.
    static ImageBuilder typical(std::uint32_t size);
    static constexpr std::uint32_t TYPICAL_TAIL = 0x2000;

    ImageBuilder& sys(const SysBlock& block);
    ImageBuilder& nvs(const NvsBlock& block);
    ImageBuilder& post(const PostBlock& block);
    ImageBuilder& fcp(const FcpBlock& block);
    ImageBuilder& extended_header(const ExtendedHeader& header);
    ImageBuilder& dmi(const DmiBlock& block);

    ImageBuilder& bytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
    // The text's bytes without a terminating zero.
    ImageBuilder& text(std::uint32_t offset, std::string_view text);
    // JMP FAR segment:offset at 16 bytes below the end.
    ImageBuilder& reset_vector(std::uint16_t segment, std::uint16_t offset);

    // The sums are made right as a board that swaps these address lines reads them.
    ImageBuilder& swap_mask(std::uint32_t mask);
    // Where the byte (or, for the extended sum, the dword) that makes a sum zero goes;
    // without it the builder picks a free place inside the range.
    ImageBuilder& balance_at(Sum sum, std::uint32_t offset);
    // Leaves that sum off by one (it comes out as 1); the other sums stay right.
    ImageBuilder& wrong(Sum sum);

    std::uint32_t size() const { return size_; }
    // The segment value that designates an image offset; throws std::invalid_argument
    // for an offset no segment names (off a paragraph, or below the top 1 MB).
    std::uint16_t segment_of(std::uint32_t offset) const;

    // Throws std::invalid_argument when a block or area does not fit the image, a DMI
    // pointer cannot reach its area, or the layout leaves no byte to balance a sum with.
    std::vector<std::uint8_t> build() const;

    // The blocks as set so far, for a caller that changes one field of them.
    const std::optional<SysBlock>& sys_block() const { return sys_; }
    const std::optional<DmiBlock>& dmi_block() const { return dmi_; }

  private:
    struct Write {
        std::uint32_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };

    std::uint32_t size_;
    std::uint8_t fill_;
    std::vector<Write> writes_;  // in call order, over the blocks
    std::vector<Span> kept_;     // never chosen for balancing, yet not written
    std::optional<SysBlock> sys_;
    std::optional<NvsBlock> nvs_;
    std::optional<PostBlock> post_;
    std::optional<FcpBlock> fcp_;
    std::optional<ExtendedHeader> header_;
    std::optional<DmiBlock> dmi_;
    std::uint32_t swap_mask_ = 0;
    std::array<std::optional<std::uint32_t>, 3> balance_{};
    std::array<bool, 3> wrong_{};
};

}  // namespace kerfly::tools
