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

// Starts one runner test of the binary; its JSON lines come back one by one through `next`.
function spawnRunner(filter, env) {
  const child = spawn(testsPath, ["--gtest_filter=" + filter], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ...env },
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

function startLink(files) {
  return spawnRunner("LinkPageRunner.*", { TIDEWICK_LINK_PAGE_FILES: files.join("\n") });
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

// ---- The sheets themselves, in a window of the test binary (link_sheet_runner_test.cpp). ----

const crypto = require("node:crypto");
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");
const shots = process.env.TIDEWICK_LINK_SHOTS || "";

async function until(probe, what, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Presses a button of a list's row once the row has it (a row is laid out after its data).
async function pressInRow(sheets, command) {
  return until(async () => (await sheets.command(command)).pressed, "pressing " + command.press);
}

async function startSheets(name) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder, { recursive: true });
  const { child, next, exited } = spawnRunner("LinkSheetRunner.*", { TIDEWICK_LINK_SHEET_FOLDER: folder });
  assert.deepEqual(await next(), { ready: true });
  const command = (object) => { child.stdin.write(JSON.stringify(object) + "\n"); return next(); };
  const state = () => command({ state: true });
  const shot = async (shotName, whole = false) => {
    if (shots) await command({ shot: path.join(shots, shotName), whole });
  };
  const end = async () => {
    child.stdin.end();
    assert.deepEqual(await next(), { stopped: true });
    assert.equal(await exited, 0);
  };
  return { folder, received: path.join(folder, "Received"), command, state, shot, end };
}

async function launch(options = {}) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  return { browser, page: await context.newPage() };
}

async function shownText(page, selector) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    return e && !e.closest("[hidden]") ? e.textContent : null;
  }, selector);
}

function writeFiles(folder, files) {
  fs.mkdirSync(folder, { recursive: true });
  return Object.entries(files).map(([name, bytes]) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, bytes);
    return file;
  });
}

test("share sheet: the visitor waits in its row, Allow lets the download start, Block ends it", async () => {
  const files = writeFiles(path.join(work, "offer"), {
    "report.bin": crypto.randomBytes(250_000), "notes.txt": Buffer.from("notes\n"),
  });
  const sheets = await startSheets("visitors");
  const { url } = await sheets.command({ open: "share", files,
                                         options: { askFirst: true, requirePIN: false, expiry: "untilClosed" } });
  const { browser, page } = await launch();
  try {
    await page.goto(url);
    const waiting = await until(async () => (await sheets.state()).visitors[0], "the visitor's row");
    assert.equal(waiting.access, "pending");
    assert.equal(waiting.status, "Wants to see the files");
    assert.match(waiting.name, /Linux/, "the browser's platform");
    assert.match(waiting.name, /Chrom/, "the browser's name");
    assert.equal(waiting.symbol, "desktopcomputer");
    await sheets.shot("share-visitor-waiting");

    await pressInRow(sheets, { press: "allowButton", list: "visitorList", row: 0 });
    await until(() => shownText(page, "#file-list"), "the file list on the page");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Download report.bin", exact: true }).click(),
    ]);
    assert.equal(sha256(fs.readFileSync(await download.path())), sha256(fs.readFileSync(files[0])));
    const counted = await until(async () => {
      const s = await sheets.state();
      return s.files.find((f) => f.name === "report.bin").downloads === 1 && s;
    }, "the download counted");
    assert.equal(counted.visitors[0].access, "allowed");
    assert.equal(counted.visitors[0].status, "Downloaded 1 file");
    assert.equal(counted.filesTitle.startsWith("2 files \u00b7 "), true);
    await sheets.shot("share-visitor-approved");

    // The hover button of an allowed visitor blocks it: the page is refused from then on.
    await pressInRow(sheets, { press: "hoverBlockButton", list: "visitorList", row: 0 });
    await until(async () => (await sheets.state()).visitors[0].status === "Blocked", "the row to say Blocked");
    await page.reload();
    await until(async () => (await shownText(page, "#msg-title")) === "Not allowed", "the page refused");
    await sheets.shot("share-visitor-blocked");
  } finally {
    await browser.close();
  }
  await sheets.end();
});

test("share sheet: drops add files once, web links are refused, and the list stops at 10,000", async () => {
  const sheets = await startSheets("drops");
  await sheets.command({ open: "share", files: [] });
  assert.equal((await sheets.state()).filesTitle, "Files");
  await sheets.shot("share-empty");
  const [one] = writeFiles(path.join(work, "dropped"), { "one.txt": Buffer.from("1") });
  const asURL = (file) => "file://" + file.split("/").map(encodeURIComponent).join("/");
  assert.equal((await sheets.command({ drop: ["https://example.org/x.txt"] })).accepted, false);
  assert.equal((await sheets.state()).files.length, 0);
  assert.equal((await sheets.command({ drop: [asURL(one), "https://example.org/x.txt"] })).accepted, true);
  assert.equal((await sheets.state()).files.length, 1);
  assert.equal((await sheets.command({ drop: [asURL(one)] })).accepted, true);
  assert.equal((await sheets.state()).files.length, 1, "the same file twice is shared once");

  const many = path.join(work, "many");
  fs.mkdirSync(many);
  for (let i = 0; i < 10_050; i++) fs.writeFileSync(path.join(many, `f${i}.txt`), "");
  fs.writeFileSync(path.join(many, ".hidden"), "");
  assert.equal((await sheets.command({ drop: [asURL(many)] })).accepted, true);
  const full = await sheets.state();
  assert.equal(full.files.length, 10_000);
  assert.equal(full.filesTitle.startsWith("10000 files \u00b7 "), true);
  assert.ok(full.files.every((f) => f.path.startsWith("many/") || f.path === "one.txt"));
  await sheets.shot("share-many-files");
  await sheets.end();
});

test("share sheet: closing during a download asks; Stop and Close ends the link under the browser", async () => {
  const big = path.join(work, "big.bin");
  fs.closeSync(fs.openSync(big, "w"));
  fs.truncateSync(big, 256 * 1024 * 1024);
  const sheets = await startSheets("guard-share");
  const { url } = await sheets.command({ open: "share", files: [big],
                                         options: { askFirst: false, requirePIN: false, expiry: "untilClosed" } });
  const { browser, page } = await launch();
  try {
    await page.goto(url);
    await until(() => shownText(page, "#file-list"), "the file list on the page");
    const href = await page.getByRole("link", { name: "Download big.bin", exact: true }).getAttribute("href");
    // Reads one piece and then holds the rest back, so the download stays open.
    assert.equal(await page.evaluate(async (h) => {
      const response = await fetch(h);
      window.reader = response.body.getReader();
      window.got = (await window.reader.read()).value.length;
      return response.status;
    }, href), 200);
    await until(async () => (await sheets.state()).hasActiveTransfers, "a download running");

    await sheets.command({ press: "doneButton" });
    let s = await sheets.state();
    assert.equal(s.sheet, "share");
    assert.equal(s.dialogOpen, true);
    assert.equal(s.dialogTitle, "Stop the download in progress?");
    await sheets.shot("close-guard-share");
    await sheets.command({ press: "keepOpenButton" });
    s = await sheets.state();
    assert.deepEqual([s.sheet, s.dialogOpen, s.hasActiveTransfers], ["share", false, true]);

    await sheets.command({ key: "Escape" });
    assert.equal((await sheets.state()).dialogOpen, true, "Escape asks the same");
    await sheets.command({ press: "stopAndCloseButton" });
    assert.equal((await sheets.state()).sheet, "");
    const ending = await page.evaluate(async () => {
      try {
        for (;;) {
          const { done, value } = await window.reader.read();
          if (done) return "ended after " + window.got;
          window.got += value.length;
        }
      } catch (error) {
        return "broken after " + window.got;
      }
    });
    assert.match(ending, /^(broken|ended) after \d+$/);
    assert.ok(Number(ending.split(" ").pop()) < 256 * 1024 * 1024, "the browser did not get the whole file");
    assert.equal(await reach(url), "ECONNREFUSED");
  } finally {
    await browser.close();
  }
  await sheets.end();
});

async function chooseFiles(page, paths) {
  const prepared = page.waitForRequest((r) => r.url().endsWith("/api/upload/prepare"));
  await page.locator("#chooser").setInputFiles(paths);
  await prepared;
}

test("receive sheet: a batch asks; Accept saves it whole, Decline and Cancel leave nothing", async () => {
  const sheets = await startSheets("receive");
  const { url } = await sheets.command({ open: "receive", options: { askFirst: true, requirePIN: false,
                                                                    expiry: "untilClosed" } });
  await sheets.shot("receive-empty");
  const sent = { "photo one.bin": crypto.randomBytes(300_000), "notes.txt": Buffer.from("notes\n") };
  const { browser, page } = await launch();
  try {
    await page.goto(url);
    await chooseFiles(page, writeFiles(path.join(work, "to-send"), sent));
    const waiting = await until(async () => (await sheets.state()).batches[0], "the batch's row");
    assert.equal(waiting.buttons, "acceptDecline");
    assert.equal(waiting.countText, "\u00b7 2 files");
    assert.match(waiting.status, / \u00b7 photo one\.bin and 1 more$/);
    await sheets.shot("receive-waiting");
    await pressInRow(sheets, { press: "acceptButton", list: "batchList", row: 0 });
    const done = await until(async () => {
      const row = (await sheets.state()).batches[0];
      return row.buttons === "reveal" && row;
    }, "the batch received");
    assert.match(done.status, /^Received /);
    assert.deepEqual(fs.readdirSync(sheets.received).sort(), Object.keys(sent).sort());
    for (const [name, bytes] of Object.entries(sent))
      assert.equal(sha256(fs.readFileSync(path.join(sheets.received, name))), sha256(bytes), name);
    await sheets.shot("receive-done");

    // Decline: the page hears it, nothing new arrives.
    await page.goto(url);
    await chooseFiles(page, writeFiles(path.join(work, "declined"), { "no.txt": Buffer.from("no") }));
    await until(async () => (await sheets.state()).batches.length === 2, "a second batch");
    assert.equal((await sheets.state()).batches[0].summary, "no.txt", "the newest batch on top");
    await pressInRow(sheets, { press: "declineButton", list: "batchList", row: 0 });
    await until(async () => (await sheets.state()).batches[0].status === "Declined", "the batch declined");
    await until(async () => (await shownText(page, "#msg-title")) === "The computer declined", "the page told");

    // Cancel while it arrives: its chunks are held on the way.
    await page.goto(url);
    const held = [];
    await page.route("**/api/upload/chunk?*", (route) => { held.push(route); });
    await chooseFiles(page, writeFiles(path.join(work, "cancelled"), { "big.bin": crypto.randomBytes(3_000_000) }));
    await until(async () => (await sheets.state()).batches.length === 3, "a third batch");
    await pressInRow(sheets, { press: "acceptButton", list: "batchList", row: 0 });
    const arriving = await until(async () => {
      const row = (await sheets.state()).batches[0];
      return row.receiving && held.length > 0 && row;
    }, "the batch arriving");
    assert.equal(arriving.buttons, "cancel");
    assert.equal(arriving.status, "Zero KB of 3 MB");
    await sheets.shot("receive-uploading");
    await pressInRow(sheets, { press: "cancelButton", list: "batchList", row: 0 });
    await until(async () => (await sheets.state()).batches[0].status.startsWith("Cancelled"), "the batch cancelled");
    await page.unrouteAll({ behavior: "ignoreErrors" });
    assert.deepEqual(fs.readdirSync(sheets.received).sort(), Object.keys(sent).sort(), "nothing left behind");
  } finally {
    await browser.close();
  }
  await sheets.end();
});

test("receive sheet: closing during an upload asks; a batch of 5,000 odd names stays usable", async () => {
  const sheets = await startSheets("guard-receive");
  const { url } = await sheets.command({ open: "receive", options: { askFirst: true, requirePIN: false,
                                                                    expiry: "untilClosed" } });
  const { browser, page } = await launch({
    userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 " +
               "\u202E".repeat(3) + "x".repeat(10_000),
  });
  try {
    await page.goto(url);
    const folder = path.join(work, "five-thousand");
    fs.mkdirSync(folder);
    const names = ["\u202Egpj.exe"];
    for (let i = 1; i < 5000; i++) names.push(`n${i}.txt`);
    await chooseFiles(page, names.map((name) => {
      const file = path.join(folder, name);
      fs.writeFileSync(file, "x");
      return file;
    }));
    const row = await until(async () => (await sheets.state()).batches[0], "the batch's row");
    assert.equal(row.countText, "\u00b7 5000 files");
    assert.ok(!/[\u202A-\u202E\u2066-\u2069]/.test(row.summary + row.visitorName + row.status), "no overrides shown");
    assert.match(row.summary, / and 4999 more$/);
    assert.ok(row.visitorName.length < 20_000);
    await sheets.shot("receive-odd-batch");

    // The big batch arrives held back, then closing asks for the upload.
    const held = [];
    await page.route("**/api/upload/chunk?*", (route) => { held.push(route); });
    await pressInRow(sheets, { press: "acceptButton", list: "batchList", row: 0 });
    await until(async () => (await sheets.state()).hasActiveTransfers && held.length > 0, "the upload running");
    await sheets.command({ key: "Return" });
    const asked = await sheets.state();
    assert.deepEqual([asked.dialogOpen, asked.dialogTitle], [true, "Stop the upload in progress?"]);
    await sheets.shot("close-guard-receive");
    await sheets.command({ press: "stopAndCloseButton" });
    assert.equal((await sheets.state()).sheet, "");
    for (const route of held) route.continue().catch(() => {});
    await page.unrouteAll({ behavior: "ignoreErrors" });
    assert.equal(await reach(url), "ECONNREFUSED", "the link is gone");
    assert.deepEqual(fs.existsSync(sheets.received) ? fs.readdirSync(sheets.received) : [], []);
  } finally {
    await browser.close();
  }
  await sheets.end();
});

test("the options menu in both modes", async () => {
  for (const mode of ["share", "receive"]) {
    const sheets = await startSheets("options-" + mode);
    await sheets.command({ open: mode, files: [] });
    await sheets.command({ press: "optionsButton" });
    await sheets.shot("options-menu-" + mode, true);
    await sheets.end();
  }
});
