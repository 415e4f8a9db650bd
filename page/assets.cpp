// The page's style sheet (its script is page.js, built in as kScript). Colours are from a
// palette that colour-blind readers tell apart (Okabe and Ito); every colour has a second cue
// (a row, a label, a dash or a hatch), so the page also reads in print in grey.
#include "page/parts.h"

namespace page {

// Holds the page's whole CSS as one raw string, so quotes and escapes such as \25B2 reach the
// browser unchanged; the text must not contain the closing delimiter. Shared colours are custom
// properties on :root, and each o- class, named as outcome_class() gives it, sets --c, which call
// bars, legend icons, table rows and the detail box read. Order matters: the rules for the
// script's parts come late and override earlier ones of equal weight, as the second
// rect.call.o-open does with its stroke. The url(#p-...) fills need SVG patterns with those ids in
// the page.
const char* const kStyle = R"css(
:root{--ink:#1b1f24;--muted:#5b6470;--rule:#c9ced6;--soft:#f3f5f8;
--blue:#0072B2;--verm:#D55E00;--purple:#CC79A7;--sky:#56B4E9;--green:#009E73;--orange:#E69F00}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1280px;padding:16px 20px 40px;color:var(--ink);background:#fff;
font:14px/1.4 "DejaVu Sans",system-ui,sans-serif}
h1{font-size:22px;margin:0 0 2px;overflow-wrap:anywhere}
h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid var(--rule);padding-bottom:3px}
h4{margin:10px 0 4px;font-size:14px}
.file,.hint,.more,.none,footer{color:var(--muted)}
.file{margin:0;overflow-wrap:anywhere}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:8px;margin:14px 0}
.card{border:1px solid var(--rule);border-radius:6px;padding:7px 10px;background:var(--soft);
break-inside:avoid}
.card.alert{border-left:5px solid var(--verm)}
.card .k{display:block;font-size:12px;color:var(--muted)}
.card .v{display:block;font-size:20px;font-weight:bold;font-variant-numeric:tabular-nums}
.card .n{display:block;font-size:12px}
.legend{list-style:none;padding:0;margin:4px 0 6px;display:flex;flex-wrap:wrap;gap:4px 16px;font-size:12px}
.legend i{display:inline-block;width:22px;height:11px;margin-right:5px;vertical-align:-1px;
border:1px solid #555}
.legend b{margin-right:4px;font-weight:normal}
.legend i.s0,.legend i.s1{height:0;border:0;border-top:2px solid var(--blue)}
.legend i.s1{border-top:2px dashed var(--verm)}
svg.timeline{width:100%;height:auto;display:block;font-size:11px}
svg text{fill:var(--ink)}
.tick{text-anchor:middle;fill:var(--muted)}
.lbl,.scale{text-anchor:end}
.scale{fill:var(--muted);font-size:10px}
.quiet{fill:var(--muted);font-style:italic}
.quiet.start{text-anchor:start}
.grid{fill:#e1e4e9}
.lane{fill:var(--soft)}
.chart{fill:none;stroke:var(--rule)}
.l-none{fill:#aaa}
.l-up,i.l-up{fill:var(--green);background:var(--green)}
.l-down,i.l-down{fill:#fff;stroke:#555;stroke-dasharray:3 2;background:#fff}
.l-dm,i.l-dm{fill:var(--orange);background:var(--orange)}
.m-lreset{fill:var(--ink);color:var(--ink)}
.m-frmr{fill:var(--verm);stroke:var(--ink);stroke-width:.6;color:var(--verm)}
.m-rej{fill:var(--verm)}.m-busy{fill:var(--purple)}.m-retx{fill:var(--orange)}
.m-seq{fill:var(--ink)}.m-reset{fill:var(--blue)}.m-restart{fill:#6a3d9a}.m-fault{fill:var(--verm)}
.o-normal{--c:var(--blue)}.o-network{--c:var(--verm)}.o-restart{--c:var(--purple)}
.o-open{--c:var(--sky)}.o-other{--c:#9a9a9a}.o-closed{--c:var(--green)}
rect.call{fill:var(--c);stroke:#fff;stroke-width:.5}
rect.call.o-restart{stroke:var(--ink);stroke-dasharray:2 1}
rect.call.o-open{stroke:var(--blue);stroke-dasharray:4 2;stroke-width:1}
a:hover rect.call,a:focus rect.call{stroke:var(--ink);stroke-width:1.5;stroke-dasharray:none}
i.call{background:var(--c)}
i.call.o-restart{background:repeating-linear-gradient(135deg,var(--purple) 0 3px,#fff 3px 5px)}
i.call.o-open{border-style:dashed;border-color:var(--blue)}
.occ,i.occ{fill:var(--blue);background:var(--blue)}
path.s0,path.s1{fill:none;stroke-width:1.5;stroke-linejoin:round}
path.s0{stroke:var(--blue)}
path.s1{stroke:var(--verm);stroke-dasharray:5 3}
.calls{font-size:13px;border:1px solid var(--rule);border-radius:4px;overflow-x:auto}
.calls .row{display:grid;align-items:baseline;gap:0 12px;padding:3px 8px;min-width:1000px;
grid-template-columns:1.2em 4ch 3ch 9ch 8ch minmax(11ch,1fr) minmax(11ch,1fr) 14ch 14ch 4ch 5ch 5ch 10ch}
.calls.by-conn .row{grid-template-columns:1.2em 5ch 4ch 3ch 9ch 8ch minmax(11ch,1fr) minmax(11ch,1fr) 14ch 14ch 9ch 5ch 5ch 10ch}
.calls .row>*{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.calls .num{text-align:right;font-variant-numeric:tabular-nums}
.calls .hd{font-weight:bold;background:#e6e9ee;position:sticky;top:0}
.calls .hd button{font:inherit;border:0;background:none;padding:0;text-align:left;cursor:pointer;color:inherit}
.calls .hd button.num{text-align:right}
.calls .hd button[aria-sort=ascending]::after{content:" \25B2"}
.calls .hd button[aria-sort=descending]::after{content:" \25BC"}
details.call{border-left:5px solid var(--c);border-top:1px solid #e6e9ee}
details.call.o-restart{border-left-style:dotted}
details.call.o-open{border-left-style:dashed}
summary.row{cursor:pointer;list-style:none}
summary.row::-webkit-details-marker{display:none}
summary.row::before{content:"\25B8";color:var(--muted)}
details[open]>summary.row::before{content:"\25BE"}
details[open]>summary.row,summary.row:hover{background:#eef3fa}
.detail{display:flex;flex-wrap:wrap;gap:10px 30px;padding:4px 12px 12px 24px;background:#fbfcfd}
.facts{flex:1 1 420px;min-width:0}
.facts dl{display:grid;grid-template-columns:max-content 1fr;gap:1px 12px;margin:0}
.facts dt{color:var(--muted)}.facts dd{margin:0;overflow-wrap:anywhere}
.fac{margin:0;padding-left:1.1em}
.hex{font-family:"DejaVu Sans Mono",monospace;font-size:12px}
table.figures,table.list{border-collapse:collapse;font-size:13px}
table.figures td,table.figures th,table.list td,table.list th{padding:2px 10px;border-bottom:1px solid #e6e9ee;text-align:left}
table.figures td{text-align:right;font-variant-numeric:tabular-nums}
table.list{width:100%}
table.list th{background:#e6e9ee}
table.list .num{text-align:right;font-variant-numeric:tabular-nums}
table.list tr.faulty td:first-child{box-shadow:inset 4px 0 var(--verm)}
table.list tbody tr:nth-child(even){background:var(--soft)}
ol.ladder{list-style:none;margin:0;padding:0 0 8px;width:520px;max-width:100%;font-size:11px}
ol.ladder li{position:relative;height:30px;margin:0 50px 0 110px;padding-top:5px;
border-inline:1.5px solid var(--muted);text-align:center;white-space:nowrap;--a:var(--ink)}
ol.ladder li.ends{height:22px;border-color:transparent;font-weight:bold}
ol.ladder li.ends span{position:absolute;top:2px;left:0;transform:translateX(-50%)}
ol.ladder li.ends span+span{left:100%}
ol.ladder li.gap{color:var(--muted);padding-top:9px}
ol.ladder li time{position:absolute;left:-108px;top:13px;font-style:normal;color:var(--muted)}
ol.ladder li.r::before,ol.ladder li.l::before{content:"";position:absolute;left:0;right:0;top:20px;
border-top:1.2px solid var(--a)}
ol.ladder li.r::after,ol.ladder li.l::after{content:"";position:absolute;top:16px;
border:4.5px solid transparent}
ol.ladder li.r::after{right:0;border-right:0;border-left:8px solid var(--a)}
ol.ladder li.l::after{left:0;border-left:0;border-right:8px solid var(--a)}
ol.ladder li.data{--a:var(--blue)}
ol.ladder li.trouble{--a:var(--verm)}
ol.ladder li.trouble::before{border-top-style:dashed}
.filter{border:0;padding:0;margin:0 0 6px;display:flex;flex-wrap:wrap;gap:4px 14px;font-size:13px}
.filter legend{float:left;margin-right:8px;color:var(--muted)}
footer{margin-top:30px;font-size:12px}
/* Long lists are laid out only when scrolled to, so a large report opens fast. */
details.call{content-visibility:auto;contain-intrinsic-size:auto 24px}
section.events{content-visibility:auto;contain-intrinsic-size:auto 1500px}
/* The page's script: zoom bar, legend icons, the drawn window, tables of rows in view. */
.scope{margin:10px 0 4px;font-weight:bold}
.group h3{font-size:13px;margin:8px 0 0;color:var(--muted);font-weight:normal;text-transform:uppercase;letter-spacing:.04em}
.group .cards{margin:4px 0 8px}
.card .w{display:block;font-size:11px;color:var(--muted);font-style:italic}
.zoom{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin:4px 0}
.zoom button,.filter button,.call-detail button{font:inherit;font-size:13px;padding:2px 9px;border:1px solid var(--rule);border-radius:4px;background:#fff;cursor:pointer}
.zoom button:disabled{color:#aaa;cursor:default}
.zoom .window{font-weight:bold;margin-left:8px}
.legend svg.icon{vertical-align:-3px;margin-right:4px}
.legend i.density{background:repeating-linear-gradient(90deg,var(--green) 0 2px,#fff 2px 3px)}
.plot{touch-action:none;user-select:none;cursor:crosshair}
.plot svg{overflow:visible}
.lbl-note{text-anchor:end;font-size:9px;fill:var(--muted);font-style:italic}
rect.select{fill:var(--sky);fill-opacity:.25;stroke:var(--blue)}
/* Every kind of mark its own colour, besides its own shape (page.js). */
#timeline-live .m-lreset,.legend .m-lreset{fill:#1b1f24}#timeline-live .m-frmr,.legend .m-frmr{fill:#D55E00}
#timeline-live .m-rej,.legend .m-rej{fill:#E69F00}#timeline-live .m-busy,.legend .m-busy{fill:#CC79A7}
#timeline-live .m-retx,.legend .m-retx{fill:#0072B2}.m-recov{fill:#9467bd}
#timeline-live .m-seq,.legend .m-seq{fill:#8c564b}.m-nr{fill:#009E73}
.m-poll{fill:#56B4E9;stroke:#1b1f24;stroke-width:.4}.m-win{fill:#6a3d9a}.m-addr{fill:#bcbd22}
.m-mod{fill:#999}.m-back{fill:#17becf}
#timeline-live .m-reset,.legend .m-reset{fill:#2b5d9c}#timeline-live .m-restart,.legend .m-restart{fill:#7f3b08}
.m-diag{fill:#3a9b3a}.m-coll{fill:#e7298a}.m-pvc{fill:#666}.m-xver{fill:#b2182b}.m-xlen{fill:#5e3c99}
.m-gap{fill:#f46d43}.m-xcut{fill:#1a9850}
#health table{border-collapse:collapse;font-size:13px;margin:6px 0 10px}
#health th,#health td{padding:2px 10px;border-bottom:1px solid #e6e9ee;text-align:right;font-variant-numeric:tabular-nums}
#health th{background:#e6e9ee}
#health td:first-child,#health th:first-child{text-align:left}
#health .findings{margin:4px 0 8px;padding-left:1.2em}
#health .findings li{color:#8a2c00;font-weight:bold}
#health .findings li:only-child:not([data-finding]){color:var(--ink);font-weight:normal}
path.density{stroke:none}
rect.call.o-network{fill:url(#p-network)}rect.call.o-restart{fill:url(#p-restart)}
rect.call.o-other{fill:url(#p-other)}rect.call.o-closed{fill:url(#p-closed)}
rect.call.o-open{fill:#fff;stroke:var(--sky);stroke-width:1.5;stroke-dasharray:4 2}
i.call.o-network{background:repeating-linear-gradient(45deg,var(--verm) 0 3px,#fff 3px 4.5px)}
i.call.o-other{background:repeating-linear-gradient(45deg,#9a9a9a 0 2px,#fff 2px 4px),#9a9a9a}
i.call.o-closed{background:repeating-linear-gradient(90deg,var(--green) 0 3px,#fff 3px 5px)}
i.call.o-open{background:#fff;border:1.5px dashed var(--sky)}
.filter label{white-space:nowrap}
.filter .count{color:var(--muted)}
.filter input.lcn{width:6em}
.vtable{border:1px solid var(--rule);border-radius:4px;font-size:13px;overflow-x:auto}
.vhead,.vrow{display:grid;grid-template-columns:var(--cols);gap:0 12px;padding:0 8px;min-width:max-content}
.vhead{background:#e6e9ee}
.vhead button{font:inherit;font-weight:bold;border:0;background:none;padding:3px 0;text-align:left;cursor:pointer;color:inherit;white-space:nowrap;overflow:visible}
.vhead.plain button{cursor:default}
.vhead button.num{text-align:right}
.vhead button[aria-sort=ascending]::after{content:" \25B2"}
.vhead button[aria-sort=descending]::after{content:" \25BC"}
.vbody{position:relative;overflow-y:auto;overflow-x:hidden;min-width:max-content}
.vspace{position:relative}
.vrow{position:absolute;left:0;right:0;height:24px;align-items:center;border-bottom:1px solid #eef0f3;white-space:nowrap}
.vrow>span{overflow:hidden;text-overflow:ellipsis}
.vrow .num{text-align:right;font-variant-numeric:tabular-nums}
.vrow[data-call]{cursor:pointer;box-shadow:inset 5px 0 var(--c)}
.vrow[data-call].o-network{box-shadow:inset 5px 0 var(--verm)}
.vrow[data-call]:hover,.vrow.open{background:#eef3fa}
.vrow.open{outline:2px solid var(--blue);outline-offset:-2px}
.call-detail{border:1px solid var(--rule);border-left:6px solid var(--c);margin-top:10px;background:#fbfcfd}
.detail-head{display:flex;gap:10px;align-items:center;padding:6px 12px;flex-wrap:wrap}
.detail-head h3{margin:0;font-size:15px;flex:1 1 auto}
@media print{body{max-width:none;padding:0;font-size:11px}.hint,.filter{display:none}
.calls{overflow:visible}h2{break-after:avoid}details.call{break-inside:avoid}}
)css";

}  // namespace page
