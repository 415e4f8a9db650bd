// lnkstat's page driven in headless Chromium through puppeteer-core: zoom by a drag and compare
// the rows with the JSON report's calls and events in the window, open the page with a
// fragment, apply each filter, open a call, sort a column; no console message and no uncaught
// exception on any of these. Screenshots of the whole day, a 10-minute window and an opened call
// are left in SHOTS_DIR.
//
// node --test page_test.mjs, with LNKSTAT, MKTRACE, GENTRACE, SAMPLE_TEXT, SHOTS_DIR and
// CHROMIUM (or chromium on PATH) set; exits 77 with one line when puppeteer-core is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.log("page_test: SKIPPED: puppeteer-core is not installed (make test installs it with npm ci)");
  process.exit(77);
}

const env = (k) => {
  if (!process.env[k]) throw new Error(k + " is not set");
  return process.env[k];
};
const chromium = process.env.CHROMIUM ||
  (process.env.PATH || "/usr/bin").split(":").map((d) => path.join(d, "chromium")).find((p) => fs.existsSync(p));
if (!chromium) {
  console.log("page_test: SKIPPED: chromium is not installed");
  process.exit(77);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), "lnk-page-"));
const shots = process.env.SHOTS_DIR || work;
fs.mkdirSync(shots, { recursive: true });

// A trace's JSON report and page, made in the trace's folder so that the page names the trace
// as a user would give it ("sample.trc").
const reports = (trace) => {
  const cwd = path.dirname(trace), name = path.basename(trace);
  const json = JSON.parse(execFileSync(env("LNKSTAT"), ["--format", "json", name], { cwd, maxBuffer: 1 << 30 }));
  const page = trace.replace(/\.trc$/, ".html");
  execFileSync(env("LNKSTAT"), ["--format", "html", "-o", path.basename(page), name], { cwd });
  return { json, page };
};

let browser, sample, day;
const messages = [];
before(async () => {
  const sampleTrace = path.join(work, "sample.trc");
  execFileSync(env("MKTRACE"), [env("SAMPLE_TEXT"), sampleTrace]);
  sample = reports(sampleTrace);
  // About 26 hours of a busy line: a day boundary, and too much for single marks.
  const dayTrace = path.join(work, "day.trc");
  execFileSync(env("GENTRACE"), [dayTrace, "76", "3"]);
  day = reports(dayTrace);
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--user-data-dir=" + profile];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
});
after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The page opened at fragment, ready; every console message and uncaught error is kept.
const open = async (report, fragment = "", width = 1280) => {
  const page = await browser.newPage();
  page.on("console", (m) => messages.push(m.type() + ": " + m.text()));
  page.on("pageerror", (e) => messages.push("uncaught: " + e.message));
  await page.setViewport({ width, height: 1400 });
  await page.goto("file://" + report.page + fragment);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", { timeout: 30000 });
  return page;
};

// Every row of a virtualised table, scrolled through from top to bottom.
const allRows = (page, box, attr) => page.evaluate(async (box, attr) => {
  const body = document.querySelector(box + " .vbody");
  const seen = new Map();
  for (let top = 0; ; top += body.clientHeight / 2) {
    body.scrollTop = top;
    body.dispatchEvent(new Event("scroll"));
    for (const row of body.querySelectorAll(".vrow")) seen.set(+row.style.transform.match(/[\d.]+/)[0], +row.getAttribute(attr));
    if (top >= body.scrollHeight) break;
  }
  return [...seen.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]);
}, box, attr);

const view = (page) => page.evaluate(() => ({ from: window.lnkPage.view.from, to: window.lnkPage.view.to, hash: location.hash }));

// The JSON report's calls that overlap a window of ms, by number. A call not seen to start
// began its duration before its end (or the trace's).
const callsIn = (json, from, to) => json.calls.map((c) => [c, c.id]).filter(([c]) => {
  const end = c.ended ? c.ended.seconds : json.trace.duration_s;
  const s = Math.round(1000 * (c.start ? c.start.seconds : end - c.duration_s));
  return s <= to && s + Math.round(1000 * c.duration_s) >= from;
}).map(([, n]) => n);
const eventsIn = (list, from, to, kinds) => list.filter((e) => {
  const ms = Math.round(e.seconds * 1000);
  return ms >= from && ms <= to && (!kinds || kinds.includes(e.event));
}).map((e) => e.record);

// Drags across the timeline's plot from one share of its width to another.
const drag = async (page, a, b) => {
  const plot = await page.$("#timeline-live .plot svg");
  await plot.scrollIntoView();
  const box = await plot.boundingBox();
  const left = box.x + (170 / 1200) * box.width, width = ((1200 - 170 - 14) / 1200) * box.width;
  const y = box.y + box.height / 2;
  await page.mouse.move(left + a * width, y);
  await page.mouse.down();
  await page.mouse.move(left + ((a + b) / 2) * width, y, { steps: 4 });
  await page.mouse.move(left + b * width, y, { steps: 4 });
  await page.mouse.up();
};

test("the whole sample, then a window dragged out: rows are the JSON report's", async () => {
  const page = await open(sample);
  const { json } = sample;
  assert.deepEqual(await allRows(page, "#calls-live", "data-call"), json.calls.map((c) => c.id));
  assert.deepEqual(await allRows(page, "#link-events-live", "data-record"), json.link_events.map((e) => e.record));
  assert.deepEqual(await allRows(page, "#packet-events-live", "data-record"), json.packet_events.map((e) => e.record));
  await page.screenshot({ path: path.join(shots, "sample-whole.png"), fullPage: true });
  // The README's picture: the page's first screens.
  await page.setViewport({ width: 1280, height: 1600 });
  await page.screenshot({ path: path.join(shots, "sample-readme.png") });
  await page.setViewport({ width: 1280, height: 1400 });

  await drag(page, 0.0, 0.05);
  const v = await view(page);
  assert.ok(v.from >= 0 && v.to > v.from && v.to < json.trace.duration_s * 1000 * 0.06, JSON.stringify(v));
  assert.match(v.hash, /^#from=08:1\d:\d\d(\.\d)?&to=08:\d\d:\d\d(\.\d)?$/);
  assert.deepEqual(await allRows(page, "#calls-live", "data-call"), callsIn(json, v.from, v.to));
  assert.deepEqual(await allRows(page, "#link-events-live", "data-record"), eventsIn(json.link_events, v.from, v.to));
  assert.deepEqual(await allRows(page, "#packet-events-live", "data-record"), eventsIn(json.packet_events, v.from, v.to));
  // The cards count the window, and say so.
  const scope = await page.$eval("#scope", (e) => e.textContent);
  assert.match(scope, /^The cards count the window 08:/);
  const rej = eventsIn(json.link_events, v.from, v.to, ["rej"]).length;
  assert.equal(await page.$eval("[data-card=rej]", (e) => e.textContent), String(rej));
  // Back, then the whole trace.
  await page.click("[data-zoom=back]");
  assert.equal((await view(page)).hash, "");
  await page.close();
});

test("a fragment opens exactly that view", async () => {
  const { json } = sample;
  const page = await open(sample, "#from=08:15:00&to=08:16:00&link=rej,retransmission&call=1");
  const v = await view(page);
  const at = (hms) => {
    const [h, m, s] = hms.split(":").map(Number);
    const [fh, fm, fs] = json.trace.first.split(":").map(Number);
    return Math.round(((h - fh) * 3600 + (m - fm) * 60 + (s - fs)) * 1000);
  };
  assert.equal(v.from, at("08:15:00"));
  assert.equal(v.to, at("08:16:00"));
  assert.deepEqual(await allRows(page, "#link-events-live", "data-record"),
    eventsIn(json.link_events, v.from, v.to, ["rej", "retransmission"]));
  const ticked = await page.$$eval("#link-events-live input[data-kind]", (b) => b.filter((x) => x.checked).length);
  assert.equal(ticked, 2);
  assert.match(await page.$eval("#call-detail h3", (e) => e.textContent), /^Call 1: LCN 1/);
  assert.ok(await page.$eval("#call-detail", (e) => e.textContent.includes("CALL REQUEST")));
  assert.equal(v.hash, "#from=08:15:00&to=08:16:00&link=rej,retransmission&call=1");
  await page.close();
});

test("each call filter, and the calls card says it is filtered", async () => {
  const { json } = sample;
  const page = await open(sample);
  const rows = () => allRows(page, "#calls-live", "data-call");
  const byJson = (pred) => json.calls.filter(pred).map((c) => c.id);
  // Ending: untick "cleared".
  const cleared = json.calls.filter((c) => c.end === "cleared").length;
  assert.ok(cleared > 0);
  await page.click("#calls-live input[data-end='1']");
  assert.deepEqual(await rows(), byJson((c) => c.end !== "cleared"));
  assert.match((await view(page)).hash, /end=/);
  assert.match(await page.$eval("#summary .card [data-card=calls] ~ .w", (e) => e.textContent), /filtered/);
  await page.click("#calls-live [data-filter=clear]");
  // Cause by name.
  const options = await page.$$eval("#calls-live select option", (o) => o.map((x) => [x.value, x.textContent]));
  assert.ok(options.some(([, t]) => t === "DTE originated (0x00)"), JSON.stringify(options));
  await page.select("#calls-live select", "0");
  assert.deepEqual(await rows(), byJson((c) => c.clear && c.clear.cause === 0));
  await page.select("#calls-live select", "");
  // LCN, and part of an address.
  await page.type("#calls-live input[data-filter=lcn]", "7");
  assert.deepEqual(await rows(), []);
  await page.$eval("#calls-live input[data-filter=lcn]", (e) => { e.value = ""; e.dispatchEvent(new Event("input", { bubbles: true })); });
  const digits = (a) => (a ? a.digits : "");
  for (const [part, want] of [["2040", byJson((c) => digits(c.called).includes("2040") || digits(c.calling).includes("2040"))],
    ["00146", byJson((c) => digits(c.called).includes("00146"))], ["999", []]]) {
    await page.$eval("#calls-live input[data-filter=addr]", (e, v) => { e.value = v; e.dispatchEvent(new Event("input", { bubbles: true })); }, part);
    assert.deepEqual(await rows(), want, part);
  }
  await page.close();
});

test("sort a column, open a call", async () => {
  const { json } = sample;
  const page = await open(sample);
  const durations = json.calls.map((c) => [c.duration_s, c.id]);
  await page.click("#calls-live .vhead [data-key=duration]");
  assert.equal(await page.$eval("#calls-live [data-key=duration]", (b) => b.getAttribute("aria-sort")), "ascending");
  assert.deepEqual(await allRows(page, "#calls-live", "data-call"), durations.slice().sort((a, b) => a[0] - b[0]).map((d) => d[1]));
  await page.click("#calls-live .vhead [data-key=duration]");
  assert.deepEqual(await allRows(page, "#calls-live", "data-call"), durations.slice().sort((a, b) => b[0] - a[0]).map((d) => d[1]));
  assert.match((await view(page)).hash, /sort=duration-desc/);
  // The heading is whole, its arrow included.
  const cut = await page.$$eval("#calls-live .vhead button", (bs) => bs.filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent));
  assert.deepEqual(cut, []);
  await page.click("#calls-live .vrow[data-call='2']");
  assert.match((await view(page)).hash, /call=2/);
  const detail = await page.$eval("#call-detail", (e) => e.textContent);
  assert.ok(detail.includes("CLEAR REQUEST") || detail.includes("CLEAR INDICATION"), detail);
  // Only the figures that are not zero.
  assert.ok(!detail.includes("Interrupts"));
  await (await page.$("#call-detail")).screenshot({ path: path.join(shots, "sample-call.png") });
  await page.close();
});

test("a day: days on the axis and in the tables, every call reachable, a 10-minute window", async () => {
  const { json } = day;
  const page = await open(day);
  await page.screenshot({ path: path.join(shots, "day-whole.png"), fullPage: true });
  const ticks = await page.$$eval("#timeline-live text.tick", (t) => t.map((x) => x.textContent));
  assert.ok(ticks.some((t) => t.startsWith("day 2, ")), JSON.stringify(ticks));
  // The last call is in the table, scrolled to.
  const last = await page.evaluate(() => {
    const body = document.querySelector("#calls-live .vbody");
    body.scrollTop = body.scrollHeight;
    body.dispatchEvent(new Event("scroll"));
    return Math.max(...[...body.querySelectorAll(".vrow")].map((r) => +r.dataset.call));
  });
  assert.equal(last, json.calls[json.calls.length - 1].id);
  // Ten minutes of day 2, from a fragment: the rows are the JSON report's.
  await page.goto("file://" + day.page + "#from=d2/01:00:00&to=d2/01:10:00");
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  const v = await view(page);
  assert.equal(v.to - v.from, 600000);
  assert.deepEqual(await allRows(page, "#calls-live", "data-call"), callsIn(json, v.from, v.to));
  assert.deepEqual(await allRows(page, "#packet-events-live", "data-record"), eventsIn(json.packet_events, v.from, v.to));
  const firstTime = await page.$eval("#calls-live .vrow span:nth-child(4)", (e) => e.textContent);
  assert.match(firstTime, /^day 2, 0[01]:\d\d:\d\d\.\d$/);
  await page.screenshot({ path: path.join(shots, "day-10-minutes.png"), fullPage: true });
  // Zoomed out to the whole day, a lane too full for marks says it is a density row.
  await page.click("[data-zoom=whole]");
  assert.ok(await page.$$eval("#timeline-live text.lbl-note", (t) => t.some((x) => x.textContent.startsWith("density"))));
  await page.close();
});

test("a day's long tally of causes: the most frequent, in the JSON report's order, and where the rest are", async () => {
  const causes = day.json.health.causes;
  assert.ok(causes.length > 20, String(causes.length));
  const page = await open(day);
  const rows = await page.$$eval("#health table.causes tbody tr",
    (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent.replace(/\u202f/g, ""))));
  const named = (code, name) => (name ? code + " " + name : code);
  const expected = causes.slice(0, 20).map((c) => [String(c.count), c.of,
    c.cause === undefined ? "" : named(c.cause.toString(16).toUpperCase().padStart(2, "0"), c.cause_name),
    c.diagnostic === undefined ? "" : named(String(c.diagnostic), c.diagnostic_name)]);
  assert.deepEqual(rows, expected);
  const more = await page.$eval("#causes-more", (e) => e.textContent.replace(/\u202f/g, ""));
  assert.equal(more, "The 20 most frequent of " + causes.length + " causes and diagnostics are listed; the JSON " +
    "report has every one, in health.causes, day.json (lnkstat --format json -o day.json day.trc).");
  const health = await page.$("#health");
  await health.screenshot({ path: path.join(shots, "day-causes.png") });
  await page.close();
});

test("no console message and no uncaught exception", () => {
  assert.deepEqual(messages, []);
});
