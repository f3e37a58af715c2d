import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { abrirPagina, guardarCaptura, FIXTURAS, RAIZ_UI } from './arnes.mjs';

const NOMBRES = ['settings', 'close', 'mic', 'send', 'stop', 'add', 'trash', 'notes', 'star', 'location', 'search', 'up',
  'down', 'arrow', 'check', 'sun', 'cloud', 'rain', 'snow', 'fog', 'storm', 'moon', 'monitor', 'keyboard', 'name', 'user',
  'link', 'data', 'wifi', 'bluetooth', 'speaker', 'muted', 'lock', 'restart', 'power', 'folder', 'folderOpen', 'gear',
  'pin', 'text', 'code', 'image', 'headphones', 'phone', 'computer', 'play', 'pause', 'previous', 'next', 'contrast',
  'sleep', 'refresh'];
const DE_LINEA = ['settings', 'gear', 'close', 'mic', 'add', 'notes', 'location', 'search', 'up', 'down', 'fog', 'storm',
  'name', 'data', 'speaker', 'contrast'];
const PAREJAS = [['settings', 'gear'], ['monitor', 'computer'], ['restart', 'refresh']];

async function conPagina(pagina, cuerpo) {
  const { page, errores, cerrar } = await abrirPagina(pagina, { raiz: [FIXTURAS, RAIZ_UI], ancho: 1100, alto: 700 });
  try {
    await cuerpo(page);
    assert.deepEqual(errores, []);
  } finally {
    await cerrar();
  }
}

test('iconSVG e icon: tamaño, clases y el dibujo vacío para un nombre desconocido', () => conPagina('comun.html', async (page) => {
  const r = await page.evaluate(() => {
    const leer = (marcado) => {
      const svg = h('div', { html: marcado }).firstElementChild;
      return {
        clase: svg.getAttribute('class'), ancho: svg.getAttribute('width'), alto: svg.getAttribute('height'),
        caja: svg.getAttribute('viewBox'), relleno: svg.getAttribute('fill'), oculto: svg.getAttribute('aria-hidden'),
        hijos: svg.childElementCount,
      };
    };
    const grande = icon('add', 22, 'extra');
    return {
      desconocido: leer(iconSVG('no-existe', 16)),
      delPrototipo: ['constructor', '__proto__', 'toString', 'hasOwnProperty', '', undefined].map((n) => iconSVG(n).replace(/^<svg[^>]*>/, '')),
      porDefecto: leer(iconSVG('add')),
      span: [grande.tagName, grande.className, grande.childElementCount, leer(grande.innerHTML)],
      sinExtra: icon('mic').className,
      vacio: icon('nada', 12).innerHTML,
    };
  });
  const svg = { clase: 'ri', caja: '0 0 24 24', relleno: 'none', oculto: 'true' };
  assert.deepEqual(r, {
    desconocido: { ...svg, ancho: '16', alto: '16', hijos: 0 },
    delPrototipo: Array(6).fill('</svg>'),
    porDefecto: { ...svg, ancho: '18', alto: '18', hijos: 1 },
    span: ['SPAN', 'ico-i extra', 1, { ...svg, ancho: '22', alto: '22', hijos: 1 }],
    sinExtra: 'ico-i',
    vacio: '<svg class="ri" width="12" height="12" viewBox="0 0 24 24" fill="none" aria-hidden="true"></svg>',
  });

  // A later page script may declare its own ICONS (the apps panel keeps app pictures under that name).
  const sombra = await page.evaluate(() => {
    document.head.append(h('script', { text: "const ICONS = new Map(); window.__sombra = typeof ICONS.get;" }));
    return [window.__sombra, h('div', { html: iconSVG('add') }).querySelectorAll('path').length];
  });
  assert.deepEqual(sombra, ['function', 1]);
}));

test('los 52 iconos: nombres, estilo de línea o sólido, color del texto y dibujo dentro de la rejilla', () => conPagina('comun.html', async (page) => {
  const iconos = await page.evaluate(() => Object.keys(ICONS).map((nombre) => {
    const el = icon(nombre, 24);
    el.style.color = 'rgb(1, 2, 3)';
    document.body.append(el);
    const svg = el.firstElementChild;
    const pintados = [...svg.querySelectorAll('path, circle, rect, ellipse, line, polyline, polygon')];
    const colores = new Set();
    for (const n of svg.querySelectorAll('*')) {
      for (const a of ['fill', 'stroke']) if (n.hasAttribute(a)) colores.add(n.getAttribute(a));
    }
    const trazados = pintados.filter((n) => getComputedStyle(n).stroke !== 'none');
    const caja = svg.getBBox();
    const lienzo = svg.getBoundingClientRect();
    const res = {
      nombre,
      dibujo: ICONS[nombre],
      colores: [...colores].sort(),
      trazos: [...new Set(trazados.map((n) => {
        const s = getComputedStyle(n);
        return `${s.strokeWidth} ${s.strokeLinecap} ${s.strokeLinejoin} ${s.stroke}`;
      }))],
      caja: [caja.x, caja.y, caja.x + caja.width, caja.y + caja.height],
      lienzo: [lienzo.width, lienzo.height],
    };
    el.remove();
    return res;
  }));
  assert.deepEqual(iconos.map((i) => i.nombre), NOMBRES);
  for (const i of iconos) {
    const deLinea = DE_LINEA.includes(i.nombre);
    assert.deepEqual(i.lienzo, [24, 24], i.nombre);
    assert.ok(i.colores.every((c) => c === 'currentColor' || c === 'none') && i.colores.includes('currentColor'), `${i.nombre}: ${i.colores}`);
    assert.deepEqual(i.trazos, deLinea ? ['1.5px round round rgb(1, 2, 3)'] : [], i.nombre);
    // Inside the grid (a stroke reaches half its width past the path) and big enough to be seen.
    const margen = deLinea ? 0.75 : 0;
    const [x0, y0, x1, y1] = i.caja;
    assert.ok(x0 - margen >= 0 && y0 - margen >= 0 && x1 + margen <= 24 && y1 + margen <= 24, `${i.nombre}: ${i.caja}`);
    assert.ok(Math.max(x1 - x0, y1 - y0) >= 10 && Math.min(x1 - x0, y1 - y0) >= 4, `${i.nombre} demasiado pequeño: ${i.caja}`);
  }
  const dibujo = Object.fromEntries(iconos.map((i) => [i.nombre, i.dibujo]));
  for (const [a, b] of PAREJAS) assert.equal(dibujo[a], dibujo[b], `${a} y ${b}`);
  const distintos = new Set(Object.values(dibujo));
  assert.equal(distintos.size, NOMBRES.length - PAREJAS.length);
}));

test('muestrario de iconos y pesos de la fuente, guardado como captura', () => conPagina('muestrario.html', async (page) => {
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.locator('#iconos .celda svg.ri path').count() >= NOMBRES.length, true);
  assert.deepEqual(await page.evaluate(() => $$('#pesos p').map((p) => getComputedStyle(p).fontWeight)), ['400', '500', '700', '800']);
  const archivo = await guardarCaptura(page, 'iconos-y-fuente', { fullPage: true });
  assert.ok((await stat(archivo)).size > 10_000);
}));
