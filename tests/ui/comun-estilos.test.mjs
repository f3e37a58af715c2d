import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPagina, FIXTURAS, RAIZ_UI } from './arnes.mjs';

// Every character the design font must carry; anything else falls back to the next families.
const RANGOS = [[0x20, 0x7e], [0xa0, 0xff], [0x131], [0x152, 0x153], [0x2bb, 0x2bc], [0x2c6], [0x2da], [0x2dc],
  [0x300, 0x301], [0x303, 0x304], [0x308, 0x309], [0x323], [0x329], [0x2002], [0x2009], [0x2013, 0x2014],
  [0x2018, 0x201a], [0x201c, 0x201e], [0x2022], [0x2026], [0x2032, 0x2033], [0x2039, 0x203a], [0x2044],
  [0x20ac], [0x2122], [0x2191], [0x2193], [0x2212], [0x2215]];
const CUBIERTOS = RANGOS.flatMap(([a, b = a]) => Array.from({ length: b - a + 1 }, (_, i) => String.fromCodePoint(a + i)));

let page, contexto, errores, cerrar, cdp;
before(async () => {
  ({ page, contexto, errores, cerrar } = await abrirPagina('comun.html', { raiz: [FIXTURAS, RAIZ_UI] }));
  cdp = await contexto.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
});
after(async () => {
  assert.deepEqual(errores, []);
  await cerrar();
});

// The faces Chromium really drew an element's text with.
async function carasDe(texto, peso = 400) {
  await page.evaluate(([t, p]) => {
    $('#muestra')?.remove();
    // Combining marks go after a letter, as they would in text.
    document.body.append(h('p', { id: 'muestra', style: `font-family: var(--font); font-weight: ${p}; white-space: pre` }, t));
    return document.fonts.ready;
  }, [texto, peso]);
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#muestra' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  return fonts;
}

test('las cuatro caras de Kuvo Round cargan, cada peso desde su archivo', async () => {
  const nombres = { 400: 'RoundedMplus1c-Regular', 500: 'RoundedMplus1c-Medium', 700: 'RoundedMplus1c-Bold', 800: 'RoundedMplus1c-ExtraBold' };
  for (const [peso, nombre] of Object.entries(nombres)) {
    const caras = await carasDe('Añádelo, pingüino', Number(peso));
    assert.deepEqual(caras.map((c) => [c.postScriptName, c.isCustomFont]), [[nombre, true]], `peso ${peso}`);
  }
  const estado = await page.evaluate(() => [...document.fonts].map((f) => [f.family, f.weight, f.display, f.status]));
  assert.deepEqual(estado, [400, 500, 700, 800].map((p) => ['Kuvo Round', String(p), 'block', 'loaded']));
});

test('la fuente dibuja todos sus caracteres y deja los demás a las siguientes familias', async () => {
  const texto = CUBIERTOS.map((c) => (/\p{M}/u.test(c) ? 'a' + c : c)).join('');
  const caras = await carasDe(texto);
  assert.equal(caras.length, 1, JSON.stringify(caras));
  assert.equal(caras[0].isCustomFont, true);

  for (const fuera of ['→', '✓', 'ĉ', 'ß̌', '😀']) {
    const otras = (await carasDe('a' + fuera)).filter((c) => !c.isCustomFont);
    assert.ok(otras.length > 0, `${fuera} no debería estar en la fuente`);
  }
});

test('controles con la fuente del padre y anillo de foco solo desde el teclado', async () => {
  await page.evaluate(() => { document.body.style.fontFamily = 'var(--font)'; });
  const anillo = () => page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
  });
  await page.click('#boton');
  assert.deepEqual((await anillo()).slice(0, 2), ['boton', 'none']);
  await page.focus('#campo');
  await page.keyboard.press('Tab');
  assert.deepEqual(await anillo(), ['boton', 'solid', '2px', 'rgb(90, 174, 247)', '2px']);
  const boton = await page.evaluate(() => {
    const s = getComputedStyle($('#boton'));
    return [s.fontFamily, s.cursor, s.boxSizing, s.color === getComputedStyle(document.body).color];
  });
  assert.deepEqual(boton, ['"Kuvo Round", "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif', 'pointer', 'border-box', true]);
});
