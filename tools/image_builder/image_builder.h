// Writes BIOS images with the configuration blocks a test or a user asks for, and sums
// that come out right (or, on request, wrong by one), so that each case is a line or two.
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
    std::uint32_t standard_start = 0;  // image offset where the standard sum begins
    std::uint32_t extended_start = 0;  // and the extended one
    std::optional<std::uint16_t> standard_segment;  // as written, overriding the start
    std::optional<std::uint16_t> extended_segment;
    std::optional<std::uint16_t> header_segment;  // default: the extended header's place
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
// balance byte; the block's pointer at `field` is made to designate it.
struct DmiString {
    std::uint16_t field = 0;  // offset of the pointer word inside "BCPDMI"
    std::uint32_t area_offset = 0;
    std::uint8_t capacity = 0;
    std::string text;
};

struct DmiBlock {
    std::uint32_t offset = 0;
    std::uint8_t major = 2;
    std::uint8_t minor = 1;
    std::uint16_t block_length = 0x28;
    std::vector<DmiString> strings;
    // OEM strings: the table of pointers at oem_table_offset, then each string's area.
    std::optional<std::uint32_t> oem_table_offset;
    std::vector<DmiString> oem_strings;  // field unused
    std::optional<std::uint32_t> uuid_offset;  // 16 bytes, then its balance byte
    std::array<std::uint8_t, 16> uuid{};
};

enum class Sum { standard, extended, post };

class ImageBuilder {
  public:
    // size bytes of fill and no blocks.
    explicit ImageBuilder(std::uint32_t size, std::uint8_t fill = 0xFF);
    // A complete image as a board would carry: "BCPSYS" 3.02 in the top 64 KB, "BCPFCP"
    // with an 8 KB tail, "BCPNVS" over an 8 KB area, the extended header, a far jump at
    // the reset vector and every sum right.
    static ImageBuilder typical(std::uint32_t size);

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
    // Leaves that sum off by one.
    ImageBuilder& wrong(Sum sum);

    std::uint32_t size() const { return size_; }
    // The segment value that designates an image offset.
    std::uint16_t segment_of(std::uint32_t offset) const;

    // Throws std::invalid_argument when a block or area does not fit the image, or the
    // layout leaves no byte to balance a sum with.
    std::vector<std::uint8_t> build() const;

  private:
    std::uint32_t size_;
    std::vector<std::uint8_t> bytes_;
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
