// A call's ladder diagram: the DTE (or initiator) on the left, the DCE (or responder) on the right,
// one arrow per step from the sender to the other side, top to bottom in the order of the trace.
#include "page/html.h"
#include "page/parts.h"

namespace page {
namespace {

using analysis::LadderStep;
using analysis::StepKind;

constexpr double kWidth = 520, kTimeX = 4, kDteX = 110, kDceX = 466, kTop = 34, kStep = 30;

std::string step_text(const LadderStep& s) {
    const bool dte = s.side == 0;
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
    const auto& steps = call.ladder.steps;
    if (steps.empty()) {
        out += "<p class=\"none\">No packets of this call in the trace.</p>\n";
        return;
    }
    const size_t rows = steps.size() + (call.ladder.dropped > 0 ? 1 : 0);
    const double height = kTop + kStep * static_cast<double>(rows) + 8;
    out += "<svg class=\"ladder\" viewBox=\"0 0 ";
    number(out, kWidth);
    out += ' ';
    number(out, height);
    out += "\" width=\"";
    number(out, kWidth);
    out += "\" role=\"img\" aria-label=\"Ladder diagram\">\n";
    for (unsigned side = 0; side < 2; ++side) {
        const double x = side == 0 ? kDteX : kDceX;
        out += "<text class=\"end\" x=\"";
        number(out, x);
        out += "\" y=\"14\">";
        out += side_name(report, side);
        out += "</text><path class=\"life\" d=\"M";
        number(out, x);
        out += " 20V";
        number(out, height);
        out += "\"/>\n";
    }
    double y = kTop;
    // Steps past the first kMaxSteps were only counted; the steps that end the call follow.
    const auto gap = [&] {
        out += "<text class=\"gap\" x=\"";
        number(out, (kDteX + kDceX) / 2);
        out += "\" y=\"";
        number(out, y + 4);
        out +=
            "\">\u2026 " + grouped(call.ladder.dropped) + " more steps not drawn \u2026</text>\n";
        y += kStep;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i == analysis::Ladder::kMaxSteps && call.ladder.dropped > 0) gap();
        const LadderStep& s = steps[i];
        const bool right = s.side == 0;
        const double x0 = right ? kDteX : kDceX, x1 = right ? kDceX - 6 : kDteX + 6;
        out += "<g class=\"step";
        if (s.kind == StepKind::kData) out += " data";
        if (s.kind == StepKind::kReset || s.kind == StepKind::kRestart) out += " trouble";
        out += "\"><title>record " + std::to_string(s.at.record) + ", " + s.at.time;
        if (s.kind == StepKind::kData && s.packets > 1)
            out += ", last packet +" + duration_text(s.last_s - s.at.seconds);
        out += "</title><text class=\"t\" x=\"";
        number(out, kTimeX);
        out += "\" y=\"";
        number(out, y + 4);
        out += "\">";
        out += s.at.time;
        out += "</text><text class=\"what\" x=\"";
        number(out, (kDteX + kDceX) / 2);
        out += "\" y=\"";
        number(out, y - 4);
        out += "\">";
        escape(out, step_text(s));
        out += "</text><path d=\"M";
        number(out, x0);
        out += ' ';
        number(out, y);
        out += 'H';
        number(out, x1);
        out += "\"/><path class=\"head\" d=\"M";
        number(out, right ? kDceX : kDteX);
        out += ' ';
        number(out, y);
        out += right ? "l-8 -4v8z" : "l8 -4v8z";
        out += "\"/></g>\n";
        y += kStep;
    }
    if (steps.size() == analysis::Ladder::kMaxSteps && call.ladder.dropped > 0) gap();
    out += "</svg>\n";
}

}  // namespace page
