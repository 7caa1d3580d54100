// qdp-studio's page: the engine's requests go through the bridge; every
// number and picture comes from the engine's replies.
"use strict";

const session = "page-" + Math.random().toString(36).slice(2, 10);
const COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                "#bcbd22", "#17becf"];
let families = [];
let chart = null;
let typing = null;

async function engine(index, payload) {
  const answer = await fetch("/api/engine", {
    method: "POST", headers: {"Content-Type": "application/json", "X-QDP-Session": session},
    body: JSON.stringify({index, payload: payload || {}})});
  const body = await answer.json();
  if (!answer.ok) throw new Error(body.error);
  if (body.restarted) {
    const status = document.getElementById("status");
    status.textContent = body.reply.err;
    status.className = "restarted";
  }
  if (body.index !== index || (body.reply && body.reply.err)) throw new Error(body.reply.err || "refused");
  return body.reply;
}

async function listFiles() {
  const answer = await fetch("/api/files");
  const listing = await answer.json();
  const list = document.getElementById("files");
  list.replaceChildren();
  for (const f of listing.files) {
    const item = document.createElement("li");
    item.textContent = f.name;
    if (/\.(json|xlsx)$/.test(f.name)) item.onclick = () => openAnalysis(f.name);
    list.append(item);
  }
}

async function openAnalysis(path) {
  await engine(35, {path});
  await engine(4);
  await engine(11);
  try { await engine(17); } catch (e) { /* no concentrations */ }
  const info = (await engine(3)).info;
  document.getElementById("title").textContent = info.title || path;
  const select = document.getElementById("plot");
  select.replaceChildren();
  for (const f of families.filter(f => !f.meta && !f.combined)) {
    const option = document.createElement("option");
    option.value = f.id;
    option.textContent = f.id + " · " + f.title;
    select.append(option);
  }
  select.value = "6";
  await showPlot();
}

async function showPlot() {
  const id = Number(document.getElementById("plot").value);
  const plot = (await engine(19, {id})).plot;
  document.getElementById("smoothing").value = plot.smoothing_amount;
  await draw(id);
}

async function draw(id) {
  const render = (await engine(20, {id})).render;
  const data = [render.times];
  const series = [{}];
  render.channels.forEach((line, i) => {
    data.push(line.length ? line : render.times.map(() => null));
    series.push({label: render.line_names[i], stroke: render.colors[i] || COLORS[i % COLORS.length],
                 show: render.visibilities[i] !== false, width: render.line_size || 1.5});
  });
  const target = document.getElementById("chart");
  if (chart) chart.destroy();
  chart = new uPlot({
    width: Math.round(render.figure_width * 96), height: Math.round(render.figure_height * 96),
    series, scales: {x: {time: false}}, axes: [{label: render.x_label}, {label: render.y_label}],
    hooks: {draw: [u => {  // the protocol lines
      const ctx = u.ctx;
      ctx.save();
      ctx.strokeStyle = "#666";
      ctx.setLineDash([4, 4]);
      for (const x of render.vlines || []) {
        const px = u.valToPos(x, "x", true);
        ctx.beginPath(); ctx.moveTo(px, u.bbox.top); ctx.lineTo(px, u.bbox.top + u.bbox.height); ctx.stroke();
      }
      ctx.restore();
    }]},
  }, data, target);
  showTable(render.ss_table);
}

function showTable(table) {
  const out = document.getElementById("table");
  out.replaceChildren();
  if (!table || !table.headers || !table.headers.length) return;
  const t = document.createElement("table");
  const head = t.insertRow();
  for (const h of table.headers) { const th = document.createElement("th"); th.textContent = h; head.append(th); }
  for (const row of table.rows) {
    const r = t.insertRow();
    for (const cell of row.slice(0, table.headers.length)) r.insertCell().textContent = cell;
  }
  out.append(t);
}

function onSmoothing() {
  clearTimeout(typing);
  typing = setTimeout(async () => {
    const id = Number(document.getElementById("plot").value);
    const field = document.getElementById("field-error");
    const plot = (await engine(19, {id})).plot;
    plot.smoothing_amount = document.getElementById("smoothing").value;
    try {
      await engine(18, {id, plot});
      await draw(id);
      field.textContent = "";
    } catch (e) {
      field.textContent = e.message;  // the last good picture stays
    }
  }, 150);
}

async function start() {
  families = await (await fetch("/api/plots")).json();
  document.getElementById("plot").onchange = showPlot;
  document.getElementById("smoothing").oninput = onSmoothing;
  await listFiles();
  const opened = await (await fetch("/api/start")).json();
  if (opened.file) await openAnalysis(opened.file);
}

start().catch(e => { document.getElementById("status").textContent = e.message; });
