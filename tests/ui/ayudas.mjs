// Helpers shared by the page tests of the island and of the list panels.
import assert from 'node:assert/strict';
import { abrirIsla } from './fixtures/isla/ayuda.mjs';
import { llamadas } from './arnes.mjs';

// Runs `fn(page)` on a fresh island page and checks that the page raised no error; always closes it.
export async function conIsla(opciones, fn) {
  const r = await abrirIsla(opciones);
  try {
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

// The arguments of every call of `comando` to the bridge, in order.
export const de = async (page, comando) => (await llamadas(page)).filter((l) => l.comando === comando).map((l) => l.args);

// What the list panel's spoken line says, or null.
export const dicho = (page) => page.evaluate(() => $('.cb-say')?.textContent ?? null);

// Types into the list panel's search field as a whole, caret at the end. Not page.fill: emptying a
// field that way presses Delete, which in an empty field deletes the current entry.
export const buscar = (page, texto) => page.evaluate((t) => {
  const c = $('.cb-search input');
  c.focus();
  c.value = t;
  c.dispatchEvent(new Event('input'));
}, texto);
