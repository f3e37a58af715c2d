// The character's layer data and its colour atlases: the data file's values, the cells' layout, and
// atlases that share one alpha channel and match the data they come with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import vm from 'node:vm';
import { abrirPagina, FIXTURAS, RAIZ_UI } from './arnes.mjs';

const CAPAS = path.join(RAIZ_UI, 'kuvo', 'capas');

async function cargarDatos() {
  const contexto = {};
  vm.runInNewContext(await readFile(path.join(CAPAS, 'datos.js'), 'utf8'), contexto);
  return contexto.KUVO_DATOS;
}

const ESPERADO = {
  aureola: 9,
  colores: {
    'azul-claro': { atlas: 'kuvo-azul-claro.png', aureola: '#a9e6f6', brillo: '#e7fcff', cara: '#aae8f6', medio: '#87c7f8', ojo: '#142336', reflejo: '#d4e9f8', sombra: '#70a0d3' },
    'morado-claro': { atlas: 'kuvo-morado-claro.png', aureola: '#f0cdf5', brillo: '#fff3fe', cara: '#f1cef6', medio: '#c7b2f5', ojo: '#241e34', reflejo: '#e9e1f7', sombra: '#9c92d1' },
    original: { atlas: 'kuvo-original.png', aureola: '#bddeb5', brillo: '#fbf8d5', cara: '#c0dfb5', medio: '#67c6b2', ojo: '#0f2531', reflejo: '#cce7de', sombra: '#349994' },
    oro: { atlas: 'kuvo-oro.png', aureola: '#dfd591', brillo: '#f9faca', cara: '#dfd792', medio: '#dea747', ojo: '#311d0e', reflejo: '#eedec1', sombra: '#b6791f' },
    'verde-claro': { atlas: 'kuvo-verde-claro.png', aureola: '#d5e1a3', brillo: '#fafbcf', cara: '#d7e2a4', medio: '#8cd18c', ojo: '#072921', reflejo: '#d7ebd3', sombra: '#5bad76' },
  },
  dibujo: [736, 736],
  esfera: { centro: [368.53, 369.38], radio: 246.94 },
  ojos: [
    { alto: 117, ancho: 76, centro: [319.23, 355.93], pieza: 'ojo-izq' },
    { alto: 108, ancho: 62, centro: [520.65, 338.73], pieza: 'ojo-der' },
  ],
  orden: ['original', 'oro', 'azul-claro', 'morado-claro', 'verde-claro'],
  piezas: {
    brillo: { atlas: [681, 6, 148, 90], pos: [318, 146] },
    destello: { atlas: [336, 513, 42, 41], pos: [463, 214] },
    esfera: { atlas: [6, 6, 500, 501], pos: [118, 117] },
    'mancha-1': { atlas: [440, 513, 44, 38], pos: [478, 170] },
    'mancha-2': { atlas: [384, 513, 50, 40], pos: [193, 198] },
    'mancha-3': { atlas: [272, 513, 58, 69], pos: [171, 239] },
    'mancha-4': { atlas: [557, 513, 18, 18], pos: [225, 385] },
    'mancha-5': { atlas: [490, 513, 35, 38], pos: [260, 447] },
    'mancha-6': { atlas: [531, 513, 20, 24], pos: [524, 420] },
    'ojo-der': { atlas: [604, 6, 71, 118], pos: [486, 279] },
    'ojo-izq': { atlas: [512, 6, 86, 125], pos: [276, 294] },
    reflejo: { atlas: [6, 513, 260, 85], pos: [238, 526] },
  },
};

test('el archivo de datos trae exactamente la geometría y las paletas, con las claves en orden alfabético', async () => {
  const datos = await cargarDatos();
  // Through JSON: the object comes from another realm, and deepStrictEqual compares prototypes.
  assert.deepEqual(JSON.parse(JSON.stringify(datos)), ESPERADO);
  const revisar = (v, donde) => {
    if (Array.isArray(v)) return v.forEach((x, i) => revisar(x, `${donde}[${i}]`));
    if (v && typeof v === 'object') {
      const claves = Object.keys(v);
      assert.deepEqual(claves, [...claves].sort(), `claves de ${donde}`);
      for (const c of claves) revisar(v[c], `${donde}.${c}`);
    }
  };
  revisar(datos, 'KUVO_DATOS');
});

test('las celdas caben en el atlas, no se tocan, y los ojos caen dentro de sus piezas', async () => {
  const { piezas, ojos } = await cargarDatos();
  const celdas = Object.entries(piezas).map(([nombre, p]) => ({ nombre, x: p.atlas[0], y: p.atlas[1], w: p.atlas[2], h: p.atlas[3] }));
  for (const c of celdas) {
    assert.ok(c.x >= 6 && c.y >= 6 && c.x + c.w <= 835 - 6 && c.y + c.h <= 604 - 6, `${c.nombre} dentro del atlas con su margen`);
  }
  for (const a of celdas) {
    for (const b of celdas) {
      if (a === b) continue;
      // Apart by at least one pixel: neither overlapping nor touching.
      const separadas = a.x + a.w < b.x || b.x + b.w < a.x || a.y + a.h < b.y || b.y + b.h < a.y;
      assert.ok(separadas, `${a.nombre} y ${b.nombre} se tocan`);
    }
  }
  // The two rows, each by decreasing height, 6 pixels apart.
  for (const [y, fila] of [[6, ['esfera', 'ojo-izq', 'ojo-der', 'brillo']],
    [513, ['reflejo', 'mancha-3', 'destello', 'mancha-2', 'mancha-1', 'mancha-5', 'mancha-6', 'mancha-4']]]) {
    let x = 6;
    for (const nombre of fila) {
      const [cx, cy, w] = piezas[nombre].atlas;
      assert.deepEqual([cx, cy], [x, y], nombre);
      x += w + 6;
    }
  }
  for (const ojo of ojos) {
    const p = piezas[ojo.pieza];
    assert.ok(ojo.centro[0] > p.pos[0] && ojo.centro[0] < p.pos[0] + p.atlas[2], `${ojo.pieza} x`);
    assert.ok(ojo.centro[1] > p.pos[1] && ojo.centro[1] < p.pos[1] + p.atlas[3], `${ojo.pieza} y`);
  }
});

// Width, height, bit depth, colour type and interlacing from a PNG's header chunk.
function cabeceraPng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'firma PNG');
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  return { ancho: bytes.readUInt32BE(16), alto: bytes.readUInt32BE(20), profundidad: bytes[24], tipo: bytes[25], entrelazado: bytes[28] };
}

test('los cinco atlas y el icono son PNG RGBA de 8 bits sin entrelazar, del tamaño fijado', async () => {
  const { colores, orden } = await cargarDatos();
  for (const nombre of orden) {
    const cab = cabeceraPng(await readFile(path.join(CAPAS, colores[nombre].atlas)));
    assert.deepEqual(cab, { ancho: 835, alto: 604, profundidad: 8, tipo: 6, entrelazado: 0 }, nombre);
  }
  const icono = cabeceraPng(await readFile(path.join(RAIZ_UI, 'kuvo', 'icono.png')));
  assert.deepEqual(icono, { ancho: 128, alto: 128, profundidad: 8, tipo: 6, entrelazado: 0 });
});

test('los atlas comparten el canal alfa, dejan transparente todo fuera del arte y miden lo que dicen los datos', async () => {
  const { page, errores, cerrar } = await abrirPagina('kuvo/motor.html', { raiz: [FIXTURAS, RAIZ_UI] });
  try {
    const r = await page.evaluate(async () => {
      const D = KUVO_DATOS;
      const leer = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, c.width, c.height).data;
      };
      const atlas = {};
      for (const n of D.orden) atlas[n] = await leer('capas/' + D.colores[n].atlas);
      const base = atlas[D.orden[0]];
      const W = 835;
      const res = { alfaDistinto: {}, fueraDeArte: 0, piezas: {}, colores: {} };
      for (const n of D.orden) {
        let distintos = 0;
        for (let i = 3; i < base.length; i += 4) if (atlas[n][i] !== base[i]) distintos++;
        res.alfaDistinto[n] = distintos;
      }
      // Every pixel outside the cells' art (the cells plus their transparent border excluded) is clear.
      const arte = new Uint8Array(W * 604);
      for (const [nombre, p] of Object.entries(D.piezas)) {
        const m = nombre === 'esfera' ? 3 : 2;
        const [x, y, w, h] = p.atlas;
        for (let j = y + m; j < y + h - m; j++) for (let i = x + m; i < x + w - m; i++) arte[j * W + i] = 1;
      }
      for (let i = 0; i < arte.length; i++) if (!arte[i] && base[i * 4 + 3] !== 0) res.fueraDeArte++;
      // Measures of each piece: the at least half-opaque box, the alpha-weighted centre, the covered area.
      for (const [nombre, p] of Object.entries(D.piezas)) {
        const [x, y, w, h] = p.atlas;
        let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity, suma = 0, sx = 0, sy = 0, area = 0, opacos = 0;
        for (let j = 0; j < h; j++) {
          for (let i = 0; i < w; i++) {
            const a = base[((y + j) * W + x + i) * 4 + 3];
            if (a >= 128) {
              x0 = Math.min(x0, i); x1 = Math.max(x1, i); y0 = Math.min(y0, j); y1 = Math.max(y1, j); area++;
            }
            if (a === 255) opacos++;
            suma += a; sx += a * (i + 0.5); sy += a * (j + 0.5);
          }
        }
        res.piezas[nombre] = { ancho: x1 - x0 + 1, alto: y1 - y0 + 1, cx: p.pos[0] + sx / suma, cy: p.pos[1] + sy / suma, area, opacos };
      }
      // The mean colour of a piece's opaque pixels, for every colour.
      for (const n of D.orden) {
        res.colores[n] = {};
        for (const [nombre, p] of Object.entries(D.piezas)) {
          const [x, y, w, h] = p.atlas;
          const m = [0, 0, 0];
          let cuenta = 0;
          for (let j = 0; j < h; j++) {
            for (let i = 0; i < w; i++) {
              const k = ((y + j) * W + x + i) * 4;
              if (atlas[n][k + 3] < 250) continue;
              m[0] += atlas[n][k]; m[1] += atlas[n][k + 1]; m[2] += atlas[n][k + 2];
              cuenta++;
            }
          }
          res.colores[n][nombre] = m.map((v) => v / cuenta);
        }
      }
      return res;
    });
    const datos = await cargarDatos();
    for (const n of datos.orden) assert.equal(r.alfaDistinto[n], 0, `alfa de ${n}`);
    assert.equal(r.fueraDeArte, 0, 'píxeles fuera de las celdas o en su margen');
    for (const ojo of datos.ojos) {
      const m = r.piezas[ojo.pieza];
      assert.equal(m.ancho, ojo.ancho, `${ojo.pieza} ancho`);
      assert.equal(m.alto, ojo.alto, `${ojo.pieza} alto`);
      assert.ok(Math.abs(m.cx - ojo.centro[0]) < 1 && Math.abs(m.cy - ojo.centro[1]) < 1, `${ojo.pieza} centro ${m.cx}, ${m.cy}`);
    }
    const esfera = r.piezas.esfera;
    assert.ok(Math.abs(Math.sqrt(esfera.area / Math.PI) - datos.esfera.radio) < 1, 'radio de la esfera');
    assert.ok(Math.abs(esfera.cx - datos.esfera.centro[0]) < 1 && Math.abs(esfera.cy - datos.esfera.centro[1]) < 1, 'centro de la esfera');
    // The art is opaque inside its soft edge.
    for (const [nombre, m] of Object.entries(r.piezas)) assert.ok(m.opacos > 0.6 * m.area, `${nombre} opaco por dentro`);

    const rgb = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
    const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    for (const n of datos.orden) {
      const pal = datos.colores[n];
      const c = r.colores[n];
      assert.ok(dist(c['ojo-izq'], rgb(pal.ojo)) < 25, `${n}: tinta del ojo`);
      assert.ok(dist(c.brillo, rgb(pal.brillo)) < 25, `${n}: brillo`);
      assert.ok(dist(c.reflejo, rgb(pal.reflejo)) < 25, `${n}: reflejo`);
      // The body is painted in this colour's tones, nearer to its own mid tone than to any other colour's.
      const propia = dist(c.esfera, rgb(pal.medio));
      for (const otro of datos.orden) if (otro !== n) assert.ok(propia < dist(c.esfera, rgb(datos.colores[otro].medio)), `${n} frente a ${otro}`);
    }
    assert.deepEqual(errores, []);
  } finally {
    await cerrar();
  }
});

test('el icono muestra la esfera entera sobre fondo transparente', async () => {
  const { page, cerrar } = await abrirPagina('kuvo/motor.html', { raiz: [FIXTURAS, RAIZ_UI] });
  try {
    const r = await page.evaluate(async () => {
      const img = new Image();
      img.src = 'icono.png';
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 128;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, 128, 128).data;
      const a = (x, y) => d[(y * 128 + x) * 4 + 3];
      let opacos = 0, oscuros = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] > 250) opacos++;
        if (d[i + 3] > 250 && d[i] + d[i + 1] + d[i + 2] < 150) oscuros++;
      }
      return { esquinas: [a(0, 0), a(127, 0), a(0, 127), a(127, 127)], centro: a(64, 64), bordes: [a(64, 1), a(1, 64), a(126, 64), a(64, 126)], opacos, oscuros };
    });
    assert.deepEqual(r.esquinas, [0, 0, 0, 0]);
    assert.equal(r.centro, 255);
    // It fills the square: the sphere reaches near every edge.
    for (const b of r.bordes) assert.ok(b > 0, 'la esfera llega al borde');
    assert.ok(r.opacos > 0.7 * Math.PI * 62 * 62, 'disco casi lleno');
    assert.ok(r.oscuros > 100, 'los dos ojos');
  } finally {
    await cerrar();
  }
});
