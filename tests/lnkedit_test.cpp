// lnkedit: a table of selections on the sample with the records each keeps; anonymisation
// keeps every record header and every listing column before the Data column, replaces every
// address, does not depend on the octets it replaces, and is deterministic under a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "records.h"
#include "run.h"
#include "toolkit/toolkit.h"
#include "trace/record.h"

namespace {

namespace fs = std::filesystem;

class Lnkedit : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string sample = std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt";
        ASSERT_EQ(run_in(dir_.dir(), MKTRACE_BIN, {sample, path("sample.trc").string()}).status, 0);
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    Outcome edit(std::vector<std::string> args) { return run_in(dir_.dir(), LNKEDIT_BIN, args); }
    std::string listing(const fs::path& trace, const char* mode) {
        return run_in(dir_.dir(), LNKSHOW_BIN, {"-i" + trace.string(), mode, "-c"}).out;
    }

    Scratch dir_;
};

// The sample's records, by number: 1 SABM, 3-4 restart (LCN 0), 5-31 a call on LCN 1 with
// link-level RR, RNR and REJ between, 32-35 FRMR and DISC, 36-39 SABME, DM, SABME, UA, 40-41
// restart, 42-57 a second call on LCN 1, 58-59 DISC and UA.
TEST_F(Lnkedit, SelectionsKeepTheirRecordsInFileOrder) {
    const struct {
        std::vector<std::string> options;
        std::vector<int> kept;
    } cases[] = {
        {{"-r", "1-3"}, {1, 2, 3}},
        {{"-r", "5,2-3,3"}, {2, 3, 5}},
        {{"--records=58-"}, {58, 59}},
        {{"-r", "57-70"}, {57, 58, 59}},
        {{"--dir", "rcv", "-r", "1-6"}, {2, 4, 6}},
        {{"--side", "dce", "-r", "1-6"}, {2, 4, 6}},
        {{"--side=dte", "-r", "1-6"}, {1, 3, 5}},
        {{"--drop", "rr,rnr", "-r", "9-18"}, {10, 11, 12, 17}},
        {{"--drop=rej", "-r", "22-24"}, {22, 24}},
        {{"--lcn", "1", "-r", "1-12"}, {5, 6, 7, 8, 10, 11, 12}},
        {{"--lcn", "0"}, {3, 4, 40, 41}},
        {{"--lcn", "0", "--with-link", "--dir", "snd", "-r", "1-9"}, {1, 3, 5, 9}},
        {{"--lcn", "2-4095"}, {}},
        {{"--from", "08:15:40.6", "--to", "08:15:41.1"}, {22, 23, 24, 25, 26}},
        {{"--from", "10:02:45.1"}, {56, 57, 58, 59}},
        {{"--from", "10:00:00.0", "--to", "08:14:02.2"}, {1, 2, 55, 56, 57, 58, 59}},
        {{"--dir", "snd", "--lcn", "1", "-r", "40-50"}, {43, 45, 49}},
    };
    const std::vector<Rec> all = records_of(read_file(path("sample.trc")));
    ASSERT_EQ(all.size(), 59u);
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        SCOPED_TRACE(::testing::PrintToString(args));
        args.insert(args.end(), {"sample.trc", "out.trc"});
        const Outcome o = edit(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const bool lcn = std::find(args.begin(), args.end(), "--lcn") != args.end();
        const bool with_link = std::find(args.begin(), args.end(), "--with-link") != args.end();
        std::string err;
        if (lcn && !with_link)
            err =
                "lnkedit: only the chosen channels' I-frames were kept, so the cut's link "
                "figures are not the original's (--with-link keeps every frame)\n";
        err += "lnkedit: " + std::to_string(c.kept.size()) + " of 59 records written\n";
        if (with_link)
            err += "lnkedit: 1 packets of other channels made filler, their frames kept\n";
        EXPECT_EQ(o.err, err);
        std::string title;
        const std::vector<Rec> out = records_of(read_file(path("out.trc")), &title);
        EXPECT_EQ(title, "Line 2 DTE to PSN, 9600 bit/s");
        std::vector<int> kept;
        size_t at = 0;  // each output record is the next input record with its octets
        for (const Rec& r : out) {
            // A packet of another channel comes out blanked, its frame as it was.
            while (at < all.size() && (all[at].header.ticks != r.header.ticks ||
                                       (all[at].octets != r.octets && !with_link)))
                ++at;
            ASSERT_LT(at, all.size()) << "a record that is not in the sample";
            kept.push_back(static_cast<int>(++at));
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// The side comes from the trace: here a later SABM from Rcv with 0x01 makes Rcv the DTE, and
// the records before it are judged by it too.
TEST_F(Lnkedit, TheTraceDecidesTheSides) {
    make_trace(path("t.trc"),
               "title \"T\"\nrcv : 01 00 10 01 00 41\nsnd : 01 73\nrcv : 01 3F\nsnd : 01 73\n");
    ASSERT_EQ(edit({"--side", "dte", "t.trc", "out.trc"}).status, 0);
    const std::vector<Rec> out = records_of(read_file(path("out.trc")));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].header.received() && out[1].header.received());
}

// Calls of every shape, with their private fields, written by name.
constexpr const char* kPrivate =
    "title \"Card payments, acquirer line 3\"\n"
    "snd 09:00:00.0 : sabm p\n"
    "rcv +0.1 : ua f\n"
    "snd +0.1 : i ns=0 nr=0 | call lcn=1 called=23421234567 calling=5 "
    "fac=packet-size:128/128,0xC6044E554931,0xC903844321 cud=01000000 \"PIN1234\"\n"
    "rcv +0.1 : i ns=0 nr=1 | call-connected lcn=1 called=23421234567 calling=5\n"
    "snd +0.1 : i ns=1 nr=1 | data lcn=1 ps=0 pr=0 \"4929123456781234 EXP 09/27\\r\"\n"
    "rcv +0.1 : i ns=1 nr=2 | interrupt lcn=1 \"!\"\n"
    "snd +0.1 : i ns=2 nr=2 | call a lcn=2 called=311012345 calling=311098765 called-toa=1 "
    "called-npi=1 cud=C0\"user=OPERATOR7\"\n"
    "rcv +0.1 : i ns=2 nr=3 | clear lcn=2 cause=0x00 diag=0 called=311012345 calling=311098765 "
    "cud=\"BYE OPERATOR7\"\n"
    "snd +0.1 : i ns=3 nr=3 | 10 00 F3 44 12 34 56 78 00 00\n"  // registration: DTE and DCE
    "snd +0.1 : i ns=4 nr=3 | data lcn=1 ps=1 pr=0 m \"LOGIN ALICE\"\n";

TEST_F(Lnkedit, AnonymiseKeepsEveryFieldButThePrivateOnes) {
    make_trace(path("p.trc"), kPrivate);
    const Outcome o = edit({"--anonymise", "--key", "vendor-42", "p.trc", "a.trc"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              "lnkedit: 10 of 10 records written\n"
              "lnkedit: anonymised: 11 addresses (7 distinct), 2 data packets (38 octets), 2 call "
              "user data, 1 clear user data, 1 interrupts, 1 NUI facilities, 1 other octets, 0 "
              "frames not LAPB, the title as 'anonymised'\n");

    // Every record header and length as it was.
    std::string title;
    const std::vector<Rec> in = records_of(read_file(path("p.trc"))),
                           out = records_of(read_file(path("a.trc")), &title);
    EXPECT_EQ(title, "anonymised");
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const trace::RecordHeader &a = in[i].header, &b = out[i].header;
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.spare, b.spare);
        EXPECT_EQ(a.ticks, b.ticks);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(in[i].octets.size(), out[i].octets.size());
    }

    // Every column of the listings before the Data column, line by line; only the title line
    // and the Data column may change.
    for (const char* mode : {"-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        const std::string a = listing(path("p.trc"), mode), b = listing(path("a.trc"), mode);
        const size_t data_column = a.find("Data");
        ASSERT_NE(data_column, std::string::npos);
        std::vector<std::string> la, lb;
        for (const std::string* s : {&a, &b}) {
            std::vector<std::string>& l = s == &a ? la : lb;
            for (size_t i = 0, e; i < s->size(); i = e + 1) {
                e = s->find('\n', i);
                if (e == std::string::npos) e = s->size();
                l.push_back(s->substr(i, e - i));
            }
        }
        ASSERT_EQ(la.size(), lb.size());
        for (size_t i = 0; i < la.size(); ++i) {
            if (i == 1) continue;  // the title line
            EXPECT_EQ(la[i].substr(0, data_column), lb[i].substr(0, data_column)) << la[i];
        }
    }

    // No address as it went in, and no private text left.
    auto addresses = [&](const fs::path& t) {
        const std::string text = run_in(dir_.dir(), LNK2TEXT_BIN, {t.string()}).out;
        std::vector<std::string> found;
        const std::regex address("(called|calling)=([0-9]+)");
        for (std::sregex_iterator m(text.begin(), text.end(), address), end; m != end; ++m)
            found.push_back((*m)[2]);
        return found;
    };
    const std::vector<std::string> before = addresses(path("p.trc")),
                                   after = addresses(path("a.trc"));
    ASSERT_EQ(before.size(), 8u);  // registration and the facilities are not by name
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_NE(after[i], before[i]);
        EXPECT_EQ(after[i].size(), before[i].size());
    }
    EXPECT_EQ(after[0], after[2]);  // the same address, the same pseudonym
    const std::string octets = read_file(path("a.trc"));
    for (const char* secret : {"4929", "PIN", "ALICE", "OPERATOR", "NUI1", "\x12\x34\x56\x78"}) {
        EXPECT_EQ(octets.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(octets.find(std::string("\x01\x00\x00\x00", 4)), std::string::npos);  // X.29 id kept
}

// A pseudonym is a keyed function of the address's digits alone: the same address gets the same
// pseudonym in any trace under one key, wherever and in whatever order it appears; other
// addresses of its length get others, and other user data changes nothing of the output but
// its filler. A random key differs from run to run.
TEST_F(Lnkedit, PseudonymsFollowTheAddressUnderOneKey) {
    make_trace(path("p.trc"), kPrivate);
    // The first call's addresses swapped and a new one first: the order of first appearance
    // changes, and the user data with it.
    std::string other = kPrivate;
    for (auto [from, to] :
         {std::pair{"called=23421234567 calling=5 ", "called=5 calling=23421234567 "},
          {"4929123456781234", "5500000000000004"},
          {"ALICE", "BOBBY"}}) {
        for (size_t at; (at = other.find(from)) != std::string::npos;)
            other.replace(at, std::string(from).size(), to);
    }
    make_trace(path("q.trc"), other);
    ASSERT_EQ(edit({"--anonymise", "--key=k", "p.trc", "a.trc"}).status, 0);
    ASSERT_EQ(edit({"--anonymise", "--key=k", "q.trc", "b.trc"}).status, 0);
    auto called = [&](const fs::path& t, size_t nth) {
        const std::string text = run_in(dir_.dir(), LNK2TEXT_BIN, {t.string()}).out;
        const std::regex address("(called|calling)=([0-9]+)");
        std::sregex_iterator m(text.begin(), text.end(), address);
        for (size_t i = 0; i < nth; ++i)
            ++m;
        return (*m)[2].str();
    };
    // p: 23421234567, 5 in the call; q: 5, 23421234567.
    EXPECT_EQ(called(path("a.trc"), 0), called(path("b.trc"), 1));
    EXPECT_EQ(called(path("a.trc"), 1), called(path("b.trc"), 0));
    EXPECT_EQ(called(path("a.trc"), 4), called(path("b.trc"), 4));  // 311012345 in both

    write_file(path("key"), "k\n");
    ASSERT_EQ(edit({"--anonymise", "--key-file", "key", "p.trc", "c.trc"}).status, 0);
    EXPECT_EQ(read_file(path("c.trc")), read_file(path("a.trc")));
    ASSERT_EQ(edit({"--anonymise", "--key=other", "p.trc", "d.trc"}).status, 0);
    EXPECT_NE(read_file(path("d.trc")), read_file(path("a.trc")));
    ASSERT_EQ(edit({"--anonymise", "p.trc", "e.trc"}).status, 0);
    ASSERT_EQ(edit({"--anonymise", "p.trc", "f.trc"}).status, 0);
    EXPECT_NE(read_file(path("e.trc")), read_file(path("f.trc")));

    const Outcome titled = edit({"--anonymise", "--title", "for the vendor", "p.trc", "g.trc"});
    std::string title;
    records_of(read_file(path("g.trc")), &title);
    EXPECT_EQ(title, "for the vendor");
}

// The addresses 11, 22, ... 99, 00 and the rest of the two-digit ones: every one gets a
// pseudonym of its own (no two share one, so none is drawn again and nothing shows through),
// and --keep-prefix keeps the first digits while the rest still follow the address.
TEST_F(Lnkedit, PseudonymsNeverCollideAndKeepTheirPrefix) {
    std::string text = "title \"t\"\nsnd 09:00:00.0 : sabm p\n";
    for (int a = 0; a < 100; ++a) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02d", a);
        text += "snd +0.1 : i auto | call lcn=1 called=" + std::string(digits) +
                " calling=23421234567\n";
    }
    text += "snd +0.1 : i auto | call lcn=1 called=2342999 calling=23429999999\n";
    make_trace(path("t.trc"), text);
    for (const std::string prefix : {"0", "4"}) {
        SCOPED_TRACE(prefix);
        ASSERT_EQ(
            edit({"--anonymise", "--key=k", "--keep-prefix=" + prefix, "t.trc", "a.trc"}).status,
            0);
        const std::string out = run_in(dir_.dir(), LNK2TEXT_BIN, {"a.trc"}).out;
        const std::regex call("called=([0-9]+) calling=([0-9]+)");
        std::set<std::string> two_digit;
        std::vector<std::string> calling;
        for (std::sregex_iterator m(out.begin(), out.end(), call), end; m != end; ++m) {
            if ((*m)[1].length() == 2) two_digit.insert((*m)[1]);
            calling.push_back((*m)[2]);
        }
        EXPECT_EQ(two_digit.size(), 100u);  // a permutation of the 100
        ASSERT_EQ(calling.size(), 101u);
        EXPECT_EQ(calling.front(), calling[99]);  // the same address every time
        EXPECT_NE(calling.front(), calling.back());
        if (prefix == "4") {
            EXPECT_EQ(calling.front().substr(0, 4), "2342");
            EXPECT_EQ(calling.back().substr(0, 4), "2342");
            EXPECT_NE(calling.front(), "23421234567");
        }
    }
    EXPECT_EQ(edit({"--keep-prefix=4", "t.trc", "a.trc"}).err,
              "lnkedit: --keep-prefix goes with --anonymise\nTry 'lnkedit --help' for more "
              "information.\n");
}

// Every packet type and the odd frames, with private octets planted wherever no field the
// decoder names holds them (the fixture says where): not one survives, the lengths all stay,
// and the protocol fields with them: the link and packet events of lnkstat are the same on both.
TEST_F(Lnkedit, AnonymisingLeavesNoPlantedOctet) {
    make_trace(path("p.trc"),
               read_file(std::string(TEST_DATA_DIR) + "/fuzz/traces/private.trc.txt"));
    const Outcome o = edit({"--anonymise", "--key=k", "p.trc", "a.trc"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(", 1 frames not LAPB,"), std::string::npos) << o.err;
    const std::vector<Rec> in = records_of(read_file(path("p.trc"))),
                           out = records_of(read_file(path("a.trc")));
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(out[i].octets.size(), in[i].octets.size());
        EXPECT_EQ(out[i].octets.find('\xE7'), std::string::npos) << toolkit::escape(out[i].octets);
        EXPECT_EQ(out[i].octets.find("GO"), std::string::npos);
    }
    // The events and the LAPB figures; the hourly table counts the frame that is no LAPB frame
    // by its second octet, which is IPARS text and so filler now.
    auto events = [&](const char* trace) {
        const std::string r = run_in(dir_.dir(), LNKSTAT_BIN, {trace}).out;
        const size_t link = r.find("Link events"), packets = r.find("Packet events");
        return r.substr(link, r.find("Calls") - link) +
               r.substr(packets, r.find("\nHealth") - packets);
    };
    EXPECT_EQ(events("a.trc"), events("p.trc"));
}

// With --with-link every LAPB frame stays, so lnkstat's link figures on the cut are those of
// the whole trace; the other channels' packets are blanked and belong to no call.
TEST_F(Lnkedit, WithLinkKeepsTheLinkAsItWas) {
    ASSERT_EQ(edit({"--lcn", "0", "--with-link", "sample.trc", "cut.trc"}).status, 0);
    auto report = [&](const char* trace) {
        return run_in(dir_.dir(), LNKSTAT_BIN, {"--format", "json", trace}).out;
    };
    const std::string whole = report("sample.trc"), cut = report("cut.trc");
    auto part = [](const std::string& r, const char* from, const char* to) {
        const size_t a = r.find(from);
        return r.substr(a, r.find(to) - a);
    };
    EXPECT_EQ(part(cut, "\"frames\"", "\"calls\""), part(whole, "\"frames\"", "\"calls\""));
    EXPECT_NE(cut.find("\"calls\": []"), std::string::npos);  // the call on channel 1 is gone
    EXPECT_EQ(records_of(read_file(path("cut.trc"))).size(), 59u);
}

TEST_F(Lnkedit, CommandLineAndFiles) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"sample.trc"}, 1, "lnkedit: IN and OUT are needed\n"},
        {{"sample.trc", "a", "b"}, 1, "lnkedit: too many arguments\n"},
        {{"-r", "0-3", "sample.trc", "o.trc"},
         1,
         "lnkedit: bad --records '0-3': '0-3' is no number or range"},
        {{"-r", "5-3", "sample.trc", "o.trc"}, 1, "lnkedit: bad --records '5-3'"},
        {{"--lcn", "4096", "sample.trc", "o.trc"}, 1, "lnkedit: bad --lcn '4096'"},
        {{"--from", "25:00:00.0", "sample.trc", "o.trc"},
         1,
         "lnkedit: bad --from '25:00:00.0': not HH:MM:SS.T"},
        {{"--side", "both", "sample.trc", "o.trc"}, 1, "lnkedit: bad --side 'both': dte or dce"},
        {{"--drop", "rr,ua", "sample.trc", "o.trc"}, 1, "lnkedit: bad --drop 'rr,ua'"},
        {{"--with-link", "sample.trc", "o.trc"}, 1, "lnkedit: --with-link needs --lcn"},
        {{"--key=k", "sample.trc", "o.trc"},
         1,
         "lnkedit: --key and --key-file go with --anonymise"},
        {{"--title", std::string(256, 't'), "sample.trc", "o.trc"}, 1, "lnkedit: bad --title"},
        {{"sample.trc", "sample.trc"}, 1, "lnkedit: output 'sample.trc' is the trace itself\n"},
        {{"absent.trc", "o.trc"}, 2, "lnkedit: absent.trc: No such file or directory\n"},
        {{"sample.trc", "no/dir/o.trc"}, 2, "lnkedit: no/dir/o.trc: No such file or directory\n"},
        {{"--anonymise", "--key-file", "nokey", "sample.trc", "o.trc"},
         2,
         "lnkedit: nokey: No such file"},
        {{"--anonymise", "--key-file", "empty.key", "sample.trc", "o.trc"},
         2,
         "lnkedit: empty.key: no key in it\n"},
        {{"--anonymise", "--key-file", "lf.key", "sample.trc", "o.trc"},
         2,
         "lnkedit: lf.key: no key in it\n"},
        {{"--anonymise", "--key-file", "huge.key", "sample.trc", "o.trc"},
         2,
         "lnkedit: huge.key: more than 1 MiB: no key is so long\n"},
        {{"--anonymise", "sample.pcap", "o.trc"},
         1,
         "lnkedit: sample.pcap: a pcap capture, not a trace (pcap2lnk turns a capture of LAPB "
         "frames into one)\n"},
        {{"--anonymise", "sample.trc.txt", "o.trc"},
         1,
         "lnkedit: sample.trc.txt: trace text, not a trace: make the trace with mktrace first\n"},
    };
    write_file(path("empty.key"), "");
    write_file(path("lf.key"), "\n");
    write_file(path("huge.key"), std::string((1 << 20) + 1, 'k'));
    write_file(path("sample.trc.txt"), "title \"x\"\nsnd : call lcn=1 called=1 calling=2\n");
    write_file(path("sample.pcap"),
               std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(16, '\0'));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 100));
        const Outcome o = edit(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
        EXPECT_FALSE(fs::exists(path("o.trc")));
    }
    EXPECT_EQ(records_of(read_file(path("sample.trc"))).size(), 59u);

    // Standard input to standard output, and the help.
    write_file(path("o.trc"), "");
    const Outcome piped = run_in(dir_.dir(), LNKEDIT_BIN, {"-r", "1", "-", "-"},
                                 Redirect{path("sample.trc").string(), path("o.trc").string()});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(records_of(read_file(path("o.trc"))).size(), 1u);
    EXPECT_EQ(edit({"--help"}).out.rfind("usage: lnkedit [OPTION]... IN OUT\n", 0), 0u);
}

// A key file is used whole: keys that differ only after their first 4096 octets give other
// pseudonyms.
TEST_F(Lnkedit, AKeyFileIsUsedWhole) {
    make_trace(path("p.trc"), kPrivate);
    const std::string head(4096, 'k');
    write_file(path("a.key"), head + "a");
    write_file(path("b.key"), head + "b");
    ASSERT_EQ(edit({"--anonymise", "--key-file=a.key", "p.trc", "a.trc"}).status, 0);
    ASSERT_EQ(edit({"--anonymise", "--key-file=b.key", "p.trc", "b.trc"}).status, 0);
    EXPECT_NE(read_file(path("a.trc")), read_file(path("b.trc")));
}

}  // namespace
