#include "tools/image_builder/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kerfly::tools {

namespace {

constexpr std::uint32_t ONE_MB = 0x100000;
constexpr std::uint32_t BANK = 0x10000;
constexpr std::uint32_t CHUNK = 0x1000;

// Bytes from the signature to the end of each block's last field.
constexpr std::uint32_t SYS_EXTENT = 0x6B;
constexpr std::uint32_t NVS_EXTENT = 0x16;
constexpr std::uint32_t POST_EXTENT = 0x33;
constexpr std::uint32_t FCP_EXTENT = 0x19;
// Least extent of a "BCPDMI" block: it takes in the length word at 8 and 9. build() stretches the
// block for each pointer field in use.
constexpr std::uint32_t DMI_FIRST_POINTER = 0x0A;
constexpr std::uint32_t HEADER_SIZE = 16;
// Offset of the dword inside the extended header that balances the extended sum by default.
constexpr std::uint32_t HEADER_CHECKSUM = 4;
// The 16 bytes of the UUID and one checksum byte after them.
constexpr std::uint32_t UUID_AREA = 17;

// Field offsets from each block's signature.
constexpr std::uint32_t VERSION_MAJOR = 6;  // "BCPSYS" and "BCPDMI"
constexpr std::uint32_t VERSION_MINOR = 7;
constexpr std::uint32_t SYS_DATE = 0x0F;
constexpr std::uint32_t SYS_TIME = 0x18;
constexpr std::uint32_t SYS_STANDARD_SEGMENT = 0x33;
constexpr std::uint32_t SYS_PART_NUMBER = 0x37;
constexpr std::uint32_t SYS_EXTENDED_SEGMENT = 0x58;
constexpr std::uint32_t SYS_HEADER_SEGMENT = 0x5A;
constexpr std::uint32_t SYS_DATA_SEGMENT = 0x69;
// Width of the date, time and part number fields. The date at 0x0F thus ends at 0x16, just before
// the next field may start.
constexpr std::uint32_t SYS_TEXT = 8;
constexpr std::uint32_t NVS_LENGTH = 0x12;
constexpr std::uint32_t NVS_SEGMENT = 0x14;
constexpr std::uint32_t POST_SEGMENT = 0x2F;
// Stored in kilobytes; read_layout multiplies it by 1024 to get the range in bytes.
constexpr std::uint32_t POST_LENGTH_KB = 0x31;
constexpr std::uint32_t FCP_TAIL = 0x17;
constexpr std::uint32_t DMI_BLOCK_LENGTH = 8;
constexpr std::uint16_t DMI_OEM_COUNT = 0x12;
constexpr std::uint16_t DMI_OEM_TABLE = 0x14;
constexpr std::uint16_t DMI_UUID_POINTER = 0x26;
constexpr std::uint32_t HEADER_END_TAG = 12;

// The utility's own DMI segment when "BCPSYS" is older than 3.02.
constexpr std::uint16_t BIOS_SEGMENT = 0xF000;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The number indexes the three-element arrays of targets, wrong flags and balance places, so Sum's
// values must stay 0 to 2.
std::size_t sum_index(Sum sum) {
    return static_cast<std::size_t>(sum);
}

const char* sum_name(Sum sum) {
    switch (sum) {
        case Sum::standard:
            return "standard";
        case Sum::extended:
            return "extended";
        case Sum::post:
            return "POST";
    }
    return "?";
}

// The built bytes as the utility reads them: past the end they read as 0.
struct Reader {
    // A reference, so a Reader sees later changes to the bytes and must not outlive them.
    const std::vector<std::uint8_t>& bytes;
    std::uint8_t u8(std::uint32_t at) const { return at < bytes.size() ? bytes[at] : 0; }
    std::uint16_t u16(std::uint32_t at) const {
        // Little-endian: bytes 34 12 read as 0x1234.
        return static_cast<std::uint16_t>(u8(at) | u8(at + 1) << 8);
    }
    std::uint32_t u32(std::uint32_t at) const {
        return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    bool has(std::uint32_t at, std::string_view text) const {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (u8(at + static_cast<std::uint32_t>(i)) != static_cast<std::uint8_t>(text[i]))
                return false;
        }
        return true;
    }
    // Takes the lowest match. A signature that raw bytes place before the real block is therefore
    // the one whose fields get read.
    std::optional<std::uint32_t> find(std::string_view signature) const {
        const auto at = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
        if (at == bytes.end()) return std::nullopt;
        return static_cast<std::uint32_t>(at - bytes.begin());
    }
};

// An image of 0x20000 bytes starts at segment 0xE000, so segment 0xF000 is offset 0x10000. A
// segment below the start wraps to a huge offset that range checks reject. For images over 1 MB
// the base wraps too, but the multiplication drops the excess bits: in 0x200000 bytes, segment
// 0xF000 gives 0x1F0000.
std::uint32_t segment_to_offset(std::uint32_t size, std::uint16_t segment) {
    const std::uint32_t base = (ONE_MB - size) / 16;
    return (segment - base) * 16;
}

// The ranges and exclusions of the three sums, taken from the blocks the way the checks
// take them.
struct SumLayout {
    std::uint32_t size = 0;
    // 0 means that the sums read the image in plain order.
    std::uint32_t mask = 0;
    bool standard = false;
    bool extended = false;
    bool post = false;
    // S, E and P are where the standard, extended and POST ranges start, H is the offset of the
    // extended header, L the POST length in bytes and F the length of the tail left out.
    std::uint32_t S = 0, E = 0, H = 0, P = 0, L = 0, F = 0;
    bool nvs = false;
    // The non-volatile area runs from N0 up to but not including N1.
    std::uint32_t N0 = 0, N1 = 0;

    // With a mask the index is taken relative to the range's start, and the start is not added
    // back. For start 0x20000 and mask 0x10000, index 0x20004 reads offset 0x10004.
    std::uint32_t swap(std::uint32_t i, std::uint32_t start) const {
        return mask != 0 ? (i - start) ^ mask : i;
    }
    // The inverse of swap: the loop index that reads image offset b.
    std::uint32_t index_of(std::uint32_t b, std::uint32_t start) const {
        // The same example backwards: 0x10004 ^ 0x10000 is 4, and adding the start gives 0x20004.
        return mask != 0 ? (b ^ mask) + start : b;
    }
    // Works on loop indexes, not image offsets. Without a mask, size 0x20000 and F 0x100 leave out
    // 0x1FF00 to 0x1FFFF. With one, the tail's bounds pass through swap while the index and the
    // non-volatile bounds stay as they are.
    bool excluded(std::uint32_t i, std::uint32_t start) const {
        if (F != 0 && swap(size - F, start) <= i && i < swap(size, start)) return true;
        return nvs && N0 <= i && i < N1;
    }

    // What one unit of the byte at b adds to each sum.
    std::uint32_t standard_weight(std::uint32_t b) const {
        if (!standard) return 0;
        const std::uint32_t i = index_of(b, S);
        // A byte counts once or not at all, so the weight is 1 or 0.
        return S <= i && i < size && !excluded(i, S) ? 1 : 0;
    }
    std::uint32_t extended_weight(std::uint32_t b) const {
        if (!extended) return 0;
        std::uint32_t weight = 0;
        // The byte may be byte k of a dword that starts k bytes earlier. With E at 0x10 and no
        // mask, offset 0x12 fits k = 2 alone and weighs 0x10000. Weights are added up because an
        // unaligned mask can make dwords overlap; k <= b stops b - k from wrapping.
        for (std::uint32_t k = 0; k < 4 && k <= b; ++k) {
            const std::uint32_t i = index_of(b - k, E);
            if (E <= i && i < size && (i - E) % 4 == 0 && !excluded(i, E)) weight += 1u << (8 * k);
        }
        return weight;
    }
    // The POST sum ignores the exclusions: the tail and the non-volatile area count if they lie in
    // its range.
    std::uint32_t post_weight(std::uint32_t b) const {
        if (!post) return 0;
        const std::uint32_t i = index_of(b, P);
        return P <= i && i < P + L ? 1 : 0;
    }
    std::uint32_t weight(Sum sum, std::uint32_t b) const {
        switch (sum) {
            case Sum::standard:
                return standard_weight(b);
            case Sum::extended:
                return extended_weight(b);
            case Sum::post:
                return post_weight(b);
        }
        return 0;
    }
    bool has(Sum sum) const {
        return sum == Sum::standard ? standard : sum == Sum::extended ? extended : post;
    }

    // The sums themselves, loop for loop as the checks run them.
    std::uint32_t value(Sum sum, const Reader& r) const {
        std::uint32_t total = 0;
        switch (sum) {
            case Sum::standard:
                // An 8-bit sum, which is why just the low byte is returned below.
                for (std::uint32_t i = S; i < size; ++i) {
                    if (!excluded(i, S)) total += r.u8(swap(i, S));
                }
                return total & 0xFF;
            case Sum::extended:
                // A 32-bit sum of little-endian dwords that wraps on overflow. Only a dword's
                // first index is tested against the exclusions, as in extended_weight.
                for (std::uint32_t i = E; i < size; i += 4) {
                    if (!excluded(i, E)) total += r.u32(swap(i, E));
                    if (i > size - 4) break;  // the next step would wrap
                }
                return total;
            case Sum::post:
                // The range may run past the image's end, where the Reader supplies zeros.
                for (std::uint32_t i = P; i < P + L; ++i) total += r.u8(swap(i, P));
                return total & 0xFF;
        }
        return 0;
    }
};

SumLayout read_layout(const std::vector<std::uint8_t>& bytes, std::uint32_t mask) {
    const Reader r{bytes};
    SumLayout l;
    l.size = static_cast<std::uint32_t>(bytes.size());
    l.mask = mask;
    const auto sys = r.find("BCPSYS");
    // Without a "BCPSYS" block no sum exists, and build() returns the bytes unbalanced.
    if (!sys) return l;
    const auto seg = [&](std::uint32_t at) { return segment_to_offset(l.size, r.u16(at)); };
    const std::uint8_t major = r.u8(*sys + VERSION_MAJOR);
    // Major 3 and minor 2 make 302, so versions compare as plain numbers.
    const unsigned version = major * 100u + r.u8(*sys + VERSION_MINOR);
    l.standard = true;
    l.S = seg(*sys + SYS_STANDARD_SEGMENT);
    if (const auto fcp = r.find("BCPFCP")) l.F = r.u16(*fcp + FCP_TAIL);
    if (const auto nvs = r.find("BCPNVS")) {
        l.nvs = true;
        l.N0 = seg(*nvs + NVS_SEGMENT);
        l.N1 = l.N0 + r.u16(*nvs + NVS_LENGTH);
    }
    // The extended and POST sums exclude each other: the first needs major 3 from 3.02 on, the
    // second any other major. Versions 3.00 and 3.01 have the standard sum alone.
    if (major == 3 && version >= 302) {
        l.H = seg(*sys + SYS_HEADER_SEGMENT);
        // The size is tested first because size - 16 would wrap in a smaller image. A header
        // segment that names nothing in the image gives an H that fails the second test, and
        // missing tags switch the sum off.
        l.extended = l.size >= HEADER_SIZE && l.H <= l.size - HEADER_SIZE && r.has(l.H, "EXTD") &&
                     r.has(l.H + HEADER_END_TAG, "CKSM");
        l.E = seg(*sys + SYS_EXTENDED_SEGMENT);
    } else if (major != 3) {
        if (const auto post = r.find("BCPOST")) {
            l.post = true;
            l.P = seg(*post + POST_SEGMENT);
            l.L = r.u16(*post + POST_LENGTH_KB) * 1024u;
        }
    }
    return l;
}

// The segment the utility adds to every "BCPDMI" pointer, from the "BCPSYS" it finds.
std::uint16_t dmi_segment_of(const std::vector<std::uint8_t>& bytes) {
    const Reader r{bytes};
    const auto sys = r.find("BCPSYS");
    // The segment comes from "BCPSYS", so no pointer can be worked out without that block.
    if (!sys) throw std::invalid_argument("DMI pointers need a BCPSYS block to place them");
    if (r.u8(*sys + VERSION_MAJOR) * 100u + r.u8(*sys + VERSION_MINOR) < 302) return BIOS_SEGMENT;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::uint16_t segment = r.u16(*sys + SYS_DATA_SEGMENT);
    // The 64 KB bank of the 1 MB address space that holds "BCPSYS". In a 0x20000-byte image, a
    // block at 0x8000 sits at address 0xE8000, which is bank 0xE.
    const std::uint32_t bank = ((ONE_MB - size + *sys) / BANK) & 0xF;
    // A stored segment in bank 0xF is replaced when the block itself lies in another bank: 0xF000
    // becomes 0xE000 in the example above.
    if ((segment >> 12) == 0xF && bank != 0xF) segment = static_cast<std::uint16_t>(bank << 12);
    return segment;
}

// Bytes of the image under construction, with the places balancing must leave alone.
struct Canvas {
    // Both vectors have one entry per image byte and must keep the same length.
    std::vector<std::uint8_t> bytes;
    std::vector<bool> kept;

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
    void check(std::uint32_t offset, std::uint32_t length, const std::string& what) const {
        // The offset is tested first, so size() - offset cannot wrap; adding offset and length
        // instead could overflow and let a bad range through.
        if (offset > size() || length > size() - offset) {
            throw std::invalid_argument(what + " at " + hex(offset) + " (" + hex(length) +
                                        " bytes) does not fit a " + hex(size()) + "-byte image");
        }
    }
    // Marking a range twice is allowed, so overlapping blocks are not reported; the later one
    // overwrites the earlier one's bytes.
    void keep(std::uint32_t offset, std::uint32_t length, const std::string& what) {
        check(offset, length, what);
        std::fill_n(kept.begin() + offset, length, true);
    }
    // A block's bytes: zeros, then its fields.
    void block(std::uint32_t offset, std::uint32_t length, std::string_view signature) {
        // keep() throws if the block does not fit, so it has to come before the unchecked fill.
        keep(offset, length, std::string(signature));
        std::fill_n(bytes.begin() + offset, length, 0);
        put(offset, signature);
    }
    void put(std::uint32_t offset, std::string_view text) {
        check(offset, static_cast<std::uint32_t>(text.size()), "text");
        std::copy(text.begin(), text.end(), bytes.begin() + offset);
    }
    // A text of full width gets no closing zero. The fill is not checked against the image's size,
    // so the field must lie in a block already placed.
    void padded(std::uint32_t offset, std::string_view text, std::uint32_t width) {
        if (text.size() > width) {
            throw std::invalid_argument("\"" + std::string(text) + "\" is longer than " +
                                        std::to_string(width) + " bytes");
        }
        std::fill_n(bytes.begin() + offset, width, 0);
        put(offset, text);
    }
    // Leaves the kept marks alone, so balancing bytes can be written through it as well; at()
    // throws past the end.
    void u8(std::uint32_t offset, std::uint8_t value) { bytes.at(offset) = value; }
    void u16(std::uint32_t offset, std::uint16_t value) {
        u8(offset, static_cast<std::uint8_t>(value));
        u8(offset + 1, static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t offset, std::uint32_t value) {
        u16(offset, static_cast<std::uint16_t>(value));
        u16(offset + 2, static_cast<std::uint16_t>(value >> 16));
    }
};

// Finds the balancing bytes and their values. Every sum is linear in the image's bytes,
// so each candidate place is judged by what one unit of it adds to each sum.
class Balancer {
  public:
    // Holds references to the canvas and the layout, so both must outlive it.
    Balancer(Canvas& canvas, const SumLayout& layout, std::array<std::uint32_t, 3> targets)
        : c_(canvas), l_(layout), target_(targets) {}

    // The first free byte (or whole dword, for the extended sum) in the sum's loop order
    // that also passes `also`.
    template <typename Also>
    std::optional<std::uint32_t> pick(Sum sum, Also also) const {
        // The loop runs over indexes like the sum itself, and swap turns each into the image
        // offset that is returned.
        const std::uint32_t start = sum == Sum::standard   ? l_.S
                                    : sum == Sum::extended ? l_.E
                                                           : l_.P;
        const std::uint32_t end = sum == Sum::post ? l_.P + l_.L : l_.size;
        const std::uint32_t step = sum == Sum::extended ? 4 : 1;
        for (std::uint32_t i = start; i < end; i += step) {
            // The POST sum has no exclusions, so excluded indexes are skipped for the other two
            // alone.
            if (sum != Sum::post && l_.excluded(i, start)) continue;
            const std::uint32_t b = l_.swap(i, start);
            if (sum == Sum::extended ? whole_dword(b) && free(b, 4) : free(b, 1) && also(b))
                return b;
            // Stops where another step would reach the end, so i cannot wrap round and loop for
            // ever.
            if (i > end - step) break;
        }
        return std::nullopt;
    }
    // The four bytes must weigh 1, 0x100, 0x10000 and 0x1000000, so that writing x there adds
    // exactly x to the extended sum. A dword that is excluded, out of step with the range or
    // partly read by another dword fails.
    bool whole_dword(std::uint32_t b) const {
        if (b > l_.size - 4) return false;
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (l_.extended_weight(b + k) != 1u << (8 * k)) return false;
        }
        return true;
    }
    // Neither kept nor already taken; a range past the image's end is not free, which covers a
    // POST range longer than the image.
    bool free(std::uint32_t b, std::uint32_t length) const {
        if (b > l_.size || length > l_.size - b) return false;
        for (std::uint32_t k = 0; k < length; ++k) {
            if (c_.kept[b + k] || taken(b + k)) return false;
        }
        return true;
    }
    bool taken(std::uint32_t b) const {
        return std::find(places_.begin(), places_.end(), b) != places_.end();
    }
    // Zeroes the bytes so that rest() gives the sums without them; take every place before calling
    // rest(). Places from pick() are free, but places the caller set can collide, which throws.
    void take(std::uint32_t b, std::uint32_t length) {
        for (std::uint32_t k = 0; k < length; ++k) {
            if (taken(b + k)) {
                throw std::invalid_argument("two balance places share the byte at " + hex(b + k));
            }
            places_.push_back(b + k);
            c_.bytes.at(b + k) = 0;
        }
    }
    // Each sum with every balance place taken so far at 0.
    std::uint32_t rest(Sum sum) const { return l_.value(sum, Reader{c_.bytes}); }
    std::uint32_t target(Sum sum) const { return target_[sum_index(sum)]; }

  private:
    Canvas& c_;
    const SumLayout& l_;
    std::array<std::uint32_t, 3> target_;
    std::vector<std::uint32_t> places_;
};

// What a dword's four bytes add to the standard sum. With all weights 1, 0x01020304 adds 4 + 3 + 2
// + 1 = 10.
std::uint32_t byte_sum(std::uint32_t value, const std::array<std::uint32_t, 4>& weights) {
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < 4; ++k) total += weights[k] * ((value >> (8 * k)) & 0xFF);
    return total;
}

}  // namespace

ImageBuilder::ImageBuilder(std::uint32_t size, std::uint8_t fill) : size_(size), fill_(fill) {
    if (size == 0) throw std::invalid_argument("an image needs at least one byte");
}

ImageBuilder ImageBuilder::typical(std::uint32_t size) {
    // Whole 4 KB chunks, as a module's image size is; the layout needs the top 64 KB.
    if (size < BANK || size % CHUNK != 0) {
        throw std::invalid_argument("a typical image is 64 KB or more in whole 4 KB, not " +
                                    hex(size));
    }
    const std::uint32_t top = size - TYPICAL_TAIL;
    const std::uint32_t lowest = size > ONE_MB ? size - ONE_MB : 0;
    const std::uint32_t nvs_area = size - 0x6000;
    const std::uint16_t nvs_length = 0x2000;

    ImageBuilder image(size, 0xFF);
    // The extended range starts a paragraph later: the standard sum needs a byte of its
    // own, since over the same bytes the two sums cannot both be balanced.
    image.sys({.offset = top, .standard_start = lowest, .extended_start = lowest + 0x10});
    image.fcp({.offset = top + 0x70, .tail_length = TYPICAL_TAIL});
    image.nvs({.offset = top + 0x90, .area_offset = nvs_area, .length = nvs_length});
    image.extended_header({.offset = top - 0x10});
    image.kept_.push_back({top + 0xC0, 32});  // the board's ID
    const std::string_view pattern = "KERFLY NVS AREA ";
    std::vector<std::uint8_t> area(nvs_length);
    for (std::size_t i = 0; i < area.size(); ++i) area[i] = pattern[i % pattern.size()];
    image.bytes(nvs_area, area);
    image.reset_vector(BIOS_SEGMENT, 0xE05B);
    return image;
}

// The block setters only record: a second call replaces the first block, and fit and segments are
// checked in build().
ImageBuilder& ImageBuilder::sys(const SysBlock& block) {
    sys_ = block;
    return *this;
}
ImageBuilder& ImageBuilder::nvs(const NvsBlock& block) {
    nvs_ = block;
    return *this;
}
ImageBuilder& ImageBuilder::post(const PostBlock& block) {
    post_ = block;
    return *this;
}
ImageBuilder& ImageBuilder::fcp(const FcpBlock& block) {
    fcp_ = block;
    return *this;
}
ImageBuilder& ImageBuilder::extended_header(const ExtendedHeader& header) {
    header_ = header;
    return *this;
}
ImageBuilder& ImageBuilder::dmi(const DmiBlock& block) {
    dmi_ = block;
    return *this;
}

// Writes add up and are applied in call order, so where two overlap the later one wins.
ImageBuilder& ImageBuilder::bytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    writes_.push_back({offset, bytes});
    return *this;
}
ImageBuilder& ImageBuilder::text(std::uint32_t offset, std::string_view text) {
    return bytes(offset, std::vector<std::uint8_t>(text.begin(), text.end()));
}
// An x86 processor starts 16 bytes below the top of the address space. The far jump holds the
// offset before the segment, both little-endian: F000:E05B becomes EA 5B E0 00 F0.
ImageBuilder& ImageBuilder::reset_vector(std::uint16_t segment, std::uint16_t offset) {
    constexpr std::uint8_t JMP_FAR = 0xEA;
    const std::uint32_t at = size_ >= 16 ? size_ - 16 : 0;
    return bytes(
        at, {JMP_FAR, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
             static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(segment >> 8)});
}

ImageBuilder& ImageBuilder::swap_mask(std::uint32_t mask) {
    swap_mask_ = mask;
    return *this;
}
// build() throws if the image has no such sum or the sum does not read this place. Kept bytes are
// not refused here, unlike in the automatic choice.
ImageBuilder& ImageBuilder::balance_at(Sum sum, std::uint32_t offset) {
    balance_[sum_index(sum)] = offset;
    return *this;
}
// Makes build() aim for 1 instead of 0, so the sum is off by one while the others still come out
// right.
ImageBuilder& ImageBuilder::wrong(Sum sum) {
    wrong_[sum_index(sum)] = true;
    return *this;
}

std::uint16_t ImageBuilder::segment_of(std::uint32_t offset) const {
    const std::uint32_t base = (ONE_MB - size_) / 16;
    const auto segment = static_cast<std::uint16_t>(offset / 16 + base);
    // Converting back catches what the division and the cast lose. In a 0x20000-byte image,
    // 0x10000 gives 0xF000 and returns intact, but 0x10008 comes back as 0x10000 and is refused.
    // So is an offset more than 1 MB below the image's end.
    if (segment_to_offset(size_, segment) != offset) {
        throw std::invalid_argument("no segment names offset " + hex(offset) + " of a " +
                                    hex(size_) + "-byte image");
    }
    return segment;
}

std::vector<std::uint8_t> ImageBuilder::build() const {
    Canvas c{std::vector<std::uint8_t>(size_, fill_), std::vector<bool>(size_, false)};

    if (sys_) {
        const SysBlock& s = *sys_;
        c.block(s.offset, SYS_EXTENT, "BCPSYS");
        c.u8(s.offset + VERSION_MAJOR, s.major);
        c.u8(s.offset + VERSION_MINOR, s.minor);
        c.padded(s.offset + SYS_DATE, s.date, SYS_TEXT);
        c.padded(s.offset + SYS_TIME, s.time, SYS_TEXT);
        c.padded(s.offset + SYS_PART_NUMBER, s.part_number, SYS_TEXT);
        c.u16(s.offset + SYS_STANDARD_SEGMENT,
              s.standard_segment ? *s.standard_segment : segment_of(s.standard_start));
        c.u16(s.offset + SYS_EXTENDED_SEGMENT,
              s.extended_segment ? *s.extended_segment : segment_of(s.extended_start));
        std::uint16_t header = 0;  // names nothing inside an image of 1 MB or less
        if (s.header_segment) {
            header = *s.header_segment;
        } else if (header_) {
            header = segment_of(header_->offset);
        }
        c.u16(s.offset + SYS_HEADER_SEGMENT, header);
        c.u16(s.offset + SYS_DATA_SEGMENT, s.data_segment);
    }
    if (nvs_) {
        c.block(nvs_->offset, NVS_EXTENT, "BCPNVS");
        c.u16(nvs_->offset + NVS_LENGTH, nvs_->length);
        c.u16(nvs_->offset + NVS_SEGMENT, segment_of(nvs_->area_offset));
        c.keep(nvs_->area_offset, nvs_->length, "the non-volatile area");
    }
    if (post_) {
        c.block(post_->offset, POST_EXTENT, "BCPOST");
        c.u16(post_->offset + POST_SEGMENT, segment_of(post_->range_offset));
        c.u16(post_->offset + POST_LENGTH_KB, post_->length_kb);
    }
    if (fcp_) {
        c.block(fcp_->offset, FCP_EXTENT, "BCPFCP");
        c.u16(fcp_->offset + FCP_TAIL, fcp_->tail_length);
        c.keep(size_ - std::min(size_, std::uint32_t{fcp_->tail_length}), fcp_->tail_length,
               "the tail the sums leave out");
    }
    if (header_) {
        c.keep(header_->offset, HEADER_SIZE, "the extended header");
        std::fill_n(c.bytes.begin() + header_->offset, HEADER_SIZE, 0);
        if (header_->tags) {
            c.put(header_->offset, "EXTD");
            c.put(header_->offset + HEADER_END_TAG, "CKSM");
        }
    }
    for (const Span& k : kept_) c.keep(k.offset, k.length, "a kept area");
    const auto apply_writes = [&] {
        for (const Write& w : writes_) {
            c.keep(w.offset, static_cast<std::uint32_t>(w.bytes.size()), "bytes");
            std::copy(w.bytes.begin(), w.bytes.end(), c.bytes.begin() + w.offset);
        }
    };
    // The caller's bytes go in first too, so that the DMI pointers follow a "BCPSYS" field
    // the caller changed; then once more, so that they win over the DMI areas.
    apply_writes();

    if (dmi_) {
        const DmiBlock& d = *dmi_;
        std::uint32_t extent = std::max<std::uint32_t>(d.block_length, DMI_FIRST_POINTER);
        for (const DmiString& s : d.strings) extent = std::max<std::uint32_t>(extent, s.field + 2u);
        if (d.oem_table_offset) extent = std::max<std::uint32_t>(extent, DMI_OEM_TABLE + 2u);
        if (d.uuid_offset) extent = std::max<std::uint32_t>(extent, DMI_UUID_POINTER + 2u);
        c.block(d.offset, extent, "BCPDMI");
        c.u8(d.offset + VERSION_MAJOR, d.major);
        c.u8(d.offset + VERSION_MINOR, d.minor);
        c.u16(d.offset + DMI_BLOCK_LENGTH, d.block_length);

        std::optional<std::uint16_t> dmi_segment;
        // The pointer value the utility turns into this image offset.
        const auto pointer = [&](std::uint32_t target) {
            if (!dmi_segment) dmi_segment = dmi_segment_of(c.bytes);
            const std::uint32_t below = ONE_MB - size_;
            const std::uint32_t region = ((below + d.offset) & 0xFFFF0000u) - below;
            const std::uint32_t p = target - region - ((*dmi_segment * 16u) & 0xFFFF);
            if (p > 0xFFFF) {
                throw std::invalid_argument("a BCPDMI block at " + hex(d.offset) +
                                            " cannot point at " + hex(target));
            }
            return static_cast<std::uint16_t>(p);
        };
        const auto area = [&](const DmiString& s) {
            if (s.text.size() > s.capacity) {
                throw std::invalid_argument("DMI text \"" + s.text + "\" is longer than " +
                                            std::to_string(s.capacity));
            }
            if (s.area_offset == 0)
                throw std::invalid_argument("a DMI area needs its capacity byte");
            const std::uint32_t at = s.area_offset;
            c.keep(at - 1, s.capacity + 3u, "a DMI string area");
            std::fill_n(c.bytes.begin() + at - 1, s.capacity + 3u, 0);
            c.u8(at - 1, s.capacity);
            c.put(at, s.text);
            std::uint8_t total = 0;
            for (char ch : s.text) total = static_cast<std::uint8_t>(total + ch);
            c.u8(at + static_cast<std::uint32_t>(s.text.size()) + 1,
                 static_cast<std::uint8_t>(0 - total));
            return pointer(at);
        };
        for (const DmiString& s : d.strings) c.u16(d.offset + s.field, area(s));
        if (d.oem_table_offset) {
            const std::uint32_t table = *d.oem_table_offset;
            const auto count = static_cast<std::uint32_t>(d.oem_strings.size());
            c.keep(table, 2 * count, "the OEM table");
            c.u16(d.offset + DMI_OEM_COUNT, static_cast<std::uint16_t>(count));
            c.u16(d.offset + DMI_OEM_TABLE, pointer(table));
            for (std::uint32_t i = 0; i < count; ++i) c.u16(table + 2 * i, area(d.oem_strings[i]));
        } else if (!d.oem_strings.empty()) {
            throw std::invalid_argument("OEM strings need an OEM table");
        }
        if (d.uuid_offset) {
            const std::uint32_t at = *d.uuid_offset;
            c.keep(at, UUID_AREA, "the UUID");
            std::uint8_t total = 0;
            for (std::uint32_t k = 0; k < 16; ++k) {
                c.u8(at + k, d.uuid[k]);
                total = static_cast<std::uint8_t>(total + d.uuid[k]);
            }
            c.u8(at + 16, static_cast<std::uint8_t>(0 - total));
            c.u16(d.offset + DMI_UUID_POINTER, pointer(at));
        }
        apply_writes();
    }

    const SumLayout layout = read_layout(c.bytes, swap_mask_);
    for (Sum sum : {Sum::standard, Sum::extended, Sum::post}) {
        if ((wrong_[sum_index(sum)] || balance_[sum_index(sum)]) && !layout.has(sum)) {
            throw std::invalid_argument(std::string("the image has no ") + sum_name(sum) +
                                        " sum to balance");
        }
    }
    if (!layout.standard) return c.bytes;

    std::array<std::uint32_t, 3> targets{};
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = wrong_[i] ? 1 : 0;
    Balancer bal(c, layout, targets);
    const auto chosen = [&](Sum sum) -> std::optional<std::uint32_t> {
        const auto at = balance_[sum_index(sum)];
        if (!at) return std::nullopt;
        const bool fits = sum == Sum::extended ? bal.whole_dword(*at)
                                               : *at < size_ && layout.weight(sum, *at) == 1;
        if (!fits) {
            throw std::invalid_argument(std::string("the ") + sum_name(sum) + " balance place " +
                                        hex(*at) + " is not read by that sum" +
                                        (sum == Sum::extended ? " as a whole dword" : ""));
        }
        return at;
    };
    const auto none = [](std::uint32_t) { return true; };
    const auto no_room = [&](Sum sum) {
        return std::invalid_argument(std::string("no free byte left to balance the ") +
                                     sum_name(sum) + " sum");
    };

    if (layout.post) {
        const auto post_only = [&](std::uint32_t b) { return layout.post_weight(b) == 0; };
        auto bs = chosen(Sum::standard);
        if (!bs) bs = bal.pick(Sum::standard, post_only);
        if (!bs) bs = bal.pick(Sum::standard, none);
        if (!bs) throw no_room(Sum::standard);
        bal.take(*bs, 1);
        auto bp = chosen(Sum::post);
        if (!bp) {
            const bool apart = layout.post_weight(*bs) == 0;
            bp = bal.pick(Sum::post,
                          [&](std::uint32_t b) { return apart || layout.standard_weight(b) == 0; });
        }
        if (!bp) throw no_room(Sum::post);
        bal.take(*bp, 1);
        // Two 8-bit equations whose weights are 0 or 1: solvable for any right-hand side
        // exactly when one place counts in its own sum only.
        const std::uint32_t ss = layout.standard_weight(*bs), sp = layout.standard_weight(*bp);
        const std::uint32_t ps = layout.post_weight(*bs), pp = layout.post_weight(*bp);
        if (ss * pp == sp * ps) {
            throw std::invalid_argument(
                "the standard and POST balance bytes would disturb each other: one of them must "
                "count in its own sum only");
        }
        const std::uint32_t ds = bal.target(Sum::standard) - bal.rest(Sum::standard);
        const std::uint32_t dp = bal.target(Sum::post) - bal.rest(Sum::post);
        // ss * vs + sp * vp = ds, ps * vs + pp * vp = dp, with a determinant of 1 or -1.
        const std::uint32_t det = ss * pp - sp * ps;
        c.u8(*bs, static_cast<std::uint8_t>(det * (pp * ds - sp * dp)));
        c.u8(*bp, static_cast<std::uint8_t>(det * (ss * dp - ps * ds)));
    } else if (layout.extended) {
        auto be = chosen(Sum::extended);
        if (!be) {
            const std::uint32_t field = layout.H + HEADER_CHECKSUM;
            bool caller_wrote = false;
            for (const Write& w : writes_) {
                const auto end = w.offset + static_cast<std::uint32_t>(w.bytes.size());
                caller_wrote = caller_wrote || (w.offset < field + 4 && field < end);
            }
            if (!caller_wrote && bal.whole_dword(field)) be = field;
        }
        if (!be) be = bal.pick(Sum::extended, none);
        if (!be) throw no_room(Sum::extended);
        bal.take(*be, 4);
        const std::array<std::uint32_t, 4> field_standard = {
            layout.standard_weight(*be), layout.standard_weight(*be + 1),
            layout.standard_weight(*be + 2), layout.standard_weight(*be + 3)};

        auto bs = chosen(Sum::standard);
        // Where the standard range begins below the extended one, the last byte before
        // the extended range is the one the image keeps for balancing the standard sum,
        // as a PC BIOS keeps its checksum byte at the end of what the sum covers.
        if (!bs && layout.S < layout.E && layout.E - 1 < layout.size &&
            !layout.excluded(layout.E - 1, layout.S)) {
            const std::uint32_t own = layout.swap(layout.E - 1, layout.S);
            if (bal.free(own, 1) && layout.standard_weight(own) == 1 &&
                layout.extended_weight(own) == 0) {
                bs = own;
            }
        }
        if (!bs) {
            bs = bal.pick(Sum::standard,
                          [&](std::uint32_t b) { return layout.extended_weight(b) == 0; });
        }
        if (!bs) bs = bal.pick(Sum::standard, none);
        if (!bs) throw no_room(Sum::standard);
        bal.take(*bs, 1);

        const std::uint32_t rs = bal.rest(Sum::standard), re = bal.rest(Sum::extended);
        const std::uint32_t ts = bal.target(Sum::standard), te = bal.target(Sum::extended);
        const std::uint32_t ws = layout.extended_weight(*bs);
        // The dword makes the extended sum right whatever the byte holds; find the byte
        // that then makes the standard sum right. When the byte and the dword both count in
        // both sums, no search can help: the 32-bit sum of dwords and the 8-bit sum of the
        // same bytes agree modulo 255, so the standard sum moves only by the borrows.
        std::optional<std::uint32_t> found;
        for (std::uint32_t v = 0; v < 256 && !found; ++v) {
            const std::uint32_t x = te - re - ws * v;
            if (((rs + v + byte_sum(x, field_standard)) & 0xFF) == (ts & 0xFF)) found = v;
        }
        if (!found) {
            throw std::invalid_argument(
                "the standard balance byte at " + hex(*bs) +
                " also counts in the extended sum, and no value of it makes both sums right: "
                "it needs a place the extended sum does not read");
        }
        c.u8(*bs, static_cast<std::uint8_t>(*found));
        c.u32(*be, te - re - ws * *found);
    } else {
        auto bs = chosen(Sum::standard);
        if (!bs) bs = bal.pick(Sum::standard, none);
        if (!bs) throw no_room(Sum::standard);
        bal.take(*bs, 1);
        c.u8(*bs, static_cast<std::uint8_t>(bal.target(Sum::standard) - bal.rest(Sum::standard)));
    }

    // The image read afresh, as the checks will read it.
    const SumLayout built = read_layout(c.bytes, swap_mask_);
    for (Sum sum : {Sum::standard, Sum::extended, Sum::post}) {
        if (built.has(sum) != layout.has(sum) ||
            (built.has(sum) && built.value(sum, Reader{c.bytes}) != targets[sum_index(sum)])) {
            throw std::invalid_argument(std::string("the ") + sum_name(sum) +
                                        " sum did not come out: a balance place lies in a field "
                                        "the sums are read from");
        }
    }
    return c.bytes;
}

}  // namespace kerfly::tools
