// The apps panel in Chromium over the fake bridge and the fake clock: the home lists, the shapes of
// a search with and without files, stale answers, the keys (wrap, pages, Enter, Ctrl+Enter, Tab,
// Escape), the star, icons asked in batches once per island page, the folder line that keeps the end
// of a path in view, and bad input; with captures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conPanel, abrirPanelSolo, cerrarPanelYEsperar } from './fixtures/paneles-listas.mjs';
import { guardarCaptura, llamadas, responder } from './arnes.mjs';

const app = (id, title, extra = {}) => ({ kind: 'app', id, title, game: false, starred: false, ...extra });
const FIREFOX = app('firefox.desktop', 'Firefox', { starred: true });
const GIMP = app('gimp.desktop', 'GIMP');
const APPS = [app('steam.desktop', 'Steam', { game: true }), FIREFOX, GIMP, app('term.desktop', 'Terminal'), app('raro.desktop', '')];
const HOME = { starred: [FIREFOX], recent: [GIMP], all: APPS };
const ARCHIVOS = [
  { kind: 'file', title: 'informe.pdf', id: '/home/ana/Documentos/trabajo/clientes/2026/marzo/semana-2/borradores/revisados/finales/informe.pdf', sub: '/home/ana/Documentos/trabajo/clientes/2026/marzo/semana-2/borradores/revisados/finales' },
  { kind: 'folder', title: 'Informes', id: '/home/ana/Informes', sub: '/home/ana' },
];

// The native side's answers, inside the page: apps whose title holds the text; files for "te" and "pd".
const BASE = {
  apps_home: HOME,
  apps_search: (a) => ({ items: window.__apps__.filter((x) => x.title.toLowerCase().includes(a.query.toLowerCase())) }),
  files_search: (a) => ({ items: ['te', 'pd'].includes(a.query) ? window.__archivos__ : [] }),
  app_icons: (a) => Object.fromEntries(a.items.map((i) => [`${i.kind}:${i.id}`, null])),
  app_star: true,
  launcher_open: null,
  voz_escribir: null,
};

async function preparar(page) {
  await page.evaluate(([apps, archivos]) => { window.__apps__ = apps; window.__archivos__ = archivos; }, [APPS, ARCHIVOS]);
}

const de = async (page, comando) => (await llamadas(page)).filter((l) => l.comando === comando).map((l) => l.args);
const escribir = (page, texto) => page.evaluate((t) => {
  const c = $('.ap-search input');
  c.focus();
  c.value = t;
  c.dispatchEvent(new Event('input'));
}, texto);
// The list as drawn: headings as "# title", rows as "name | tail".
const filas = (page) => page.evaluate(() => $$('.ap-list > *').map((e) => (e.classList.contains('ap-head') ? '# ' + e.textContent
  : e.classList.contains('ap-row') ? `${$('.ap-name b', e).textContent} | ${$('.ap-tail', e).textContent}` : e.textContent)));

test('la lista de inicio: favoritas, recientes y todas, con sus colas, estrellas y letras', async () => {
  await conPanel('apps', BASE, async (page) => {
    assert.deepEqual(await filas(page), [
      '# Favoritas', 'Firefox | ↵ Abrir', '# Recientes', 'GIMP | Aplicación', '# Aplicaciones', 'Steam | Juego', 'Firefox | Aplicación',
      'GIMP | Aplicación', 'Terminal | Aplicación', ' | Aplicación',
    ]);
    const estrellas = await page.evaluate(() => $$('.ap-star').map((s) => `${s.className}/${s.title}`));
    assert.deepEqual(estrellas.slice(0, 3), ['ap-star on/Quitar de favoritas', 'ap-star/Favorita', 'ap-star/Favorita']);
    assert.deepEqual(await page.evaluate(() => $$('.ap-ico').map((i) => i.textContent)), ['F', 'G', 'S', 'F', 'G', 'T', '?']);
    assert.deepEqual(await page.evaluate(() => $('.ap-hint').textContent), 'Win+A');
    await guardarCaptura(page, 'apps-inicio', { clip: { x: 0, y: 0, width: 1120, height: 470 } });

    for (const [home, esperado] of [
      [{ starred: [], recent: [], all: [GIMP] }, ['# Aplicaciones', 'GIMP | ↵ Abrir']],
      [{ starred: [], recent: [], all: [] }, ['Tus apps aparecen aquí en un momento.']],
    ]) {
      await cerrarPanelYEsperar(page);
      await responder(page, 'apps_home', home);
      await abrirPanelSolo(page, 'apps');
      assert.deepEqual(await filas(page), esperado);
    }
  });
});

test('buscar: apps al momento, archivos 220 ms después desde 2 caracteres, y la fila de preguntar al final', async () => {
  await conPanel('apps', BASE, async (page) => {
    await preparar(page);
    const ask = (t) => `Preguntar a Kuvo «${t}» | Pregunta`;
    const casos = [
      ['g', ['GIMP | ↵ Abrir', ask('g')], ['GIMP | ↵ Abrir', ask('g')]],
      ['te', ['Steam | ↵ Abrir', 'Terminal | Aplicación', ask('te')],
        ['# Resultados', 'Steam | ↵ Abrir', 'Terminal | Aplicación', '# Archivos', 'informe.pdf | Archivo', 'Informes | Carpeta', ask('te')]],
      ['pd', ['Preguntar a Kuvo «pd» | ↵ Preguntar'], ['# Archivos', 'informe.pdf | ↵ Abrir', 'Informes | Carpeta', ask('pd')]],
      ['zz', ['Preguntar a Kuvo «zz» | ↵ Preguntar'], ['Preguntar a Kuvo «zz» | ↵ Preguntar']],
    ];
    for (const [texto, antes, despues] of casos) {
      await escribir(page, texto);
      assert.deepEqual(await filas(page), antes, `«${texto}» al momento`);
      await page.clock.runFor(219);
      assert.deepEqual(await filas(page), antes, `«${texto}» a 219 ms`);
      await page.clock.runFor(1);
      assert.deepEqual(await filas(page), despues, `«${texto}» a 220 ms`);
      if (texto === 'te') {
        await page.clock.runFor(800);
        await guardarCaptura(page, 'apps-busqueda', { clip: { x: 0, y: 0, width: 1120, height: 470 } });
      }
    }
    assert.deepEqual((await de(page, 'files_search')).map((a) => a.query), ['te', 'pd', 'zz']);
    assert.equal(await page.evaluate(() => $('.ap-hint').textContent), 'Preguntar a KuvoTab');

    // Stale answers: an older search and an older file search are dropped.
    await responder(page, 'apps_search', (a) => (a.query === 'st'
      ? new Promise((r) => setTimeout(() => r({ items: [window.__apps__[0]] }), 300)) : { items: [] }));
    await responder(page, 'files_search', (a) => new Promise((r) => setTimeout(() => r({ items: a.query === 'st' ? window.__archivos__ : [] }), 100)));
    await escribir(page, 'st');
    await page.clock.runFor(230);
    await escribir(page, 'stx');
    await page.clock.runFor(500);
    assert.deepEqual(await filas(page), ['Preguntar a Kuvo «stx» | ↵ Preguntar']);
  });
});

test('teclas: vuelta con las flechas, páginas de 8, Enter abre, Ctrl+Enter muestra el archivo, Tab pregunta, y Escape', async () => {
  const muchas = Array.from({ length: 12 }, (_, i) => app(`a${i}.desktop`, `App ${i}`));
  await conPanel('apps', { ...BASE, apps_home: { starred: [], recent: [], all: muchas } }, async (page) => {
    await preparar(page);
    const elegida = () => page.evaluate(() => $$('.ap-row').findIndex((r) => r.classList.contains('sel')));
    const pasos = [['ArrowUp', 11], ['ArrowDown', 0], ['PageDown', 8], ['PageDown', 11], ['ArrowDown', 0], ['PageUp', 0], ['ArrowDown', 1]];
    for (const [tecla, esperado] of pasos) {
      await page.keyboard.press(tecla);
      assert.equal(await elegida(), esperado, tecla);
    }
    await page.keyboard.press('Control+Enter');
    assert.deepEqual(await de(page, 'launcher_open'), [{ kind: 'app', id: 'a1.desktop', nombre: 'App 1' }]);
    assert.equal(await page.evaluate(() => I.cerrando), true);
    await page.clock.runFor(300);

    // Files: Enter opens, Ctrl+Enter shows it in its folder.
    await abrirPanelSolo(page, 'apps');
    await escribir(page, 'pd');
    await page.clock.runFor(220);
    await page.keyboard.press('Control+Enter');
    assert.deepEqual((await de(page, 'launcher_open')).at(-1), { kind: 'reveal', id: ARCHIVOS[0].id });
    await page.clock.runFor(300);
    await abrirPanelSolo(page, 'apps');
    await escribir(page, 'pd');
    await page.clock.runFor(220);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual((await de(page, 'launcher_open')).at(-1), { kind: 'folder', id: '/home/ana/Informes', nombre: 'Informes' });
    await page.clock.runFor(300);

    // Tab: nothing with an empty field; with text the island sends it.
    await abrirPanelSolo(page, 'apps');
    await page.keyboard.press('Tab');
    assert.deepEqual([await page.evaluate(() => I.panel), await de(page, 'voz_escribir')], ['apps', []]);
    await page.keyboard.type('abre la calculadora');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => $('.ap-row.sel .ap-tail').textContent), '↵ Preguntar');
    await page.keyboard.press('Tab');
    assert.deepEqual([await page.evaluate(() => I.cerrando), await de(page, 'voz_escribir')], [true, [{ texto: 'abre la calculadora' }]]);
    await page.clock.runFor(300);

    // Escape: the text first, then the panel.
    await abrirPanelSolo(page, 'apps');
    await escribir(page, 'App 1');
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.inputValue('.ap-search input'), (await filas(page))[0], await page.evaluate(() => I.panel)],
      ['', '# Aplicaciones', 'apps']);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => I.cerrando), true);
  });
});

test('el ratón elige al pasar y abre al pulsar; la estrella cambia la favorita sin abrir y mantiene la fila; los fallos', async () => {
  await conPanel('apps', BASE, async (page) => {
    await page.hover('.ap-row:nth-of-type(4)');
    assert.deepEqual((await filas(page)).slice(1, 4), ['Firefox | Aplicación', '# Recientes', 'GIMP | ↵ Abrir']);
    await responder(page, 'apps_home', { starred: [{ ...GIMP, starred: true }, FIREFOX], recent: [], all: APPS });
    await page.click('.ap-row.sel .ap-star');
    assert.deepEqual(await de(page, 'app_star'), [{ id: 'gimp.desktop' }]);
    assert.deepEqual(await de(page, 'launcher_open'), []);
    assert.deepEqual((await filas(page)).slice(0, 4), ['# Favoritas', 'GIMP | Aplicación', 'Firefox | ↵ Abrir', '# Aplicaciones']);
    assert.equal(await page.evaluate(() => $('.ap-row.sel .ap-star').className), 'ap-star on');
    await responder(page, 'app_star', { error: 'no se pudo guardar' });
    await page.click('.ap-row.sel .ap-star');
    assert.deepEqual(await page.evaluate(() => [$('.qtoast')?.textContent, Isla.kuvo.gestoActual]), ['No se pudo hacer.', 'ups']);
    // A failing search leaves the list as it was.
    await responder(page, 'apps_search', { error: 'x' });
    await escribir(page, 'f');
    assert.equal((await filas(page))[0], '# Favoritas');
    await escribir(page, '');
    await responder(page, 'launcher_open', { error: 'el sistema no pudo abrir /nada' });
    await page.click('.ap-row:nth-of-type(2)');
    assert.deepEqual((await de(page, 'launcher_open')).at(-1), { kind: 'app', id: 'gimp.desktop', nombre: 'GIMP' });
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'ups');
  });
});

test('iconos: lotes de 24 como mucho cada 30 ms, sin definir mientras se piden, nulos si fallan, una vez por página de la isla', async () => {
  const muchas = Array.from({ length: 60 }, (_, i) => app(`a${i}`, `App ${i}`));
  const respuestas = {
    ...BASE,
    apps_home: { starred: [muchas[3]], recent: [], all: muchas },
    // Even ids get a picture, odd ones none; the batch holding a59 fails; a47 is left out of its answer.
    app_icons: (a) => new Promise((r, fallo) => setTimeout(() => {
      if (a.items.some((i) => i.id === 'a59')) return fallo('el sistema no dio iconos');
      r(Object.fromEntries(a.items.filter((i) => i.id !== 'a47').map((i) => [`${i.kind}:${i.id}`,
        Number(i.id.slice(1)) % 2 ? null : 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#5aaef7"/></svg>')])));
    }, 100)),
  };
  await conPanel('apps', respuestas, async (page) => {
    // At opening, only the rows near the view.
    const alAbrir = await de(page, 'app_icons');
    assert.equal(alAbrir.length, 1);
    assert.ok(alAbrir[0].items.length > 5 && alAbrir[0].items.length < 24, `${alAbrir[0].items.length}`);
    // Scrolled through without the clock moving: every other row comes near the view and waits.
    for (let y = 0; y <= 60 * 42; y += 200) {
      await page.evaluate((y) => { $('.ap-list').scrollTop = y; }, y);
      await page.waitForTimeout(30);
    }
    await page.waitForFunction(() => $$('.ap-row').length === 61);
    assert.equal((await de(page, 'app_icons')).length, 1);
    await page.clock.runFor(30);
    const segundo = (await de(page, 'app_icons'))[1];
    assert.equal(segundo.items.length, 24);
    await page.clock.runFor(500);
    const lotes = (await de(page, 'app_icons')).map((a) => a.items.map((i) => i.id));
    assert.ok(lotes.length >= 4 && lotes.every((l) => l.length <= 24), JSON.stringify(lotes.map((l) => l.length)));
    assert.equal(new Set(lotes.flat()).size, 60, 'a3, favorita y en la lista, se pide una vez');
    assert.equal(lotes.flat().length, 60);
    const fallido = lotes.find((l) => l.includes('a59'));
    const conFoto = new Set(lotes.filter((l) => l !== fallido).flat().filter((id) => Number(id.slice(1)) % 2 === 0));
    const conImagen = await page.evaluate(() => $$('.ap-row').filter((r) => $('.ap-ico', r).classList.contains('has-img'))
      .map((r) => $('.ap-name b', r).textContent.replace('App ', 'a')));
    assert.deepEqual(new Set(conImagen), conFoto);
    assert.equal(await page.evaluate(() => $$('.ap-ico:not(.has-img)')[0].textContent), 'A');
    await page.evaluate(() => { $('.ap-list').scrollTop = 0; });
    await guardarCaptura(page, 'apps-iconos', { clip: { x: 0, y: 0, width: 1120, height: 470 } });

    // Another opening asks nothing again and shows the pictures at once.
    await cerrarPanelYEsperar(page);
    await abrirPanelSolo(page, 'apps');
    await page.clock.runFor(500);
    assert.equal((await de(page, 'app_icons')).length, lotes.length);
    assert.equal(await page.evaluate(() => $$('.ap-ico.has-img').length), conFoto.size);
  });
});

test('la carpeta de un archivo se corta por el principio y la barra inicial queda a la izquierda', async () => {
  await conPanel('apps', BASE, async (page) => {
    await preparar(page);
    await escribir(page, 'pd');
    await page.clock.runFor(220);
    const r = await page.evaluate(() => {
      const s = $('.ap-row small');
      const caja = s.getBoundingClientRect();
      const nodo = s.firstChild;
      const rect = (i) => {
        const rg = document.createRange();
        rg.setStart(nodo, i);
        rg.setEnd(nodo, i + 1);
        return rg.getBoundingClientRect();
      };
      const t = nodo.textContent;
      const lefts = Array.from({ length: t.length - 2 }, (_, i) => rect(i + 1).left);
      return {
        marcas: [t.codePointAt(0), t.codePointAt(t.length - 1)], direccion: getComputedStyle(s).direction, cortada: s.scrollWidth > s.clientWidth,
        barraALaIzquierda: lefts[0] === Math.min(...lefts), primeraFuera: rect(1).left < caja.left, finDentro: rect(t.length - 2).right <= caja.right + 1,
      };
    });
    assert.deepEqual(r, { marcas: [0x200e, 0x200e], direccion: 'rtl', cortada: true, barraALaIzquierda: true, primeraFuera: true, finDentro: true });
  });
});

test('entrada rara: sin título «?», un tipo desconocido sin estrella ni cola, y respuestas tras cerrar', async () => {
  const respuestas = {
    ...BASE,
    apps_home: () => new Promise((r) => setTimeout(() => r({ starred: [], recent: [], all: [{ kind: 'app', id: 'x' }, { kind: 'raro', id: 'y', title: 'Ñu' }] }), 500)),
  };
  await conPanel('apps', respuestas, async (page) => {
    await cerrarPanelYEsperar(page);
    await page.clock.runFor(600);
    await abrirPanelSolo(page, 'apps');
    await page.clock.runFor(600);
    assert.deepEqual(await filas(page), ['# Aplicaciones', ' | ↵ Abrir', 'Ñu | ']);
    assert.deepEqual(await page.evaluate(() => [$$('.ap-ico').map((i) => i.textContent), $$('.ap-star').map((s) => s.className)]),
      [['?', 'Ñ'], ['ap-star', 'ap-star none']]);
  });
});
