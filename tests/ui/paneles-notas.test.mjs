// The notes panel in Chromium over the fake bridge and the fake clock: titles and durations, the
// preview of every kind and state, search with its debounce, stale answers and marked extracts, the
// colours of a call's speakers, deleting in two presses, copying, the call button with its clock and
// the model bubble, and live changes that keep the selection and the scroll; with captures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conPanel, hace, teclas, textos } from './fixtures/paneles-listas.mjs';
import { emitir, guardarCaptura, responder } from './arnes.mjs';
import { buscar, de, dicho } from './ayudas.mjs';

const LLAMADA = [
  '[0:01] Tú: Hola, ¿me oyes?', '[0:03] Ana: Buenas\nqué tal', '[0:05] Luis: Bien', 'Una línea sin hora',
  '[0:07] P3: x', '[0:08] P4: x', '[0:09] P5: x', '[0:10] P6: x', '[0:11] P7: x', '[0:12] Ana: adiós',
].join('\n\n');

const nota = (id, minutos, origen, estado, duracion, titulo, texto = '', extra = {}) =>
  ({ id, creada: hace(minutos), origen, estado, duracion, titulo, resumen: '', texto, fragmento: '', ...extra });

// Newest first, as the native side lists them without a search.
const NOTAS = [
  nota(3, 0, 'voz', 'grabando', 0, ''),
  nota(1, 2, 'voz', 'lista', 59.6, 'Ideas para el viaje', 'Llevar mapas', { resumen: 'Un viaje\n\na Roma   en mayo' }),
  nota(2, 20, 'voz', 'lista', 12.4, '', 'algo'),
  nota(8, 30, 'llamada', 'grabando', 0, ''),
  nota(4, 60 * 24, 'llamada', 'transcribiendo', 3725, ''),
  nota(9, 60 * 24 + 1, 'llamada', 'lista', 80, 'Con Ana y Luis', LLAMADA),
  nota(5, 60 * 24 * 2, 'kuvo', 'lista', 30, 'Comprar pan', 'pan y leche'),
  nota(6, 60 * 24 * 2 + 1, 'llamada', 'pendiente', null, ''),
  nota(7, 60 * 24 * 2 + 2, 'voz', 'transcribiendo', 0, ''),
];

const BASE = {
  notas_lista: NOTAS,
  notas_leer: null,
  notas_copiar: null,
  notas_borrar: null,
  notas_reintentar: null,
  llamada_estado: { grabando: false, id: null, segundos: 0 },
  llamada_empezar: null,
  llamada_terminar: null,
  modelos_estado: { estado: 'listo', fraccion: 1, mb: 640, error: '' },
  modelos_descargar: null,
};

const elegir = (page, id) => page.click(`.cb-row[data-id="${id}"]`);
const hoja = (page) => page.evaluate(() => ({
  titulo: $('.nt-titulo')?.textContent, meta: $('.nt-meta')?.textContent, aviso: $('.nt-aviso')?.textContent ?? null,
  punto: $('.nt-aviso .nt-punto')?.className ?? null, texto: $('.nt-texto')?.textContent ?? null,
}));

test('títulos, duraciones, iconos y días de la lista', async () => {
  await conPanel('notes', BASE, async (page) => {
    assert.deepEqual(await textos(page, '.cb-head'), ['Hoy', 'Ayer', 'sábado']);
    const filas = await page.evaluate(() => $$('.cb-row').map((f) => [Number(f.dataset.id), f.className,
      $('.cb-title', f).textContent, $('.cb-ago', f).textContent]));
    const iconos = await page.evaluate(() => $$('.cb-row .cb-thumb').map((t) =>
      ['mic', 'headphones', 'notes'].find((n) => t.firstElementChild.innerHTML === Q.icon(n, 16).innerHTML)));
    assert.deepEqual(filas, [
      [3, 'cb-row nt-grabando sel', 'Grabando…', 'ahora'],
      [1, 'cb-row nt-lista', 'Ideas para el viaje', '1:00'],
      [2, 'cb-row nt-lista', 'Nota sin título', '12 s'],
      [8, 'cb-row nt-grabando', 'Grabando la llamada…', '30 min'],
      [4, 'cb-row nt-transcribiendo', 'Pasando la llamada a texto…', '1:02:05'],
      [9, 'cb-row nt-lista', 'Con Ana y Luis', '1:20'],
      [5, 'cb-row nt-lista', 'Comprar pan', '2 d'],
      [6, 'cb-row nt-pendiente', 'Falta pasar la llamada a texto', '2 d'],
      [7, 'cb-row nt-transcribiendo', 'Pasando a texto…', '2 d'],
    ]);
    assert.deepEqual(iconos, ['mic', 'mic', 'mic', 'headphones', 'headphones', 'headphones', 'notes', 'headphones', 'mic']);
    await guardarCaptura(page, 'notas-lista', { clip: { x: 0, y: 0, width: 1120, height: 520 } });
  });
});

test('la vista previa de cada tipo y estado: meta, aviso con sus botones, resumen y texto de espera', async () => {
  const respuestas = { ...BASE, notas_leer: (a) => (a.id === 1 ? { ...window.__nota1__ } : null) };
  await conPanel('notes', respuestas, async (page) => {
    const casos = [
      [3, { titulo: 'Grabando…', meta: 'Hoy, 10:00', aviso: 'Grabando. Suelta Ctrl+Win (o tócalo, si la dejaste grabando) para terminar.', punto: 'nt-punto', texto: 'El texto aparece aquí mientras hablas, más o menos cada medio minuto.' }],
      [2, { titulo: 'Nota sin título', meta: 'Hoy, 09:40 · 12 s', aviso: null, punto: null, texto: 'algo' }],
      [8, { titulo: 'Grabando la llamada…', meta: 'Hoy, 09:30 · llamada', aviso: 'Grabando la llamada: tu micrófono y lo que suena en el equipo.Terminar', punto: 'nt-punto', texto: 'Al terminar aparece aquí quién dijo qué.' }],
      [4, { titulo: 'Pasando la llamada a texto…', meta: 'Ayer, 10:00 · 1:02:05 · llamada', aviso: 'Pasando la llamada a texto y separando las voces. Si fue larga, tarda unos minutos.', punto: 'nt-punto azul', texto: null }],
      [5, { titulo: 'Comprar pan', meta: 'Sábado, 10:00 · anotada por Kuvo', aviso: null, punto: null, texto: 'pan y leche' }],
      [6, { titulo: 'Falta pasar la llamada a texto', meta: 'Sábado, 09:59 · llamada', aviso: 'Falta pasar la llamada a texto: hace falta el modelo de voz del equipo.Reintentar', punto: null, texto: null }],
      [7, { titulo: 'Pasando a texto…', meta: 'Sábado, 09:58', aviso: 'Pasando a texto…', punto: 'nt-punto azul', texto: null }],
    ];
    for (const [id, esperado] of casos) {
      await elegir(page, id);
      assert.deepEqual(await hoja(page), esperado, `nota ${id}`);
      if (id === 8) {
        await page.click('.nt-aviso .qbtn');
        assert.equal((await de(page, 'llamada_terminar')).length, 1);
        await guardarCaptura(page, 'notas-llamada-grabando', { clip: { x: 0, y: 0, width: 1120, height: 520 } });
      }
      if (id === 6) {
        await page.click('.nt-aviso .qbtn');
        assert.deepEqual(await de(page, 'notas_reintentar'), [{}]);
      }
    }
    // The full note replaces the list's version once it comes, and is read once.
    await page.evaluate(() => { window.__nota1__ = { id: 1, creada: '2026-03-02T09:58:00', origen: 'voz', estado: 'lista', duracion: 59.6, titulo: 'Ideas para el viaje', resumen: 'Un viaje\n\na Roma   en mayo', texto: 'Llevar mapas y el texto entero', fragmento: '' }; });
    await elegir(page, 1);
    assert.deepEqual(await hoja(page), { titulo: 'Ideas para el viaje', meta: 'Hoy, 09:58 · 1:00', aviso: null, punto: null, texto: 'Llevar mapas y el texto entero' });
    assert.equal(await page.evaluate(() => getComputedStyle($('.nt-resumen')).whiteSpace), 'pre-line');
    await elegir(page, 2);
    await elegir(page, 1);
    assert.equal((await de(page, 'notas_leer')).filter((a) => a.id === 1).length, 1);
    await guardarCaptura(page, 'notas-voz', { clip: { x: 0, y: 0, width: 1120, height: 520 } });
  });
});

test('buscar: 120 ms de espera, nada coincide, extracto con marcas como texto, respuestas viejas descartadas y Esc', async () => {
  const respuestas = {
    ...BASE,
    notas_lista: (a) => {
      if (a.consulta === '') return window.__todas__;
      if (a.consulta === 'lento') return new Promise((r) => setTimeout(() => r([window.__todas__[0]]), 500));
      if (a.consulta === 'viaje') return [{ ...window.__todas__[1], fragmento: 'ideas del \u0002viaje\u0003 a <b>Roma</b> \u0002en\u0003 mayo \u0002sin cierre' }];
      return [];
    },
    // As the native side reads a whole note: without a search, so without an extract.
    notas_leer: (a) => ({ ...window.__todas__.find((n) => n.id === a.id), fragmento: '' }),
  };
  await conPanel('notes', respuestas, async (page) => {
    await page.evaluate((n) => { window.__todas__ = n; }, NOTAS);
    await page.keyboard.type('zz');
    await page.clock.runFor(100);
    assert.deepEqual(await de(page, 'notas_lista'), [{ consulta: '' }]);
    await page.clock.runFor(30);
    assert.deepEqual((await de(page, 'notas_lista')).at(-1), { consulta: 'zz' });
    assert.deepEqual(await textos(page, '.cb-list .qempty'), ['Nada coincide con «zz».']);
    assert.deepEqual(await textos(page, '.nt-vacio b'), ['Prueba con otras palabras']);
    assert.deepEqual(await textos(page, '.cb-keys > *'), []);
    await guardarCaptura(page, 'notas-sin-resultados', { clip: { x: 0, y: 0, width: 1120, height: 520 } });

    // The late answer to an older search is dropped.
    await buscar(page, 'lento');
    await page.clock.runFor(130);
    await buscar(page, '  viaje ');
    await page.clock.runFor(130);
    await page.clock.runFor(600);
    assert.deepEqual(await page.evaluate(() => $$('.cb-row').map((r) => Number(r.dataset.id))), [1]);
    assert.deepEqual(await textos(page, '.cb-head'), []);
    const extracto = await page.evaluate(() => ({
      marcas: $$('.nt-fragmento mark').map((m) => m.textContent), texto: $('.nt-fragmento').textContent,
      elementos: $$('.nt-fragmento *').map((e) => e.tagName),
    }));
    assert.deepEqual(extracto, { marcas: ['viaje', 'en'], texto: 'ideas del viaje a <b>Roma</b> en mayo sin cierre', elementos: ['MARK', 'MARK'] });
    await guardarCaptura(page, 'notas-busqueda', { clip: { x: 0, y: 0, width: 1120, height: 520 } });

    // Esc empties the search: newest first with headings again, the first note chosen.
    await page.keyboard.press('Escape');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => I.panel), 'notes');
    assert.deepEqual(await textos(page, '.cb-head'), ['Hoy', 'Ayer', 'sábado']);
    assert.deepEqual(await page.evaluate(() => Number($('.cb-row.sel').dataset.id)), 3);
    // Without a search text the extract is not shown even when a note carries one.
    await page.evaluate(() => { window.__todas__ = [{ ...window.__todas__[1], fragmento: 'con \u0002marca\u0003' }]; });
    await emitir(page, 'notas-cambio', null);
    await page.clock.runFor(130);
    assert.equal(await page.evaluate(() => $$('.nt-fragmento').length), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => I.cerrando), true);
  });
});

test('una llamada: «Tú» en morado, los demás por orden de aparición, un séptimo vuelve al primero; bloques sin hora como párrafos', async () => {
  await conPanel('notes', BASE, async (page) => {
    await elegir(page, 9);
    const turnos = await page.evaluate(() => $$('.nt-dialogo > *').map((t) => (t.classList.contains('nt-turno')
      ? [$('.nt-quien b', t).textContent, $('.nt-quien span', t).textContent, $('.nt-dijo', t).textContent, t.style.getPropertyValue('--tono').trim()]
      : [t.className, t.textContent])));
    assert.deepEqual(turnos, [
      ['Tú', '0:01', 'Hola, ¿me oyes?', 'var(--morado)'],
      ['Ana', '0:03', 'Buenas\nqué tal', 'var(--azul)'],
      ['Luis', '0:05', 'Bien', 'var(--verde)'],
      ['nt-dijo', 'Una línea sin hora'],
      ['P3', '0:07', 'x', 'var(--naranja)'],
      ['P4', '0:08', 'x', 'var(--rosa)'],
      ['P5', '0:09', 'x', 'var(--cian)'],
      ['P6', '0:10', 'x', 'var(--amarillo)'],
      ['P7', '0:11', 'x', 'var(--azul)'],
      ['Ana', '0:12', 'adiós', 'var(--azul)'],
    ]);
    assert.equal(await page.evaluate(() => $$('.nt-texto').length), 0);
    await guardarCaptura(page, 'notas-dialogo', { clip: { x: 0, y: 0, width: 1120, height: 520 } });
    // A call text without turns: plain paragraphs.
    await responder(page, 'notas_lista', [nota(9, 1, 'llamada', 'lista', 80, 'Sin turnos', 'primera parte\n\nsegunda parte')]);
    await emitir(page, 'notas-cambio', null);
    await page.clock.runFor(130);
    assert.deepEqual(await textos(page, '.nt-dialogo > p.nt-dijo'), ['primera parte', 'segunda parte']);
  });
});

test('Supr dos veces borra aunque el aviso ya se fue; elegir otra nota lo desarma; Ctrl C y Supr solo con el campo libre', async () => {
  await conPanel('notes', BASE, async (page) => {
    await teclas(page, 'ArrowDown');
    await page.keyboard.press('Delete');
    assert.equal(await dicho(page), 'Pulsa Supr otra vez para borrarla');
    await page.clock.runFor(2000);
    assert.equal(await dicho(page), 'Pulsa Supr otra vez para borrarla');
    await page.clock.runFor(700);
    assert.deepEqual(await textos(page, '.cb-keys button'), ['Ctrl CCopiar', 'SuprBorrar']);
    await page.keyboard.press('Delete');
    assert.deepEqual([await de(page, 'notas_borrar'), await dicho(page)], [[{ id: 1 }], 'Borrada']);

    // Moving in between disarms it.
    await page.keyboard.press('Delete');
    await teclas(page, 'ArrowDown', 'ArrowUp');
    await page.keyboard.press('Delete');
    assert.equal((await de(page, 'notas_borrar')).length, 1);
    assert.equal(await dicho(page), 'Pulsa Supr otra vez para borrarla');
    // PageDown moves by 8 and stops at the end.
    await teclas(page, 'PageDown', 'PageDown');
    assert.equal(await page.evaluate(() => Number($('.cb-row.sel').dataset.id)), 7);

    // Copy only a note with text: the voice note being recorded has none.
    await teclas(page, 'PageUp', 'PageUp');
    await page.keyboard.press('Control+c');
    assert.deepEqual(await de(page, 'notas_copiar'), []);
    await teclas(page, 'ArrowDown');
    await page.keyboard.press('Control+c');
    assert.deepEqual([await de(page, 'notas_copiar'), await dicho(page)], [[{ id: 1 }], 'Copiada']);
    // With text in the field, Delete and Ctrl+C edit it.
    await page.keyboard.type('ab');
    await teclas(page, 'Home', 'Delete', 'Shift+End', 'Control+c');
    assert.equal(await page.inputValue('.cb-search input'), 'b');
    assert.deepEqual([(await de(page, 'notas_copiar')).length, (await de(page, 'notas_borrar')).length], [1, 1]);

    // A failing delete shows the framework's notice and not "Borrada".
    await buscar(page, '');
    await page.clock.runFor(200);
    await responder(page, 'notas_borrar', { error: 'esa nota se está grabando' });
    await teclas(page, 'Delete', 'Delete');
    assert.deepEqual(await page.evaluate(() => [$('.qtoast')?.textContent, Isla.kuvo.gestoActual, $('.cb-say')?.textContent ?? null]),
      ['No se pudo hacer.', 'ups', 'Pulsa Supr otra vez para borrarla']);
  });
});

test('el botón de llamada: reloj desde «segundos», el evento, terminar, la burbuja del modelo y empezar', async () => {
  const respuestas = {
    ...BASE,
    llamada_estado: { grabando: true, id: 8, segundos: 42.7 },
    modelos_estado: { estado: 'falta', fraccion: 0, mb: 640, error: '' },
  };
  await conPanel('notes', respuestas, async (page) => {
    const boton = () => page.evaluate(() => [$('.nt-llamada').className, $('.nt-llamada').textContent]);
    assert.deepEqual(await boton(), ['nt-llamada on', '0:43Terminar']);
    await page.clock.runFor(1000);
    assert.deepEqual(await boton(), ['nt-llamada on', '0:44Terminar']);
    await emitir(page, 'llamada', { grabando: true, id: 8, segundos: 3599.5 });
    assert.deepEqual(await boton(), ['nt-llamada on', '59:59Terminar']);
    await page.clock.runFor(1000);
    assert.deepEqual(await boton(), ['nt-llamada on', '1:00:00Terminar']);
    await page.click('.nt-llamada');
    assert.equal((await de(page, 'llamada_terminar')).length, 1);
    assert.deepEqual(await boton(), ['nt-llamada on', '1:00:00Terminar']);
    await emitir(page, 'llamada', { grabando: false, id: null, segundos: 0 });
    assert.deepEqual(await boton(), ['nt-llamada', 'Grabar llamada']);

    // The model is missing: the bubble, closed by a second press.
    await page.click('.nt-llamada');
    assert.deepEqual(await page.evaluate(() => [$('.nt-bmodelo b').textContent, $('.nt-bmodelo .qmodelo .qbtn').textContent]),
      ['Pasar llamadas a texto en tu equipo', 'Descargar']);
    await page.clock.runFor(300);
    await guardarCaptura(page, 'notas-modelo', { clip: { x: 0, y: 0, width: 1120, height: 600 } });
    await page.click('.nt-llamada');
    assert.equal(await page.evaluate(() => Q.hayBurbuja()), false);
    await page.click('.nt-llamada');
    assert.deepEqual(await de(page, 'llamada_empezar'), []);
    await emitir(page, 'modelos', { estado: 'listo', fraccion: 1, mb: 640, error: '' });
    assert.deepEqual(await page.evaluate(() => [Q.hayBurbuja(), $('.qtoast')?.textContent]), [false, 'Listo: ya puedes grabar llamadas.']);
    await page.click('.nt-llamada');
    assert.deepEqual([(await de(page, 'llamada_empezar')).length, await page.evaluate(() => $('.qtoast')?.textContent)],
      [1, 'Grabando la llamada. Avisa a los demás de que la grabas.']);
    await responder(page, 'llamada_empezar', { error: 'para grabar llamadas hace falta el modelo de voz del equipo (se baja en Ajustes o en Notas)' });
    await page.click('.nt-llamada');
    assert.deepEqual(await page.evaluate(() => [$('.qtoast')?.textContent, Isla.kuvo.gestoActual]),
      ['No pude empezar a grabar: para grabar llamadas hace falta el modelo de voz del equipo (se baja en Ajustes o en Notas)', 'ups']);
  });
});

test('cambios en vivo: una recarga por ráfaga, la misma nota elegida, el texto releído y la hoja sin saltar', async () => {
  const largo = Array.from({ length: 80 }, (_, i) => `línea ${i}`).join('\n');
  const respuestas = { ...BASE, notas_leer: (a) => (a.id === 4 ? { ...window.__larga__ } : null) };
  await conPanel('notes', respuestas, async (page) => {
    await page.evaluate((n) => { window.__larga__ = n; }, { ...NOTAS[4], texto: largo });
    await elegir(page, 4);
    await page.evaluate(() => { $('.nt-hoja').scrollTop = 300; });
    const antes = (await de(page, 'notas_lista')).length;
    await responder(page, 'notas_lista', [nota(30, 0, 'voz', 'lista', 5, 'Nueva'), ...NOTAS]);
    for (let i = 0; i < 3; i++) {
      await emitir(page, 'notas-cambio', null);
      await page.clock.runFor(60);
    }
    assert.equal((await de(page, 'notas_lista')).length, antes);
    await page.clock.runFor(70);
    assert.equal((await de(page, 'notas_lista')).length, antes + 1);
    assert.deepEqual((await de(page, 'notas_lista')).at(-1), { consulta: '' });
    assert.equal(await page.evaluate(() => Number($('.cb-row.sel').dataset.id)), 4);
    assert.equal((await de(page, 'notas_leer')).filter((a) => a.id === 4).length, 2);
    assert.equal(await page.evaluate(() => $('.nt-hoja').scrollTop), 300);
  });
});

test('fallos: sin lista, sin estado de llamada ni del modelo; respuestas tras cerrar', async () => {
  const respuestas = {
    ...BASE,
    notas_lista: { error: 'la base de datos está ocupada' },
    llamada_estado: { error: 'x' },
    modelos_estado: { error: 'y' },
    notas_leer: () => new Promise((r) => setTimeout(() => r(null), 1000)),
  };
  await conPanel('notes', respuestas, async (page) => {
    assert.deepEqual(await textos(page, '.cb-list .qempty'), ['Aún no hay notas.']);
    assert.deepEqual(await textos(page, '.nt-vacio b'), ['Cuéntale a Kuvo lo que quieras guardar']);
    await guardarCaptura(page, 'notas-vacio', { clip: { x: 0, y: 0, width: 1120, height: 520 } });
    assert.equal(await page.evaluate(() => $('.nt-llamada').textContent), 'Grabar llamada');
    await page.click('.nt-llamada');
    assert.equal(await page.evaluate(() => $$('.nt-bmodelo').length), 1);
    await responder(page, 'notas_lista', NOTAS);
    await emitir(page, 'notas-cambio', null);
    await page.clock.runFor(130);
    await page.evaluate(() => cerrarPanel());
    await emitir(page, 'llamada', { grabando: true, segundos: 3 });
    await emitir(page, 'notas-cambio', null);
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => I.panel), null);
  });
});
