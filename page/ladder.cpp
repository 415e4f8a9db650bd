// A call's ladder diagram: the DTE (a capture's initiator) on the left, the DCE (its responder)
// on the right, one arrow per step from the sender to the other side, top to bottom in the
// order of the trace. It is a list drawn by the style sheet (the lifelines are each step's
// borders, the arrow its ::before and ::after), so a page of hundreds of ladders stays a small
// document: a step is one element with its time and its words.
#include "page/html.h"
#include "page/parts.h"

namespace page {
namespace {

using analysis::LadderStep;
using analysis::StepKind;

std::string step_text(const LadderStep& s) {
    const bool dte = s.side == Side::kDte;
    switch (s.kind) {
        case StepKind::kSetup:
            return dte ? "CALL REQUEST" : "INCOMING CALL";
        case StepKind::kConnected:
            return dte ? "CALL ACCEPTED" : "CALL CONNECTED";
        case StepKind::kInterrupt:
            return "INTERRUPT";
        case StepKind::kReset:
            return dte ? "RESET REQUEST" : "RESET INDICATION";
        case StepKind::kClear:
            return dte ? "CLEAR REQUEST" : "CLEAR INDICATION";
        case StepKind::kConfirmed:
            return "CLEAR CONFIRMATION";
        case StepKind::kRestart:
            return dte ? "RESTART REQUEST" : "RESTART INDICATION";
        case StepKind::kData:
            break;
    }
    return grouped(s.packets) + " DATA, " + grouped(s.octets) + " octets";
}

}  // namespace

void write_ladder(std::string& out, const analysis::Report& report, const analysis::Call& call) {
    const analysis::Ladder* ladder = report.ladder_of(call);
    if (ladder == nullptr) {
        out += "<p class=\"none\">This page keeps the ladders of the first calls only.</p>\n";
        return;
    }
    const auto& steps = ladder->steps;
    if (steps.empty()) {
        out += "<p class=\"none\">No packets of this call in the trace.</p>\n";
        return;
    }
    out += "<ol class=\"ladder\" aria-label=\"Ladder diagram\"><li class=\"ends\"><span>";
    out += side_name(report, Side::kDte);
    out += "</span><span>";
    out += side_name(report, Side::kDce);
    out += "</span></li>\n";
    // Steps past the first kMaxSteps were only counted; the steps that end the call follow.
    const auto gap = [&] {
        out += "<li class=\"gap\">\u2026 " + grouped(ladder->dropped) +
               " more steps not drawn \u2026</li>\n";
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i == analysis::Ladder::kMaxSteps && ladder->dropped > 0) gap();
        const LadderStep& s = steps[i];
        out += s.side == Side::kDte ? "<li class=\"r" : "<li class=\"l";
        if (s.kind == StepKind::kData) out += " data";
        if (s.kind == StepKind::kReset || s.kind == StepKind::kRestart) out += " trouble";
        out += "\" title=\"";
        out += record_word(report);
        out += " " + std::to_string(s.at.record) + ", " + s.at.time().c_str();
        if (s.kind == StepKind::kData && s.packets > 1)
            out += ", last packet +" + duration_text(s.last_s - s.at.seconds);
        out += "\"><time>";
        out += s.at.time().c_str();
        out += "</time>";
        escape(out, step_text(s));
        out += "</li>\n";
    }
    if (steps.size() == analysis::Ladder::kMaxSteps && ladder->dropped > 0) gap();
    out += "</ol>\n";
}

}  // namespace page
