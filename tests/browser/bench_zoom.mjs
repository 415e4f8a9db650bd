// make bench: opens lnkstat's page of the large trace in headless Chromium and prints, timed in
// the page, how long its script takes to draw the whole trace once its data is in, and to draw
// again a 10-minute window in the middle of the trace (the median of five zooms):
//   node bench_zoom.mjs PAGE   ->   "drawn_ms N" and "zoom_ms N" lines
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.log("skipped: puppeteer-core is not installed");
  process.exit(77);
}
const chromium = process.env.CHROMIUM ||
  (process.env.PATH || "/usr/bin").split(":").map((d) => path.join(d, "chromium")).find((p) => fs.existsSync(p));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "lnk-bench-"));
const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--user-data-dir=" + profile];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1600 });
  await page.goto("file://" + path.resolve(process.argv[2]));
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", { timeout: 60000 });
  console.log("drawn_ms " + (await page.evaluate(() => window.lnkPage.drawMs())).toFixed(1));
  const zooms = [];
  for (let i = 0; i < 5; ++i) {
    zooms.push(await page.evaluate((i) => {
      window.lnkPage.setWindow(0, Number.MAX_SAFE_INTEGER);  // the whole trace first
      const whole = window.lnkPage.view.to;
      const mid = whole / 2 + i * 600000;
      window.lnkPage.setWindow(mid, mid + 600000);
      return window.lnkPage.drawMs();
    }, i));
  }
  zooms.sort((a, b) => a - b);
  console.log("zoom_ms " + zooms[2].toFixed(1));
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
