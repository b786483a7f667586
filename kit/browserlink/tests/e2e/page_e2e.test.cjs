// The link's page in the system's headless Chromium against live links on 127.0.0.1: what a
// visitor sees and what arrives, byte for byte. Run by run_page_e2e.sh with the link runner and
// the folder holding the pinned node packages.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const zlib = require("node:zlib");

const [runnerPath, modulesDir] = process.argv.slice(2);
if (!runnerPath || !modulesDir) {
  console.error("usage: page_e2e.test.cjs LINK_RUNNER NODE_PACKAGES_DIR");
  process.exit(2);
}
const { chromium } = require(path.join(modulesDir, "node_modules", "playwright-core"));


const workFolder = fs.mkdtempSync(path.join(os.tmpdir(), "tidewick-page-e2e-"));
let context;
const links = [];

before(async () => {
  // Without the background-networking switches Chromium keeps dialling out, and this machine's
  // closed network refuses those connections.
  context = await chromium.launchPersistentContext(path.join(workFolder, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    acceptDownloads: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  if (context) await context.close();
  // A runner that ends badly (a sanitizer report, a crash) fails the run.
  const codes = await Promise.all(links.map((link) => link.stop()));
  assert.deepEqual(codes, links.map(() => 0), "link runners' exit codes");
  fs.rmSync(workFolder, { recursive: true, force: true });
});

// One link runner process: the link's URL, then one JSON answer per command line.
class Link {
  static async start(args) {
    const link = new Link();
    link.process = spawn(runnerPath, args, { stdio: ["pipe", "pipe", "inherit"] });
    link.exited = new Promise((resolve) => link.process.on("exit", resolve));
    link.lines = [];
    link.waiting = [];
    readline.createInterface({ input: link.process.stdout }).on("line", (line) => {
      if (link.waiting.length) link.waiting.shift()(line);
      else link.lines.push(line);
    });
    links.push(link);
    link.url = JSON.parse(await link.nextLine()).url;
    assert.match(link.url, /^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{32}\/$/);
    return link;
  }
  nextLine() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      this.waiting.push(resolve);
      this.exited.then((code) => reject(new Error(`link runner exited with ${code}`)));
    });
  }
  async command(text) {
    this.process.stdin.write(text + "\n");
    return JSON.parse(await this.nextLine());
  }
  async stop() {
    if (this.process.exitCode === null) this.process.stdin.end();
    return this.exited;
  }
}

// A page that records script errors and refusals by the content security policy; closing it
// fails the test when there were any.
async function openPage() {
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(String(error)));
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) page.problems.push(message.text());
  });
  return page;
}
async function closePage(page) {
  await page.close();
  assert.deepEqual(page.problems, [], "script errors or policy refusals on the page");
}

function writeFixture(folder, name, bytes) {
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  fs.writeFileSync(file, bytes);
  return file;
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

async function until(probe, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The text of an element that is on screen (no hidden ancestor), or null.
async function shownText(page, selector) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    return e && !e.closest("[hidden]") ? e.textContent : null;
  }, selector);
}
async function expectShown(page, selector, text) {
  await until(async () => (await shownText(page, selector)) === text, `${selector} to show "${text}"`);
}

// Enters a PIN; with `answered`, also waits for the link's answer to the request it starts (the
// form takes a new PIN only once that answer has asked again).
async function submitPIN(page, value, answered = true) {
  await page.locator("#pin").fill(value);
  const answer = answered ? page.waitForResponse((r) => r.url().includes("/api/")) : null;
  await page.getByRole("button", { name: "Continue" }).click();
  if (answer) await answer;
}

async function download(page, linkName) {
  const [item] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: linkName, exact: true }).click(),
  ]);
  return { name: item.suggestedFilename(), bytes: fs.readFileSync(await item.path()) };
}

// Entries of a stored zip by their central directory, each checked against its CRC-32.
function readStoredZip(buffer) {
  let end = -1;
  for (let i = buffer.length - 22; i >= 0; i--) {
    if (buffer.readUInt32LE(i) === 0x06054b50) { end = i; break; }
  }
  assert.ok(end >= 0, "the zip has no end record");
  const entries = new Map();
  let at = buffer.readUInt32LE(end + 16);
  for (let k = buffer.readUInt16LE(end + 10); k > 0; k--) {
    assert.equal(buffer.readUInt32LE(at), 0x02014b50);
    const nameLength = buffer.readUInt16LE(at + 28);
    const name = buffer.toString("utf8", at + 46, at + 46 + nameLength);
    const local = buffer.readUInt32LE(at + 42);
    assert.equal(buffer.readUInt16LE(at + 10), 0, `${name} is stored`);
    assert.equal(buffer.readUInt32LE(local), 0x04034b50);
    const data = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const bytes = buffer.subarray(data, data + buffer.readUInt32LE(at + 20));
    assert.equal(zlib.crc32(bytes), buffer.readUInt32LE(at + 16), `CRC-32 of ${name}`);
    entries.set(name, bytes);
    at += 46 + nameLength + buffer.readUInt16LE(at + 30) + buffer.readUInt16LE(at + 32);
  }
  return entries;
}

test("share: a wrong PIN, the wait for approval, the list and both kinds of download", async () => {
  const folder = path.join(workFolder, "shared");
  const files = {
    "x10.txt": crypto.randomBytes(150_000),
    "x2.txt": Buffer.from("the second file\n"),
    "a.bin": crypto.randomBytes(70_001),
  };
  const paths = Object.entries(files).map(([name, bytes]) => writeFixture(folder, name, bytes));
  const link = await Link.start(["--mode", "share", "--name", "Studio <&>", "--pin", "4821", "--ask-first", ...paths]);
  const page = await openPage();
  await page.goto(link.url);

  await expectShown(page, "#v-pin h2", "Enter the PIN");
  assert.equal(await shownText(page, "#title"), "Files from Studio <&>");
  await submitPIN(page, "0000");
  await expectShown(page, "#pin-error", "That PIN isn't right.");
  assert.equal(await page.locator("#pin").inputValue(), "");

  await submitPIN(page, " 4821 ", false);
  await expectShown(page, "#waiting-title", "Waiting for Studio <&> to allow this device\u2026");
  const visitor = await until(async () => (await link.command("snapshot")).visitors.find((v) => v.access === "pending"),
                              "a pending visitor");
  assert.equal((await link.command("allow " + visitor.id)).ok, true);

  await until(() => shownText(page, "#file-list"), "the file list");
  const names = await page.locator("#file-list .name").allTextContents();
  assert.deepEqual(names, ["a.bin", "x2.txt", "x10.txt"]);
  assert.equal(await shownText(page, "#subtitle"), "3 files \u00b7 220 KB");

  const single = await download(page, "Download x10.txt");
  assert.equal(single.name, "x10.txt");
  assert.equal(sha256(single.bytes), sha256(files["x10.txt"]));

  assert.equal(await shownText(page, "#download-all"), "Download All");
  const zip = readStoredZip((await download(page, "Download All")).bytes);
  assert.deepEqual([...zip.keys()].sort(), Object.keys(files).sort());
  for (const [name, bytes] of Object.entries(files)) assert.ok(zip.get(name).equals(bytes), name);
  await closePage(page);
});

test("share: the fifth wrong PIN in a row blocks the visitor", async () => {
  const file = writeFixture(path.join(workFolder, "blocked"), "secret.txt", Buffer.from("x"));
  const link = await Link.start(["--mode", "share", "--pin", "1234", file]);
  const page = await openPage();
  await page.goto(link.url);
  for (let attempt = 1; attempt <= 4; attempt++) {
    await submitPIN(page, "999" + attempt);
    await expectShown(page, "#pin-error", "That PIN isn't right.");
  }
  await submitPIN(page, "9995");
  await expectShown(page, "#msg-title", "Not allowed");
  assert.equal(await shownText(page, "#msg-text"), "The computer didn't allow this device.");
  assert.equal((await link.command("snapshot")).visitors[0].access, "blocked");
  await closePage(page);
});

test("share: one file offers no Download All, none says so", async (t) => {
  const cases = [
    { name: "one file", files: [writeFixture(path.join(workFolder, "one"), "only.txt", Buffer.from("1"))] },
    { name: "no files", files: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const link = await Link.start(["--mode", "share", ...c.files]);
      const page = await openPage();
      await page.goto(link.url);
      if (c.files.length) {
        await until(() => shownText(page, "#file-list"), "the file list");
        assert.equal(await page.locator("#file-list .row").count(), 1);
        assert.equal(await page.locator("#dock").isHidden(), true);
      } else {
        await expectShown(page, "#msg-title", "No files");
        assert.equal(await shownText(page, "#msg-text"), "The computer isn't sharing anything right now.");
      }
      await closePage(page);
    });
  }
});

test("an expired link shows its message at once and asks for nothing", async () => {
  const file = writeFixture(path.join(workFolder, "late"), "late.txt", Buffer.from("late"));
  const link = await Link.start(["--mode", "share", "--expiry", "tenMinutes", file]);
  await link.command("advance 601");
  const page = await openPage();
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  const answer = await page.goto(link.url);
  assert.equal(answer.status(), 410);
  await expectShown(page, "#msg-title", "This link has expired");
  assert.equal(await shownText(page, "#msg-text"), "Ask for a new link on the computer.");
  assert.equal(await shownText(page, "#title"), "Files from Studio");
  assert.deepEqual(requests, [link.url]);
  await closePage(page);
});

// A receive link with small chunks, so that a file of a few hundred KB takes several.
async function openReceiveLink(name, extra = []) {
  const inbox = path.join(workFolder, name);
  fs.mkdirSync(inbox);
  const link = await Link.start(["--mode", "receive", "--folder", inbox, "--chunk-size", "65536", ...extra]);
  const page = await openPage();
  await page.goto(link.url);
  await expectShown(page, "#choose", "Choose Photos or Files");
  return { inbox, link, page };
}

function sourceFiles(name, files) {
  return Object.entries(files).map(([file, bytes]) => writeFixture(path.join(workFolder, name), file, bytes));
}

async function choose(page, paths) {
  const prepared = page.waitForRequest((r) => r.url().endsWith("/api/upload/prepare"));
  await page.locator("#chooser").setInputFiles(paths);
  return (await prepared).postDataJSON();
}

test("receive: chosen files arrive whole, and a second choice numbers on", async () => {
  const files = { "photo one.bin": crypto.randomBytes(300_000), "notes.txt": Buffer.from("notes\n") };
  const { inbox, link, page } = await openReceiveLink("inbox");
  assert.equal(await shownText(page, "#title"), "Send to Studio");
  assert.equal(await shownText(page, "#subtitle"), "Files go straight to this computer.");

  const announced = await choose(page, sourceFiles("to-send", files));
  assert.deepEqual(announced.files.map((f) => [f.id, f.name, f.size]),
                   [["c1", "photo one.bin", 300_000], ["c2", "notes.txt", 6]]);
  await expectShown(page, "#msg-title", "All 2 files sent");
  assert.equal(await shownText(page, "#msg-text"), "They're on Studio now.");
  assert.equal((await link.command("snapshot")).uploads[0].state, "finished");
  assert.deepEqual(fs.readdirSync(inbox).sort(), Object.keys(files).sort());
  for (const [name, bytes] of Object.entries(files))
    assert.equal(sha256(fs.readFileSync(path.join(inbox, name))), sha256(bytes), name);

  await page.getByRole("button", { name: "Send More" }).click();
  const empty = sourceFiles("to-send-later", { "empty.txt": Buffer.alloc(0) });
  assert.deepEqual((await choose(page, empty)).files.map((f) => f.id), ["c3"]);
  await expectShown(page, "#msg-title", "Sent");
  assert.equal(fs.statSync(path.join(inbox, "empty.txt")).size, 0);
  await closePage(page);
});

test("receive: a refused PIN is asked again, then the same files go out as a new batch", async () => {
  const inbox = path.join(workFolder, "pin-inbox");
  fs.mkdirSync(inbox);
  const link = await Link.start(["--mode", "receive", "--folder", inbox, "--pin", "2468"]);
  const page = await openPage();
  await page.goto(link.url);
  await expectShown(page, "#v-pin h2", "Enter the PIN");
  await submitPIN(page, "1357", false);  // only stored: the upload carries it
  await expectShown(page, "#choose", "Choose Photos or Files");
  const bytes = crypto.randomBytes(5000);
  const first = await choose(page, sourceFiles("pin-source", { "pinned.bin": bytes }));
  assert.deepEqual(first.files.map((f) => f.id), ["c1"]);
  await expectShown(page, "#pin-error", "That PIN isn't right.");
  const again = page.waitForRequest((r) => r.url().endsWith("/api/upload/prepare"));
  await submitPIN(page, "2468", false);
  assert.deepEqual((await again).postDataJSON().files.map((f) => f.id), ["c2"]);
  await expectShown(page, "#msg-title", "Sent");
  assert.equal(sha256(fs.readFileSync(path.join(inbox, "pinned.bin"))), sha256(bytes));
  await closePage(page);
});

test("receive: files dropped on the zone are sent", async () => {
  const { inbox, page } = await openReceiveLink("dropped");
  const prepared = page.waitForRequest((r) => r.url().endsWith("/api/upload/prepare"));
  const highlighted = await page.evaluate(() => {
    const zone = document.getElementById("drop");
    const transfer = new DataTransfer();
    transfer.items.add(new File(["dropped bytes"], "dropped.txt", { type: "text/plain" }));
    zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    const over = zone.classList.contains("over");
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return over && !zone.classList.contains("over");
  });
  assert.equal(highlighted, true, "the zone is highlighted while dragged over, not after the drop");
  assert.deepEqual((await prepared).postDataJSON().files.map((f) => f.name), ["dropped.txt"]);
  await expectShown(page, "#msg-title", "Sent");
  assert.equal(fs.readFileSync(path.join(inbox, "dropped.txt"), "utf8"), "dropped bytes");
  await closePage(page);
});

test("receive: with ask-first the page waits for the computer's answer", async (t) => {
  const cases = [
    { answer: "accept", title: "Sent", text: "They're on Studio now." },
    { answer: "decline", title: "The computer declined", text: "Nothing was sent." },
  ];
  for (const c of cases) {
    await t.test(c.answer, async () => {
      const { inbox, link, page } = await openReceiveLink("asked-" + c.answer, ["--ask-first"]);
      await choose(page, sourceFiles("asked-source-" + c.answer, { "asked.txt": Buffer.from(c.answer) }));
      await expectShown(page, "#waiting-title", "Waiting for Studio to accept\u2026");
      const batch = await until(async () => (await link.command("snapshot")).uploads.find((b) => b.state === "waiting"),
                                "a waiting batch");
      await link.command(c.answer + " " + batch.id);
      await expectShown(page, "#msg-title", c.title);
      assert.equal(await shownText(page, "#msg-text"), c.text);
      assert.deepEqual(fs.readdirSync(inbox), c.answer === "accept" ? ["asked.txt"] : []);
      await closePage(page);
    });
  }
});

test("receive: one open batch per device; a page left while its batch waits cancels it", async () => {
  const { link, page } = await openReceiveLink("reloaded", ["--ask-first"]);
  page.on("dialog", (dialog) => dialog.accept());  // the warning about leaving a transfer
  await choose(page, sourceFiles("reload-first", { "first.txt": Buffer.from("1") }));
  await expectShown(page, "#waiting-title", "Waiting for Studio to accept\u2026");

  const other = await openPage();
  await other.goto(link.url);
  await choose(other, sourceFiles("reload-other", { "other.txt": Buffer.from("o") }));
  await expectShown(other, "#msg-title", "Another upload is still open");
  await closePage(other);

  await page.reload();
  await until(async () => (await link.command("snapshot")).uploads[0].state === "cancelled", "the left batch cancelled");
  await expectShown(page, "#choose", "Choose Photos or Files");
  await choose(page, sourceFiles("reload-second", { "second.txt": Buffer.from("2") }));
  const second = await until(async () => (await link.command("snapshot")).uploads.find((b) => b.state === "waiting"),
                             "a new waiting batch");
  await link.command("accept " + second.id);
  await expectShown(page, "#msg-title", "Sent");
  await closePage(page);
});

test("receive: a failing chunk is tried again after 1 s, then 2 s", async () => {
  const bytes = crypto.randomBytes(1000);
  const { inbox, page } = await openReceiveLink("retried");
  const attempts = [];
  await page.route("**/api/upload/chunk?*", (route) => {
    attempts.push(Date.now());
    return attempts.length <= 2 ? route.fulfill({ status: 500, body: "" }) : route.continue();
  });
  await choose(page, sourceFiles("retry-source", { "retry.bin": bytes }));
  await expectShown(page, "#msg-title", "Sent");
  assert.equal(attempts.length, 3);
  assert.ok(attempts[1] - attempts[0] >= 950, `first pause ${attempts[1] - attempts[0]} ms`);
  assert.ok(attempts[2] - attempts[1] >= 1950, `second pause ${attempts[2] - attempts[1]} ms`);
  assert.equal(sha256(fs.readFileSync(path.join(inbox, "retry.bin"))), sha256(bytes));
  await closePage(page);
});

test("receive: Cancel during an upload stops it on both sides", async () => {
  const { link, page } = await openReceiveLink("cancelled");
  const held = [];
  await page.route("**/api/upload/chunk?*", (route) => { held.push(route); });
  await choose(page, sourceFiles("cancel-source", { "held.bin": crypto.randomBytes(100) }));
  await expectShown(page, "#summary-text", "0 of 1 file sent");
  await until(() => held.length > 0, "a chunk on its way");
  await page.getByRole("button", { name: "Cancel" }).click();
  await expectShown(page, "#msg-title", "Cancelled");
  await until(async () => (await link.command("snapshot")).uploads[0].state === "cancelled", "the batch cancelled");
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await closePage(page);
});

test("receive: a chunk refused with 410 and no body stops the batch as cancelled", async () => {
  const { page } = await openReceiveLink("refused");
  await page.route("**/api/upload/chunk?*", (route) => route.fulfill({ status: 410, body: "" }));
  await choose(page, sourceFiles("refused-source", { "refused.bin": crypto.randomBytes(10) }));
  await expectShown(page, "#msg-title", "Cancelled");
  assert.equal(await shownText(page, "#msg-text"), "The transfer was stopped.");
  await closePage(page);
});
