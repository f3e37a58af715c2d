// The island's panel host and the panel framework in Chromium under a fake clock: widths, the wheel
// and what keeps it, shortcuts, stale steps, the Escape chain, clicks outside, failing pages, and Q's
// helpers, bubbles, notices, model widget and commands with feedback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, paginasDePrueba, leer, emitir, INICIO } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';

async function conPaneles(opciones, fn) {
  const r = await abrirIsla(opciones);
  try {
    await paginasDePrueba(r.page);
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

const cerrarYEsperar = async (page) => {
  await page.evaluate(() => cerrarPanel());
  await page.clock.runFor(200);
};

async function rueda(page, dy, x = 560, y = 20) {
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, dy);
}

test('anchos de cada panel, solo y con la rueda; la fila de títulos y su punto', async () => {
  const casos = [
    ['controls', true, 680], ['controls', false, 740], ['wallpaper', true, 920], ['wallpaper', false, 920],
    ['power', true, 560], ['power', false, 740], ['microfono', true, 480], ['notes', false, 800], ['clave', true, 640],
  ];
  await conPaneles({}, async (page) => {
    for (const [id, solo, ancho] of casos) {
      await page.evaluate(([id, solo]) => abrirPanel(id, solo), [id, solo]);
      await page.clock.runFor(50);
      const r = await page.evaluate(() => ({
        ancho: $('#panel').style.width, tw: Muelle.tw, th: Muelle.th, alto: Math.ceil($('#panel').getBoundingClientRect().height),
        nombre: $('.qnombre')?.textContent ?? null, titulos: $$('.qtitles button').map((b) => b.textContent),
        on: $$('.qtitles button.on').map((b) => b.dataset.id),
      }));
      assert.equal(r.ancho, ancho + 'px', `${id} ${solo}`);
      assert.deepEqual([r.tw, r.th], [ancho, r.alto]);
      if (solo) {
        assert.equal(r.nombre, { controls: 'Controles', wallpaper: 'Fondos', power: 'Energía', microfono: 'Micrófono', clave: 'Claves' }[id]);
        assert.deepEqual(r.titulos, []);
      } else {
        assert.deepEqual(r.titulos, ['Controles', 'Hoy', 'Notas', 'Portapapeles', 'Apps', 'Fondos', 'Recursos', 'Energía', 'Ajustes']);
        assert.deepEqual(r.on, [id]);
        // The dot sits under the current title's centre.
        const punto = await page.evaluate(() => {
          const b = $('.qtitles button.on').getBoundingClientRect();
          const p = $('.qdot').getBoundingClientRect();
          return [b.left + b.width / 2, p.left + p.width / 2];
        });
        assert.ok(Math.abs(punto[0] - punto[1]) < 1, `punto ${punto}`);
      }
      await cerrarYEsperar(page);
      assert.equal((await leer(page)).modo, 'kuvo');
    }
  });
});

test('la rueda: abre la última pestaña, pasa de página con 100 de recorrido, descansa 320 ms y no da la vuelta', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => localStorage.setItem('isla.pestana', 'no-existe'));
    await rueda(page, 10);
    assert.deepEqual([(await leer(page)).panel, (await leer(page)).solo], ['controls', false]);
    assert.ok(parseFloat((await leer(page)).ancho) >= 740);
    await page.clock.runFor(400);
    await rueda(page, 60);
    assert.equal((await leer(page)).panel, 'controls');
    await rueda(page, 60);
    assert.equal((await leer(page)).panel, 'today');
    await page.clock.runFor(100);
    await rueda(page, 100);
    assert.equal((await leer(page)).panel, 'today');
    await page.clock.runFor(400);
    await rueda(page, -120);
    assert.equal((await leer(page)).panel, 'controls');
    await page.clock.runFor(400);
    await rueda(page, -120);
    assert.equal((await leer(page)).panel, 'controls');
    assert.equal(await page.evaluate(() => localStorage.getItem('isla.pestana')), 'controls');
    await page.evaluate(() => abrirPanel('settings', false));
    await page.clock.runFor(400);
    await rueda(page, 120);
    assert.equal((await leer(page)).panel, 'settings');
    // The cool-down started even though the page stayed.
    await page.clock.runFor(100);
    await rueda(page, -120);
    assert.equal((await leer(page)).panel, 'settings');
    await cerrarYEsperar(page);
    // Reopened with the wheel: the last tab.
    await rueda(page, 5);
    assert.equal((await leer(page)).panel, 'settings');
    await cerrarYEsperar(page);
    // Alone, the wheel does nothing; hidden or busy, it opens nothing.
    await emitir(page, 'isla-panel', { panel: 'power', solo: true });
    await page.clock.runFor(400);
    await rueda(page, 300);
    assert.deepEqual([(await leer(page)).panel, (await leer(page)).solo], ['power', true]);
    await cerrarYEsperar(page);
    await emitir(page, 'isla-actividad', { actividad: 'pensando' });
    await rueda(page, 300);
    assert.equal((await leer(page)).panel, null);
  });
});

test('una lista que aún puede moverse se queda la rueda; al final la sigue teniendo hasta una pausa de 350 ms', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => {
      Paneles.paginas.today = {
        mount(body) {
          const lista = h('div', { class: 'qscroll', style: 'height:100px' });
          for (let i = 0; i < 20; i++) lista.append(h('div', { style: 'height:30px', text: 'fila ' + i }));
          body.append(lista);
        },
      };
    });
    await page.evaluate(() => abrirPanel('today', false));
    await page.clock.runFor(400);
    const caja = await page.evaluate(() => { const r = $('.qscroll').getBoundingClientRect(); return [r.left + 20, r.top + 40]; });
    await rueda(page, 150, ...caja);
    assert.equal((await leer(page)).panel, 'today');
    await page.evaluate(() => { const l = $('.qscroll'); l.scrollTop = l.scrollHeight; });
    await page.clock.runFor(200);
    await rueda(page, 150, ...caja);
    assert.equal((await leer(page)).panel, 'today', 'al final, sin pausa, la lista la sigue teniendo');
    await page.clock.runFor(400);
    await rueda(page, 150, ...caja);
    assert.equal((await leer(page)).panel, 'notes');
    // A piece with a wheel of its own keeps it.
    await page.evaluate(() => { Paneles.paginas.notes = { mount(body) { body.append(h('div', { 'data-wheel': '', style: 'height:80px' })); } }; abrirPanel('notes', false); });
    await page.clock.runFor(400);
    const pieza = await page.evaluate(() => { const r = $('[data-wheel]').getBoundingClientRect(); return [r.left + 10, r.top + 10]; });
    await rueda(page, 200, ...pieza);
    assert.equal((await leer(page)).panel, 'notes');
  });
});

test('atajos: el mismo abre y cierra, otro cambia sin plegar, una petición durante el cierre reabre sin plegar', async () => {
  await conPaneles({}, async (page) => {
    await emitir(page, 'isla-panel', { panel: 'apps', solo: true });
    await page.clock.runFor(300);
    const cmds = (await llamadas(page)).map((l) => l.comando);
    assert.ok(cmds.includes('isla_foco'));
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'isla_panel_abierto').map((l) => l.args), [{ abierto: true }]);
    await emitir(page, 'isla-panel', { panel: 'clipboard', solo: true });
    assert.equal((await leer(page)).modo, 'panel');
    await page.clock.runFor(159);
    assert.equal(await page.evaluate(() => __montajes__.at(-1)), 'apps');
    await page.clock.runFor(2);
    assert.equal(await page.evaluate(() => __montajes__.at(-1)), 'clipboard');
    assert.equal(await page.evaluate(() => __limpiezas__.at(-1)), 'apps');
    assert.equal((await leer(page)).ancho, '800px');
    await emitir(page, 'isla-panel', { panel: 'clipboard', solo: true });
    assert.equal((await leer(page)).cerrando, true);
    await page.clock.runFor(60);
    await emitir(page, 'isla-panel', { panel: 'power', solo: true });
    await page.clock.runFor(500);
    const r = await leer(page);
    assert.deepEqual([r.modo, r.panel, r.cerrando], ['panel', 'power', false]);
    assert.equal(await page.evaluate(() => $('#panel').hidden), false);
    // Unknown ids are ignored.
    for (const id of ['nada', '__proto__', 'constructor', 42]) await emitir(page, 'isla-panel', { panel: id, solo: true });
    assert.equal((await leer(page)).panel, 'power');
    // Clicking the title of the page on show mounts it again.
    await page.evaluate(() => abrirPanel('resources', false));
    await page.clock.runFor(300);
    const antes = await page.evaluate(() => __montajes__.length);
    await page.evaluate(() => $('.qtitles button.on').click());
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => __montajes__.length), antes + 1);
    assert.equal(await page.evaluate(() => $$('.qbody').length), 1);
  });
});

test('Escape: primero la burbuja, luego la página, luego el panel; fuera cierra salvo si se sostiene', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => {
      Paneles.paginas.settings = {
        mount(body, api) {
          const b = h('button', { id: 'ancla', text: 'Opciones' });
          body.append(h('div', { style: 'height:200px' }, b));
          b.addEventListener('click', () => Q.burbuja(b, h('div', { text: 'dentro' })));
          api.escape = () => (window.__zona__ ? ((window.__zona__ = false), true) : false);
        },
      };
    });
    await emitir(page, 'isla-panel', { panel: 'settings', solo: true });
    await page.clock.runFor(300);
    await page.click('#ancla');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => Q.hayBurbuja()), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [Q.hayBurbuja(), I.panel]), [false, 'settings']);
    await page.evaluate(() => { window.__zona__ = true; });
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [window.__zona__, I.panel, I.cerrando]), [false, 'settings', false]);
    await page.keyboard.press('Escape');
    await page.clock.runFor(200);
    assert.equal((await leer(page)).panel, null);
    assert.ok((await llamadas(page)).some((l) => l.comando === 'isla_soltar_foco'));

    await emitir(page, 'isla-panel', { panel: 'wallpaper', solo: true });
    await page.clock.runFor(300);
    await page.evaluate(() => Isla.sostener(true));
    await emitir(page, 'isla-fuera');
    await page.clock.runFor(300);
    assert.equal((await leer(page)).panel, 'wallpaper');
    await page.evaluate(() => Isla.sostener(false));
    const soltar = (await llamadas(page)).filter((l) => l.comando === 'isla_soltar_foco').length;
    await emitir(page, 'isla-fuera');
    await page.clock.runFor(300);
    assert.equal((await leer(page)).panel, null);
    assert.equal((await llamadas(page)).filter((l) => l.comando === 'isla_soltar_foco').length, soltar, 'fuera no devuelve el foco');
  });
});

test('una página que falla al montar lo dice, se puede cerrar y sus limpiezas corren', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => {
      Paneles.paginas.resources = {
        mount(body, api) {
          api.cleanup(() => { window.__limpia__ = true; });
          api.cleanup(() => { throw new Error('falla una'); });
          api.every(1000, () => { window.__cada__ = (window.__cada__ ?? 0) + 1; });
          throw new Error('sin datos');
        },
      };
    });
    await emitir(page, 'isla-panel', { panel: 'resources', solo: true });
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => $('.qbody .qempty').textContent), 'No se pudo abrir este panel.');
    await page.clock.runFor(2100);
    assert.equal(await page.evaluate(() => window.__cada__), 2);
    await page.keyboard.press('Escape');
    await page.clock.runFor(200);
    await page.clock.runFor(3000);
    assert.deepEqual(await page.evaluate(() => [window.__limpia__, window.__cada__, I.panel]), [true, 2, null]);
  });
});

test('abrir un panel con la caja de escribir abierta la cierra y guarda lo escrito', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => { I.escribiendo = true; $('#escribir').inert = false; $('#texto').value = 'hola'; aplicar(); });
    assert.equal((await leer(page)).modo, 'escribir');
    await emitir(page, 'isla-panel', { panel: 'today', solo: true });
    assert.deepEqual(await page.evaluate(() => [I.escribiendo, $('#escribir').inert, $('#texto').value, modo()]), [false, true, 'hola', 'panel']);
  });
});

test('Q: tiempos, secciones, plurales y atajos en español', async () => {
  await conPaneles({}, async (page) => {
    const ahora = await page.evaluate(() => Date.now());
    const hace = (s) => ahora - s * 1000;
    const ago = await page.evaluate((fechas) => fechas.map((f) => Q.ago(f)),
      [hace(59), hace(60), hace(3599), hace(3600), hace(86399), hace(86400), ahora + 50000]);
    assert.deepEqual(ago, ['ahora', '1 min', '59 min', '1 h', '23 h', '1 d', 'ahora']);
    const dia = 86400000;
    const hoy = new Date(INICIO);
    assert.equal(hoy.getDay(), 1);
    const secciones = await page.evaluate((fechas) => fechas.map((f) => Q.section(f)), [
      INICIO - 3600000, INICIO + 5 * dia, INICIO - dia, INICIO - 6 * dia, INICIO - 7 * dia,
      new Date('2025-12-31T12:00:00').getTime(),
    ]);
    assert.deepEqual(secciones, ['Hoy', 'Hoy', 'Ayer', 'martes', '23 feb', '31 dic 2025']);
    assert.deepEqual(await page.evaluate(() => [Q.plural(1, 'nota', 'notas'), Q.plural(0, 'nota', 'notas'),
      Q.plural(2, 'nota', 'notas'), Q.plural(12345, 'nota', 'notas'), Q.time(new Date(2026, 2, 2, 9, 5)),
      Q.hotkey('apps'), Q.hotkey('notes'), Q.hotkey('__proto__')]),
    ['1 nota', '0 notas', '2 notas', '12.345 notas', '09:05', 'Win+A', '', '']);
    assert.deepEqual(await page.evaluate(() => [Q.icon('chevron').innerHTML === Q.icon('down').innerHTML,
      Q.icon('plus').innerHTML === Q.icon('add').innerHTML, Q.icon('no-existe', 20).querySelector('svg').getAttribute('width'),
      Q.kbd('Ctrl').className]), [true, true, '20', 'qkey']);
  });
});

test('burbujas: arriba si cabe, abajo estirando el panel, una sola, y avisos que se reemplazan', async () => {
  await conPaneles({}, async (page) => {
    await page.evaluate(() => {
      Paneles.paginas.notes = {
        mount(body) {
          body.append(h('div', { style: 'height:150px;display:flex;flex-direction:column;justify-content:space-between' },
            h('button', { id: 'arriba', text: 'arriba' }), h('button', { id: 'abajo', text: 'abajo' })));
        },
      };
    });
    await emitir(page, 'isla-panel', { panel: 'notes', solo: true });
    await page.clock.runFor(400);
    const alto = await page.evaluate(() => $('#panel').getBoundingClientRect().height);
    const contenido = () => h('div', { style: 'height:60px', text: 'opciones' });
    const r1 = await page.evaluate((c) => { const b = Q.burbuja($('#abajo'), h('div', { style: 'height:60px' })); return [b.classList.contains('arriba'), $('#panel').style.minHeight]; });
    assert.deepEqual(r1, [true, '']);
    // Pressing the anchor again closes it.
    assert.deepEqual(await page.evaluate(() => [Q.burbuja($('#abajo'), h('div')), Q.hayBurbuja()]), [null, false]);
    const r2 = await page.evaluate(() => { const b = Q.burbuja($('#arriba'), h('div', { style: 'height:300px' })); return [b.classList.contains('arriba'), parseFloat($('#panel').style.minHeight)]; });
    assert.equal(r2[0], false);
    assert.ok(r2[1] > alto, 'el panel crece para la burbuja');
    await page.clock.runFor(10);
    // Press inside: stays; another anchor: moves there; outside: closes and gives the height back.
    await page.evaluate(() => $('.qburbuja').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    assert.equal(await page.evaluate(() => Q.hayBurbuja()), true);
    await page.evaluate(() => Q.burbuja($('#abajo'), h('div', { text: 'otra' })));
    assert.equal(await page.evaluate(() => $$('.qburbuja').length), 1);
    await page.clock.runFor(10);
    await page.evaluate(() => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    assert.deepEqual(await page.evaluate(() => [Q.hayBurbuja(), $('#panel').style.minHeight, $('.abierta')]), [false, '', null]);
    void contenido;
    await page.evaluate(() => { Q.toast('uno'); Q.toast('dos'); });
    assert.deepEqual(await page.evaluate(() => $$('.qtoast').map((t) => t.textContent)), ['dos']);
    await page.clock.runFor(2700);
    assert.equal(await page.evaluate(() => $$('.qtoast').length), 0);
  });
});

test('Q.run avisa y hace «ups» al fallar; el modelo local: quitar en dos pulsaciones, descargar o seguir', async () => {
  await conPaneles({ respuestas: { pruebame: { error: 'mal' }, modelos_estado: { estado: 'listo', fraccion: 1, mb: 640, error: null }, modelos_borrar: null, modelos_descargar: null } }, async (page) => {
    await emitir(page, 'isla-panel', { panel: 'settings', solo: true });
    await page.clock.runFor(300);
    await page.clock.runFor(3000);
    const r = await page.evaluate(() => Q.run('pruebame', {}).then(() => 'bien', (e) => e));
    assert.equal(r, 'mal');
    assert.deepEqual(await page.evaluate(() => [$('.qtoast').textContent, Isla.kuvo.gestoActual]), ['No se pudo hacer.', 'ups']);

    await page.evaluate(() => {
      window.__m__ = [];
      $('.qbody').append(Q.modeloVoz(I.api, { quitar: true, alCambiar: (m) => __m__.push(m.estado) }));
    });
    await page.clock.runFor(10);
    const boton = () => page.evaluate(() => [$('.qmodelo .qbtn').textContent, $('.qmodelo .qbtn').hidden, $('.qmodelo-texto').textContent]);
    assert.deepEqual(await boton(), ['Quitar', false, 'En tu equipo (640 MB). Funciona sin conexión.']);
    await page.evaluate(() => $('.qmodelo .qbtn').click());
    assert.equal((await boton())[0], 'Pulsa otra vez para quitarlo');
    await page.clock.runFor(3100);
    assert.equal((await boton())[0], 'Quitar');
    await page.evaluate(() => $('.qmodelo .qbtn').click());
    await page.evaluate(() => $('.qmodelo .qbtn').click());
    assert.equal((await llamadas(page)).filter((l) => l.comando === 'modelos_borrar').length, 1);
    await emitir(page, 'modelos', { estado: 'falta', fraccion: 0, mb: 640, error: null });
    assert.deepEqual(await boton(), ['Descargar', false, '640 MB que se bajan una vez. Después, sin conexión.']);
    await emitir(page, 'modelos', { estado: 'bajando', fraccion: 0.4567, mb: 640, error: null });
    assert.deepEqual(await boton(), ['Cancelar', false, 'Bajando: 45 % de 640 MB']);
    assert.equal(await page.evaluate(() => $('.qmodelo-barra i').style.width), '45.7%');
    await emitir(page, 'modelos', { estado: 'falta', fraccion: 0.45, mb: 640, error: null });
    assert.equal((await boton())[0], 'Seguir descarga');
    await emitir(page, 'modelos', { estado: 'error', fraccion: 0.45, mb: 640, error: 'sin red' });
    assert.deepEqual(await boton(), ['Reintentar', false, 'No se pudo bajar (sin red). Lo ya bajado se guarda: puedes seguir.']);
    // The disarming timer paints the same state again.
    assert.deepEqual(await page.evaluate(() => __m__), ['listo', 'listo', 'falta', 'bajando', 'falta', 'error']);
    // Without `quitar`, ready shows no button.
    await responder(page, 'modelos_estado', { estado: 'listo', fraccion: 1, mb: 640, error: null });
    await page.evaluate(() => $('.qbody').append(h('div', { id: 'otro' }, Q.modeloVoz(I.api))));
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => $('#otro .qbtn').hidden), true);
  });
});
