// The numbers that name the parts of a capture file: the classic pcap magic, and pcapng's
// block types, byte-order magic and option codes. The writer, the reader and the tool kit's
// sniffing of inputs all take them from here.
#pragma once

#include <cstdint>

namespace capture::pcapng {

// Classic pcap: the magic as it reads little-endian, for microsecond and nanosecond time stamps.
constexpr uint32_t kPcapMicros = 0xA1B2C3D4, kPcapNanos = 0xA1B23C4D;
// The same written big-endian and read little-endian.
constexpr uint32_t kPcapMicrosSwapped = 0xD4C3B2A1, kPcapNanosSwapped = 0x4D3CB2A1;

// Block types.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kObsoletePacket = 2;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kEnhancedPacket = 6;

// The section header's byte-order magic, as written and as read the other way round.
constexpr uint32_t kByteOrder = 0x1A2B3C4D, kByteOrderSwapped = 0x4D3C2B1A;

// Option codes: every block's, the section header's and the enhanced packet block's.
constexpr uint16_t kOptEnd = 0, kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kEpbFlags = 2;

}  // namespace capture::pcapng
