// The Today and Wallpapers panels in the real program, drawn by WebKitGTK: each opened with its own
// shortcut (Win+Z, Win+W) through XTest, timed inside the island's page from the call that mounts
// the panel to the first animation frame after its DOM is in place; several openings, the median, and
// the first opening after start on its own.
// The reference, in the same page and run: an animation frame asked for with nothing mounted, the
// wait for the next frame that any change pays. Run by `make bench`.
//   KUVO_PANELES_VUELTAS  openings per panel (9)
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancar, hasta, x11 } from '../tests/e2e/conductor.mjs';
import { atajo, islaConPaneles } from '../tests/e2e/paneles.mjs';
import { cifra } from './cifras.mjs';

const VUELTAS = Number(process.env.KUVO_PANELES_VUELTAS ?? 9);
const OBJETIVO_MS = 50;
const FOTOS = 60;
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A 320 × 180 picture as a 24-bit BMP, a different colour for each.
function bmp(n) {
  const ancho = 320;
  const alto = 180;
  const fila = ancho * 3;
  const b = Buffer.alloc(54 + fila * alto);
  b.write('BM', 0);
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(ancho, 18);
  b.writeInt32LE(alto, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(fila * alto, 34);
  for (let y = 0; y < alto; y++) {
    for (let x = 0; x < ancho; x++) {
      const o = 54 + y * fila + x * 3;
      b[o] = (n * 37 + x) & 255;
      b[o + 1] = (n * 91 + y) & 255;
      b[o + 2] = (n * 13) & 255;
    }
  }
  return b;
}

// Every call to Paneles.montar, timed: to its return (the DOM in place), to the first frame after,
// and to the first frame that shows the wallpapers' cards (their list arrives after the mount).
const GANCHO = `(() => {
  if (window.__montajes__) return true;
  window.__montajes__ = [];
  const montar = Paneles.montar;
  Paneles.montar = function (nombre, body) {
    const t0 = performance.now();
    const api = montar.call(this, nombre, body);
    const m = { nombre, dom: performance.now() - t0, cuadro: NaN, tarjetas: NaN };
    requestAnimationFrame(() => {
      m.cuadro = performance.now() - t0;
      window.__montajes__.push(m);
    });
    let cuadros = 0;
    const tarjetas = () => {
      if (body.querySelector('.wp-card')) m.tarjetas = performance.now() - t0;
      else if (++cuadros < 600 && api.alive) requestAnimationFrame(tarjetas);
    };
    if (nombre === 'wallpaper') requestAnimationFrame(tarjetas);
    return api;
  };
  return true;
})()`;

const fotos = await mkdtemp(path.join(tmpdir(), 'kuvo-fondos-'));
await Promise.all(Array.from({ length: FOTOS }, (_, i) => writeFile(path.join(fotos, `fondo-${String(i).padStart(2, '0')}.bmp`), bmp(i))));
// Weather and place go to a closed loopback port: the bench reaches nothing outside.
const kuvo = await arrancar({
  entorno: { KUVO_IPAPI: 'http://127.0.0.1:9', KUVO_METEO: 'http://127.0.0.1:9', GSETTINGS_BACKEND: 'keyfile' },
  antes: `mkdir -p "$HOME/Pictures/Fondos" && cp '${fotos}'/*.bmp "$HOME/Pictures/Fondos/"`,
});
try {
  const { isla } = await islaConPaneles(kuvo, 'wallpaper');
  await hasta(isla, 'typeof Paneles.paginas.today === "object"');
  // The wallpapers of the folder, not the (empty) recent list of a fresh desktop.
  await isla.evaluar('(localStorage.setItem("quick.wall", "folder"), true)');
  await isla.evaluar(GANCHO);
  await esperar(2000);

  const referencia = [];
  for (let i = 0; i < VUELTAS; i++) {
    referencia.push(await isla.evaluar(`new Promise((r) => { const t0 = performance.now();
      requestAnimationFrame(() => r(performance.now() - t0)); })`));
    await esperar(150);
  }

  const figuras = {};
  for (const [panel, letra, nombre] of [['today', 'z', 'Hoy'], ['wallpaper', 'w', 'Fondos']]) {
    const cuadros = [];
    const doms = [];
    const tarjetas = [];
    for (let i = 0; i < VUELTAS; i++) {
      await isla.evaluar('(window.__montajes__.length = 0, true)');
      await x11(kuvo, atajo(letra));
      await hasta(isla, `window.__montajes__.some((m) => m.nombre === ${JSON.stringify(panel)})`, 10_000);
      // Its data and pictures arrive, then it closes and settles before the next opening.
      await esperar(600);
      const m = (await isla.evaluar('window.__montajes__')).find((x) => x.nombre === panel);
      cuadros.push(m.cuadro);
      doms.push(m.dom);
      tarjetas.push(m.tarjetas);
      await isla.evaluar('(cerrarPanel(), true)');
      await hasta(isla, 'I.panel === null', 5000);
      await esperar(400);
    }
    figuras[nombre] = { cuadros, doms, tarjetas };
  }

  const ref = mediana(referencia);
  console.log(`${VUELTAS} aperturas por panel con su atajo; en ms: montaje → primer cuadro (montaje → DOM puesto)`);
  for (const [nombre, { cuadros, doms }] of Object.entries(figuras)) {
    console.log(`  ${nombre}: ${cuadros.map((x) => x.toFixed(1)).join(' ')} (${doms.map((x) => x.toFixed(1)).join(' ')})`);
  }
  console.log(`  Fondos, montaje → primer cuadro con sus tarjetas: ${figuras.Fondos.tarjetas.map((x) => x.toFixed(1)).join(' ')}` +
    ` (mediana ${mediana(figuras.Fondos.tarjetas).toFixed(1)})`);
  console.log(`  referencia, un cuadro pedido sin montar nada: ${referencia.map((x) => x.toFixed(1)).join(' ')}`);
  for (const [nombre, { cuadros }] of Object.entries(figuras)) {
    const m = mediana(cuadros);
    console.log(`  ${nombre}: ${(m / ref).toFixed(2)} veces la referencia (${ref.toFixed(1)} ms)`);
    cifra(`panel ${nombre} en WebKitGTK: montaje → primer cuadro (mediana)`, m, '<=', OBJETIVO_MS, 'ms');
    // The first opening after start pays whatever the page had not loaded yet (fonts, locale data).
    cifra(`panel ${nombre} en WebKitGTK: montaje → primer cuadro, primera apertura`, figuras[nombre].cuadros[0], '<=', OBJETIVO_MS, 'ms');
  }
} finally {
  await kuvo.cerrar();
  await rm(fotos, { recursive: true, force: true });
}
