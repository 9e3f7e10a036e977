"use strict";
// Shows the gauges for one value of each variable at a time. Every reading
// and every needle angle is looked up in the tables the page carries:
// nothing here computes a reading or places a needle on its scale.
(async () => {
  const cfg = JSON.parse(document.getElementById("gauge-data").textContent);
  const $ = (id) => document.getElementById(id);
  const note = $("note"), playButton = $("play");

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

  const variables = cfg.variables.map((v) => ({ ...v })), needles = [], gauges = [];
  try {
    const buffer = await unpack(cfg.data);
    const view = new DataView(buffer), text = new TextDecoder();
    let at = 0;
    const word = () => { const v = view.getUint32(at, true); at += 4; return v; };
    const lines = () => {
      const length = word(), out = text.decode(new Uint8Array(buffer, at, length)).split("\n");
      at += length;
      return out;
    };
    const variableCount = word();
    for (let i = 0; i < variableCount; i++) variables[i].raws = lines();
    const needleCount = word();
    for (let n = 0; n < needleCount; n++) {
      const readings = lines(), count = readings.length;
      // Eight byte planes back into little-endian doubles.
      const planes = new Uint8Array(buffer, at, 8 * count), joined = new Uint8Array(8 * count);
      at += 8 * count;
      for (let b = 0; b < 8; b++)
        for (let i = 0; i < count; i++) joined[8 * i + b] = planes[b * count + i];
      const doubles = new DataView(joined.buffer), degrees = new Float64Array(count);
      for (let i = 0; i < count; i++) degrees[i] = doubles.getFloat64(8 * i, true);
      needles.push({ ...cfg.needles[n], index: n, readings, degrees, image: await loadImage(cfg.needles[n].picture) });
    }
    for (const g of cfg.gauges) gauges.push({ ...g, image: await loadImage(g.face) });
  } catch (err) {
    note.textContent = "This browser cannot show the gauge: " + err.message;
    return;
  }

  const title = (v) => "Variable " + v.id + (v.label ? " · " + v.label : "");
  const domainText = (v) => "raw " + v.low + " to " + v.high + " in steps of " + v.stepText;

  // An input's number, written as `gaugehost read --raw` takes it.
  const numeric = (t) => (t === "nan" || t === "" ? NaN : t === "inf" ? Infinity : t === "-inf" ? -Infinity : Number(t));
  // The state of variable v for an input as typed or linked, or -1 when the page has none.
  function stateFor(v, input) {
    const t = String(input).trim().toLowerCase();
    const x = numeric(t);
    const special = v.specials.find((s) => s.raw.toLowerCase() === t || (!Number.isNaN(x) && Number(s.raw) === x));
    if (special) return special.state;
    if (!Number.isFinite(x)) return -1;
    const near = Math.round((x - v.first) / v.step);
    for (const k of [near - 1, near, near + 1])
      if (k >= 0 && k < v.count && Number(v.raws[k]) === x) return k;
    return -1;
  }

  // The controls: for each variable a slider over its grid and a field for any input.
  const controls = $("variables"), readout = $("readout");
  for (const v of variables) {
    const row = document.createElement("div");
    row.className = "row";
    row.innerHTML = '<label></label><input type="range" min="0" step="1"><label>Raw value</label>' +
      '<input type="text" inputmode="decimal" size="12" spellcheck="false">';
    const [label, slider, fieldLabel, field] = row.children;
    slider.id = "slider-" + v.id, field.id = "raw-" + v.id;
    label.htmlFor = slider.id, fieldLabel.htmlFor = field.id;
    label.textContent = title(v);
    slider.max = v.count - 1;
    const hint = document.createElement("p");
    hint.className = "hint specials";
    hint.id = "domain-" + v.id;
    field.setAttribute("aria-describedby", hint.id);
    hint.append("Covers " + domainText(v) + ", and these special inputs: ");
    for (const s of v.specials) {
      const a = document.createElement("a");
      a.href = "#" + (variables.length === 1 ? "raw" : v.id) + "=" + encodeURIComponent(s.raw);
      a.textContent = s.label;
      hint.append(a, " ");
    }
    controls.append(row, hint);
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = title(v) + ", raw value";
    dd.id = "readout-raw-" + v.id;
    readout.append(dt, dd);
    Object.assign(v, { slider, field, cell: dd, shown: v.initial });
  }
  for (const n of needles) {
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = (gauges.length > 1 ? gauges[n.gauge].name + ", " : "") + "needle " + n.resource +
      " (variable " + variables[n.variable].id + ")";
    dd.id = "reading-" + n.index;
    readout.append(dt, dd);
    n.cell = dd;
  }
  const stage = $("stage");
  gauges.forEach((g, i) => {
    const figure = document.createElement("figure"), canvas = document.createElement("canvas");
    canvas.id = "gauge-" + i;
    canvas.setAttribute("role", "img");
    figure.append(canvas);
    if (gauges.length > 1) {
      const caption = document.createElement("figcaption");
      caption.textContent = g.name;
      figure.append(caption);
    }
    stage.append(figure);
    g.canvas = canvas;
  });

  // Canvas size in CSS pixels, its backing store in device pixels: sharp at any density.
  function layout() {
    const choice = document.querySelector('input[name="size"]:checked').value;
    for (const g of gauges) {
      let zoom = Number(choice);
      if (choice === "fit") {
        // The whole gauge in view below the heading, as wide as the page allows.
        const width = stage.clientWidth / gauges.length;
        const height = Math.max(window.innerHeight / 2, window.innerHeight - stage.offsetTop - 16);
        zoom = Math.max(0.25, Math.min(width / g.width, height / g.height));
      }
      const ratio = window.devicePixelRatio || 1;
      g.canvas.style.width = g.width * zoom + "px";
      g.canvas.style.height = g.height * zoom + "px";
      g.canvas.width = Math.round(g.width * zoom * ratio);
      g.canvas.height = Math.round(g.height * zoom * ratio);
    }
  }

  function draw() {
    gauges.forEach((g, gi) => {
      const ctx = g.canvas.getContext("2d");
      const scale = g.canvas.width / g.width;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, g.canvas.width, g.canvas.height);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = "low";  // bilinear, as the host resamples
      ctx.setTransform(scale, 0, 0, scale, 0, 0);
      const pad = cfg.padding;  // each picture's transparent border
      ctx.drawImage(g.image, -pad, -pad);
      // The centre of the picture's anchor pixel goes on the centre of the target pixel.
      for (const n of needles) {
        if (n.gauge !== gi) continue;
        ctx.save();
        ctx.translate(n.target[0] + 0.5, n.target[1] + 0.5);
        ctx.rotate((n.degrees[variables[n.variable].shown] * Math.PI) / 180);
        ctx.drawImage(n.image, -(n.anchor[0] + pad + 0.5), -(n.anchor[1] + pad + 0.5));
        ctx.restore();
      }
    });
  }

  // The fragment for the states shown: raw=X for a page of one variable, VAR=X&... otherwise.
  const fragment = () => variables.length === 1 ? "raw=" + encodeURIComponent(variables[0].raws[variables[0].shown])
    : variables.map((v) => v.id + "=" + encodeURIComponent(v.raws[v.shown])).join("&");

  function show() {
    draw();
    for (const v of variables) {
      const raw = v.raws[v.shown];
      v.cell.textContent = raw;
      if (document.activeElement !== v.field) v.field.value = raw;
      v.field.removeAttribute("aria-invalid");
      // Inputs off the grid rest the slider at the grid's nearer end (not a number at its start).
      const x = numeric(raw);
      v.slider.value = v.shown < v.count ? v.shown : x > Number(v.high) ? v.count - 1 : 0;
      v.slider.setAttribute("aria-valuetext", "raw " + raw);
    }
    for (const n of needles) n.cell.textContent = n.readings[variables[n.variable].shown];
    gauges.forEach((g, gi) => {
      const summary = needles.filter((n) => n.gauge === gi)
        .map((n) => "needle " + n.resource + " reads " + n.readings[variables[n.variable].shown]).join(", ");
      g.canvas.setAttribute("aria-label", g.name + ": " + summary);
    });
    document.body.dataset.shown = decodeURIComponent(fragment());
  }

  // "#raw=X" sets every variable; "#VAR=X" one. Returns the complaints.
  function applyHash() {
    for (const v of variables) v.shown = v.initial;
    const problems = [];
    const text = location.hash.replace(/^#/, "");
    if (text === "" || text === "play") return problems;
    for (const part of text.split("&")) {
      const eq = part.indexOf("=");
      const key = eq < 0 ? part : part.slice(0, eq);
      let value = eq < 0 ? "" : part.slice(eq + 1);
      try { value = decodeURIComponent(value); } catch { /* a link with a broken escape: as written */ }
      const chosen = key === "raw" ? variables : variables.filter((v) => String(v.id) === key);
      if (chosen.length === 0) { problems.push("The page has no variable \"" + key + "\"."); continue; }
      for (const v of chosen) {
        const state = stateFor(v, value);
        if (state < 0)
          problems.push("The page has no reading for variable " + v.id + " at raw \"" + value + "\": it covers " +
            domainText(v) + " and the special inputs listed.");
        else v.shown = state;
      }
    }
    return problems;
  }
  function showHash() {
    note.textContent = applyHash().join(" ");
    show();
  }
  function choose(v, state) {
    stop();
    v.shown = state;
    history.replaceState(null, "", "#" + fragment());
    note.textContent = "";
    show();
  }

  for (const v of variables) {
    v.slider.addEventListener("input", () => choose(v, Number(v.slider.value)));
    v.field.addEventListener("change", () => {
      const state = stateFor(v, v.field.value);
      if (state < 0) {
        v.field.setAttribute("aria-invalid", "true");
        note.textContent = "The page has no reading for variable " + v.id + " at raw \"" + v.field.value +
          "\": it covers " + domainText(v) + " and the special inputs listed.";
        return;
      }
      choose(v, state);
    });
    v.field.addEventListener("keydown", (e) => {
      if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
      e.preventDefault();
      const step = e.key === "ArrowUp" ? 1 : -1, here = v.shown < v.count ? v.shown : 0;
      choose(v, Math.min(v.count - 1, Math.max(0, here + step)));
      v.field.value = v.raws[v.shown];
    });
  }
  $("controls").addEventListener("submit", (e) => e.preventDefault());
  window.addEventListener("hashchange", () => { stop(); if (location.hash === "#play") play(); else showHash(); });
  for (const radio of document.querySelectorAll('input[name="size"]'))
    radio.addEventListener("change", () => { layout(); draw(); });
  window.addEventListener("resize", () => { layout(); draw(); });

  // The animated sweep's own frames and timing, looping until stopped: the
  // fragment says it is playing; stopped, the page stays where the sweep was.
  let timer = null;
  function stop() {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    playButton.setAttribute("aria-pressed", "false");
    playButton.textContent = "Play sweep";
    history.replaceState(null, "", "#" + fragment());
  }
  function play() {
    playButton.setAttribute("aria-pressed", "true");
    playButton.textContent = "Stop sweep";
    if (location.hash !== "#play") history.replaceState(null, "", "#play");
    note.textContent = "";
    let frame = 0;
    const tick = () => {
      const [ms, states] = cfg.sweep[frame];
      variables.forEach((v, i) => { v.shown = states[i]; });
      show();
      frame = (frame + 1) % cfg.sweep.length;
      timer = setTimeout(tick, ms);
    };
    tick();
  }
  playButton.addEventListener("click", () => { if (timer !== null) stop(); else play(); });

  layout();
  if (location.hash === "#play") play(); else showHash();
  document.body.dataset.ready = "true";
})();
