"use strict";
// Shows the gauge for one input at a time. Every reading and every needle
// angle is looked up in the tables the page carries: nothing here computes a
// reading or places a needle on its scale.
(async () => {
  const cfg = JSON.parse(document.getElementById("gauge-data").textContent);
  const $ = (id) => document.getElementById(id);
  const canvas = $("gauge"), slider = $("percent"), rawField = $("raw"), playButton = $("play");
  const note = $("note");
  const RAW_PER_PERCENT = cfg.rawPerPercent;  // the host's fixed scale

  const loadImage = (src) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("a picture could not be decoded"));
    img.src = src;
  });

  // The tables travel deflated; unpacking them reads no URL.
  async function unpack(base64) {
    const packed = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
    return new Response(stream).arrayBuffer();
  }

  let face, needles = [], count = 0;
  try {
    const buffer = await unpack(cfg.data);
    const view = new DataView(buffer), text = new TextDecoder();
    let at = 0;
    const word = () => { const v = view.getUint32(at, true); at += 4; return v; };
    count = word();
    const needleCount = word();
    face = await loadImage(cfg.face);
    for (let n = 0; n < needleCount; n++) {
      const length = word();
      const readings = text.decode(new Uint8Array(buffer, at, length)).split("\n");
      at += length;
      // Eight byte planes back into little-endian doubles.
      const planes = new Uint8Array(buffer, at, 8 * count), joined = new Uint8Array(8 * count);
      at += 8 * count;
      for (let b = 0; b < 8; b++)
        for (let i = 0; i < count; i++) joined[8 * i + b] = planes[b * count + i];
      const doubles = new DataView(joined.buffer), degrees = new Float64Array(count);
      for (let i = 0; i < count; i++) degrees[i] = doubles.getFloat64(8 * i, true);
      needles.push({ ...cfg.needles[n], readings, degrees, image: await loadImage(cfg.needles[n].picture) });
    }
  } catch (err) {
    note.textContent = "This browser cannot show the gauge: " + err.message;
    return;
  }

  const specialByRaw = new Map(cfg.specials.map((s) => [s.raw.toLowerCase(), s]));
  const rawText = (state) => (state <= cfg.maxRaw ? String(state) : cfg.extraRaw[state - cfg.maxRaw - 1]);
  // The state for an input as typed or linked, or -1 when the page has none.
  function stateFor(input) {
    const t = String(input).trim().toLowerCase();
    if (/^\d+$/.test(t) && Number(t) <= cfg.maxRaw) return Number(t);
    const special = specialByRaw.get(t);
    return special ? special.state : -1;
  }
  const numeric = (t) => (t === "nan" ? NaN : t === "inf" ? Infinity : t === "-inf" ? -Infinity : Number(t));
  function percentText(value) {
    if (Number.isNaN(value)) return "not a number";
    if (!Number.isFinite(value)) return (value > 0 ? "+" : "−") + "∞ %";
    return (value / RAW_PER_PERCENT).toFixed(2) + " %";
  }

  const specialsList = $("specials");
  for (const s of cfg.specials) {
    const a = document.createElement("a");
    a.href = "#raw=" + encodeURIComponent(s.raw);
    a.textContent = s.label + " (" + s.raw + ")";
    specialsList.append(a, " ");
  }
  const readout = $("readout"), readingCells = [];
  for (const n of needles) {
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = "Needle " + n.resource;
    dd.id = "reading-" + n.resource;
    readout.append(dt, dd);
    readingCells.push(dd);
  }

  // Canvas size in CSS pixels, its backing store in device pixels: sharp at any density.
  function layout() {
    const choice = document.querySelector('input[name="size"]:checked').value;
    let zoom = Number(choice);
    if (choice === "fit") {
      // The whole gauge in view below the heading, as wide as the page allows.
      const stage = $("stage"), width = stage.clientWidth;
      const height = Math.max(window.innerHeight / 2, window.innerHeight - stage.offsetTop - 16);
      zoom = Math.max(0.25, Math.min(width / cfg.width, height / cfg.height));
    }
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = cfg.width * zoom + "px";
    canvas.style.height = cfg.height * zoom + "px";
    canvas.width = Math.round(cfg.width * zoom * ratio);
    canvas.height = Math.round(cfg.height * zoom * ratio);
  }

  let shown = -1;
  function draw(state) {
    const ctx = canvas.getContext("2d");
    const scale = canvas.width / cfg.width;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "low";  // bilinear, as the host resamples
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    const pad = cfg.padding;  // each picture's transparent border
    ctx.drawImage(face, -pad, -pad);
    // The centre of the picture's anchor pixel goes on the centre of the target pixel.
    for (const n of needles) {
      ctx.save();
      ctx.translate(n.target[0] + 0.5, n.target[1] + 0.5);
      ctx.rotate((n.degrees[state] * Math.PI) / 180);
      ctx.drawImage(n.image, -(n.anchor[0] + pad + 0.5), -(n.anchor[1] + pad + 0.5));
      ctx.restore();
    }
  }

  function show(state) {
    shown = state;
    const raw = rawText(state), value = numeric(raw);
    draw(state);
    $("readout-raw").textContent = raw;
    $("readout-percent").textContent = percentText(value);
    needles.forEach((n, i) => { readingCells[i].textContent = n.readings[state]; });
    const summary = needles.map((n) => "needle " + n.resource + " reads " + n.readings[state]).join(", ");
    canvas.setAttribute("aria-label", cfg.name + " at raw " + raw + " (" + percentText(value) + "): " + summary);
    if (document.activeElement !== rawField) rawField.value = raw;
    rawField.removeAttribute("aria-invalid");
    // Not a number rests at the start; the text beside it says what it is.
    slider.value = Number.isNaN(value) ? 0 : Math.min(slider.max, Math.max(0, value / RAW_PER_PERCENT));
    slider.setAttribute("aria-valuetext", percentText(value) + ", raw " + raw);
    canvas.dataset.raw = raw;
  }

  const fromHash = () => {
    const m = /^#raw=(.*)$/.exec(location.hash);
    if (!m) return null;
    try { return decodeURIComponent(m[1]); } catch { return m[1]; }  // a link with a broken escape
  };
  function showHash() {
    const wanted = fromHash();
    const state = wanted === null ? stateFor(cfg.defaultRaw) : stateFor(wanted);
    note.textContent = state < 0 ? "The page has no reading for raw \"" + wanted + "\"." : "";
    show(state < 0 ? stateFor(cfg.defaultRaw) : state);
  }
  function choose(state) {
    stop();
    history.replaceState(null, "", "#raw=" + encodeURIComponent(rawText(state)));
    note.textContent = "";
    show(state);
  }

  slider.addEventListener("input", () => {
    choose(Math.min(cfg.maxRaw, Math.round(Number(slider.value) * RAW_PER_PERCENT)));
  });
  rawField.addEventListener("change", () => {
    const state = stateFor(rawField.value);
    if (state < 0) {
      rawField.setAttribute("aria-invalid", "true");
      note.textContent = "The page has no reading for raw \"" + rawField.value + "\".";
      return;
    }
    choose(state);
  });
  rawField.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    const step = e.key === "ArrowUp" ? 1 : -1, here = shown <= cfg.maxRaw ? shown : 0;
    choose(Math.min(cfg.maxRaw, Math.max(0, here + step)));
    rawField.value = rawText(shown);
  });
  $("controls").addEventListener("submit", (e) => e.preventDefault());
  window.addEventListener("hashchange", () => { stop(); showHash(); });
  for (const radio of document.querySelectorAll('input[name="size"]'))
    radio.addEventListener("change", () => { layout(); draw(shown); });
  window.addEventListener("resize", () => { layout(); draw(shown); });

  // The animated sweep's own frames and timing, looping until stopped.
  let timer = null;
  function stop() {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    playButton.setAttribute("aria-pressed", "false");
  }
  playButton.addEventListener("click", () => {
    if (timer !== null) { stop(); showHash(); return; }
    playButton.setAttribute("aria-pressed", "true");  // a toggle keeps its label
    let frame = 0;
    const tick = () => {
      const [state, ms] = cfg.sweep[frame];
      show(state);
      frame = (frame + 1) % cfg.sweep.length;
      timer = setTimeout(tick, ms);
    };
    tick();
  });

  layout();
  showHash();
  document.body.dataset.ready = "true";
})();
