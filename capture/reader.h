// Reading pcap and pcapng captures held in memory. libpcap reads the packets; for pcapng a
// walk over the same blocks picks up what libpcap does not hand on: the section's comment and
// application, and each packet's flags and comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace capture {

struct Packet {
    int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
    uint32_t nanos = 0;
    const unsigned char* data = nullptr;  // the octets captured, pseudo-header included
    size_t captured = 0;
    size_t length = 0;  // on the line; more than captured for a packet cut short
    // pcapng only:
    bool has_flags = false;
    uint32_t flags = 0;           // the enhanced packet block's flags
    bool modulo128_mark = false;  // a comment "LAPB modulo 128"
    bool ours = false;            // in a section lnk2pcap wrote
};

class Reader {
   public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the capture in data[0 .. size), which must stay until the reader is gone. False
    // with error() saying why when it is no capture libpcap can read.
    bool open(const unsigned char* data, size_t size);

    Format format() const { return format_; }
    uint32_t link_code() const { return link_code_; }
    // The link type's name and description as libpcap knows them ("EN10MB", "Ethernet"), or
    // empty ones.
    std::string link_name() const;
    std::string link_description() const;

    // The first section's comment as written (pcapng), and whether a comment was there.
    bool has_section_comment() const { return has_section_comment_; }
    const std::string& section_comment() const { return section_comment_; }
    // The first section was written by lnk2pcap.
    bool ours() const { return first_ours_; }

    // The next packet; false at the end of the capture, or on an error (error() not empty).
    // The packet's octets stay until the next call.
    bool next(Packet& p);
    // The capture ends inside a packet: error() says where; the packets before it are whole.
    bool truncated() const { return truncated_; }
    const std::string& error() const { return error_; }

   private:
    struct Blocks;  // the pcapng walk
    void* pcap_ = nullptr;
    std::unique_ptr<Blocks> blocks_;
    Format format_ = Format::pcap;
    uint32_t link_code_ = 0;
    bool has_section_comment_ = false;
    std::string section_comment_;
    bool first_ours_ = false;
    bool truncated_ = false;
    std::string error_;
};

}  // namespace capture
