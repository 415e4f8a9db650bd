// The capture reader: libpcap over a memory stream, and the pcapng block walk beside it.
#include "capture/reader.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "capture/pcapng.h"

namespace capture {

namespace {

using namespace pcapng;

pcap_t* as_pcap(void* p) {
    return static_cast<pcap_t*>(p);
}

}  // namespace

// Walks the blocks of a pcapng file in step with libpcap, which hands on one packet for every
// enhanced, simple or obsolete packet block. Every length is checked before it is used; a file
// the walk cannot follow only loses the marks, and libpcap decides what is readable.
struct Reader::Blocks {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool big_endian = false;
    bool lost = false;  // the walk could not follow the file
    bool ours = false;  // the current section was written by lnk2pcap
    bool first_section_seen = false;
    bool has_comment = false;
    std::string comment;  // the first section's comment

    uint32_t u32(size_t i) const {
        const unsigned char* p = data + i;
        return big_endian
                   ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    uint16_t u16(size_t i) const {
        const unsigned char* p = data + i;
        return static_cast<uint16_t>(big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }

    // Calls take(code, value) for every option in [from, end) until the end-of-options option.
    template <typename Take>
    void options(size_t from, size_t end, Take&& take) const {
        while (from + 4 <= end) {
            const uint16_t code = u16(from);
            const size_t length = u16(from + 2);
            if (code == kOptEnd || end - from - 4 < length) return;
            take(code, std::string_view(reinterpret_cast<const char*>(data + from + 4), length));
            from += 4 + (length + 3) / 4 * 4;
        }
    }

    void section(size_t start, size_t length) {
        ours = false;
        const bool first = !first_section_seen;
        first_section_seen = true;
        if (length < 28) return;
        options(start + 24, start + length - 4, [&](uint16_t code, std::string_view value) {
            if (code == kShbUserAppl && value.starts_with(kOwnApplication)) ours = true;
            if (code == kOptComment && first && !has_comment) {
                has_comment = true;
                comment = value;
            }
        });
    }

    // The block at `at`: its type and length, or false when it does not fit in the file. A
    // section header's type reads the same in either byte order; its byte-order magic sets the
    // order for the length and everything after.
    bool block(uint32_t& type, size_t& length) {
        if (size - at < 12) return false;
        if (u32(at) == kSectionHeader) {
            const uint32_t bom = uint32_t{data[at + 8]} << 24 | uint32_t{data[at + 9]} << 16 |
                                 uint32_t{data[at + 10]} << 8 | data[at + 11];
            if (bom != kByteOrder && bom != kByteOrderSwapped) return false;
            big_endian = bom == kByteOrder;
        }
        type = u32(at);
        length = u32(at + 4);
        return length >= 12 && length % 4 == 0 && length <= size - at;
    }

    // Moves to the next packet block and fills in its marks.
    void next_packet(Packet& p) {
        p.ours = false;
        while (!lost) {
            uint32_t type = 0;
            size_t length = 0;
            if (!block(type, length)) {
                lost = true;
                return;
            }
            const size_t start = at;
            at += length;
            if (type == kSectionHeader) {
                section(start, length);
                continue;
            }
            if (type == kSimplePacket) {
                p.ours = ours;
                return;
            }
            if (type != kEnhancedPacket && type != kObsoletePacket) continue;
            p.ours = ours;
            if (length < 32) return;
            const size_t captured = u32(start + 20);
            const size_t from = start + 28 + (captured + 3) / 4 * 4;
            if (captured > length || from > start + length - 4) return;
            options(from, start + length - 4, [&](uint16_t code, std::string_view value) {
                if (code == kEpbFlags && value.size() == 4) {
                    p.has_flags = true;
                    p.flags = u32(static_cast<size_t>(
                        reinterpret_cast<const unsigned char*>(value.data()) - data));
                }
                if (code == kOptComment && value == kModulo128Comment) p.modulo128_mark = true;
            });
            return;
        }
    }
};

Reader::Reader() = default;

Reader::~Reader() {
    if (pcap_ != nullptr) pcap_close(as_pcap(pcap_));
}

bool Reader::open(const unsigned char* data, size_t size) {
    if (size == 0) {
        error_ = "empty file";
        return false;
    }
    // libpcap reads only through the stream; the buffer is never written.
    FILE* stream = fmemopen(const_cast<unsigned char*>(data), size, "rb");
    if (stream == nullptr) {
        error_ = std::strerror(errno);
        return false;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p =
        pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_NANO, errbuf);
    if (p == nullptr) {
        std::fclose(stream);
        error_ = errbuf;
        return false;
    }
    pcap_ = p;
    link_code_ = static_cast<uint32_t>(pcap_datalink(p));
    const bool ng =
        size >= 4 && data[0] == 0x0A && data[1] == 0x0D && data[2] == 0x0D && data[3] == 0x0A;
    format_ = ng ? Format::pcapng : Format::pcap;
    if (ng) {
        blocks_ = std::make_unique<Blocks>();
        blocks_->data = data;
        blocks_->size = size;
        // The first section header: libpcap has read it, so it fits.
        uint32_t type = 0;
        size_t length = 0;
        if (blocks_->block(type, length)) {
            blocks_->section(0, length);
            blocks_->at = length;
        } else {
            blocks_->lost = true;
        }
        has_section_comment_ = blocks_->has_comment;
        section_comment_ = blocks_->comment;
        first_ours_ = blocks_->ours;
    }
    return true;
}

std::string Reader::link_name() const {
    const char* name = pcap_datalink_val_to_name(static_cast<int>(link_code_));
    return name != nullptr ? name : "";
}

std::string Reader::link_description() const {
    const char* text = pcap_datalink_val_to_description(static_cast<int>(link_code_));
    return text != nullptr ? text : "";
}

bool Reader::next(Packet& p) {
    if (pcap_ == nullptr) return false;
    pcap_pkthdr* header = nullptr;
    const u_char* octets = nullptr;
    const int got = pcap_next_ex(as_pcap(pcap_), &header, &octets);
    if (got != 1) {
        if (got == PCAP_ERROR) {
            error_ = pcap_geterr(as_pcap(pcap_));
            truncated_ = error_.starts_with("truncated");
        }
        return false;
    }
    p = Packet{};
    // A classic pcap file holds the seconds in 32 unsigned bits, as the format has them and
    // Wireshark reads them; libpcap hands them on as signed, which put a time after
    // 2038-01-19 03:14:07 before 1970.
    p.seconds = format_ == Format::pcap
                    ? static_cast<int64_t>(static_cast<uint32_t>(header->ts.tv_sec))
                    : static_cast<int64_t>(header->ts.tv_sec);
    p.nanos = static_cast<uint32_t>(header->ts.tv_usec);
    p.data = octets;
    p.captured = header->caplen;
    p.length = header->len;
    if (blocks_) blocks_->next_packet(p);
    return true;
}

}  // namespace capture
