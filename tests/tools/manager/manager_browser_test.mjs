// The content manager in a real browser: the installed chromium, driven by puppeteer-core,
// against a lumora-backend started here on 127.0.0.1 over a copy of the sample content. Then the
// viewer runs on the synthetic camera filming the print the browser published.
//
// node manager_browser_test.mjs BACKEND VIEWER TARGETS_TOOL CONTENT OUT CHROMIUM
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import puppeteer from "puppeteer-core";

const [backendExe, viewerExe, targetsExe, sampleContent, outDir, chromium] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "lumora-manager-"));
const content = path.join(work, "content");
fs.cpSync(sampleContent, content, { recursive: true });
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(work, "editors"), "alice:correct horse 1\nbob:battery staple 2\n");

const results = [];
const children = [];
let browser = null;

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function step(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push([name, true]);
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    results.push([name, false]);
    console.log(`not ok - ${name}: ${error && error.stack ? error.stack : error}`);
  }
}

// Starts the backend and gives its address once it says where it listens.
function startBackend(extraArgs, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(backendExe, ["--content", content, "--port", "0", ...extraArgs], {
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    children.push(child);
    let out = "";
    const timer = setTimeout(() => reject(new Error("the backend did not start: " + out)), 30000);
    child.stdout.on("data", (data) => {
      out += data;
      const match = out.match(/listening on (http:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[1], child });
      }
    });
    child.stderr.on("data", (data) => { process.stderr.write("backend: " + data); });
    child.on("exit", (code) => reject(new Error("the backend ended with " + code + ": " + out)));
  });
}

// A PNG of one flat grey, written by hand: nothing in it for the tracker to hold on to.
function flatPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buffer) => {
    let c = 0xffffffff;
    for (const b of buffer) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits
  header[9] = 0; // grey
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; ++y) rows[y * (width + 1)] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// A GLB of one square, written by hand: a model the bundle code packs and the viewer loads.
function squareGlb() {
  const positions = new Float32Array([-0.5, 0, -0.5, 0.5, 0, -0.5, 0.5, 0, 0.5, -0.5, 0, 0.5]);
  const indices = new Uint16Array([0, 2, 1, 0, 3, 2]);
  const bin = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]);
  const json = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ name: "Square", mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [0.9, 0.3, 0.1, 1] } }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 48 },
      { buffer: 0, byteOffset: 48, byteLength: 12 }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 4, type: "VEC3",
        min: [-0.5, 0, -0.5], max: [0.5, 0, 0.5] },
      { bufferView: 1, componentType: 5123, count: 6, type: "SCALAR" }],
  };
  const pad = (buffer, fill) => Buffer.concat([buffer,
    Buffer.alloc((4 - (buffer.length % 4)) % 4, fill)]);
  const jsonChunk = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const binChunk = pad(bin, 0);
  const chunkHeader = (length, type) => {
    const header = Buffer.alloc(8);
    header.writeUInt32LE(length, 0);
    header.writeUInt32LE(type, 4);
    return header;
  };
  const total = 12 + 8 + jsonChunk.length + 8 + binChunk.length;
  const header = Buffer.alloc(12);
  header.write("glTF", 0, "ascii");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  return Buffer.concat([header, chunkHeader(jsonChunk.length, 0x4e4f534a), jsonChunk,
    chunkHeader(binChunk.length, 0x004e4942), binChunk]);
}

// The files of a zip archive (a content bundle), from its central directory.
function unzip(file) {
  const zip = fs.readFileSync(file);
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const files = {};
  for (let i = 0; i < count; ++i) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const skip = nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString("utf8");
    const local = zip.readUInt32LE(at + 42);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const data = zip.subarray(start, start + size);
    files[name] = method === 8 ? zlib.inflateRawSync(data) : data;
    at += 46 + skip;
  }
  return files;
}

async function shoot(page, name) {
  for (const [w, h, tag] of [[1280, 800, "desktop"], [390, 844, "phone"]]) {
    await page.setViewport({ width: w, height: h });
    await new Promise((r) => setTimeout(r, 150));
    await page.screenshot({ path: path.join(outDir, `${name}_${tag}.png`) });
  }
  await page.setViewport({ width: 1280, height: 800 });
}

async function signIn(page, url, user, password) {
  await page.goto(url + "/manage", { waitUntil: "networkidle0" });
  await page.waitForSelector("#signin-user", { visible: true });
  await page.type("#signin-user", user);
  await page.type("#signin-password", password);
  await page.click("#signin-button");
}

async function apiCall(page, method, url, body, withToken) {
  return page.evaluate(async (method, url, body, withToken) => {
    const headers = { "Content-Type": "application/json" };
    // `state` is the page script's own; the token is never in a cookie.
    if (withToken) headers["X-CSRF-Token"] = state.csrf;
    const response = await fetch(url, { method, headers, body: body ? JSON.stringify(body) :
      undefined });
    return { status: response.status, data: await response.json().catch(() => ({})) };
  }, method, url, body, withToken);
}

async function markers(page) {
  return (await apiCall(page, "GET", "/manage/api/markers")).data.markers;
}

async function main() {
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(work, "chromium"),
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      ...(root ? ["--no-sandbox"] : [])],
  });

  await step("without a password file the manager is off and says how to turn it on",
    async () => {
      const off = await startBackend([], { LUMORA_MANAGER_PASSWORD_FILE: "" });
      const page = await browser.newPage();
      await page.goto(off.url + "/manage", { waitUntil: "networkidle0" });
      await page.waitForSelector("#view-off", { visible: true });
      const text = await page.$eval("#off-text", (e) => e.textContent);
      check(text.includes("--manager-password-file"), "no hint: " + text);
      await shoot(page, "off");
      await page.close();
      off.child.kill("SIGTERM");
    });

  const { url } = await startBackend(["--manager-password-file", path.join(work, "editors"),
    "--db", path.join(work, "log.db")]);
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.log("page error: " + error));
  await page.setViewport({ width: 1280, height: 800 });

  await step("a wrong password is refused", async () => {
    await signIn(page, url, "alice", "not the password");
    await page.waitForFunction(() => document.querySelector("#signin-error").textContent !== "");
    const error = await page.$eval("#signin-error", (e) => e.textContent);
    check(error === "Wrong name or password", "error: " + error);
    check(await page.$eval("#view-signin", (e) => !e.hidden), "the sign-in form went away");
    await shoot(page, "signin");
  });

  await step("sign in: the markers are listed with ratings, files, views and findings",
    async () => {
      await page.$eval("#signin-user", (e) => { e.value = ""; });
      await page.$eval("#signin-password", (e) => { e.value = ""; });
      await page.type("#signin-user", "alice");
      await page.type("#signin-password", "correct horse 1");
      await page.click("#signin-button");
      await page.waitForSelector(".marker", { visible: true, timeout: 60000 });
      const cards = await page.$$eval(".marker", (list) => list.map((c) => c.dataset.key));
      check(cards.includes("offline/POSTER01") && cards.includes("online/billboard"),
        "cards: " + cards);
      const poster = await page.$eval('[data-key="offline/POSTER01"]', (c) => c.textContent);
      check(/rated [1-5]\/5/.test(poster), "no rating on the poster: " + poster);
      check(poster.includes("views, 14 days"), "no views chart");
      // The session cookie is HttpOnly: the page's scripts cannot read it.
      const cookie = await page.evaluate(() => document.cookie);
      check(!cookie.includes("lumora_manager"), "the script sees the cookie: " + cookie);
      const cookies = await page.cookies();
      const session = cookies.find((c) => c.name === "lumora_manager");
      check(session && session.httpOnly && session.sameSite === "Strict", "cookie flags");
      await shoot(page, "markers");
    });

  await step("a change without the CSRF token is refused", async () => {
    const without = await apiCall(page, "POST", "/manage/api/markers/offline/POSTER01/delete",
      { version: "x" }, false);
    check(without.status === 403, "status " + without.status);
    check(fs.existsSync(path.join(content, "markers/offline/POSTER01.json")), "deleted");
    const forged = await page.evaluate(async () => (await fetch("/manage/api/publish", {
      method: "POST", headers: { "Content-Type": "application/json", "X-CSRF-Token": "0" },
      body: "{}" })).status);
    check(forged === 403, "a wrong token gave " + forged);
  });

  await step("a flat picture is rated 0 with its reason, and publishing it is refused",
    async () => {
      const flat = path.join(work, "flat.png");
      fs.writeFileSync(flat, flatPng(400, 300));
      await page.click("#nav-new");
      await page.waitForSelector("#view-new", { visible: true });
      const input = await page.$("#print-file");
      await input.uploadFile(flat);
      await page.waitForSelector("#print-result", { visible: true, timeout: 60000 });
      const rating = await page.$eval("#rating", (e) => e.textContent);
      const reason = await page.$eval("#rating-reason", (e) => e.textContent);
      check(rating === "0", "rating " + rating);
      check(reason.length > 0, "no reason");
      check(await page.$eval("#publish", (b) => b.disabled), "publish is not disabled");
      const draft = await page.evaluate(() => state.draft.id);
      const refused = await apiCall(page, "POST", "/manage/api/publish", {
        draft, code: "FLAT01", name: "Flat", kind: "video_mp4" }, true);
      check(refused.status === 422 && refused.data.error.includes("rated 0"),
        "publish answered " + refused.status + " " + JSON.stringify(refused.data));
      check(!fs.existsSync(path.join(content, "markers/offline/FLAT01.json")), "published");
      await shoot(page, "new_rated_0");
    });

  const printFile = path.join(work, "garden.png");
  execFileSync(targetsExe, ["generate", "--seed", "4242", "--width", "480", "--height", "360",
    "-o", printFile]);

  await step("a video marker made from a print and a video is published", async () => {
    await page.click("#nav-new");
    await page.waitForSelector("#view-new", { visible: true });
    await (await page.$("#print-file")).uploadFile(printFile);
    await page.waitForFunction(() => document.querySelector("#rating").textContent !== "" &&
      !document.querySelector("#print-result").hidden, { timeout: 60000 });
    const rating = Number(await page.$eval("#rating", (e) => e.textContent));
    check(rating >= 1, "the print is rated " + rating);
    await page.select("#kind", "video_mp4");
    await (await page.$("#video-file")).uploadFile(
      path.join(sampleContent, "files/videos/poster.mp4"));
    await page.waitForSelector("#video-facts", { timeout: 60000 });
    const facts = await page.$eval("#video-facts", (e) => e.textContent);
    check(facts.includes("320 x 180") && facts.includes("4.00 s"), "video facts: " + facts);
    await page.$eval("#name", (e) => { e.value = ""; });
    await page.type("#name", "Garden");
    await page.type("#code", "GARDEN01");
    await page.$eval("#width", (e) => { e.value = "250"; });
    await page.click("#new-options-lock_screen");
    await shoot(page, "new_ready");
    await page.click("#publish");
    await page.waitForSelector("#published", { timeout: 60000 });
    for (const file of ["markers/offline/GARDEN01.json", "targets/garden01.png",
      "targets/garden01.json", "files/videos/garden01.mp4", "files/thumbs/garden01.png"]) {
      check(fs.existsSync(path.join(content, file)), file + " is missing");
    }
    const record = JSON.parse(fs.readFileSync(path.join(content,
      "markers/offline/GARDEN01.json")));
    check(record.marker_data.type === "video_mp4" && record.marker_data.lock_screen === "lock",
      "record: " + JSON.stringify(record));
    await shoot(page, "published");
  });

  await step("the viewer finds the new print and plays its video on it", async () => {
    const scenario = path.join(work, "garden.json");
    fs.writeFileSync(scenario, JSON.stringify([
      { until: "state_started", state: "MainState", timeout: 30 },
      { show: "garden01", motion: "approach" },
      { until: "vision_status", target: "garden01", status: "tracked", timeout: 30 },
      // The video may start before the tracker calls the print tracked.
      { until: "video_started", since: "start", timeout: 30 },
      { wait: 1.5 },
      { screenshot: "garden_playing.png" },
      { quit: true },
    ]));
    const data = path.join(work, "viewer");
    execFileSync(viewerExe, ["--headless", "--size", "360x640", "--audio", "none", "--quiet",
      "--seconds", "120", "--tracker", "vision", "--camera", "synthetic", "--backend", url,
      "--content", content, "--scenario", scenario, "--data-dir", data],
      { stdio: "inherit", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
    const trace = fs.readFileSync(path.join(data, "trace.jsonl"), "utf8").trim().split("\n")
      .map((line) => JSON.parse(line));
    const found = trace.find((e) => e.event === "target_status" && e.target === "garden01" &&
      ["detected", "tracked"].includes(e.status));
    const posted = trace.find((e) => e.event === "request_sent" &&
      (e.form || "").includes("offline_code=GARDEN01"));
    const spawned = trace.find((e) => e.event === "content_spawned" && e.marker === "Garden");
    const started = trace.find((e) => e.event === "video_started");
    check(found, "the viewer did not find the print");
    check(posted, "no log post for GARDEN01");
    check(spawned && spawned.kind === "LoadVideo", "no video content spawned");
    check(started, "the video did not start");
    fs.copyFileSync(path.join(data, "garden_playing.png"), path.join(outDir,
      "viewer_garden_playing.png"));
  });

  await step("a model placed by dragging its preview over the print is packed and published",
    async () => {
      const print = path.join(work, "table.png");
      execFileSync(targetsExe, ["generate", "--seed", "9090", "--width", "480", "--height", "360",
        "-o", print]);
      const model = path.join(work, "square.glb");
      fs.writeFileSync(model, squareGlb());
      await page.click("#nav-new");
      await page.waitForSelector("#view-new", { visible: true });
      await (await page.$("#print-file")).uploadFile(print);
      await page.waitForFunction(() => !document.querySelector("#print-result").hidden,
        { timeout: 60000 });
      await page.select("#kind", "3dmodel");
      await (await page.$("#model-file")).uploadFile(model);
      await page.waitForFunction(() => document.querySelector("#model-info").textContent !== "",
        { timeout: 60000 });
      const info = await page.$eval("#model-info", (e) => e.textContent);
      check(info.includes("1 meshes") && info.includes("2 triangles"), "model info: " + info);
      // Drag the preview's corner to make it half as wide, then the preview right and up.
      await page.waitForFunction(() =>
        document.querySelector("#new-stage .content-box").getBoundingClientRect().width > 20);
      await page.$eval("#new-stage", (e) => e.scrollIntoView());
      const printBox = await (await page.$("#new-stage .stage-print")).boundingBox();
      const handle = await (await page.$("#new-stage .scale-handle")).boundingBox();
      await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(handle.x + handle.width / 2 - printBox.width * 0.25,
        handle.y + handle.height / 2, { steps: 5 });
      await page.mouse.up();
      // The model is drawn from the viewer's angle: the print is seen shortened up the page.
      const tilt = await page.evaluate(() => state.draft.model.tilt_cos);
      check(tilt > 0.7 && tilt < 0.9, "the model is not seen from the viewer's angle: " + tilt);
      const box = await (await page.$("#new-stage .content-box")).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + printBox.width * 0.25,
        box.y + box.height / 2 - printBox.width * 0.1 * tilt, { steps: 5 });
      await page.mouse.up();
      const shown = await page.evaluate(() => ({ ...state.draft.placement,
        field: document.querySelector("#new-placement-x").value }));
      check(Math.abs(shown.x - 0.25) < 0.03 && Math.abs(shown.y - 0.1) < 0.03,
        "placement " + JSON.stringify(shown));
      check(Math.abs(shown.scale - 0.5) < 0.05, "scale " + shown.scale);
      check(Math.abs(Number(shown.field) - shown.x) < 0.001, "the field shows " + shown.field);
      await page.$eval("#name", (e) => { e.value = ""; });
      await page.type("#name", "Table square");
      await page.type("#code", "TABLE01");
      await page.click("#new-options-touch_roll");
      await shoot(page, "new_model");
      await page.click("#publish");
      await page.waitForSelector("#published", { timeout: 60000 });
      const result = await page.$eval("#publish-result", (e) => e.textContent);
      check(!result.includes("error"), "findings: " + result);
      const record = JSON.parse(fs.readFileSync(path.join(content,
        "markers/offline/TABLE01.json"))).marker_data;
      check(record.type === "3dmodel" && record.td_name === "table01" &&
        record.get_td_url_android === "{{base}}/files/bundles/table01_Android.lmb",
        "record: " + JSON.stringify(record));
      check(Math.abs(record.position_x - shown.x) < 1e-3 &&
        Math.abs(record.position_z - shown.y) < 1e-3 &&
        Math.abs(record.scale_x - shown.scale) < 1e-3 && record.touch_roll === "yes",
        "transform: " + JSON.stringify(record));
      check(fs.existsSync(path.join(content, "files/bundles/table01_Android.lmb")), "no bundle");
      // The viewer shows the model where the preview stood.
      const scenario = path.join(work, "table.json");
      fs.writeFileSync(scenario, JSON.stringify([
        { until: "state_started", state: "MainState", timeout: 30 },
        { show: "table01", motion: "still" },
        { until: "model_spawned", asset: "table01", timeout: 30 },
        { wait: 1 },
        { screenshot: "table_model.png" },
        { quit: true },
      ]));
      const data = path.join(work, "viewer-table");
      execFileSync(viewerExe, ["--headless", "--size", "360x640", "--audio", "none", "--quiet",
        "--seconds", "120", "--tracker", "vision", "--camera", "synthetic", "--backend", url,
        "--content", content, "--scenario", scenario, "--data-dir", data],
        { stdio: "inherit", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
      const placed = fs.readFileSync(path.join(data, "trace.jsonl"), "utf8").trim().split("\n")
        .map((line) => JSON.parse(line)).find((e) => e.event === "content_placed" &&
          e.what === "model");
      check(placed && Math.abs(placed.position_x - shown.x) < 1e-3 &&
        Math.abs(placed.position_z - shown.y) < 1e-3 &&
        Math.abs(placed.scale_x - shown.scale) < 1e-3, "placed: " + JSON.stringify(placed));
      fs.copyFileSync(path.join(data, "table_model.png"), path.join(outDir,
        "viewer_table_model.png"));
    });

  await step("several videos with a choice menu: the viewer shows the menu and a tap plays " +
    "the chosen video", async () => {
    const print = path.join(work, "choice.png");
    execFileSync(targetsExe, ["generate", "--seed", "6161", "--width", "480", "--height", "360",
      "-o", print]);
    await page.click("#nav-new");
    await page.waitForSelector("#view-new", { visible: true });
    await (await page.$("#print-file")).uploadFile(print);
    await page.waitForFunction(() => !document.querySelector("#print-result").hidden,
      { timeout: 60000 });
    await page.select("#kind", "video_alpha");
    const videos = ["mascot_alpha", "booth_green", "booth_orange"].map((name) =>
      path.join(sampleContent, "files/videos", name + ".mp4"));
    // The menu is offered only once there are two videos.
    check(await page.$eval("#new-options-menu", (e) => e.closest("label").hidden),
      "the menu is offered without videos");
    await (await page.$("#video-file")).uploadFile(videos[0]);
    await page.waitForFunction(() => document.querySelectorAll(".video-row").length === 1,
      { timeout: 60000 });
    for (const [i, video] of videos.slice(1).entries()) {
      await (await page.$("#video-add-file")).uploadFile(video);
      await page.waitForFunction((n) => document.querySelectorAll(".video-row").length === n,
        { timeout: 60000 }, i + 2);
    }
    check(!(await page.$eval("#new-options-menu", (e) => e.closest("label").hidden)),
      "no menu option with three videos");
    const titles = ["Mascot", "Green", "Orange"];
    const rows = await page.$$(".video-row");
    for (const [i, row] of rows.entries()) {
      const title = await row.$(".video-title");
      await title.click({ clickCount: 3 });
      await title.type(titles[i]);
      const weight = await row.$(".video-weight");
      await weight.click({ clickCount: 3 });
      await weight.type(String(i + 1));
    }
    await page.click("#new-options-menu");
    await page.click("#new-options-randomize");
    const menuText = await page.$eval("#new-options", (e) => e.textContent);
    check(menuText.includes("video choice menu") && menuText.includes("Pick one at random"),
      "the options do not say what the viewer shows: " + menuText);
    await page.$eval("#name", (e) => { e.value = ""; });
    await page.type("#name", "Colour choice");
    await page.type("#code", "CHOICE01");
    await page.$eval("#video-list", (e) => e.scrollIntoView());
    await shoot(page, "new_videos");
    await page.click("#publish");
    await page.waitForSelector("#published", { timeout: 60000 });
    const record = JSON.parse(fs.readFileSync(path.join(content,
      "markers/offline/CHOICE01.json"))).marker_data;
    const items = record.marker_video_playlist[0].video_item;
    check(record.type === "3dmodel_video" && record.video_menu === "yes" &&
      record.randomize === "yes" && items.length === 3 &&
      items.map((v) => v.title).join() === "Mascot,Green,Orange" &&
      items.map((v) => v.weight).join() === "1,2,3" &&
      items[1].get_video_url === "{{base}}/files/videos/choice01_2.mp4",
      "record: " + JSON.stringify(record));
    const scenario = path.join(work, "choice.json");
    fs.writeFileSync(scenario, JSON.stringify([
      { until: "state_started", state: "MainState", timeout: 30 },
      { show: "choice01", motion: "still" },
      { until: "model_spawned", asset: "choice01", timeout: 30 },
      { until: "video_started", timeout: 30 },
      { wait: 1 },
      { screenshot: "choice_menu.png" },
      { tap_object: "Choice1" },
      { until: "click_action", kind: "ClickToPlayVideo", timeout: 10 },
      { until: "video_started", timeout: 30 },
      { wait: 1 },
      { screenshot: "choice_mascot.png" },
      { tap_object: "RandomChoice" },
      { until: "click_action", kind: "ClickToRandomVideo", timeout: 10 },
      { quit: true },
    ]));
    const data = path.join(work, "viewer-choice");
    execFileSync(viewerExe, ["--headless", "--size", "360x640", "--audio", "none", "--quiet",
      "--seconds", "120", "--tracker", "vision", "--camera", "synthetic", "--backend", url,
      "--content", content, "--scenario", scenario, "--data-dir", data],
      { stdio: "inherit", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
    const trace = fs.readFileSync(path.join(data, "trace.jsonl"), "utf8").trim().split("\n")
      .map((line) => JSON.parse(line));
    const played = trace.find((e) => e.event === "click_action" &&
      e.kind === "ClickToPlayVideo");
    check(played && played.target === "default/" + items[0].id, "tap: " + JSON.stringify(played));
    const drawn = trace.find((e) => e.event === "click_action" &&
      e.kind === "ClickToRandomVideo");
    check(drawn && items.some((v) => drawn.target === "default/" + v.id),
      "random: " + JSON.stringify(drawn));
    fs.copyFileSync(path.join(data, "choice_menu.png"), path.join(outDir,
      "viewer_choice_menu.png"));
    fs.copyFileSync(path.join(data, "choice_mascot.png"), path.join(outDir,
      "viewer_choice_mascot.png"));
  });

  await step("a web page marker: the viewer shows its card and a tap opens the page", async () => {
    const print = path.join(work, "shop.png");
    execFileSync(targetsExe, ["generate", "--seed", "5151", "--width", "480", "--height", "360",
      "-o", print]);
    await page.click("#nav-new");
    await page.waitForSelector("#view-new", { visible: true });
    await (await page.$("#print-file")).uploadFile(print);
    await page.waitForFunction(() => !document.querySelector("#print-result").hidden,
      { timeout: 60000 });
    await page.select("#kind", "web");
    await page.type("#web-url", "https://example.org/shop");
    await page.$eval("#name", (e) => { e.value = ""; });
    await page.type("#name", "Shop");
    await page.type("#code", "SHOP01");
    await page.click("#publish");
    await page.waitForSelector("#published", { timeout: 60000 });
    const scenario = path.join(work, "shop.json");
    fs.writeFileSync(scenario, JSON.stringify([
      { until: "state_started", state: "MainState", timeout: 30 },
      { show: "shop01", motion: "still" },
      { until: "model_spawned", asset: "shop01", timeout: 30 },
      { wait: 1 },
      { screenshot: "shop_card.png" },
      { tap_object: "Link" },
      { until: "page_opened", url: "https://example.org/shop", timeout: 10 },
      { quit: true },
    ]));
    const data = path.join(work, "viewer-shop");
    execFileSync(viewerExe, ["--headless", "--size", "360x640", "--audio", "none", "--quiet",
      "--seconds", "120", "--tracker", "vision", "--camera", "synthetic", "--backend", url,
      "--content", content, "--scenario", scenario, "--data-dir", data],
      { stdio: "inherit", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
    fs.copyFileSync(path.join(data, "shop_card.png"), path.join(outDir, "viewer_shop_card.png"));
  });

  await step("two editors: the older edit is refused with the difference and nothing is lost",
    async () => {
      const second = await browser.createBrowserContext();
      const bobPage = await second.newPage();
      await bobPage.setViewport({ width: 1280, height: 800 });
      await signIn(bobPage, url, "bob", "battery staple 2");
      await bobPage.waitForSelector('[data-key="offline/GARDEN01"]', { visible: true,
        timeout: 60000 });
      await page.click("#nav-markers");
      await page.waitForSelector('[data-key="offline/GARDEN01"]', { visible: true,
        timeout: 60000 });
      // Both open the same version.
      await page.click('[data-key="offline/GARDEN01"] .edit-button');
      await bobPage.click('[data-key="offline/GARDEN01"] .edit-button');
      await page.waitForSelector("#view-edit", { visible: true });
      await bobPage.waitForSelector("#view-edit", { visible: true });
      await page.$eval("#edit-name", (e) => { e.value = ""; });
      await page.type("#edit-name", "Garden by Alice");
      await page.click("#edit-save");
      await page.waitForSelector("#edit-saved", { timeout: 30000 });
      await bobPage.$eval("#edit-name", (e) => { e.value = ""; });
      await bobPage.type("#edit-name", "Garden by Bob");
      await bobPage.$eval("#edit-width", (e) => { e.value = "300"; });
      await bobPage.click("#edit-save");
      await bobPage.waitForSelector("#edit-diff table", { timeout: 30000 });
      const error = await bobPage.$eval("#edit-error", (e) => e.textContent);
      check(error.includes("not saved"), "error: " + error);
      const diff = await bobPage.$eval("#edit-diff", (e) => e.textContent);
      const card = await page.$eval('[data-key="offline/GARDEN01"]', (c) => c.textContent);
      check(!card.includes(" 0 views"), "the viewer's visit is not in the chart: " + card);
      check(diff.includes("Garden by Alice") && diff.includes("Garden by Bob") &&
        diff.includes("width_m"), "difference: " + diff);
      const record = JSON.parse(fs.readFileSync(path.join(content,
        "markers/offline/GARDEN01.json")));
      check(record.marker_data.marker_name === "Garden by Alice", "the stored name is " +
        record.marker_data.marker_name);
      const sidecar = JSON.parse(fs.readFileSync(path.join(content, "targets/garden01.json")));
      check(sidecar.width_m === 0.25, "the stored width is " + sidecar.width_m);
      await shoot(bobPage, "edit_refused");
      // Bob loads the stored version and his edit goes through on it.
      await bobPage.click("#edit-reload");
      await bobPage.waitForFunction(() => document.querySelector("#edit-name").value ===
        "Garden by Alice");
      await bobPage.$eval("#edit-width", (e) => { e.value = "300"; });
      await bobPage.click("#edit-save");
      await bobPage.waitForSelector("#edit-saved", { timeout: 30000 });
      const after = JSON.parse(fs.readFileSync(path.join(content, "targets/garden01.json")));
      check(after.width_m === 0.3, "the width is " + after.width_m);
      const changes = (await apiCall(page, "GET", "/manage/api/changes")).data.changes;
      const who = changes.map((c) => c.who + " " + c.action + " " + c.marker);
      check(who.includes("alice publish offline/GARDEN01") &&
        who.includes("alice edit offline/GARDEN01") && who.includes("bob edit offline/GARDEN01"),
        "changes: " + who);
      check(changes.every((c) => /^\d{4}-\d\d-\d\dT/.test(c.at)), "no times");
      await page.click("#nav-changes");
      await page.waitForSelector("#changes tr:nth-child(2)");
      await shoot(page, "changes");
      await page.click("#nav-markers");
      await page.waitForSelector('[data-key="offline/GARDEN01"]', { visible: true,
        timeout: 60000 });
      await page.click('[data-key="offline/GARDEN01"] .edit-button');
      await page.waitForSelector("#view-edit", { visible: true });
      await shoot(page, "edit");
      await second.close();
    });

  await step("a model is uploaded with the sound it names, as several files", async () => {
    const robot = unzip(path.join(sampleContent, "files/bundles/robot_Android.lmb"));
    const glb = path.join(work, "robot.glb");
    const hum = path.join(work, "hum.wav");
    fs.writeFileSync(glb, robot["robot.glb"]);
    fs.writeFileSync(hum, robot["sounds/hum.wav"]);
    const print = path.join(work, "robot-print.png");
    execFileSync(targetsExe, ["generate", "--seed", "8282", "--width", "480", "--height", "360",
      "-o", print]);
    await page.click("#nav-new");
    await page.waitForSelector("#view-new", { visible: true });
    await (await page.$("#print-file")).uploadFile(print);
    await page.waitForFunction(() => !document.querySelector("#print-result").hidden,
      { timeout: 60000 });
    await page.select("#kind", "3dmodel");
    // The model alone: its sound is not inside, and the page says which file it needs.
    await (await page.$("#model-file")).uploadFile(glb);
    await page.waitForFunction(() => /needs/.test(document.querySelector("#model-error")
      .textContent), { timeout: 60000 });
    const missing = await page.$eval("#model-error", (e) => e.textContent);
    check(missing.includes("sounds/hum.wav"), "error: " + missing);
    await (await page.$("#model-file")).uploadFile(glb, hum);
    await page.waitForSelector("#model-files", { timeout: 60000 });
    const info = await page.$eval("#model-info", (e) => e.textContent);
    check(info.includes("1 sounds") && info.includes("sounds/hum.wav"), "model info: " + info);
    await page.$eval("#name", (e) => { e.value = ""; });
    await page.type("#name", "Robot");
    await page.type("#code", "ROBOTB");
    await page.$eval("#model-info", (e) => e.scrollIntoView());
    await shoot(page, "new_model_files");
    await page.$eval("#new-stage", (e) => e.scrollIntoView());
    await shoot(page, "new_robot_placed");
    await page.click("#publish");
    await page.waitForSelector("#published", { timeout: 60000 });
    const bundle = unzip(path.join(content, "files/bundles/robotb_Android.lmb"));
    check(bundle["sounds/hum.wav"] && bundle["sounds/hum.wav"].equals(robot["sounds/hum.wav"]),
      "the bundle holds " + Object.keys(bundle));
  });

  await step("an edit replaces a published marker's print and video; the viewer shows them",
    async () => {
      const newPrint = path.join(work, "garden-new.png");
      execFileSync(targetsExe, ["generate", "--seed", "7373", "--width", "480", "--height",
        "360", "-o", newPrint]);
      const before = JSON.parse(fs.readFileSync(path.join(content,
        "markers/offline/GARDEN01.json"))).marker_data;
      await page.click("#nav-markers");
      await page.waitForSelector('[data-key="offline/GARDEN01"]', { visible: true,
        timeout: 60000 });
      await page.click('[data-key="offline/GARDEN01"] .edit-button');
      await page.waitForSelector("#view-edit", { visible: true });
      await page.click("#edit-replace summary");
      await (await page.$("#edit-print-file")).uploadFile(newPrint);
      await page.waitForFunction(() => /Ready to replace the print/.test(
        document.querySelector("#edit-replace-status").textContent), { timeout: 60000 });
      await (await page.$("#edit-video-file")).uploadFile(path.join(sampleContent,
        "files/videos/booth_orange.mp4"));
      await page.waitForFunction(() => /the video/.test(
        document.querySelector("#edit-replace-status").textContent), { timeout: 60000 });
      // Nothing changes before the edit is saved.
      check(fs.readFileSync(path.join(content, "targets/garden01.png"))
        .equals(fs.readFileSync(printFile)), "the print changed before saving");
      await page.$eval("#edit-replace", (e) => e.scrollIntoView());
      await shoot(page, "edit_replace");
      await page.click("#edit-save");
      await page.waitForSelector("#edit-saved", { timeout: 60000 });
      const saved = await page.$eval("#edit-saved", (e) => e.textContent);
      check(saved.includes("Replaced the print, the video"), "saved: " + saved);
      const after = JSON.parse(fs.readFileSync(path.join(content,
        "markers/offline/GARDEN01.json"))).marker_data;
      const videoUrl = after.marker_video_playlist[0].video_item[0].get_video_url;
      check(/^\{\{base\}\}\/files\/videos\/garden01-[0-9a-f]{8}\.mp4$/.test(videoUrl),
        "video " + videoUrl);
      check(after.marker_name === before.marker_name, "the name went: " + after.marker_name);
      check(!fs.existsSync(path.join(content, "files/videos/garden01.mp4")), "the old video stays");
      check(fs.readFileSync(path.join(content, "targets/garden01.png"))
        .equals(fs.readFileSync(newPrint)), "the print is not the new one");
      const scenario = path.join(work, "garden-new.json");
      fs.writeFileSync(scenario, JSON.stringify([
        { until: "state_started", state: "MainState", timeout: 30 },
        { show: "garden01", motion: "still" },
        { until: "video_started", timeout: 30 },
        { wait: 1 },
        { screenshot: "garden_replaced.png" },
        { quit: true },
      ]));
      const data = path.join(work, "viewer-garden-new");
      execFileSync(viewerExe, ["--headless", "--size", "360x640", "--audio", "none", "--quiet",
        "--seconds", "120", "--tracker", "vision", "--camera", "synthetic", "--backend", url,
        "--content", content, "--scenario", scenario, "--data-dir", data],
        { stdio: "inherit", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
      const trace = fs.readFileSync(path.join(data, "trace.jsonl"), "utf8").trim().split("\n")
        .map((line) => JSON.parse(line));
      check(trace.some((e) => e.event === "target_status" && e.target === "garden01" &&
        ["detected", "tracked"].includes(e.status)), "the viewer did not find the new print");
      fs.copyFileSync(path.join(data, "garden_replaced.png"), path.join(outDir,
        "viewer_garden_replaced.png"));
    });

  await step("the printable sheet is a 300 dpi PNG and an A4 PDF", async () => {
    const pdf = await page.evaluate(async () => {
      const response = await fetch("/manage/api/markers/offline/GARDEN01/sheet.pdf");
      const text = new TextDecoder("latin1").decode(await response.arrayBuffer());
      return { status: response.status, type: response.headers.get("Content-Type"),
        head: text.slice(0, 9), box: text.includes("/MediaBox [0 0 595.28 841.89]"),
        end: text.endsWith("%%EOF\n") };
    });
    check(pdf.status === 200 && pdf.type === "application/pdf" && pdf.head === "%PDF-1.4\n" &&
      pdf.box && pdf.end, "pdf " + JSON.stringify(pdf));
    const sheet = await page.evaluate(async () => {
      const response = await fetch("/manage/api/markers/offline/GARDEN01/sheet.png");
      const bytes = new Uint8Array(await response.arrayBuffer());
      return { status: response.status, type: response.headers.get("Content-Type"),
        bytes: Array.from(bytes.slice(0, 64)), size: bytes.length };
    });
    check(sheet.status === 200 && sheet.type === "image/png", "sheet " + sheet.status);
    const head = Buffer.from(sheet.bytes);
    check(head.readUInt32BE(16) === 2480 && head.readUInt32BE(20) === 3508, "not A4 at 300 dpi");
    check(head.subarray(37, 41).toString("ascii") === "pHYs" && head.readUInt32BE(41) === 11811,
      "no 300 dpi resolution");
  });

  await step("a marker deleted on an older version stays; on the stored one it goes",
    async () => {
      const list = await markers(page);
      const garden = list.find((m) => m.key === "offline/GARDEN01");
      const stale = await apiCall(page, "POST", "/manage/api/markers/offline/GARDEN01/delete",
        { version: "0000000000000000" }, true);
      check(stale.status === 409, "stale delete answered " + stale.status);
      check(fs.existsSync(path.join(content, "targets/garden01.png")), "deleted anyway");
      const done = await apiCall(page, "POST", "/manage/api/markers/offline/GARDEN01/delete",
        { version: garden.version }, true);
      check(done.status === 200, "delete answered " + done.status);
      for (const file of ["markers/offline/GARDEN01.json", "targets/garden01.png",
        "files/videos/garden01.mp4"]) {
        check(!fs.existsSync(path.join(content, file)), file + " is still there");
      }
      check(fs.existsSync(path.join(content, "files/videos/poster.mp4")), "a shared file went");
    });

  await step("five failed sign-ins in a minute slow the next ones", async () => {
    const statuses = await page.evaluate(async () => {
      const out = [];
      for (let i = 0; i < 6; ++i) {
        const response = await fetch("/manage/api/signin", { method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ user: "bob", password: "guess " + i }) });
        out.push(response.status);
      }
      return out;
    });
    check(statuses.slice(0, 5).every((s) => s === 401) && statuses[5] === 429,
      "statuses " + statuses);
  });
}

try {
  await main();
} catch (error) {
  results.push(["set-up", false]);
  console.log("not ok - set-up: " + (error && error.stack ? error.stack : error));
} finally {
  if (browser) await browser.close();
  for (const child of children) child.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
}
const passed = results.filter(([, ok]) => ok).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
