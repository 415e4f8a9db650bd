"use strict";
// lnkstat's page: every window of the trace drawn from the page's data, the calls and events
// of that window in tables that lay out only the rows in view, filters, and the address's
// fragment that holds the whole view. Without this script the page shows the whole trace as
// lnkstat drew it.
(() => {
const holder = document.getElementById("lnk-data");
if (!holder || typeof DecompressionStream === "undefined") return;

const NS = "http://www.w3.org/2000/svg";
const h = (tag, attrs, ...kids) => {
  const e = tag.startsWith("svg:") ? document.createElementNS(NS, tag.slice(4)) : document.createElement(tag);
  for (const k in attrs || {}) {
    const v = attrs[k];
    if (v === undefined || v === null || v === false) continue;
    if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? "" : v);
  }
  for (const kid of kids) if (kid !== null && kid !== undefined) e.append(kid);
  return e;
};
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202F");
const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, "0");

// ---- the data ------------------------------------------------------------------------------

const unpack = async () => {
  const b = atob(holder.textContent.trim());
  const bytes = new Uint8Array(b.length);
  for (let i = 0; i < b.length; ++i) bytes[i] = b.charCodeAt(i);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
  return JSON.parse(await new Response(stream).text());
};

let D, S, calls, linkEvents, packetEvents;
// A record as {r, ms, tod}: its number, ms since the first record, tenths of its time of day,
// each written as the step from the record before.
// The tenths are written less floor(ms / 100) of the step.
const at = (base, d) => ({ r: base.r + d[0], ms: base.ms + d[1], tod: base.tod + d[2] + Math.floor(d[1] / 100) });
const optAt = (base, d) => (d.length ? at(base, d) : null);

const decode = () => {
  S = D.strs;
  const C = D.calls;
  const n = C[1].length;
  calls = new Array(n);
  let prev = { r: 0, ms: 0, tod: 0 }, number = 0;
  for (let i = 0; i < n; ++i) {
    number += C[0][i];
    const first = at(prev, [C[4][i], C[5][i], C[6][i]]);
    prev = first;
    const addr = (a) => (a === 0 ? null : typeof a === "string" ? { d: a } : { d: a[0], toa: a[1], npi: a[2], cut: a[3] });
    const cause = C[17][i];
    calls[i] = {
      i, n: number, lcn: C[1][i], conn: C[2][i], dir: C[3][i], first, dur: C[7][i],
      out: C[8][i], end: C[9][i], called: addr(C[10][i]), calling: addr(C[11][i]),
      data: [C[12][i], C[13][i], C[14][i], C[15][i]], by: C[16][i],
      cause: cause === 0 ? null : { code: cause[0], name: S[cause[1]], diag: cause[2], dname: S[cause[3]] },
    };
    calls[i].from = first.ms;
    calls[i].to = first.ms + calls[i].dur;
  }
  let p = { r: 0, ms: 0, tod: 0 };
  linkEvents = D.le.map((e) => {
    p = at(p, e);
    return { ...p, side: e[3], kind: e[4], details: S[e[5]], busy: e[6] };
  });
  p = { r: 0, ms: 0, tod: 0 };
  packetEvents = D.pe.map((e) => {
    p = at(p, e);
    const c = e[6];
    return { ...p, side: e[3], kind: e[4], lcn: e[5], cause: c[0], cname: S[c[1]], diag: c[2], dname: S[c[3]], conn: e[7], xot: S[e[8]], call: e[9] };
  });
};

const callByNumber = (n) => {
  const c = calls[n - 1];  // numbered from 1 in the order of the list, as a rule
  return c && c.n === n ? c : calls.find((x) => x.n === n) || null;
};

// The call's detail, decoded when it opens.
const detailOf = (c) => {
  const C = D.calls, i = c.i;
  const steps = [];
  const raw = C[29][i];
  if (raw !== 0) {
    let base = c.first;
    for (let k = 0; k + 6 < raw.length; k += 7) {
      const when = at(base, [raw[k + 1], raw[k + 2], raw[k + 3]]);
      base = when;
      steps.push({ kind: raw[k] >> 1, side: raw[k] & 1, at: when, last: when.ms + raw[k + 4], packets: raw[k + 5], octets: raw[k + 6] });
    }
  }
  const fac = [];
  for (let k = 0; k + 2 < C[25][i].length; k += 3) fac.push({ code: C[25][i][k], name: S[C[25][i][k + 1]], value: S[C[25][i][k + 2]] });
  const clearAt = optAt(c.first, C[20][i]);
  return {
    start: optAt(c.first, C[18][i]), connected: optAt(c.first, C[19][i]), clear: clearAt,
    ended: optAt(clearAt || c.first, C[21][i]), figures: C[22][i], resets: C[23][i], ps: C[24][i],
    fac, facCut: C[26][i], protocol: S[C[27][i]], userData: S[C[28][i]],
    ladder: raw === 0 ? null : steps, dropped: C[30][i],
  };
};

// ---- times -----------------------------------------------------------------------------------

const DAY = 864000;  // tenths of a second
const multiDay = () => D.t0 * 100 + D.dur >= DAY * 100;
const dayOf = (ms) => Math.floor((D.t0 * 100 + ms - D.t0ms) / (DAY * 100)) + 1;
const clock = (tod, tenths) => {
  const t = ((tod % DAY) + DAY) % DAY;
  const s = Math.floor(t / 10);
  const text = [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((v) => String(v).padStart(2, "0")).join(":");
  return tenths ? text + "." + (t % 10) : text;
};
// A record's time as the text report writes it, after its day when the trace spans days.
const timeText = (a) => (multiDay() ? "day " + dayOf(a.ms) + ", " : "") + clock(a.tod, true);
// A moment of the window: no record there, so its time of day follows from the first record's.
const momentTod = (ms) => D.t0 + Math.round((ms - D.t0ms) / 100);
const momentText = (ms, tenths) => (multiDay() ? "day " + dayOf(ms) + ", " : "") + clock(momentTod(ms), tenths);
// In the fragment: "08:00:00", or "d2/08:00:00" on a trace that spans days.
const fragmentTime = (ms) => {
  const t = momentTod(ms) % DAY, s = Math.floor(t / 10), f = t % 10;
  return (multiDay() ? "d" + dayOf(ms) + "/" : "") + clock(t, false) + (f ? "." + f : "");
};
const parseTime = (text) => {
  const m = /^(?:d(\d+)\/)?(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d))?)?$/.exec(text || "");
  if (!m) return null;
  const tod = ((+m[2] * 60 + +m[3]) * 60 + +(m[4] || 0)) * 10 + +(m[5] || 0);
  let day = m[1] ? +m[1] : 1;
  const ms = (d) => ((d - 1) * DAY + tod - D.t0) * 100 + D.t0ms;
  // Without a day, the first time the trace reaches that time of day.
  if (!m[1] && ms(day) < 0 && multiDay()) day = 2;
  return ms(day);
};
const durationWords = (ms) => {
  const s = Math.max(0, ms) / 1000;
  if (s < 60) return s.toFixed(1) + " s";
  const r = Math.round(s);
  if (r < 3600) return Math.floor(r / 60) + " min " + (r % 60) + " s";
  if (r < 86400) return Math.floor(r / 3600) + " h " + (Math.floor(r / 60) % 60) + " min";
  return Math.floor(r / 86400) + " d " + (Math.floor(r / 3600) % 24) + " h";
};

// ---- the view ------------------------------------------------------------------------------

const view = {
  from: 0, to: 0, call: 0,
  ends: null,   // Set of ending indexes shown, null for every one
  cause: null,  // a clearing cause code, or null
  lcn: null, addr: "",
  lk: null, pk: null,  // Sets of event kinds shown, null for every one
  sort: null,   // {key, up}
};
const past = [];  // the windows before, for the back button
const whole = () => view.from <= 0 && view.to >= D.dur;

const callShown = (c) => {
  if (view.ends && !view.ends.has(c.end)) return false;
  if (view.cause !== null && (!c.cause || c.cause.code !== view.cause)) return false;
  if (view.lcn !== null && c.lcn !== view.lcn) return false;
  if (view.addr && !((c.called && c.called.d.includes(view.addr)) || (c.calling && c.calling.d.includes(view.addr)))) return false;
  return true;
};
// A call overlaps the window; one of no length counts where it stands.
const inWindow = (c) => c.from <= view.to && c.to >= view.from;
const filtered = () => view.ends || view.cause !== null || view.lcn !== null || view.addr;

const writeFragment = () => {
  const parts = [];
  if (!whole()) parts.push("from=" + fragmentTime(view.from), "to=" + fragmentTime(view.to));
  if (view.ends) parts.push("end=" + [...view.ends].map((k) => D.ends[k]).join(","));
  if (view.cause !== null) parts.push("cause=0x" + hex2(view.cause));
  if (view.lcn !== null) parts.push("lcn=" + view.lcn);
  if (view.addr) parts.push("addr=" + encodeURIComponent(view.addr));
  if (view.lk) parts.push("link=" + [...view.lk].map((k) => D.lkey[k]).join(","));
  if (view.pk) parts.push("packet=" + [...view.pk].map((k) => D.pkey[k]).join(","));
  if (view.sort) parts.push("sort=" + view.sort.key + (view.sort.up ? "" : "-desc"));
  if (view.call) parts.push("call=" + view.call);
  const hash = parts.length ? "#" + parts.join("&") : "";
  if (location.hash !== hash) window.history.replaceState(null, "", hash || location.pathname + location.search);
};

const readFragment = () => {
  const hash = decodeURIComponent(location.hash.slice(1));
  const old = /^call-(\d+)$/.exec(hash);  // the whole trace's drawing links its bars so
  if (old) return void (view.call = callByNumber(+old[1]) ? +old[1] : 0);
  const kv = new Map(hash.split("&").filter(Boolean).map((p) => {
    const i = p.indexOf("=");
    return i < 0 ? [p, ""] : [p.slice(0, i), p.slice(i + 1)];
  }));
  const from = parseTime(kv.get("from")), to = parseTime(kv.get("to"));
  view.from = from !== null ? Math.max(0, from) : 0;
  view.to = to !== null ? Math.min(D.dur, to) : D.dur;
  if (!(view.to > view.from)) view.from = 0, view.to = D.dur;
  const set = (key, names) => {
    if (!kv.has(key)) return null;
    const s = new Set(kv.get(key).split(",").map((w) => names.indexOf(w)).filter((k) => k >= 0));
    return s;
  };
  view.ends = set("end", D.ends);
  view.lk = set("link", D.lkey);
  view.pk = set("packet", D.pkey);
  const cause = kv.get("cause");
  view.cause = cause !== undefined && /^(0x)?[0-9a-f]+$/i.test(cause) ? parseInt(cause.replace(/^0x/i, ""), 16) : null;
  view.lcn = /^\d+$/.test(kv.get("lcn") || "") ? +kv.get("lcn") : null;
  view.addr = (kv.get("addr") || "").replace(/[^0-9]/g, "");
  const sort = /^([a-z]+)(-desc)?$/.exec(kv.get("sort") || "");
  view.sort = sort ? { key: sort[1], up: !sort[2] } : null;
  view.call = /^\d+$/.test(kv.get("call") || "") && callByNumber(+kv.get("call")) ? +kv.get("call") : 0;
};

// ---- the marks -------------------------------------------------------------------------------

// Each kind of mark has a colour and a shape of its own, and the legend draws the same. Kinds
// go by their JSON names; their numbers come from the page's data.
const MARK_STYLE = {
  link: {
    link_reset: { label: "Link resets", cls: "m-lreset", shape: "tri-down" },
    frmr: { label: "FRMR", cls: "m-frmr", shape: "diamond" },
    rej: { label: "REJ", cls: "m-rej", shape: "square" },
    busy: { label: "RNR busy", cls: "m-busy", shape: "span" },
    retransmission: { label: "Retransmissions", cls: "m-retx", shape: "circle" },
    recovered_frame: { label: "Recovered frames", cls: "m-recov", shape: "ring" },
    sequence_error: { label: "Sequence errors", cls: "m-seq", shape: "cross" },
    invalid_nr: { label: "Invalid N(R)", cls: "m-nr", shape: "tri-up" },
    unanswered_poll: { label: "Unanswered polls", cls: "m-poll", shape: "hex" },
    window_full: { label: "Window full", cls: "m-win", shape: "bar" },
    invalid_address: { label: "Invalid address", cls: "m-addr", shape: "plus" },
    modulo_mismatch: { label: "Modulo mismatch", cls: "m-mod", shape: "star" },
    time_went_back: { label: "Time went back", cls: "m-back", shape: "chevron" },
  },
  packet: {
    reset: { label: "Resets", cls: "m-reset", shape: "tri-right" },
    restart: { label: "Restarts", cls: "m-restart", shape: "pentagon" },
    diagnostic: { label: "Diagnostics", cls: "m-diag", shape: "square-ring" },
    collision: { label: "Collisions", cls: "m-coll", shape: "tri-left" },
    pvc_setup: { label: "PVC set-up", cls: "m-pvc", shape: "half" },
    bad_xot_version: { label: "Bad XOT version", cls: "m-xver", shape: "hourglass" },
    bad_xot_length: { label: "Bad XOT length", cls: "m-xlen", shape: "bowtie" },
    stream_gap: { label: "Stream gaps", cls: "m-gap", shape: "gap" },
    cut_short: { label: "Stream cut short", cls: "m-xcut", shape: "arrow-down" },
  },
};
// The analysis's bins count these kinds over the whole trace, kept in the lists or not (the
// numbers are its trouble kinds).
const BINNED_STYLE = { link: { rej: 0, busy: 1, retransmission: 2, sequence_error: 3, link_reset: 6, frmr: 7 }, packet: { reset: 4, restart: 5 } };
let MARKS, BINNED, K;  // by kind number, once the data is in
const planKinds = () => {
  K = { link: Object.fromEntries(D.lkey.map((k, i) => [k, i])), packet: Object.fromEntries(D.pkey.map((k, i) => [k, i])) };
  MARKS = { link: {}, packet: {} }, BINNED = { link: {}, packet: {} };
  for (const level of ["link", "packet"]) {
    for (const [key, style] of Object.entries(MARK_STYLE[level])) if (key in K[level]) MARKS[level][K[level][key]] = style;
    for (const [key, bin] of Object.entries(BINNED_STYLE[level])) if (key in K[level]) BINNED[level][K[level][key]] = bin;
  }
};

const shapePath = (shape, x, y) => {
  const r = 5;
  switch (shape) {
    case "tri-down": return `M${x - r} ${y - r}h${2 * r}l${-r} ${2 * r}z`;
    case "tri-up": return `M${x - r} ${y + r}h${2 * r}l${-r} ${-2 * r}z`;
    case "diamond": return `M${x} ${y - r - 1}l${r + 1} ${r + 1}l${-r - 1} ${r + 1}l${-r - 1} ${-r - 1}z`;
    case "square": return `M${x - 4} ${y - 4}h8v8h-8z`;
    case "circle": return `M${x - 4.5} ${y}a4.5 4.5 0 1 0 9 0a4.5 4.5 0 1 0 -9 0z`;
    case "ring": return `M${x - 4.5} ${y}a4.5 4.5 0 1 0 9 0a4.5 4.5 0 1 0 -9 0zM${x - 2} ${y}a2 2 0 1 1 4 0a2 2 0 1 1 -4 0z`;
    case "cross": return `M${x - 5} ${y - 3}l2-2 3 3 3-3 2 2-3 3 3 3-2 2-3-3-3 3-2-2 3-3z`;
    case "plus": return `M${x - 1.5} ${y - 5}h3v3.5h3.5v3h-3.5v3.5h-3v-3.5h-3.5v-3h3.5z`;
    case "bar": return `M${x - 1.5} ${y - 6}h3v12h-3z`;
    case "hex": return `M${x - 5} ${y}l2.5-4.5h5l2.5 4.5-2.5 4.5h-5z`;
    case "star": return `M${x} ${y - 6}l1.8 4 4.2.4-3.2 2.8 1 4.3-3.8-2.3-3.8 2.3 1-4.3-3.2-2.8 4.2-.4z`;
    case "chevron": return `M${x - 5} ${y - 4}l5 4-5 4v-3l2-1-2-1z`;
    case "tri-right": return `M${x - 5} ${y - 5}l10 5-10 5z`;
    case "tri-left": return `M${x + 5} ${y - 5}l-10 5 10 5z`;
    case "pentagon": return `M${x} ${y - 5.5}l5.2 3.8-2 6.2h-6.4l-2-6.2z`;
    case "square-ring": return `M${x - 5} ${y - 5}h10v10h-10zM${x - 2} ${y - 2}v4h4v-4z`;
    case "half": return `M${x - 5} ${y + 2}a5 5 0 0 1 10 0z`;
    case "hourglass": return `M${x - 5} ${y - 5}h10l-10 10h10z`;
    case "bowtie": return `M${x - 5} ${y - 5}v10l10-10v10z`;
    case "arrow-down": return `M${x - 1.5} ${y - 6}h3v6h3l-4.5 6-4.5-6h3z`;
    case "gap": return `M${x - 5} ${y - 5}h3v10h-3zM${x + 2} ${y - 5}h3v10h-3z`;
  }
  return `M${x - 3} ${y - 3}h6v6h-6z`;
};

const legendIcon = (cls, shape) => {
  const svg = h("svg:svg", { width: 16, height: 14, viewBox: "0 0 16 14", "aria-hidden": "true", class: "icon" });
  if (shape === "span") svg.append(h("svg:rect", { class: cls, x: 1, y: 2, width: 14, height: 10 }));
  else svg.append(h("svg:path", { class: cls, d: shapePath(shape, 8, 7) }));
  return svg;
};

// ---- the timeline ----------------------------------------------------------------------------

const W = 1200, LEFT = 170, RIGHT = 14, LANE = 14, PITCH = 20, CHART = 90, COLUMN = 2;
const PLOT = W - LEFT - RIGHT;
const MAX_MARKS = 300, MAX_BARS = 2000, MAX_SPANS = 400;
const x = (ms) => LEFT + ((ms - view.from) / (view.to - view.from)) * PLOT;
const msAt = (px) => view.from + ((px - LEFT) / PLOT) * (view.to - view.from);
const columns = Math.floor(PLOT / COLUMN);
const columnOf = (ms) => Math.min(columns - 1, Math.max(0, Math.floor(((ms - view.from) / (view.to - view.from)) * columns)));

// First index of a list sorted by ms whose ms is at least t.
const lowerBound = (list, t) => {
  let lo = 0, hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].ms < t) lo = mid + 1; else hi = mid;
  }
  return lo;
};
const eventsIn = (list) => list.slice(lowerBound(list, view.from), lowerBound(list, view.to + 1));

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 432000];
const ticks = () => {
  const span = (view.to - view.from) / 1000;
  const step = STEPS.find((s) => span / s <= 9) || 864000;
  const out = [];
  const t0 = D.t0 / 10 - D.t0ms / 1000;  // the time of day at ms 0, in seconds
  let t = Math.ceil((t0 + view.from / 1000) / step) * step;
  for (; (t - t0) * 1000 <= view.to; t += step) {
    const ms = (t - t0) * 1000;
    const day = Math.floor(t / 86400) + 1;
    let label = clock(Math.round((t % 86400) * 10), false);
    if (step >= 60 && step % 60 === 0) label = label.slice(0, 5);
    if (multiDay() && (out.length === 0 || t % 86400 === 0 || step >= 86400)) label = "day " + day + ", " + label;
    out.push({ ms, label });
  }
  return out;
};

// A link state per span from the kept events: 0 up, 1 down, 2 disconnected mode.
let linkSpans = [];
const planLinkSpans = () => {
  let state = null, since = 0;
  for (const e of linkEvents) {
    const next = e.kind === K.link.link_up ? 0 : e.kind === K.link.link_down ? 1 : e.kind === K.link.disconnected_mode ? 2 : null;
    if (next === null) continue;
    if (state !== null && e.ms > since) linkSpans.push({ from: since, to: e.ms, state });
    state = next, since = e.ms;
  }
  if (state !== null && linkEvents.length >= D.leTotal) linkSpans.push({ from: since, to: D.dur, state });
};
const STATE = [{ cls: "l-up", name: "link up" }, { cls: "l-down", name: "link down" }, { cls: "l-dm", name: "disconnected mode" }];

// The analysis's bins spread over the columns of the window, in proportion to their overlap.
const binned = (values, stride, offset) => {
  const out = new Float64Array(columns);
  const binMs = D.bin * 1000, span = view.to - view.from, colMs = span / columns;
  const first = Math.max(0, Math.floor(view.from / binMs)), last = Math.min(values.length / stride - 1, Math.floor(view.to / binMs));
  for (let b = first; b <= last; ++b) {
    const v = values[b * stride + offset];
    if (!v) continue;
    const lo = Math.max(view.from, b * binMs), hi = Math.min(view.to, (b + 1) * binMs);
    if (hi <= lo) continue;
    for (let c = columnOf(lo); c < columns; ++c) {
      const cl = Math.max(lo, view.from + c * colMs), ch = Math.min(hi, view.from + (c + 1) * colMs);
      if (ch <= cl) break;
      out[c] += (v * (ch - cl)) / binMs;
    }
  }
  return out;
};

const columnsPath = (base, heights) => {
  let d = "";
  for (let i = 0; i < heights.length;) {
    let j = i + 1;
    while (j < heights.length && heights[j] === heights[i]) ++j;
    if (heights[i] > 0) d += `M${LEFT + COLUMN * i} ${base}v${-heights[i]}h${COLUMN * (j - i)}v${heights[i]}z`;
    i = j;
  }
  return d;
};
const countHeights = (n) => {
  let peak = 0;
  for (const v of n) peak = Math.max(peak, v);
  return { peak, heights: Array.from(n, (v) => (v > 0 ? Math.max(3, Math.round((LANE * 2 * v) / peak) / 2) : 0)) };
};

const label = (svg, y, text, note) => {
  svg.append(h("svg:text", { x: LEFT - 8, y: y + (note ? 8 : 11), class: "lbl", text }));
  if (note) svg.append(h("svg:text", { x: LEFT - 8, y: y + 17, class: "lbl-note", text: note }));
};
const title = (node, text) => (node.append(h("svg:title", { text })), node);

let legendItems;
const legend = (key, icon, text) => {
  if (!legendItems.has(key)) legendItems.set(key, h("li", {}, icon, text));
};

const drawLink = (svg, y) => {
  label(svg, y, "Link");
  svg.append(h("svg:rect", { class: "l-none", x: LEFT, y: y + LANE / 2 - 0.5, width: PLOT, height: 1 }));
  const lastKept = linkEvents.length ? linkEvents[linkEvents.length - 1].ms : 0;
  const capped = linkEvents.length < D.leTotal && view.to > lastKept && D.links.length;
  const spans = capped ? [] : linkSpans.filter((s) => s.to >= view.from && s.from <= view.to);
  if (capped || spans.length > MAX_SPANS) {
    // The share of each column's time in each state, stacked, up at the bottom.
    let shares;
    if (capped) {
      const colS = (view.to - view.from) / columns / 1000;
      shares = [0, 1, 2].map((st) => Array.from(binned(D.links, 3, st), (v) => v / colS));
    } else {
      shares = [0, 1, 2].map(() => new Float64Array(columns));
      const colMs = (view.to - view.from) / columns;
      for (const s of spans) {
        const lo = Math.max(s.from, view.from), hi = Math.min(s.to, view.to);
        for (let c = columnOf(lo); c < columns; ++c) {
          const cl = Math.max(lo, view.from + c * colMs), ch = Math.min(hi, view.from + (c + 1) * colMs);
          if (ch <= cl) break;
          shares[s.state][c] += (ch - cl) / colMs;
        }
      }
    }
    const bottom = new Float64Array(columns);
    for (let st = 0; st < 3; ++st) {
      let d = "";
      for (let c = 0; c < columns; ++c) {
        const v = Math.min(1, shares[st][c]);
        const hgt = v > 0 ? Math.min(LANE - bottom[c], Math.max(1, Math.round(v * LANE * 2) / 2)) : 0;
        if (hgt > 0) d += `M${LEFT + COLUMN * c} ${y + LANE - bottom[c]}v${-hgt}h${COLUMN}v${hgt}z`;
        bottom[c] += hgt;
      }
      if (d) svg.append(title(h("svg:path", { class: STATE[st].cls, d }), STATE[st].name + ": share of each column's time"));
      legend("l" + st, h("i", { class: STATE[st].cls }), STATE[st].name);
    }
    svg.querySelector("text.lbl:last-of-type").textContent = "Link";
    svg.append(h("svg:text", { x: LEFT - 8, y: y + 21, class: "lbl-note", text: "density: share of time" }));
    legend("density-link", h("i", { class: "l-up density" }), "link lane as density: each state's share of the time");
  } else {
    for (const s of spans) {
      const x0 = x(Math.max(s.from, view.from)), x1 = x(Math.min(s.to, view.to));
      svg.append(title(h("svg:rect", { class: STATE[s.state].cls, x: x0, y, width: Math.max(1, x1 - x0), height: LANE }), STATE[s.state].name + " for " + durationWords(s.to - s.from)));
      legend("l" + s.state, h("i", { class: STATE[s.state].cls }), STATE[s.state].name);
    }
  }
};

// A row of one kind of mark: each mark where it fits, a density row where it does not.
const drawRow = (svg, y, level, kind, list, total) => {
  const m = MARKS[level][kind];
  const kept = list.filter((e) => e.kind === kind);
  const inside = eventsIn(kept);
  const lastKept = kept.length ? kept[kept.length - 1].ms : 0;
  const events = level === "link" ? linkEvents : packetEvents;
  const capped = events.length < total && view.to > (events.length ? events[events.length - 1].ms : 0) && BINNED[level][kind] !== undefined;
  void lastKept;
  if (!capped && inside.length <= MAX_MARKS) {
    label(svg, y, m.label);
    for (const e of inside) {
      const cx = x(e.ms), what = (level === "link" ? D.lk[kind] : D.pk[kind]) + ", " + D.rw + " " + e.r + ", " + timeText(e) + ", " + D.sides[e.side];
      if (m.shape === "span") {
        const x1 = x(Math.min(view.to, e.ms + e.busy));
        svg.append(title(h("svg:rect", { class: m.cls, x: cx, y: y + 1, width: Math.max(2, x1 - cx), height: LANE - 2 }), what + ", busy " + durationWords(e.busy)));
      } else {
        svg.append(title(h("svg:path", { class: m.cls, d: shapePath(m.shape, cx, y + LANE / 2), "data-record": e.r }), what));
      }
    }
    legend(level + kind, legendIcon(m.cls, m.shape), m.label.toLowerCase() === m.label ? m.label : m.label);
    return;
  }
  const n = capped ? binned(D.trouble, 8, BINNED[level][kind]) : new Float64Array(columns);
  if (!capped) for (const e of inside) n[columnOf(e.ms)] += 1;
  const { peak, heights } = countHeights(n);
  label(svg, y, m.label, "density");
  svg.append(title(h("svg:path", { class: m.cls + " density", d: columnsPath(y + LANE, heights) }),
    m.label + ": too many to mark one by one; the height is the count in " + durationWords((view.to - view.from) / columns) + ", at most " + grouped(Math.round(peak))));
  legend(level + kind + "d", legendIcon(m.cls + " density", "span"), m.label + " as density: column height is the count");
};

const laneKey = (c) => (D.link ? c.lcn : c.conn);
let lanes;  // [{first, last, label}]
const planLanes = () => {
  const keys = [...new Set(calls.map(laneKey))].sort((a, b) => a - b);
  const what = D.link ? "LCN " : "Conn ";
  if (keys.length <= 64) {
    lanes = keys.map((k) => ({ first: k, last: k, label: what + k }));
  } else {
    const per = Math.ceil(keys.length / 64);
    lanes = [];
    for (let i = 0; i < keys.length; i += per) {
      const a = keys[i], b = keys[Math.min(keys.length, i + per) - 1];
      lanes.push({ first: a, last: b, label: what + a + "\u2013" + b });
    }
  }
};
const laneOf = (key) => {
  let lo = 0, hi = lanes.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lanes[mid].first <= key) lo = mid; else hi = mid - 1;
  }
  return lo;
};

const OUTCOME_NAMES = () => D.outs;
const callTitle = (c) => "Call " + c.n + " \u00b7 " + (D.link ? "" : "conn " + c.conn + " \u00b7 ") + "LCN " + c.lcn + " \u00b7 " +
  (c.called ? c.called.d : "-") + " from " + (c.calling ? c.calling.d : "-") + " \u00b7 " + timeText(c.first) + ", " + durationWords(c.dur) + " \u00b7 " + OUTCOME_NAMES()[c.out];

const drawCalls = (svg, y0, shown) => {
  const inside = shown.filter(inWindow);
  const grouped = lanes.some((l) => l.first !== l.last);
  if (inside.length <= MAX_BARS && !grouped) {
    for (const c of inside) {
      const y = y0 + PITCH * laneOf(laneKey(c));
      const x0 = x(Math.max(c.from, view.from)), x1 = x(Math.min(c.to, view.to));
      const bar = title(h("svg:rect", { class: "call " + D.ocls[c.out], x: x0, y, width: Math.max(2, x1 - x0), height: LANE, "data-call": c.n, tabindex: 0 }), callTitle(c));
      svg.append(bar);
      legend("o" + c.out, h("i", { class: "call " + D.ocls[c.out] }), D.outs[c.out]);
    }
    return;
  }
  // Too many bars: the share of each lane's channels with a call up, per column.
  const up = lanes.map(() => new Float64Array(columns));
  const width = lanes.map((l) => l.last - l.first + 1);
  const colMs = (view.to - view.from) / columns;
  for (const c of inside) {
    const l = laneOf(laneKey(c));
    const lo = Math.max(c.from, view.from), hi = Math.min(c.to, view.to);
    for (let k = columnOf(lo); k < columns; ++k) {
      const cl = Math.max(lo, view.from + k * colMs), ch = Math.min(hi, view.from + (k + 1) * colMs);
      if (ch < cl || (ch === cl && k > columnOf(lo))) break;
      up[l][k] += Math.max(ch - cl, colMs / 50) / colMs;
    }
  }
  lanes.forEach((lane, l) => {
    const y = y0 + PITCH * l;
    const heights = Array.from(up[l], (v) => {
      const share = Math.min(1, v / width[l]);
      return share > 0 ? Math.max(1, Math.round(share * LANE * 2) / 2) : 0;
    });
    svg.append(title(h("svg:path", { class: "occ", d: columnsPath(y + LANE, heights) }), lane.label + ": share of its " + (D.link ? "channels" : "connections") + " with a call up"));
  });
  legend("occ", h("i", { class: "occ" }), "calls as density: the share of the lane's " + (D.link ? "channels" : "connections") + " with a call up");
};

const drawChart = (svg, y) => {
  const colS = (view.to - view.from) / columns / 1000;
  const side = [0, 1].map((s) => Array.from(binned(D.user, 2, s), (v) => v / colS));
  // Four columns a point, so a steady rate draws a line and not a comb.
  const pts = [0, 1].map((s) => {
    const out = [];
    for (let c = 0; c < columns; c += 4) {
      let v = 0;
      for (let k = c; k < Math.min(columns, c + 4); ++k) v += side[s][k];
      out.push(v / Math.min(4, columns - c));
    }
    return out;
  });
  let peak = 10;
  for (const p of pts) for (const v of p) peak = Math.max(peak, v);
  let top = 1;
  while (top < peak) top *= 10;
  for (const f of [0.2, 0.5]) if (top * f >= peak) { top *= f; break; }
  svg.append(h("svg:rect", { class: "chart", x: LEFT, y, width: PLOT, height: CHART }));
  svg.append(h("svg:text", { x: LEFT - 8, y: y + 10, class: "lbl", text: "User data" }));
  svg.append(h("svg:text", { x: LEFT - 8, y: y + 26, class: "scale", text: grouped(top) + " octets/s" }));
  svg.append(h("svg:text", { x: LEFT - 8, y: y + CHART, class: "scale", text: "0" }));
  pts.forEach((p, s) => {
    const d = p.map((v, i) => (i ? "L" : "M") + (LEFT + COLUMN * 4 * (i + 0.5)).toFixed(1) + " " + (y + CHART - (CHART * v) / top).toFixed(1)).join("");
    svg.append(h("svg:path", { class: "s" + s, d }));
    legend("s" + s, h("i", { class: "s" + s }), D.sides[s] + " user octets/s");
  });
  if (D.bin * 1000 * 4 > view.to - view.from)
    svg.append(h("svg:text", { x: LEFT + 4, y: y + 12, class: "quiet start", text: "the chart's bins are " + durationWords(D.bin * 1000) + " wide: zoomed this far, it shows their mean" }));
};

// The fills that tell the endings of calls apart besides their colour: hatched, dotted,
// cross-hatched and striped bars.
const patterns = () => {
  const defs = h("svg:defs");
  const pattern = (id, colour, d, w = 6) => {
    const p = h("svg:pattern", { id, width: w, height: w, patternUnits: "userSpaceOnUse" });
    p.append(h("svg:rect", { width: w, height: w, fill: "#fff" }), h("svg:path", { d, stroke: colour, "stroke-width": 2.2, fill: "none" }));
    defs.append(p);
  };
  pattern("p-network", "#D55E00", "M-1 7L7 -1M-1 1L1 -1M5 7L7 5");
  pattern("p-other", "#7a7a7a", "M-1 7L7 -1M-1 -1L7 7");
  pattern("p-closed", "#009E73", "M1.5 0V6M4.5 0V6");
  const dots = h("svg:pattern", { id: "p-restart", width: 4, height: 4, patternUnits: "userSpaceOnUse" });
  dots.append(h("svg:rect", { width: 4, height: 4, fill: "#CC79A7" }), h("svg:circle", { cx: 2, cy: 2, r: 0.9, fill: "#fff" }));
  defs.append(dots);
  return defs;
};

let timelineBox, svgNow, selection;
const drawTimeline = (shown) => {
  legendItems = new Map();
  const linkRows = D.link ? Object.keys(MARKS.link).map(Number).sort((a, b) => a - b).filter((k) => linkEvents.some((e) => e.kind === k) || (BINNED.link[k] !== undefined && D.trouble.some((v, i) => i % 8 === BINNED.link[k] && v > 0))) : [];
  const packetRows = Object.keys(MARKS.packet).map(Number).sort((a, b) => a - b).filter((k) => packetEvents.some((e) => e.kind === k));
  const yLink = 34, yRows = yLink + (D.link ? PITCH + 8 : 0);
  const rows = linkRows.length + packetRows.length;
  const yLanes = yRows + PITCH * Math.max(rows, 1) + 10;
  const yChart = yLanes + PITCH * Math.max(lanes.length, 1) + 14;
  const height = yChart + CHART + 8;
  const svg = h("svg:svg", { class: "timeline", viewBox: `0 0 ${W} ${height}`, role: "img", "aria-label": "Timeline of " + momentText(view.from) + " to " + momentText(view.to) });
  svg.append(patterns());
  for (const t of ticks()) {
    svg.append(h("svg:rect", { class: "grid", x: x(t.ms), y: 20, width: 0.6, height: height - 24 }));
    svg.append(h("svg:text", { class: "tick", x: x(t.ms), y: 13, text: t.label }));
  }
  if (D.link) drawLink(svg, yLink);
  let y = yRows;
  for (const k of linkRows) drawRow(svg, y, "link", k, linkEvents, D.leTotal), (y += PITCH);
  for (const k of packetRows) drawRow(svg, y, "packet", k, packetEvents, D.peTotal), (y += PITCH);
  if (!rows) {
    label(svg, yRows, "Errors");
    svg.append(h("svg:text", { x: LEFT + 4, y: yRows + 11, class: "quiet start", text: "none in the trace" }));
  }
  lanes.forEach((lane, l) => {
    svg.append(h("svg:rect", { class: "lane", x: LEFT, y: yLanes + PITCH * l, width: PLOT, height: LANE }));
    label(svg, yLanes + PITCH * l, lane.label);
  });
  if (!lanes.length) {
    label(svg, yLanes, D.link ? "Channels" : "Connections");
    svg.append(h("svg:text", { x: LEFT + 4, y: yLanes + 11, class: "quiet start", text: "no calls" }));
  }
  drawCalls(svg, yLanes, shown);
  drawChart(svg, yChart);
  selection = h("svg:rect", { class: "select", x: 0, y: 20, width: 0, height: height - 24, visibility: "hidden" });
  svg.append(selection);
  svgNow = svg;
  timelineBox.querySelector(".legend").replaceChildren(...legendItems.values());
  timelineBox.querySelector(".plot").replaceChildren(svg);
  timelineBox.querySelector(".window").textContent = (whole() ? "The whole trace: " : "Window: ") +
    momentText(view.from, true) + " to " + momentText(view.to, true) + " (" + durationWords(view.to - view.from) + ")";
  timelineBox.querySelector("[data-zoom=back]").disabled = past.length === 0;
  timelineBox.querySelector("[data-zoom=whole]").disabled = whole();
};

// ---- zoom and pan ----------------------------------------------------------------------------

const MIN_SPAN = 1000;
const setWindow = (from, to, remember = true) => {
  let span = Math.max(MIN_SPAN, to - from);
  if (span >= D.dur) from = 0, span = D.dur;
  from = Math.min(Math.max(0, from), D.dur - span);
  if (from === view.from && from + span === view.to) return;
  if (remember) past.push([view.from, view.to]);
  view.from = from, view.to = from + span;
  render();
};
const svgX = (ev) => {
  const box = svgNow.getBoundingClientRect();
  return ((ev.clientX - box.left) / box.width) * W;
};

const setUpZoom = () => {
  const plot = timelineBox.querySelector(".plot");
  let drag = null;
  plot.addEventListener("pointerdown", (ev) => {
    if (ev.button !== 0) return;
    const px = svgX(ev);
    if (px < LEFT || px > LEFT + PLOT) return;
    drag = { x0: px, x1: px, id: ev.pointerId };
    plot.setPointerCapture(ev.pointerId);
  });
  plot.addEventListener("pointermove", (ev) => {
    if (!drag) return;
    drag.x1 = Math.min(LEFT + PLOT, Math.max(LEFT, svgX(ev)));
    selection.setAttribute("x", Math.min(drag.x0, drag.x1));
    selection.setAttribute("width", Math.abs(drag.x1 - drag.x0));
    selection.setAttribute("visibility", "visible");
  });
  plot.addEventListener("pointerup", (ev) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (Math.abs(d.x1 - d.x0) >= 4) {
      setWindow(msAt(Math.min(d.x0, d.x1)), msAt(Math.max(d.x0, d.x1)));
    } else {
      const bar = document.elementFromPoint(ev.clientX, ev.clientY);
      const n = bar && bar.closest && bar.closest("[data-call]");
      if (n) openCall(+n.getAttribute("data-call"));
    }
  });
  plot.addEventListener("keydown", (ev) => {
    const n = ev.target.closest && ev.target.closest("[data-call]");
    if (n && (ev.key === "Enter" || ev.key === " ")) ev.preventDefault(), openCall(+n.getAttribute("data-call"));
  });
  // The wheel (and a pinch, which the browser sends as a wheel with ctrl) zooms about the
  // pointer; a sideways wheel pans.
  plot.addEventListener("wheel", (ev) => {
    const px = svgX(ev);
    if (px < LEFT || px > LEFT + PLOT) return;
    ev.preventDefault();
    const span = view.to - view.from;
    if (Math.abs(ev.deltaX) > Math.abs(ev.deltaY)) {
      setWindow(view.from + (ev.deltaX / PLOT) * span, view.to + (ev.deltaX / PLOT) * span, false);
      return;
    }
    const factor = Math.exp(Math.max(-1, Math.min(1, ev.deltaY * (ev.ctrlKey ? 0.01 : 0.002))));
    const anchor = msAt(px), next = span * factor;
    setWindow(anchor - ((anchor - view.from) / span) * next, anchor - ((anchor - view.from) / span) * next + next, false);
  }, { passive: false });
  timelineBox.querySelector(".zoom").addEventListener("click", (ev) => {
    const b = ev.target.closest("button");
    if (!b) return;
    const span = view.to - view.from;
    switch (b.dataset.zoom) {
      case "whole": setWindow(0, D.dur); break;
      case "back": if (past.length) { const [f, t] = past.pop(); setWindow(f, t, false); } break;
      case "out": setWindow(view.from - span / 2, view.to + span / 2); break;
      case "earlier": setWindow(view.from - span / 2, view.to - span / 2); break;
      case "later": setWindow(view.from + span / 2, view.to + span / 2); break;
    }
  });
};

// ---- tables that lay out only the rows in view ------------------------------------------------

const ROW = 24;
class VirtualTable {
  constructor(box, columns, rowOf, attrsOf, onPick) {
    this.columns = columns, this.rowOf = rowOf, this.attrsOf = attrsOf, this.items = [];
    this.head = h("div", { class: "vhead", role: "row" });
    this.body = h("div", { class: "vbody", role: "rowgroup", tabindex: 0 });
    this.space = h("div", { class: "vspace" });
    this.body.append(this.space);
    this.table = h("div", { class: "vtable", role: "table", style: "--cols:" + columns.map((c) => c.w).join(" ") }, this.head, this.body);
    box.append(this.table);
    for (const [i, c] of columns.entries())
      this.head.append(h("button", { type: "button", role: "columnheader", class: c.num ? "num" : null, "data-key": c.key, "data-c": i, text: c.head }));
    this.body.addEventListener("scroll", () => this.paint());
    if (onPick) this.body.addEventListener("click", (ev) => {
      const row = ev.target.closest(".vrow");
      if (row) onPick(row);
    });
  }
  set(items) {
    this.items = items;
    this.space.style.height = items.length * ROW + "px";
    this.body.style.height = Math.min(440, Math.max(ROW, items.length * ROW)) + 2 + "px";
    this.first = -1;
    this.paint(true);
  }
  paint(force) {
    const top = this.body.scrollTop, first = Math.max(0, Math.floor(top / ROW) - 5);
    const last = Math.min(this.items.length, first + Math.ceil(460 / ROW) + 10);
    if (!force && first === this.first && last === this.last) return;
    this.first = first, this.last = last;
    const rows = [];
    for (let i = first; i < last; ++i) {
      const item = this.items[i];
      const row = h("div", { class: "vrow", role: "row", style: `transform:translateY(${i * ROW}px)`, ...this.attrsOf(item) });
      this.rowOf(item).forEach((text, k) => row.append(h("span", { role: "cell", class: this.columns[k].num ? "num" : null, title: text.length > 14 ? text : null, text })));
      rows.push(row);
    }
    this.space.replaceChildren(...rows);
  }
  scrollTo(index) {
    const top = index * ROW;
    if (top < this.body.scrollTop || top > this.body.scrollTop + this.body.clientHeight - ROW) this.body.scrollTop = Math.max(0, top - 2 * ROW);
    this.paint(true);
  }
  sorted(key, up) {
    for (const b of this.head.children) b.toggleAttribute("aria-sort", false);
    const b = this.head.querySelector(`[data-key="${key}"]`);
    if (b) b.setAttribute("aria-sort", up ? "ascending" : "descending");
  }
}

// ---- the calls -------------------------------------------------------------------------------

const DIRS = ["out", "in", "?"];
const causeText = (code, name) => (code < 0 ? "" : (name ? name + " " : "") + "(0x" + hex2(code) + ")");
const diagText = (code, name) => (code < 0 ? "" : (name ? name + " " : "") + "(" + code + ")");
const callColumns = () => [
  ...(D.link ? [] : [{ key: "conn", head: "Conn", num: true, w: "6ch", v: (c) => c.conn }]),
  { key: "n", head: "Call", num: true, w: "7ch", v: (c) => c.n },
  { key: "lcn", head: "LCN", num: true, w: "5ch", v: (c) => c.lcn },
  { key: "dir", head: "Dir", w: "4ch", v: (c) => DIRS[c.dir] },
  { key: "start", head: "Start", num: true, w: multiDay() ? "17ch" : "11ch", v: (c) => c.first.ms, t: (c) => timeText(c.first) },
  { key: "duration", head: "Duration", num: true, w: "13ch", v: (c) => c.dur, t: (c) => durationWords(c.dur) },
  { key: "called", head: "Called", w: "16ch", v: (c) => (c.called ? c.called.d : "-") },
  { key: "calling", head: "Calling", w: "16ch", v: (c) => (c.calling ? c.calling.d : "-") },
  { key: "dte", head: D.sides[0] + " data", num: true, w: "15ch", v: (c) => c.data[1], t: (c) => grouped(c.data[0]) + " / " + grouped(c.data[1]) },
  { key: "dce", head: D.sides[1] + " data", num: true, w: "15ch", v: (c) => c.data[3], t: (c) => grouped(c.data[2]) + " / " + grouped(c.data[3]) },
  { key: "by", head: "By", w: D.link ? "5ch" : "10ch", v: (c) => (c.by < 0 ? "-" : D.sides[c.by]) },
  { key: "cause", head: "Cause", w: "26ch", v: (c) => (c.cause ? causeText(c.cause.code, c.cause.name) : "-") },
  { key: "diag", head: "Diag", w: "22ch", v: (c) => (c.cause && c.cause.diag >= 0 ? diagText(c.cause.diag, c.cause.dname) : "-") },
  { key: "end", head: "End", w: "11ch", v: (c) => D.ends[c.end] },
];
let callTable, callCols, callBox, detailBox, callFilters;

const sortCalls = (list) => {
  if (!view.sort) return list;
  const col = callCols.find((c) => c.key === view.sort.key);
  if (!col) return list;
  const sign = view.sort.up ? 1 : -1;
  return list.slice().sort((a, b) => {
    const x = col.v(a), y = col.v(b);
    const d = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
    return (d || a.n - b.n) * sign;
  });
};

const setUpCalls = () => {
  callBox = document.getElementById("calls-live");
  if (!callBox) return;  // a trace with no calls says so, and has no table
  callBox.hidden = false;
  const ends = [...new Set(calls.map((c) => c.end))].sort();
  const causes = [...new Map(calls.filter((c) => c.cause && c.cause.code >= 0).map((c) => [c.cause.code, c.cause.name])).entries()].sort((a, b) => a[0] - b[0]);
  const endBoxes = h("span", { class: "ends" }, ...ends.map((k) => h("label", {}, h("input", { type: "checkbox", checked: true, "data-end": k }), " " + D.ends[k] + " ", h("span", { class: "count", "data-count-end": k }))));
  const cause = h("select", { "data-filter": "cause", "aria-label": "Clearing cause" }, h("option", { value: "", text: "any cause" }),
    ...causes.map(([code, name]) => h("option", { value: code, text: causeText(code, name) })));
  const lcn = h("input", { type: "number", min: 0, max: 4095, "data-filter": "lcn", placeholder: "any", "aria-label": "LCN", class: "lcn" });
  const addr = h("input", { type: "search", "data-filter": "addr", placeholder: "part of an address", "aria-label": "Address", inputmode: "numeric" });
  callFilters = { endBoxes, cause, lcn, addr };
  const bar = h("fieldset", { class: "filter calls-filter" }, h("legend", { text: "Show calls" }),
    h("span", { class: "what", text: "ending:" }), endBoxes,
    h("label", {}, "cause ", cause), h("label", {}, "LCN ", lcn), h("label", {}, "address ", addr),
    h("button", { type: "button", "data-filter": "clear", text: "clear filters" }));
  bar.addEventListener("input", (ev) => {
    const t = ev.target;
    if (t.dataset.end !== undefined) {
      const boxes = [...endBoxes.querySelectorAll("input")];
      const on = boxes.filter((b) => b.checked).map((b) => +b.dataset.end);
      view.ends = on.length === boxes.length ? null : new Set(on);
    } else if (t === cause) view.cause = cause.value === "" ? null : +cause.value;
    else if (t === lcn) view.lcn = lcn.value === "" ? null : +lcn.value;
    else if (t === addr) view.addr = addr.value.replace(/[^0-9]/g, "");
    render();
  });
  bar.addEventListener("click", (ev) => {
    if (ev.target.dataset.filter !== "clear") return;
    view.ends = null, view.cause = null, view.lcn = null, view.addr = "";
    render();
  });
  callCols = callColumns();
  callBox.append(bar, h("p", { class: "hint count-line", id: "calls-count" }));
  callTable = new VirtualTable(callBox, callCols.map((c) => ({ ...c })), (c) => callCols.map((col) => String(col.t ? col.t(c) : col.v(c))),
    (c) => ({ "data-call": c.n, class: "vrow " + D.ocls[c.out] + (c.n === view.call ? " open" : "") }), (row) => openCall(+row.dataset.call));
  callTable.head.addEventListener("click", (ev) => {
    const b = ev.target.closest("button");
    if (!b) return;
    const key = b.dataset.key;
    view.sort = { key, up: !(view.sort && view.sort.key === key && view.sort.up) };
    render();
  });
  detailBox = h("div", { class: "call-detail", id: "call-detail", hidden: true });
  callBox.append(detailBox);
};

const syncFilters = () => {
  for (const b of callFilters.endBoxes.querySelectorAll("input")) b.checked = !view.ends || view.ends.has(+b.dataset.end);
  callFilters.cause.value = view.cause === null ? "" : String(view.cause);
  if (callFilters.lcn.value !== (view.lcn === null ? "" : String(view.lcn))) callFilters.lcn.value = view.lcn === null ? "" : view.lcn;
  if (callFilters.addr.value.replace(/[^0-9]/g, "") !== view.addr) callFilters.addr.value = view.addr;
};

let shownCalls = [];
const renderCalls = (shown) => {
  if (!callTable) return;
  const inside = shown.filter(inWindow);
  shownCalls = sortCalls(inside);
  callTable.set(shownCalls);
  if (view.sort) callTable.sorted(view.sort.key, view.sort.up); else callTable.sorted("", true);
  const all = calls.filter(inWindow);
  for (const span of callBox.querySelectorAll("[data-count-end]")) span.textContent = "(" + grouped(all.filter((c) => c.end === +span.dataset.countEnd).length) + ")";
  document.getElementById("calls-count").textContent = grouped(shownCalls.length) + " of " + grouped(calls.length) + " calls: " +
    (whole() ? "the whole trace" : "those that overlap the window") + (filtered() ? ", filtered" : "") + ". Click a row to open it; click a heading to sort.";
  syncFilters();
};

const FIGURES = ["Data packets", "User data octets", "Q-bit packets", "Complete sequences", "Interrupts", "RR", "RNR", "REJ"];
const STEP_TEXT = [["CALL REQUEST", "INCOMING CALL"], ["CALL ACCEPTED", "CALL CONNECTED"], null, ["INTERRUPT", "INTERRUPT"], ["RESET REQUEST", "RESET INDICATION"],
  ["CLEAR REQUEST", "CLEAR INDICATION"], ["CLEAR CONFIRMATION", "CLEAR CONFIRMATION"], ["RESTART REQUEST", "RESTART INDICATION"]];

const dl = (pairs) => h("dl", {}, ...pairs.filter((p) => p && p[1] !== null && p[1] !== undefined && p[1] !== "").flatMap(([k, v]) => [h("dt", { text: k }), h("dd", {}, v)]));
const whenText = (a) => D.rw + " " + a.r + ", " + timeText(a);
const addressText = (a) => {
  if (!a) return null;
  let t = a.d || "(none)";
  if (a.toa >= 0 || a.npi >= 0) t += " (" + [a.toa >= 0 ? "type of address " + a.toa : "", a.npi >= 0 ? "numbering plan " + a.npi : ""].filter(Boolean).join(", ") + ")";
  if (a.cut) t += " cut short";
  return t;
};

const renderDetail = () => {
  if (!detailBox) return;
  const c = view.call ? callByNumber(view.call) : null;
  detailBox.hidden = !c;
  if (!c) return detailBox.replaceChildren();
  const d = detailOf(c);
  const head = h("div", { class: "detail-head " + D.ocls[c.out] },
    h("h3", { text: "Call " + c.n + ": " + (D.link ? "" : "connection " + c.conn + ", ") + "LCN " + c.lcn + ", " + D.outs[c.out] }),
    h("button", { type: "button", class: "show", text: "show in the timeline", onclick: () => {
      const pad = Math.max(1000, c.dur * 0.1);
      setWindow(c.from - pad, c.to + pad);
    } }),
    h("button", { type: "button", class: "close", text: "close", "aria-label": "Close the call", onclick: () => { view.call = 0; render(); } }));
  const facts = h("div", { class: "facts" }, h("h4", { text: "Set-up" }), dl([
    ["Call", d.start ? whenText(d.start) : "not in the trace: made before it began, or a permanent circuit"],
    ["Connected", d.connected && whenText(d.connected)],
    ["Called", addressText(c.called)], ["Calling", addressText(c.calling)],
    ["Facilities", d.fac.length || d.facCut ? h("ul", { class: "fac" }, ...d.fac.map((f) => h("li", {}, h("code", { text: hex2(f.code) }), " " + (f.name || "unknown") + (f.value ? ": " + f.value : ""))), d.facCut ? h("li", { text: "cut short: the field runs past the packet" }) : null) : null],
    ["Protocol", d.protocol], ["User data", d.userData],
  ]), h("h4", { text: "Clear" }), dl(d.clear ? [
    ["Clear", whenText(d.clear)], ["By", c.by >= 0 ? D.sides[c.by] : null],
    ["Cause", c.cause && c.cause.code >= 0 ? causeText(c.cause.code, c.cause.name) : null],
    ["Diagnostic", c.cause && c.cause.diag >= 0 ? diagText(c.cause.diag, c.cause.dname) : null],
    [c.end === 2 ? "Restart" : c.end === 4 ? "Connection closed" : "Confirmed", d.ended && whenText(d.ended)],
  ] : [["Clear", "none in the trace"], [c.end === 2 ? "Restart" : c.end === 4 ? "Connection closed" : "Ended", d.ended && whenText(d.ended)]]));
  // Only the figures that are not zero.
  const rows = [];
  if (c.data[0] || c.data[2]) rows.push([0, c.data[0], c.data[2]]);
  if (c.data[1] || c.data[3]) rows.push([1, c.data[1], c.data[3]]);
  rows.push(...d.figures);
  facts.append(h("h4", { text: "Data" }), rows.length ? h("table", { class: "figures" },
    h("thead", {}, h("tr", {}, h("th"), h("th", { text: D.sides[0] }), h("th", { text: D.sides[1] }))),
    h("tbody", {}, ...rows.map(([k, a, b]) => h("tr", {}, h("th", { text: FIGURES[k] }), h("td", { text: grouped(a) }), h("td", { text: grouped(b) }))))) : h("p", { class: "none", text: "No data, RR, RNR, REJ or interrupt packets." }));
  if (d.resets || d.ps) facts.append(h("p", { text: [d.resets ? "Resets: " + grouped(d.resets) : "", d.ps ? "P(S) out of sequence: " + grouped(d.ps) : ""].filter(Boolean).join(" \u00b7 ") }));
  const ladder = h("div", { class: "ladder-box" }, h("h4", { text: "Ladder" }));
  if (!d.ladder) {
    ladder.append(h("p", { class: "none", text: "This page keeps the ladders of the first " + grouped(D.ladders) + " calls only; cut the trace around this call with lnkedit for a page with its ladder." }));
  } else if (!d.ladder.length) {
    ladder.append(h("p", { class: "none", text: "No packets of this call in the trace." }));
  } else {
    const ol = h("ol", { class: "ladder", "aria-label": "Ladder diagram" }, h("li", { class: "ends" }, h("span", { text: D.sides[0] }), h("span", { text: D.sides[1] })));
    d.ladder.forEach((s, i) => {
      if (i === 64 && d.dropped) ol.append(h("li", { class: "gap", text: "\u2026 " + grouped(d.dropped) + " more steps not drawn \u2026" }));
      const words = s.kind === 2 ? grouped(s.packets) + " DATA, " + grouped(s.octets) + " octets" : STEP_TEXT[s.kind][s.side];
      ol.append(h("li", { class: (s.side === 0 ? "r" : "l") + (s.kind === 2 ? " data" : "") + (s.kind === 4 || s.kind === 7 ? " trouble" : ""),
        title: whenText(s.at) + (s.kind === 2 && s.packets > 1 ? ", last packet +" + durationWords(s.last - s.at.ms) : ""), "data-record": s.at.r }, h("time", { text: clock(s.at.tod, true) }), words));
    });
    if (d.ladder.length === 64 && d.dropped) ol.append(h("li", { class: "gap", text: "\u2026 " + grouped(d.dropped) + " more steps not drawn \u2026" }));
    ladder.append(ol);
  }
  detailBox.replaceChildren(head, h("div", { class: "detail" }, facts, ladder));
};

// A click on the open call closes it.
const openCall = (n, toggle = true) => {
  view.call = toggle && view.call === n ? 0 : n;
  render();
  if (view.call && callTable) {
    const i = shownCalls.findIndex((c) => c.n === n);
    if (i >= 0) callTable.scrollTo(i);
    detailBox.scrollIntoView({ block: "nearest" });
  }
};

// ---- the event tables --------------------------------------------------------------------------

const eventTables = [];
const setUpEvents = (id, level, list) => {
  const box = document.getElementById(id + "-live");
  if (!box) return;
  box.hidden = false;
  const names = level === "link" ? D.lk : D.pk;
  const kinds = [...new Set(list.map((e) => e.kind))].sort((a, b) => a - b);
  const boxes = h("span", { class: "kinds" }, ...kinds.map((k) => h("label", {}, h("input", { type: "checkbox", checked: true, "data-kind": k }), " " + names[k] + " ", h("span", { class: "count", "data-count": k }))));
  const bar = h("fieldset", { class: "filter" }, h("legend", { text: "Show" }), boxes,
    h("button", { type: "button", "data-all": "1", text: "all" }), h("button", { type: "button", "data-all": "0", text: "none" }));
  const key = level === "link" ? "lk" : "pk";
  bar.addEventListener("input", () => {
    const on = [...boxes.querySelectorAll("input")].filter((b) => b.checked).map((b) => +b.dataset.kind);
    view[key] = on.length === kinds.length ? null : new Set(on);
    render();
  });
  bar.addEventListener("click", (ev) => {
    const all = ev.target.dataset.all;
    if (all === undefined) return;
    view[key] = all === "1" ? null : new Set();
    render();
  });
  const capture = !D.link;
  const cols = level === "link"
    ? [{ head: "Record", num: true, w: "9ch" }, { head: "Time", w: multiDay() ? "17ch" : "11ch" }, { head: "Side", w: "6ch" }, { head: "Event", w: "18ch" }, { head: "Details", w: "40ch" }]
    : [{ head: capture ? "Frame" : "Record", num: true, w: "9ch" }, { head: "Time", w: multiDay() ? "17ch" : "11ch" }, ...(capture ? [{ head: "Conn", num: true, w: "6ch" }] : []),
      { head: "Side", w: capture ? "10ch" : "6ch" }, { head: "Event", w: "14ch" }, { head: "LCN", num: true, w: "5ch" }, { head: "Call", num: true, w: "7ch" }, { head: "Cause", w: "30ch" }, { head: capture ? "Details" : "Diagnostic", w: "36ch" }];
  const rowOf = level === "link"
    ? (e) => [String(e.r), timeText(e), D.sides[e.side], names[e.kind], e.details]
    : (e) => {
      const cause = e.cause >= 0 ? causeText(e.cause, e.cname) : "";
      const diag = e.diag >= 0 ? diagText(e.diag, e.dname) : "";
      const cells = [String(e.r), timeText(e), D.sides[e.side], names[e.kind], e.lcn < 0 ? "" : String(e.lcn), e.call ? String(e.call) : "", cause, capture && e.xot ? e.xot : diag];
      if (capture) cells.splice(2, 0, String(e.conn));
      return cells;
    };
  box.append(bar, h("p", { class: "hint count-line" }));
  const table = new VirtualTable(box, cols.map((c, i) => ({ ...c, key: "c" + i })), rowOf, (e) => ({ "data-record": e.r, class: "vrow k" + e.kind }));
  table.head.classList.add("plain");
  eventTables.push({ level, list, table, box, boxes, key, kinds, total: level === "link" ? D.leTotal : D.peTotal });
};

const renderEvents = () => {
  for (const t of eventTables) {
    const inside = eventsIn(t.list);
    const on = view[t.key];
    const rows = on ? inside.filter((e) => on.has(e.kind)) : inside;
    t.table.set(rows);
    for (const b of t.boxes.querySelectorAll("input")) b.checked = !on || on.has(+b.dataset.kind);
    const per = new Map();
    for (const e of inside) per.set(e.kind, (per.get(e.kind) || 0) + 1);
    for (const span of t.boxes.querySelectorAll("[data-count]")) span.textContent = "(" + grouped(per.get(+span.dataset.count) || 0) + ")";
    const kept = t.list.length < t.total ? " The analysis kept the first " + grouped(t.list.length) + " of " + grouped(t.total) + " events; the rest are only counted." : "";
    t.box.querySelector(".count-line").textContent = grouped(rows.length) + " of " + grouped(inside.length) + " events " + (whole() ? "in the trace" : "in the window") + (on ? ", of the kinds ticked" : "") + "." + kept;
  }
};

// ---- the cards -------------------------------------------------------------------------------

const cardBase = new Map();
const renderCards = (shown) => {
  const scope = document.getElementById("scope");
  const parts = [];
  if (view.ends) parts.push("ending " + [...view.ends].map((k) => D.ends[k]).join(" or "));
  if (view.cause !== null) parts.push("cause 0x" + hex2(view.cause));
  if (view.lcn !== null) parts.push("LCN " + view.lcn);
  if (view.addr) parts.push("address with " + view.addr);
  const where = whole() ? "the whole trace" : "the window " + momentText(view.from, true) + " to " + momentText(view.to, true) + " (" + durationWords(view.to - view.from) + ")";
  if (scope) scope.textContent = "The cards count " + where + (parts.length ? "; the calls card only the calls filtered by " + parts.join(", ") : ", no filter") + ".";
  const le = whole() ? linkEvents : eventsIn(linkEvents), pe = whole() ? packetEvents : eventsIn(packetEvents);
  for (const card of document.querySelectorAll("#summary .card")) {
    const v = card.querySelector("[data-card]");
    if (!cardBase.has(v)) cardBase.set(v, v.textContent);
    const key = v.dataset.card;
    let value = null, scopeWord = null;
    if (key === "calls") {
      if (!whole() || filtered()) value = grouped(shown.filter(inWindow).length), scopeWord = (whole() ? "in the trace" : "in the window") + (filtered() ? ", filtered" : "");
    } else if (key === "duration") {
      if (!whole()) value = durationWords(view.to - view.from), scopeWord = "of the window";
    } else if (!whole() && (card.dataset.le || card.dataset.pe)) {
      const kinds = (card.dataset.le || card.dataset.pe).split(" ").map(Number);
      const list = card.dataset.le ? le : pe;
      const counts = kinds.map((k) => list.filter((e) => e.kind === k));
      if (key === "rnr") value = grouped(counts[0].length) + (counts[0].length === 1 ? " period" : " periods"), scopeWord = durationWords(counts[0].reduce((s, e) => s + Math.min(e.busy, view.to - e.ms), 0)) + " busy, in the window";
      else value = counts.map((c) => grouped(c.length)).join(" / "), scopeWord = "in the window";
      const total = card.dataset.le ? D.leTotal : D.peTotal, kept = card.dataset.le ? linkEvents : packetEvents;
      if (kept.length < total && view.to > kept[kept.length - 1].ms) scopeWord += ", of the events kept";
    }
    v.textContent = value === null ? cardBase.get(v) : value;
    let w = card.querySelector(".w");
    if (!w) card.append(w = h("span", { class: "w" }));
    w.textContent = value === null ? "the whole trace" : scopeWord + "; " + cardBase.get(v) + " in the trace";
  }
};

// ---- the whole page ----------------------------------------------------------------------------

let drawMs = 0;
const render = () => {
  const t0 = performance.now();
  const shown = filtered() ? calls.filter(callShown) : calls;
  drawTimeline(shown);
  renderCards(shown);
  renderCalls(shown);
  renderEvents();
  renderDetail();
  writeFragment();
  drawMs = performance.now() - t0;
  document.documentElement.dataset.drawMs = drawMs.toFixed(1);
};

const setUpTimeline = () => {
  timelineBox = document.getElementById("timeline-live");
  timelineBox.hidden = false;
  document.getElementById("timeline-static").hidden = true;
  timelineBox.append(
    h("div", { class: "zoom" },
      h("button", { type: "button", "data-zoom": "whole", text: "whole trace" }),
      h("button", { type: "button", "data-zoom": "back", text: "\u21a9 back" }),
      h("button", { type: "button", "data-zoom": "out", text: "zoom out" }),
      h("button", { type: "button", "data-zoom": "earlier", text: "\u25c0 earlier" }),
      h("button", { type: "button", "data-zoom": "later", text: "later \u25b6" }),
      h("span", { class: "window" })),
    h("p", { class: "hint", text: "Drag across the timeline to zoom into that part; the wheel zooms about the pointer. Every table and card below follows the window." }),
    h("ul", { class: "legend" }), h("div", { class: "plot" }));
  setUpZoom();
};

unpack().then((data) => {
  D = data;
  decode();
  planKinds();
  planLinkSpans();
  planLanes();
  readFragment();
  setUpTimeline();
  setUpCalls();
  setUpEvents("link-events", "link", linkEvents);
  setUpEvents("packet-events", "packet", packetEvents);
  if (view.call) openCall(view.call, false); else render();
  addEventListener("hashchange", () => {
    readFragment();
    if (view.call) openCall(view.call, false); else render();
  });
  document.documentElement.dataset.ready = "1";
  // Tests and the benchmark drive the page through this.
  window.lnkPage = { setWindow: (f, t) => setWindow(f, t), view, drawMs: () => drawMs, parseTime, calls: () => calls };
});
})();
