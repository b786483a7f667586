// The page of a link that the application's controller runs, in the system's headless
// Chromium: the visitor enters the PIN the sheet shows, downloads a shared file byte for byte,
// and once the sheet's link stops, the address refuses connections. Run by link_page.sh.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const http = require("node:http");

const [testsPath, modulesDir] = process.argv.slice(2);
const { chromium } = require(path.join(modulesDir, "node_modules", "playwright-core"));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tidewick-link-page-"));
after(() => fs.rmSync(work, { recursive: true, force: true }));

function startLink(files) {
  const child = spawn(testsPath, ["--gtest_filter=LinkPageRunner.*"], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, TIDEWICK_LINK_PAGE_FILES: files.join("\n") },
  });
  const lines = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    if (!line.startsWith("{")) return;
    if (waiting.length) waiting.shift()(JSON.parse(line));
    else lines.push(JSON.parse(line));
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
  return { child, next, exited };
}

function reach(url) {
  return new Promise((resolve) => {
    http.get(url, (response) => { response.resume(); resolve(String(response.statusCode)); })
      .on("error", (error) => resolve(error.code));
  });
}

test("a visitor enters the shown PIN and downloads a shared file whole", async () => {
  const bytes = Buffer.alloc(200000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
  const files = ["report.bin", "notes.txt", "list.csv"].map((name, k) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, k === 0 ? bytes : Buffer.from(`file ${name}\n`));
    return file;
  });
  const link = startLink(files);
  const { url, pin } = await link.next();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{32}\/$/);
  assert.match(pin, /^\d{6}$/);

  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(url);
    await page.locator("#pin").fill(pin);
    await page.getByRole("button", { name: "Continue" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Download report.bin", exact: true }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "report.bin");
    assert.ok(fs.readFileSync(await download.path()).equals(bytes), "the download is byte-equal");
  } finally {
    await browser.close();
  }

  link.child.stdin.end();
  assert.deepEqual(await link.next(), { stopped: true });
  assert.equal(await reach(url), "ECONNREFUSED");
  assert.equal(await link.exited, 0);
});
