// A visitor with the system's headless Chromium: opens the link, enters the PIN, downloads one
// shared file by its name into the given path; with PIN "-" it only opens the page and prints its
// title. Usage: node link_visit.cjs MODULES URL PIN [NAME OUT]
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const [modulesDir, url, pin, name, out] = process.argv.slice(2);
const { chromium } = require(path.join(modulesDir, "node_modules", "playwright-core"));

(async () => {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    page.setDefaultTimeout(120000);
    const response = await page.goto(url);
    if (pin === "-") {
      if (!response || !response.ok()) throw new Error("the page answered " + (response && response.status()));
      console.log("opened " + (await page.title()));
      return;
    }
    await page.locator("#pin").fill(pin);
    await page.getByRole("button", { name: "Continue" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Download " + name, exact: true }).click(),
    ]);
    fs.copyFileSync(await download.path(), out);
    console.log("downloaded " + download.suggestedFilename());
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(String(error && error.stack || error));
  process.exit(1);
});
