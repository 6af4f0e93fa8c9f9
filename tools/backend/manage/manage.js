// The content manager's page: plain DOM, no library. The CSRF token lives in this script's
// memory only; the session cookie is HttpOnly and never seen here.
"use strict";

const state = { csrf: "", user: "", draft: null, editing: null };

const KINDS = {
  video_mp4: "Video",
  video_alpha: "Transparent video",
  "3dmodel": "3D model",
  "3dmodel_video": "3D model with video",
  web: "Web page",
};

const OPTIONS = [
  ["lock_screen", "Stays on the screen when the print is lost (the Release button lets it go)"],
  ["touch_scale", "Two fingers pinch it bigger and smaller (half to twice its size)"],
  ["touch_roll", "One finger turns it"],
  ["randomize", "Picks its video at random by weight (with the menu, a card \"Pick one at " +
    "random\" draws one too)"],
  ["menu", "Shows a video choice menu under the transparent video: a card for each video " +
    "with its title; a tap plays that video"],
];

const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) {
    if (child !== null && child !== undefined) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }
  return node;
}

function bytesText(bytes) {
  if (bytes === null || bytes === undefined) return "missing";
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + " MB";
  if (bytes >= 1024) return (bytes / 1024).toFixed(1) + " KB";
  return bytes + " bytes";
}

// Every call of the API: JSON in and out, the CSRF token on each change.
async function api(method, path, body, contentType) {
  const headers = {};
  if (method !== "GET") headers["X-CSRF-Token"] = state.csrf;
  let payload = body;
  if (body !== undefined && !(body instanceof Blob)) {
    headers["Content-Type"] = "application/json";
    payload = JSON.stringify(body);
  } else if (body instanceof Blob) {
    headers["Content-Type"] = contentType || body.type || "application/octet-stream";
  }
  const response = await fetch(path, {
    method, headers, body: payload, credentials: "same-origin",
  });
  let data = {};
  try {
    data = await response.json();
  } catch (e) {
    data = { error: "The backend answered " + response.status };
  }
  if (response.status === 401 && path !== "/manage/api/signin") {
    show("signin");
  }
  return { ok: response.ok, status: response.status, data };
}

function show(view) {
  for (const section of document.querySelectorAll(".view")) {
    section.hidden = section.id !== "view-" + view;
  }
  $("nav").hidden = view === "signin" || view === "off";
  document.body.dataset.view = view;
}

// --- sign-in --------------------------------------------------------------------------------

async function start() {
  const session = await api("GET", "/manage/api/session");
  if (session.status === 503 && session.data.off) {
    $("off-text").textContent = session.data.error;
    show("off");
    return;
  }
  if (session.ok) {
    signedIn(session.data);
  } else {
    show("signin");
  }
}

function signedIn(data) {
  state.csrf = data.csrf;
  state.user = data.user;
  $("nav-user").textContent = data.user;
  loadMarkers();
}

$("signin-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  $("signin-error").textContent = "";
  const result = await api("POST", "/manage/api/signin", {
    user: $("signin-user").value, password: $("signin-password").value,
  });
  $("signin-password").value = "";
  if (result.ok) signedIn(result.data);
  else $("signin-error").textContent = result.data.error || "Sign-in failed";
});

$("nav-signout").addEventListener("click", async () => {
  await api("POST", "/manage/api/signout", {});
  state.csrf = "";
  show("signin");
});
$("nav-markers").addEventListener("click", loadMarkers);
$("nav-new").addEventListener("click", newMarker);
$("nav-changes").addEventListener("click", loadChanges);

// --- the marker list ------------------------------------------------------------------------

function chart(views) {
  // Views per day over the last fortnight, one bar a day.
  const days = [];
  const today = new Date();
  for (let i = 13; i >= 0; --i) {
    const d = new Date(Date.UTC(today.getUTCFullYear(), today.getUTCMonth(),
      today.getUTCDate() - i));
    days.push(d.toISOString().slice(0, 10));
  }
  const counts = Object.fromEntries((views || []).map((v) => [v.day, v.count]));
  const max = Math.max(1, ...days.map((d) => counts[d] || 0));
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 140 40");
  svg.setAttribute("class", "chart");
  svg.setAttribute("role", "img");
  const total = days.reduce((sum, d) => sum + (counts[d] || 0), 0);
  svg.setAttribute("aria-label", total + " views in 14 days");
  days.forEach((day, i) => {
    const count = counts[day] || 0;
    const h = Math.round((count / max) * 34);
    const bar = document.createElementNS(ns, "rect");
    bar.setAttribute("x", String(i * 10 + 1));
    bar.setAttribute("y", String(38 - h));
    bar.setAttribute("width", "8");
    bar.setAttribute("height", String(Math.max(h, 1)));
    const title = document.createElementNS(ns, "title");
    title.textContent = day + ": " + count;
    bar.append(title);
    svg.append(bar);
  });
  return el("div", { class: "views" }, svg, el("span", { text: total + " views, 14 days" }));
}

function findingsList(findings) {
  const list = el("ul", { class: "findings" });
  for (const f of findings || []) {
    if (f.level === "note") continue;
    list.append(el("li", { class: f.level },
      el("strong", { text: f.level }), " ", el("code", { text: f.file }), " ", f.message));
  }
  return list.children.length ? list : null;
}

function ratingBadge(marker) {
  if (marker.rating === undefined) return el("span", { class: "badge", text: "no print" });
  const badge = el("span", {
    class: "badge rating-" + marker.rating, text: "rated " + marker.rating + "/5",
  });
  return el("span", {}, badge, marker.reason ? el("span", { class: "reason", text: " " +
    marker.reason }) : null);
}

async function loadMarkers() {
  show("markers");
  $("markers-error").textContent = "";
  $("markers").replaceChildren(el("p", { class: "hint", text: "Checking the content..." }));
  const result = await api("GET", "/manage/api/markers");
  if (!result.ok) {
    $("markers-error").textContent = result.data.error || "Cannot list the markers";
    return;
  }
  const markers = result.data.markers;
  $("markers-count").textContent = markers.length + " markers";
  $("markers").replaceChildren(...markers.map(markerCard));
  const folder = findingsList(result.data.folder);
  $("folder-findings").replaceChildren(...(folder ?
    [el("h3", { text: "Elsewhere in the content folder" }), folder] : []));
}

function markerCard(m) {
  const files = el("ul", { class: "files" }, ...m.files.map((f) =>
    el("li", {}, el("code", { text: f.path }), " ", bytesText(f.bytes))));
  const card = el("article", { class: "card marker", "data-key": m.key },
    m.print ? el("img", { class: "print", src: m.print, alt: "Print of " + m.name,
      loading: "lazy" }) : el("div", { class: "print none", text: "no print" }),
    el("div", { class: "about" },
      el("h3", { text: m.name || m.code }),
      el("p", {}, el("span", { class: "code", text: m.mode === "online" ? "cloud " + m.code :
        m.code }), " · ", KINDS[m.kind] || m.kind, " · ", bytesText(m.bytes)),
      el("p", {}, ratingBadge(m)),
      chart(m.views),
      el("details", {}, el("summary", { text: m.files.length + " files" }), files),
      findingsList(m.findings) || el("p", { class: "hint clean",
        text: "The content check finds no problem." }),
      el("div", { class: "actions" },
        el("button", { type: "button", class: "edit-button", onclick: () => editMarker(m),
          text: "Edit" }),
        m.print ? el("a", { class: "button", href: "/manage/api/markers/" + m.key + "/sheet.pdf",
          target: "_blank", text: "Printable sheet (PDF)" }) : null,
        m.print ? el("a", { class: "button", href: "/manage/api/markers/" + m.key + "/sheet.png",
          target: "_blank", text: "PNG" }) : null,
        el("button", { type: "button", class: "delete-button danger",
          onclick: () => deleteMarker(m), text: "Delete" }))));
  return card;
}

async function deleteMarker(m) {
  if (!window.confirm("Delete " + (m.name || m.code) + " and its files?")) return;
  const result = await api("POST", "/manage/api/markers/" + m.key + "/delete",
    { version: m.version });
  if (!result.ok) {
    $("markers-error").textContent = result.data.error;
    return;
  }
  loadMarkers();
}

async function loadChanges() {
  show("changes");
  const result = await api("GET", "/manage/api/changes");
  const rows = (result.data.changes || []).map((c) => el("tr", {},
    el("td", { text: c.at }), el("td", { text: c.who }), el("td", { text: c.action }),
    el("td", { text: c.marker }), el("td", { text: c.detail })));
  $("changes").replaceChildren(el("tr", {}, ...["When", "Who", "What", "Marker", "Detail"]
    .map((h) => el("th", { text: h }))), ...rows);
}

// --- placing content over the print ---------------------------------------------------------

// A stage: the print with the content's preview over it, dragged to move, its corner dragged to
// scale; the placement is in print widths from the print's centre (y up the print).
// A fixed stage shows where the content goes and cannot be changed (a plain video).
function makeStage(container, printUrl, preview, placement, onChange, fixed) {
  const print = el("img", { class: "stage-print", src: printUrl, alt: "The print" });
  const box = el("div", { class: "content-box", title: "Drag to move" });
  const handle = el("div", { class: "scale-handle", title: "Drag to scale" });
  box.append(handle);
  if (preview.url) {
    box.style.backgroundImage = "url(" + preview.url + ")";
    if (preview.alpha) box.classList.add("alpha");
    if (preview.model) box.classList.add("rendered");
  } else {
    box.classList.add("model");
    box.append(el("span", { text: preview.label || "content" }));
  }
  const wrap = el("div", { class: "stage-wrap" }, print, box);
  container.replaceChildren(wrap);
  const aspect = preview.aspect || 0.5625;
  // The content's width at scale 1, in print widths (a model's own width in its units).
  const widthFactor = preview.widthFactor || 1;
  // A model's picture is drawn from the viewer's angle: the print is seen shortened up the
  // picture by `tilt`, and the model's origin stands at (anchorX, anchorY) of its picture.
  const tilt = preview.tilt || 1;
  const anchorX = preview.anchorX === undefined ? 0.5 : preview.anchorX;
  const anchorY = preview.anchorY === undefined ? 0.5 : preview.anchorY;
  if (tilt < 1) {
    print.style.transform = "scaleY(" + tilt + ")";
    wrap.classList.add("tilted");
  }
  box.style.transformOrigin = anchorX * 100 + "% " + anchorY * 100 + "%";

  function layout() {
    const w = print.clientWidth;
    const h = print.clientHeight;
    if (!w) return;
    const bw = placement.scale * widthFactor * w;
    const bh = bw * aspect;
    box.style.width = bw + "px";
    box.style.height = bh + "px";
    box.style.left = (w / 2 + placement.x * w - anchorX * bw) + "px";
    // A model standing above the print's top edge gets room over the print.
    const top = h / 2 - placement.y * w * tilt - anchorY * bh;
    const room = tilt < 1 ? Math.max(0, Math.ceil(-top - (h * (1 - tilt)) / 2)) : 0;
    wrap.style.paddingTop = room + "px";
    box.style.top = (top + room) + "px";
    box.style.transform = "rotate(" + (-placement.turn) + "deg)";
  }
  print.addEventListener("load", layout);
  window.addEventListener("resize", layout);

  if (fixed) {
    box.classList.add("fixed");
    handle.remove();
    layout();
    return { layout };
  }
  let drag = null;
  box.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    box.setPointerCapture(event.pointerId);
    drag = { scaling: event.target === handle, x: event.clientX, y: event.clientY,
      start: { ...placement } };
  });
  box.addEventListener("pointermove", (event) => {
    if (!drag) return;
    const w = print.clientWidth || 1;
    const dx = (event.clientX - drag.x) / w;
    const dy = (event.clientY - drag.y) / (w * tilt);
    if (drag.scaling) {
      placement.scale = Math.min(4, Math.max(0.05, drag.start.scale + (dx * 2) / widthFactor));
    } else {
      placement.x = Math.min(2, Math.max(-2, drag.start.x + dx));
      placement.y = Math.min(2, Math.max(-2, drag.start.y - dy));
    }
    layout();
    onChange();
  });
  const end = () => { drag = null; };
  box.addEventListener("pointerup", end);
  box.addEventListener("pointercancel", end);
  box.addEventListener("wheel", (event) => {
    event.preventDefault();
    placement.scale = Math.min(4, Math.max(0.05, placement.scale * (event.deltaY < 0 ? 1.05 :
      1 / 1.05)));
    layout();
    onChange();
  });
  layout();
  return { layout };
}

// Number fields beside the stage, kept in step with it.
function placementFields(container, placement, onInput, fixed) {
  if (fixed) {
    container.replaceChildren(el("p", { class: "hint fixed-note", text: "A plain video " +
      "always covers the print in its 16:9 frame: the viewer does not move or scale it." }));
    return () => {};
  }
  const fields = [["x", "Across (print widths)"], ["y", "Up (print widths)"],
    ["scale", "Width (print widths)"], ["turn", "Turn (degrees)"]];
  const inputs = {};
  container.replaceChildren(...fields.map(([key, label]) => {
    const input = el("input", { type: "number", step: key === "turn" ? "1" : "0.01",
      id: container.id + "-" + key });
    input.value = placement[key];
    input.addEventListener("input", () => {
      const value = parseFloat(input.value);
      if (!Number.isNaN(value)) {
        placement[key] = value;
        onInput();
      }
    });
    inputs[key] = input;
    return el("label", { class: "inline" }, label, input);
  }));
  return () => {
    for (const [key, input] of Object.entries(inputs)) {
      input.value = Math.round(placement[key] * 1000) / 1000;
    }
  };
}

function optionFields(container, options) {
  container.replaceChildren(el("h4", { text: "What the viewer does" }), ...OPTIONS.map(
    ([key, label]) => {
      const box = el("input", { type: "checkbox", id: container.id + "-" + key });
      box.checked = !!options[key];
      box.addEventListener("change", () => { options[key] = box.checked; });
      return el("label", { class: "check" }, box, label);
    }));
}

// --- a new marker ---------------------------------------------------------------------------

function newMarker() {
  state.draft = {
    id: null, rating: null, video: null, model: null, frame: null, print: null,
    placement: { x: 0, y: 0, scale: 1, turn: 0 },
    options: { lock_screen: false, touch_scale: false, touch_roll: false, randomize: false,
      menu: false },
    videos: [],
  };
  $("video-list").replaceChildren();
  $("video-add").hidden = true;
  for (const id of ["print-file", "video-file", "video-add-file", "model-file", "name", "code",
    "web-url"]) {
    $(id).value = "";
  }
  for (const id of ["print-error", "video-error", "model-error", "publish-error"]) {
    $(id).textContent = "";
  }
  $("print-result").hidden = true;
  $("video-info").replaceChildren();
  $("model-info").replaceChildren();
  $("publish-result").replaceChildren();
  $("new-stage").replaceChildren(el("p", { class: "hint", text: "Upload the print first." }));
  optionFields($("new-options"), state.draft.options);
  kindChanged();
  show("new");
}

function refreshNewStage() {
  const d = state.draft;
  if (!d.print) return;
  const kind = $("kind").value;
  const wantsVideo = kind !== "3dmodel" && kind !== "web";
  const preview = kind === "web" ? { label: "Tap to open", aspect: 0.5625 } :
    kind.startsWith("3dmodel") && d.model && d.model.picture ?
      { url: d.model.picture, aspect: d.model.depth / d.model.width, widthFactor: d.model.width,
        anchorX: d.model.anchor_x, anchorY: d.model.anchor_y, tilt: d.model.tilt_cos,
        model: true } :
    wantsVideo && d.frame ?
    { url: d.frame, alpha: kind === "video_alpha", aspect: 0.5625 } :
    { label: kind.startsWith("3d") ? "model" : "video", aspect: kind.startsWith("3d") ? 1 :
      0.5625 };
  const fixed = kind === "video_mp4";
  if (fixed) Object.assign(d.placement, { x: 0, y: 0, scale: 1, turn: 0 });
  const sync = placementFields($("new-placement"), d.placement, () => stage.layout(), fixed);
  const stage = makeStage($("new-stage"), d.print, preview, d.placement, sync, fixed);
  updatePublish();
}

function kindChanged() {
  const kind = $("kind").value;
  $("video-part").hidden = kind === "3dmodel" || kind === "web";
  $("model-part").hidden = !kind.startsWith("3dmodel");
  $("web-part").hidden = kind !== "web";
  // Only content with a video has a video to pick.
  const random = $("new-options-randomize");
  if (random) {
    random.closest("label").hidden = kind === "3dmodel" || kind === "web";
    if (random.closest("label").hidden) {
      random.checked = false;
      state.draft.options.randomize = false;
    }
  }
  menuOptionShown();
  refreshNewStage();
  updatePublish();
}
$("kind").addEventListener("change", kindChanged);

// The menu is for transparent videos (the viewer's model screens draw packed pictures), two
// or more.
function menuOptionShown() {
  const box = $("new-options-menu");
  if (!box || !state.draft) return;
  const label = box.closest("label");
  label.hidden = $("kind").value !== "video_alpha" || state.draft.videos.length < 2;
  if (label.hidden) {
    box.checked = false;
    state.draft.options.menu = false;
  }
}
$("web-url").addEventListener("input", updatePublish);

function updatePublish() {
  const d = state.draft;
  if (!d) return;
  const kind = $("kind").value;
  const ready = d.id && d.rating > 0 && (kind === "3dmodel" || kind === "web" || d.video) &&
    (!kind.startsWith("3dmodel") || d.model) &&
    (kind !== "web" || /^https?:\/\/\S+$/.test($("web-url").value.trim()));
  $("publish").disabled = !ready;
}

// Uploads a file with the CSRF token, telling its progress in `status` as it goes (fetch cannot
// report an upload's progress; XMLHttpRequest can).
function upload(kind, file, query, status, working) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open("POST", "/manage/api/upload/" + kind + (query ? "?" + query : ""));
    request.setRequestHeader("X-CSRF-Token", state.csrf);
    // Several files go as a form, whose type (with its boundary) the browser sets.
    if (!(file instanceof FormData)) {
      request.setRequestHeader("Content-Type", file.type || "application/octet-stream");
    }
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && event.loaded < event.total) {
        status.textContent = "Uploading " + Math.round((event.loaded / event.total) * 100) +
          " % of " + bytesText(event.total) + "...";
      } else {
        status.textContent = working;
      }
    };
    request.upload.onload = () => { status.textContent = working; };
    request.onload = () => {
      let data = {};
      try {
        data = JSON.parse(request.responseText);
      } catch (e) {
        data = { error: "The backend answered " + request.status };
      }
      if (request.status === 401) show("signin");
      resolve({ ok: request.status >= 200 && request.status < 300, status: request.status,
        data });
    };
    request.onerror = () => resolve({ ok: false, status: 0,
      data: { error: "The upload failed: the backend cannot be reached" } });
    status.textContent = working;
    request.send(file);
  });
}

$("print-file").addEventListener("change", async () => {
  const file = $("print-file").files[0];
  if (!file) return;
  $("print-result").hidden = true;
  const d = state.draft;
  const result = await upload("print", file, d.id ? "draft=" + d.id : "", $("print-error"),
    "Rating the print...");
  if (!result.ok) {
    $("print-error").textContent = result.data.error;
    return;
  }
  $("print-error").textContent = "";
  const r = result.data;
  d.id = r.draft;
  d.rating = r.rating;
  d.print = r.print + "?t=" + Date.now();
  $("rating").textContent = String(r.rating);
  $("rating").className = "rating-" + r.rating;
  $("rating-reason").textContent = r.reason;
  $("rating-details").textContent = r.width + " x " + r.height + " pixels, " + r.features +
    " features, " + Math.round(r.coverage * 100) + " % of the picture covered, " +
    Math.round(r.distinctness * 100) + " % distinct" + (r.closest ? " (closest: " +
    r.closest + ")" : "");
  $("features-img").src = r.preview + "?t=" + Date.now();
  $("print-result").hidden = false;
  if (r.rating === 0) {
    $("print-error").textContent = "Rated 0: the viewer would never find this print, so it " +
      "cannot be published. Choose a picture with more detail.";
  }
  if (!$("name").value) $("name").value = file.name.replace(/\.[^.]*$/, "");
  refreshNewStage();
});

// The draft's videos: each with the title its menu card shows and its weight in a draw.
function videoList() {
  const d = state.draft;
  $("video-list").replaceChildren(...d.videos.map((v, i) => {
    const title = el("input", { class: "video-title", maxlength: "24", value: v.title,
      "aria-label": "Title of video " + (i + 1) });
    title.addEventListener("input", () => { v.title = title.value; });
    const weight = el("input", { class: "video-weight", type: "number", min: "0", max: "1000",
      step: "0.5", value: String(v.weight), "aria-label": "Weight of video " + (i + 1) });
    weight.addEventListener("input", () => {
      const value = parseFloat(weight.value);
      if (!Number.isNaN(value)) v.weight = value;
    });
    const remove = el("button", { type: "button", class: "video-remove", text: "Remove",
      onclick: async () => {
        const result = await api("POST", "/manage/api/drafts/" + d.id + "/videos/" + i +
          "/remove", {});
        if (!result.ok) {
          $("video-error").textContent = result.data.error;
          return;
        }
        d.videos.splice(i, 1);
        if (i === 0) d.frame = d.videos.length ? d.frame.replace(/\?t=.*/, "") + "?t=" +
          Date.now() : null;
        if (!d.videos.length) d.video = null;
        videoList();
        refreshNewStage();
      } });
    return el("div", { class: "video-row" },
      el("span", { class: "video-number", text: String(i + 1) + "." }),
      el("label", { class: "inline" }, "Title", title),
      el("label", { class: "inline weight" }, "Weight", weight),
      el("span", { class: "hint", text: v.width + " x " + v.height + ", " +
        v.duration.toFixed(1) + " s" + (v.sound ? ", sound" : "") }),
      d.videos.length > 1 ? remove : null);
  }));
  $("video-add").hidden = d.videos.length === 0 || d.videos.length >= 8;
  menuOptionShown();
  updatePublish();
}

async function uploadVideo(file, index) {
  const d = state.draft;
  if (!d.id) {
    $("video-error").textContent = "Upload the print first";
    return;
  }
  const result = await upload("video", file, "draft=" + d.id + "&kind=" + $("kind").value +
    "&index=" + index, $("video-error"), "Checking the video with the viewer's player...");
  if (!result.ok) {
    $("video-error").textContent = result.data.error;
    updatePublish();
    return;
  }
  $("video-error").textContent = "";
  const v = result.data;
  const entry = { ...v, title: file.name.replace(/\.[^.]*$/, "").slice(0, 24) ||
    "Video " + (v.index + 1), weight: 1 };
  d.videos[v.index] = entry;
  if (v.index === 0) {
    d.video = v;
    d.frame = v.frame + "?t=" + Date.now();
    $("video-info").replaceChildren(
      el("p", { id: "video-facts", text: v.width + " x " + v.height + ", " +
        v.duration.toFixed(2) + " s, " + (v.sound ? "with sound" : "no sound") + ", " +
        bytesText(v.bytes) }),
      findingsList(v.findings) || el("p", { text: "The viewer's player plays it." }));
  } else if (findingsList(v.findings)) {
    $("video-info").append(findingsList(v.findings));
  }
  videoList();
  refreshNewStage();
}

$("video-file").addEventListener("change", async () => {
  const file = $("video-file").files[0];
  if (file) await uploadVideo(file, 0);
});
$("video-add-file").addEventListener("change", async () => {
  const file = $("video-add-file").files[0];
  if (file) await uploadVideo(file, "add");
  $("video-add-file").value = "";
});

// One model file as it is, or the model with the files it names as one form.
function modelUpload(files) {
  if (files.length === 1) return files[0];
  const form = new FormData();
  for (const f of files) form.append("files", f, f.name);
  return form;
}

$("model-file").addEventListener("change", async () => {
  const files = [...$("model-file").files];
  const file = files.length ? modelUpload(files) : null;
  const d = state.draft;
  if (!file) return;
  if (!d.id) {
    $("model-error").textContent = "Upload the print first";
    return;
  }
  const result = await upload("model", file, "draft=" + d.id, $("model-error"),
    "Packing the model...");
  if (!result.ok) {
    $("model-error").textContent = result.data.error;
    d.model = null;
    updatePublish();
    return;
  }
  $("model-error").textContent = "";
  const u = result.data.uses;
  d.model = result.data;
  if (d.model.picture) d.model.picture += "?t=" + Date.now();
  refreshNewStage();
  $("model-info").replaceChildren(
    el("p", { text: u.nodes + " nodes, " + u.meshes + " meshes, " + u.triangles +
      " triangles, " + u.materials + " materials, " + u.textures + " textures" +
      (u.textures ? " (largest " + u.largest_texture + " px)" : "") + ", " + u.skins +
      " skins, " + u.sounds + " sounds" }),
    u.animations.length ? el("p", { text: "Animations: " + u.animations.join(", ") }) : null,
    u.components.length ? el("p", { text: "Actions: " + u.components.join(", ") }) : null,
    (result.data.files || []).length ? el("p", { id: "model-files", text: "With its files: " +
      result.data.files.join(", ") }) : null,
    ...result.data.warnings.map((w) => el("p", { class: "warning", text: w })));
  updatePublish();
});

$("publish").addEventListener("click", async () => {
  const d = state.draft;
  $("publish-error").textContent = "";
  $("publish").disabled = true;
  $("publish-result").replaceChildren(el("p", { class: "hint", text: "Publishing..." }));
  const result = await api("POST", "/manage/api/publish", {
    draft: d.id, code: $("code").value.trim(), name: $("name").value.trim(),
    kind: $("kind").value, mode: $("mode").value, url: $("web-url").value.trim(),
    width_m: (parseFloat($("width").value) || 200) / 1000,
    placement: d.placement, options: d.options,
    videos: d.videos.length ? d.videos.map((v) => ({ title: v.title, weight: v.weight })) :
      undefined,
  });
  if (!result.ok) {
    $("publish-error").textContent = result.data.error;
    $("publish-result").replaceChildren();
    updatePublish();
    return;
  }
  const m = result.data;
  $("publish-result").replaceChildren(
    el("p", { id: "published", class: "ok", text: "Published " + m.name + " (" + m.code +
      "): the viewer finds it now." }),
    findingsList(m.findings),
    el("a", { class: "button", href: "/manage/api/markers/" + m.key + "/sheet.png",
      target: "_blank", text: "Printable sheet" }));
  $("publish-result").scrollIntoView({ block: "center" });
  state.draft = null;
});

// --- editing --------------------------------------------------------------------------------

function editMarker(m) {
  state.editing = {
    marker: m, version: m.version,
    placement: { ...m.fields.placement }, options: { ...m.fields.options },
  };
  $("edit-title").textContent = m.name + " (" + m.code + ")";
  $("edit-name").value = m.fields.name;
  $("edit-width").value = Math.round(m.fields.width_m * 1000);
  $("edit-error").textContent = "";
  $("edit-diff").replaceChildren();
  optionFields($("edit-options"), state.editing.options);
  $("edit-options-randomize").closest("label").hidden = m.kind === "3dmodel";
  // The menu is part of the marker's model: it stays as published.
  $("edit-options-menu").disabled = true;
  $("edit-options-menu").closest("label").hidden = !m.fields.options.menu;
  const e = state.editing;
  e.videos = (m.fields.videos || []).map((v) => ({ ...v }));
  renderEditVideos(!!m.fields.options.menu);
  e.replace = null;
  $("edit-replace-status").textContent = "";
  for (const id of ["edit-print-file", "edit-video-file", "edit-model-file"]) $(id).value = "";
  $("edit-replace").open = false;
  $("edit-video-label").hidden = m.kind === "3dmodel";
  $("edit-model-label").hidden = !m.kind.startsWith("3dmodel") || !!m.fields.options.menu;
  const fixed = m.kind === "video_mp4" || !!m.fields.options.menu;
  const sync = placementFields($("edit-placement"), e.placement, () => stage.layout(), fixed);
  const stage = m.print ? makeStage($("edit-stage"), m.print,
    { label: KINDS[m.kind] || m.kind, aspect: m.kind.startsWith("3d") ? 1 : 0.5625 },
    e.placement, sync, fixed) : null;
  if (!stage) $("edit-stage").replaceChildren(el("p", { text: "No print links to it." }));
  show("edit");
}

// The edited marker's videos: titles (fixed where menu cards show them) and weights.
function renderEditVideos(menu) {
  const e = state.editing;
  $("edit-videos").replaceChildren(...(e.videos.length > 1 ? [el("h4", { text: "Videos" })] :
    []), ...(e.videos.length > 1 ? e.videos : []).map((v, i) => {
    const title = el("input", { class: "video-title", maxlength: "24", value: v.title,
      "aria-label": "Title of video " + (i + 1) });
    if (menu) title.readOnly = true;
    title.addEventListener("input", () => { v.title = title.value; });
    const weight = el("input", { class: "video-weight", type: "number", min: "0", max: "1000",
      step: "0.5", value: String(v.weight), "aria-label": "Weight of video " + (i + 1) });
    weight.addEventListener("input", () => {
      const value = parseFloat(weight.value);
      if (!Number.isNaN(value)) v.weight = value;
    });
    return el("div", { class: "video-row" }, el("span", { class: "video-number",
      text: String(i + 1) + "." }), el("label", { class: "inline" }, "Title", title),
    el("label", { class: "inline weight" }, "Weight", weight));
  }));
}

function differenceTable(differences) {
  const show = (v) => (typeof v === "object" ? JSON.stringify(v) : String(v));
  return el("table", { class: "table diff" },
    el("tr", {}, el("th", { text: "Field" }), el("th", { text: "Stored now" }),
      el("th", { text: "Your edit" })),
    ...differences.map((d) => el("tr", {}, el("td", { text: d.field }),
      el("td", { text: show(d.stored) }), el("td", { text: show(d.yours) }))));
}

$("edit-save").addEventListener("click", async () => {
  const e = state.editing;
  $("edit-error").textContent = "";
  $("edit-diff").replaceChildren();
  const result = await api("POST", "/manage/api/markers/" + e.marker.key + "/edit", {
    version: e.version, name: $("edit-name").value.trim(),
    width_m: (parseFloat($("edit-width").value) || 200) / 1000,
    placement: e.placement, options: e.options,
    videos: e.videos && e.videos.length ? e.videos : undefined,
    draft: e.replace ? e.replace.id : undefined,
  });
  if (result.status === 409) {
    $("edit-error").textContent = result.data.error;
    $("edit-diff").replaceChildren(
      el("p", { text: "Where the stored marker and your edit differ:" }),
      differenceTable(result.data.differences),
      el("button", { type: "button", id: "edit-reload", text: "Load the stored version",
        onclick: async () => {
          const list = await api("GET", "/manage/api/markers");
          const fresh = (list.data.markers || []).find((x) => x.key === e.marker.key);
          if (fresh) editMarker(fresh);
        } }));
    return;
  }
  if (!result.ok) {
    $("edit-error").textContent = result.data.error;
    return;
  }
  e.version = result.data.version;
  e.marker = result.data;
  const replaced = e.replace ? e.replace.what : [];
  e.replace = null;
  for (const id of ["edit-print-file", "edit-video-file", "edit-model-file"]) $(id).value = "";
  $("edit-replace-status").textContent = "";
  $("edit-diff").replaceChildren(el("p", { id: "edit-saved", class: "ok", text: "Saved." +
    (replaced.length ? " Replaced " + replaced.join(", ") + ": the viewer shows the new " +
    "files now." : "") }));
});
$("edit-cancel").addEventListener("click", loadMarkers);

// Files that replace the marker's wait in a draft of their own until the edit is saved.
async function replaceDraft() {
  const e = state.editing;
  if (!e.replace) {
    const made = await api("POST", "/manage/api/drafts", {});
    if (!made.ok) throw new Error(made.data.error);
    e.replace = { id: made.data.draft, what: [] };
  }
  return e.replace;
}

async function replaceFiles(kind, files) {
  const e = state.editing;
  const status = $("edit-replace-status");
  if (!files.length) return;
  let draft;
  try {
    draft = await replaceDraft();
  } catch (error) {
    status.textContent = String(error.message || error);
    return;
  }
  const jobs = kind === "video" ? files.map((f, i) => [f, "&kind=" +
    (e.marker.kind === "video_alpha" ? "video_alpha" : "video_mp4") + "&index=" + i]) :
    [[kind === "model" ? modelUpload(files) : files[0], ""]];
  let count = 0;
  for (const [body, query] of jobs) {
    const result = await upload(kind, body, "draft=" + draft.id + query, status, "Checking...");
    count = result.data.count || 0;
    if (!result.ok) {
      status.textContent = result.data.error;
      return;
    }
    if (kind === "print" && result.data.rating === 0) {
      status.textContent = "The new print is rated 0 (" + result.data.reason + "): it cannot " +
        "take the place of the old one.";
      return;
    }
  }
  // Videos chosen before and not now leave the draft.
  for (; kind === "video" && count > files.length; --count) {
    await api("POST", "/manage/api/drafts/" + draft.id + "/videos/" + files.length + "/remove",
      {});
  }
  const label = { print: "the print", model: "the model",
    video: files.length > 1 ? files.length + " videos" : "the video" }[kind];
  draft.what = draft.what.filter((w) => !w.includes(kind === "video" ? "video" : kind));
  draft.what.push(label);
  if (kind === "video") {
    e.videos = files.map((f, i) => ({ title: f.name.replace(/\.[^.]*$/, "").slice(0, 24) ||
      "Video " + (i + 1), weight: 1 }));
    renderEditVideos(false);
  }
  status.textContent = "Ready to replace " + draft.what.join(", ") + " when you save.";
}

$("edit-print-file").addEventListener("change", () =>
  replaceFiles("print", [...$("edit-print-file").files]));
$("edit-video-file").addEventListener("change", () =>
  replaceFiles("video", [...$("edit-video-file").files]));
$("edit-model-file").addEventListener("change", () =>
  replaceFiles("model", [...$("edit-model-file").files]));

start();
