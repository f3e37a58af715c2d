// The clipboard panel in Chromium over the fake bridge and the fake clock: filters and search,
// choosing several entries with the keys and the mouse, the Delete and Ctrl+C rules, the Escape
// chain, the preview's sizes, the 4 s reload, pictures asked once per island page, the history's
// settings, failures and late answers; with captures of its states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conPanel, abrirPanelSolo, cerrarPanelYEsperar, hace, teclas, textos } from './fixtures/paneles-listas.mjs';
import { guardarCaptura, responder } from './arnes.mjs';
import { buscar, de, dicho } from './ayudas.mjs';

const FOTO = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><defs><linearGradient id="g"><stop offset="0" stop-color="#5aaef7"/>' +
  '<stop offset="1" stop-color="#a98cff"/></linearGradient></defs><rect width="160" height="90" fill="url(#g)"/><circle cx="120" cy="30" r="14" fill="#ffd263"/></svg>').toString('base64');

// Pinned first, then newest first, as the native side lists them.
const ENTRADAS = [
  { id: 10, kind: 'text', text: 'Lista de la compra\n  leche  pan', long: false, pinned: true, created: hace(60 * 24 * 3) },
  { id: 11, kind: 'link', text: 'https://ejemplo.es/a', long: false, pinned: false, created: hace(5) },
  { id: 12, kind: 'image', text: '', long: true, pinned: false, w: 1280, h: 720, created: hace(10) },
  { id: 13, kind: 'code', text: 'let x = 1;\nlet y = x + 1;', long: false, pinned: false, created: hace(30) },
  { id: 14, kind: 'text', text: '   ', long: false, pinned: false, created: hace(60 * 24) },
  { id: 15, kind: 'rara', text: '<img src=x onerror="window.__malo__=1">', long: false, pinned: false, created: hace(60 * 24) },
  { id: 16, kind: 'image', text: '', long: true, pinned: false, w: 10, h: 20, created: hace(60 * 24 * 2) },
];

const BASE = {
  clip_list: { items: ENTRADAS, keep: 30, history: true },
  clip_thumb: null,
  clip_full: null,
  clip_copy: null,
  clip_paste: null,
  clip_pin: null,
  clip_remove: null,
  clip_clear: null,
  clip_settings: null,
};

const ids = (page) => page.evaluate(() => $$('.cb-row').map((r) => Number(r.dataset.id)));
const marcadas = (page) => page.evaluate(() => ({
  sel: $$('.cb-row.sel').map((r) => Number(r.dataset.id)), mark: $$('.cb-row.mark').map((r) => Number(r.dataset.id)),
  pegar: $('.cb-keys button')?.textContent ?? $('.cb-say')?.textContent,
}));

test('filtros, búsqueda y Tab: texto con código, las fotos por «imagen», y la vuelta de los filtros', async () => {
  await conPanel('clipboard', BASE, async (page) => {
    assert.deepEqual(await ids(page), [10, 11, 12, 13, 14, 15, 16]);
    assert.deepEqual(await textos(page, '.cb-head'), ['Fijados', 'Hoy', 'Ayer', 'sábado']);
    assert.equal(await page.getAttribute('.cb-search input', 'placeholder'), 'Busca en 7 elementos…');
    assert.deepEqual(await textos(page, '.cb-title'),
      ['Lista de la compra leche pan', 'https://ejemplo.es/a', 'Imagen · 1280×720', 'let x = 1; let y = x + 1;', '(vacío)',
        '<img src=x onerror="window.__malo__=1">', 'Imagen · 10×20']);
    // Outside text stays text; an unknown kind takes the text icon and name.
    assert.equal(await page.evaluate(() => $$('.cb-list img').length + (window.__malo__ ?? 0)), 0);
    assert.equal(await page.evaluate(() => $('.cb-row[data-id="15"] .cb-thumb').innerHTML === $('.cb-row[data-id="14"] .cb-thumb').innerHTML), true);

    const casos = [
      ['Texto', '', [10, 13, 14]],
      ['Imágenes', '', [12, 16]],
      ['Enlaces', '', [11]],
      ['Todo', 'ima', [12, 16]],
      ['Todo', 'IMAGENES', [12, 16]],
      ['Todo', ' COMPRA ', [10]],
      ['Texto', 'x = 1', [13]],
      ['Imágenes', 'compra', []],
    ];
    for (const [filtro, texto, esperado] of casos) {
      await page.click(`.qchip[data-kind] >> text="${filtro}"`);
      await buscar(page, texto);
      assert.deepEqual(await ids(page), esperado, `${filtro} «${texto}»`);
      assert.equal(await page.evaluate(() => document.activeElement === $('.cb-search input')), true);
    }
    assert.deepEqual(await textos(page, '.cb-list .qempty'), ['Nada coincide.']);
    assert.deepEqual(await textos(page, '.cb-preview .qempty'), ['Elige algo para verlo aquí.']);

    await buscar(page, '');
    await page.click('.qchip[data-kind="link"]');
    const filtros = [];
    for (const t of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(t);
      filtros.push(await page.evaluate(() => $('.qchip.on').dataset.kind));
    }
    assert.deepEqual(filtros, ['all', 'text', 'all', 'link', 'image']);
  });
});

test('varios a la vez: Mayús con flechas, Ctrl y Mayús con clic, Ctrl A, «Pegar 4», y la cadena de Escape', async () => {
  await conPanel('clipboard', BASE, async (page) => {
    await teclas(page, 'Shift+ArrowDown', 'Shift+ArrowDown', 'Shift+ArrowDown');
    assert.deepEqual(await marcadas(page), { sel: [13], mark: [10, 11, 12], pegar: '↵Pegar 4' });
    await guardarCaptura(page, 'portapapeles-varios');
    await page.keyboard.press('Enter');
    assert.deepEqual(await de(page, 'clip_paste'), [{ ids: [10, 11, 12, 13] }]);
    assert.equal(await page.evaluate(() => I.cerrando), true);
    await page.clock.runFor(300);

    // A fresh opening: nothing marked, the first entry current.
    await abrirPanelSolo(page, 'clipboard');
    assert.deepEqual(await marcadas(page), { sel: [10], mark: [], pegar: '↵Pegar' });
    await page.click('.cb-row[data-id="12"]', { modifiers: ['Control'] });
    assert.deepEqual(await marcadas(page), { sel: [12], mark: [10], pegar: '↵Pegar 2' });
    await page.click('.cb-row[data-id="14"]', { modifiers: ['Shift'] });
    assert.deepEqual(await marcadas(page), { sel: [14], mark: [12, 13], pegar: '↵Pegar 3' });
    await page.click('.cb-row[data-id="13"]', { modifiers: ['Control'] });
    assert.deepEqual(await marcadas(page), { sel: [13], mark: [12, 14], pegar: '↵Pegar 2' });
    // The other buttons are ignored; a plain click leaves one entry.
    await page.click('.cb-row[data-id="11"]', { button: 'right' });
    assert.deepEqual((await marcadas(page)).sel, [13]);
    await page.click('.cb-row[data-id="11"]');
    assert.deepEqual(await marcadas(page), { sel: [11], mark: [], pegar: '↵Pegar' });
    // Ctrl A outside the field marks everything shown and keeps the current one.
    await page.keyboard.press('Control+a');
    assert.deepEqual(await marcadas(page), { sel: [11], mark: [10, 12, 13, 14, 15, 16], pegar: '↵Pegar 7' });
    // Escape: the marks, then the search text, then the panel.
    await page.keyboard.press('Escape');
    assert.deepEqual(await marcadas(page), { sel: [11], mark: [], pegar: '↵Pegar' });
    await buscar(page, 'le');
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.inputValue('.cb-search input'), (await ids(page)).length, await page.evaluate(() => I.panel)], ['', 7, 'clipboard']);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => I.cerrando), true);
    // Ctrl A inside the field selects its text instead.
    await page.clock.runFor(300);
    await abrirPanelSolo(page, 'clipboard');
    await buscar(page, 'le');
    await page.keyboard.press('Control+a');
    assert.deepEqual(await marcadas(page), { sel: [10], mark: [], pegar: '↵Pegar' });
    assert.deepEqual(await page.evaluate(() => [$('.cb-search input').selectionStart, $('.cb-search input').selectionEnd]), [0, 2]);
  });
});

test('Supr y Ctrl C según el cursor, el campo y lo elegido en la página; fijar y soltar', async () => {
  await conPanel('clipboard', BASE, async (page) => {
    await buscar(page, 'ej');
    await teclas(page, 'Home', 'Delete');
    assert.equal(await page.inputValue('.cb-search input'), 'j');
    assert.deepEqual(await de(page, 'clip_remove'), []);
    await teclas(page, 'End', 'Delete');
    assert.deepEqual(await de(page, 'clip_remove'), [{ ids: [11] }]);
    assert.equal(await dicho(page), 'Borrado');
    assert.deepEqual(await textos(page, '.cb-list .qempty'), ['Nada coincide.']);
    await page.clock.runFor(1700);
    assert.equal(await dicho(page), null);

    await buscar(page, '');
    assert.deepEqual(await ids(page), [10, 12, 13, 14, 15, 16]);
    // Text selected in the field, or in the page: the browser copies, not the panel.
    await buscar(page, 'li');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await buscar(page, '');
    await page.evaluate(() => {
      const r = document.createRange();
      r.setStart($('.cb-content').firstChild, 0);
      r.setEnd($('.cb-content').firstChild, 5);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
    });
    await page.keyboard.press('Control+c');
    assert.deepEqual(await de(page, 'clip_copy'), []);
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.focus('.cb-search input');
    await page.keyboard.press('Control+c');
    assert.deepEqual([await de(page, 'clip_copy'), await dicho(page)], [[{ ids: [10] }], 'Copiado']);
    await responder(page, 'clip_copy', { error: 'el portapapeles está ocupado' });
    await page.keyboard.press('Control+c');
    assert.equal(await dicho(page), 'No se pudo copiar');

    // Pin: the first entry is pinned, so with a second one marked the pair is pinned.
    await page.keyboard.press('Control+p');
    assert.deepEqual((await de(page, 'clip_pin')).at(-1), { ids: [10], pin: false });
    assert.equal(await dicho(page), 'Soltado');
    await teclas(page, 'Shift+ArrowDown');
    await page.keyboard.press('Control+p');
    assert.deepEqual((await de(page, 'clip_pin')).at(-1), { ids: [10, 12], pin: true });
    assert.equal(await dicho(page), 'Fijado 2');
    assert.deepEqual((await marcadas(page)).mark, []);

    // A failing delete changes nothing on the page.
    await responder(page, 'clip_remove', { error: 'la base de datos está ocupada' });
    await page.keyboard.press('Delete');
    assert.deepEqual(await page.evaluate(() => [$('.qtoast')?.textContent, Isla.kuvo.gestoActual]), ['No se pudo hacer.', 'ups']);
    assert.deepEqual(await ids(page), [10, 12, 13, 14, 15, 16]);
  });
});

test('la vista previa: tipo, tamaño en unidades UTF-16, palabras y líneas, y el texto largo hasta que llega entero', async () => {
  const largo = 'ab '.repeat(33_334).slice(0, 100_000);
  const entradas = [
    { id: 1, kind: 'text', text: 'a😀 b\nc', long: false, pinned: false, created: hace(5) },
    { id: 2, kind: 'text', text: '   ', long: false, pinned: false, created: hace(5) },
    { id: 3, kind: 'text', text: 'x', long: false, pinned: false, created: hace(5) },
    { id: 4, kind: 'image', text: '', long: true, pinned: false, w: 1280, h: 720, created: hace(5) },
    { id: 5, kind: 'code', text: 'f()', long: false, pinned: true, created: hace(5) },
    { id: 6, kind: 'rara', text: 'y', long: false, pinned: false, created: hace(5) },
    { id: 7, kind: 'text', text: largo.slice(0, 2000), long: true, pinned: false, created: hace(5) },
  ];
  const respuestas = {
    ...BASE,
    clip_list: { items: entradas, keep: 30, history: true },
    clip_full: (a) => new Promise((r) => setTimeout(() => r(a.id === 7 ? 'ab '.repeat(33_334).slice(0, 100_000) : null), 500)),
  };
  await conPanel('clipboard', respuestas, async (page) => {
    const casos = [
      [1, 'Texto', '7 caracteres · 3 palabras · 2 líneas'],
      [2, 'Texto', '3 caracteres · 0 palabras'],
      [3, 'Texto', '1 carácter · 1 palabra'],
      [4, 'Imagen', '1280 × 720 px'],
      [5, 'Código · fijado', '3 caracteres · 1 palabra'],
      [6, 'Texto', '1 carácter · 1 palabra'],
      [7, 'Texto', '2000 caracteres · 667 palabras'],
    ];
    for (const [id, tipo, tamano] of casos) {
      await page.click(`.cb-row[data-id="${id}"]`);
      assert.deepEqual(await textos(page, '.cb-meta span'), ['Tipo', tipo, 'Tamaño', tamano, 'Copiado', 'Hoy, 09:55'], `entrada ${id}`);
    }
    assert.equal(await page.evaluate(() => $('.cb-content').textContent.length), 2000);
    await page.clock.runFor(600);
    assert.equal(await page.evaluate(() => $('.cb-content').textContent.length), 100_000);
    assert.equal((await textos(page, '.cb-meta span'))[3], '100.000 caracteres · 33.334 palabras');
    await page.click('.cb-row[data-id="5"]');
    assert.equal(await page.evaluate(() => $('.cb-content').className), 'cb-content qscroll code');
    await guardarCaptura(page, 'portapapeles-codigo');
    // Asked once per opening, however often the entry comes back.
    await page.click('.cb-row[data-id="7"]');
    await page.click('.cb-row[data-id="1"]');
    await page.click('.cb-row[data-id="7"]');
    assert.equal((await de(page, 'clip_full')).length, 1);
  });
});

test('la recarga cada 4 s: sin cambios no redibuja; con cambios mantiene la entrada actual; nunca con texto o burbuja', async () => {
  await conPanel('clipboard', BASE, async (page) => {
    await page.click('.cb-row[data-id="13"]');
    await page.evaluate(() => { $('.cb-row[data-id="13"]').__vieja__ = true; });
    await page.clock.runFor(4000);
    assert.equal((await de(page, 'clip_list')).length, 2);
    assert.equal(await page.evaluate(() => $('.cb-row[data-id="13"]').__vieja__), true);
    await responder(page, 'clip_list', {
      items: [ENTRADAS[0], { id: 20, kind: 'text', text: 'nuevo', long: false, pinned: false, created: hace(0) }, ...ENTRADAS.slice(1)],
      keep: 30, history: true,
    });
    await page.clock.runFor(4000);
    assert.equal(await page.evaluate(() => $('.cb-row[data-id="13"]').__vieja__), undefined);
    assert.deepEqual((await marcadas(page)).sel, [13]);
    assert.equal(await page.getAttribute('.cb-search input', 'placeholder'), 'Busca en 8 elementos…');
    await buscar(page, 'nuevo');
    await page.clock.runFor(8000);
    assert.equal((await de(page, 'clip_list')).length, 3);
    await buscar(page, '');
    await page.click('.qround');
    await page.clock.runFor(8000);
    assert.equal((await de(page, 'clip_list')).length, 3);
    // While a bubble is open the keys are the bubble's.
    await page.keyboard.press('ArrowDown');
    assert.deepEqual((await marcadas(page)).sel, [10]);
  });
});

test('miniaturas: se piden al acercarse, una vez por página de la isla; un fallo deja el icono y no se repite', async () => {
  // Answers go into the page as source text: the picture is written into it.
  const clip_thumb = (0, eval)(`(a) => (a.id === 12 ? '${FOTO}' : { error: 'no se pudo leer' })`);
  const respuestas = { ...BASE, clip_thumb };
  await conPanel('clipboard', respuestas, async (page) => {
    await page.waitForFunction(() => $$('.cb-row[data-id="12"] img').length === 1, null, { timeout: 3000 });
    await page.click('.cb-row[data-id="12"]');
    assert.equal(await page.evaluate(() => $('.cb-content.img img')?.getAttribute('src').startsWith('data:image/svg')), true);
    await guardarCaptura(page, 'portapapeles-imagen');
    await page.click('.cb-row[data-id="16"]');
    assert.equal(await page.evaluate(() => $$('.cb-content.img img').length), 0);
    assert.deepEqual((await de(page, 'clip_thumb')).map((a) => a.id).sort(), [12, 16]);
    await page.keyboard.press('Escape');
    await page.clock.runFor(300);
    await abrirPanelSolo(page, 'clipboard');
    assert.equal(await page.evaluate(() => $$('.cb-row[data-id="12"] img').length), 1);
    await page.click('.cb-row[data-id="16"]');
    assert.deepEqual((await de(page, 'clip_thumb')).map((a) => a.id).sort(), [12, 16]);
  });
});

test('el historial apagado, «Activarlo», y la burbuja de ajustes con sus fallos', async () => {
  const respuestas = { ...BASE, clip_list: { items: [], keep: 7, history: false } };
  await conPanel('clipboard', respuestas, async (page) => {
    assert.deepEqual(await textos(page, '.cb-list > *'), ['El historial está apagado.Activarlo']);
    await guardarCaptura(page, 'portapapeles-apagado');
    await responder(page, 'clip_list', { items: [], keep: 7, history: true });
    await page.click('.cb-activar');
    assert.deepEqual((await de(page, 'clip_settings')).at(-1), { history: true });
    assert.equal(await dicho(page), 'Historial activado');
    assert.deepEqual(await textos(page, '.cb-list > *'), ['Copia algo y aparecerá aquí.']);

    await page.click('.qround');
    assert.deepEqual(await textos(page, '.cb-card .qchip.on'), ['7 días']);
    assert.equal(await page.evaluate(() => $('.qswitch').classList.contains('on')), true);
    await page.clock.runFor(300);
    await guardarCaptura(page, 'portapapeles-ajustes');
    await page.click('.cb-card .qchip >> text="14 días"');
    assert.deepEqual((await de(page, 'clip_settings')).at(-1), { keep: 14 });
    assert.deepEqual(await textos(page, '.cb-card .qchip.on'), ['14 días']);
    await page.click('.qswitch');
    assert.deepEqual((await de(page, 'clip_settings')).at(-1), { history: false });
    assert.equal(await page.evaluate(() => $('.qswitch').classList.contains('on')), false);
    await responder(page, 'clip_settings', { error: 'no se pudo guardar' });
    await page.click('.qswitch');
    assert.equal(await page.evaluate(() => [$('.qswitch').classList.contains('on'), $('.qtoast')?.textContent].join()), 'false,No se pudo hacer.');
    await page.click('.cb-card .qbtn.danger');
    assert.deepEqual((await de(page, 'clip_clear')), [{}]);
    assert.equal(await dicho(page), 'Historial borrado');
    assert.equal(await page.evaluate(() => Q.hayBurbuja()), false);
  });
});

test('un pegado que falla hace «ups»; respuestas que llegan tras cerrar no hacen nada', async () => {
  const respuestas = {
    ...BASE,
    clip_paste: { error: 'no hay nada que pegar' },
    clip_list: () => new Promise((r) => setTimeout(() => r({ items: [], keep: 30, history: true }), 1000)),
  };
  await conPanel('clipboard', respuestas, async (page) => {
    await cerrarPanelYEsperar(page);
    await page.clock.runFor(1500);
    await responder(page, 'clip_list', { items: ENTRADAS, keep: 30, history: true });
    await abrirPanelSolo(page, 'clipboard');
    await page.dblclick('.cb-row[data-id="11"]');
    assert.deepEqual(await de(page, 'clip_paste'), [{ ids: [11] }]);
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'ups');
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => I.panel), null);
  });
});

test('capturas del panel con su vista previa', async () => {
  await conPanel('clipboard', BASE, async (page) => {
    await guardarCaptura(page, 'portapapeles-lista', { clip: { x: 0, y: 0, width: 1120, height: 480 } });
    await buscar(page, 'nada de esto');
    await guardarCaptura(page, 'portapapeles-sin-resultados', { clip: { x: 0, y: 0, width: 1120, height: 480 } });
  });
});

test('un historial largo: las primeras filas al momento y el resto en las tareas siguientes, sin perder la elegida', async () => {
  const muchas = Array.from({ length: 100 }, (_, i) => ({ id: i + 1, kind: 'text', text: `entrada ${i}`, long: false, pinned: false, created: hace(i) }));
  await conPanel('clipboard', { ...BASE, clip_list: { items: muchas, keep: 30, history: true } }, async (page) => {
    assert.equal((await ids(page)).length, 100);
    await cerrarPanelYEsperar(page);
    await page.evaluate(() => abrirPanel('clipboard', true));
    assert.equal((await ids(page)).length, 40);
    // Moving past the rows drawn so far draws up to the new current one at once.
    await page.focus('.cb-search input');
    await teclas(page, 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'Shift+PageDown');
    assert.deepEqual(await page.evaluate(() => [Number($('.cb-row.sel').dataset.id), $$('.cb-row.mark').length]), [57, 8]);
    await page.clock.runFor(10);
    assert.deepEqual(await ids(page), muchas.map((e) => e.id));
  });
});
