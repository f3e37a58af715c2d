// The wallpapers panel in the island page, in Chromium under a fake clock: the strip's geometry,
// wrapping from three pictures, the step pause and the edge hold, clicks that glide and apply, the
// "Actual" badge, the empty states, the picture of the day, the folder picker, and a 0-wide stage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqGf4DwADhAGAWjR9awAAAABJRU5ErkJggg==';
const lista = (n, current = '/f/1.jpg') => ({
  source: 'recent', current, folder: '/home/ana/Imágenes/Fondos', folder_name: 'Fondos',
  items: Array.from({ length: n }, (_, i) => `/f/${i}.jpg`),
});

async function conFondos({ respuestas = {}, antes } = {}, fn) {
  const r = await abrirIsla({ respuestas: { wall_list: lista(5), wall_thumb: PIXEL, wall_apply: null, ...respuestas } });
  try {
    if (antes) await antes(r.page);
    await emitir(r.page, 'isla-panel', { panel: 'wallpaper', solo: true });
    await r.page.clock.runFor(1500);
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

// The centre card's path, and each card's rounded box by path.
const tira = (page) => page.evaluate(() => {
  const cartas = $$('.wp-card').map((c) => ({
    src: c.querySelector('img') ? 1 : 0, left: Math.round(parseFloat(c.style.left)), width: Math.round(parseFloat(c.style.width)),
    actual: !!$('.wp-badge', c), applying: c.classList.contains('applying'),
  }));
  return { cartas, cuenta: $('.wp-count')?.textContent };
});
const centro = async (page) => (await tira(page)).cartas.find((c) => c.width === 330);

test('cardRect: el centro, los lados a 10 px, cada 138 px después, y la mezcla suave entre 0 y 1', async () => {
  const r = await abrirIsla();
  try {
    const v = await r.page.evaluate(() => [0, 1, -1, 2, -3, 0.5].map((d) => cardRect(d, 460)));
    const red = (x) => Math.round(x * 100) / 100;
    assert.deepEqual(v.map((c) => [red(c.left), red(c.top), red(c.width), red(c.height)]), [
      [295, 2, 330, 186], [635, 59, 128, 72], [157, 59, 128, 72], [773, 59, 128, 72], [-119, 59, 128, 72],
      [460 + 119.5 - 229 / 2, 30.5, 229, 129],
    ]);
    // The centre card's right edge and the first slice are SPACE apart.
    assert.equal(v[1].left - (v[0].left + v[0].width), 10);
  } finally {
    await r.cerrar();
  }
});

test('cinco imágenes: centra el fondo actual con su insignia, da la vuelta y la rueda espera 90 ms entre pasos', async () => {
  await conFondos({}, async (page) => {
    let t = await tira(page);
    assert.equal(t.cuenta, '5 imágenes');
    assert.equal(await page.evaluate(() => $('.wp-head').textContent), 'RecientesMi carpeta5 imágenesImagen del día');
    assert.equal(t.cartas.length, 5);
    assert.deepEqual(await centro(page), { src: 1, left: (await page.evaluate(() => $('.wp-stage').clientWidth)) / 2 - 165, width: 330, actual: true, applying: false });
    const thumbs = (await llamadas(page)).filter((l) => l.comando === 'wall_thumb').map((l) => l.args.path).sort();
    assert.deepEqual(thumbs, ['/f/0.jpg', '/f/1.jpg', '/f/2.jpg', '/f/3.jpg', '/f/4.jpg']);
    // ArrowLeft twice from 1: 0, then around to 4.
    await page.keyboard.press('ArrowLeft');
    await page.clock.runFor(300);
    await page.keyboard.press('ArrowLeft');
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => $$('.wp-card').findIndex((c) => parseFloat(c.style.width) === 330)), 4);
    // Wheel events 30 ms apart: one step per 90 ms.
    await page.hover('.wp-stage');
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, 40);
      await page.clock.runFor(30);
    }
    await page.clock.runFor(400);
    const indice = await page.evaluate(() => $$('.wp-card').findIndex((c) => parseFloat(c.style.width) === 330));
    assert.equal(indice, 1, 'de 4, dos pasos dan la vuelta hasta 1');
    t = await tira(page);
    assert.equal(t.cartas.find((c) => c.width === 330).actual, true);
  });
});

test('dos imágenes no dan la vuelta; al final la rueda sigue retenida mientras llega seguida', async () => {
  await conFondos({ respuestas: { wall_list: lista(2, '/f/0.jpg') } }, async (page) => {
    await page.keyboard.press('ArrowLeft');
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => $$('.wp-card').findIndex((c) => parseFloat(c.style.width) === 330)), 0);
    // The island's own wheel is counted by what reaches it.
    await page.evaluate(() => {
      window.__ruedas__ = 0;
      $('#isla').addEventListener('wheel', () => window.__ruedas__++);
    });
    await page.hover('.wp-stage');
    await page.mouse.wheel(0, 50);  // to the last
    await page.clock.runFor(200);
    await page.mouse.wheel(0, 50);  // kept: within 350 ms of the last movement
    await page.clock.runFor(300);
    await page.mouse.wheel(0, 50);  // kept again
    await page.clock.runFor(400);
    await page.mouse.wheel(0, 50);  // a pause of 400 ms: passed on
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => window.__ruedas__), 1);
    assert.equal(await page.evaluate(() => $$('.wp-card').findIndex((c) => parseFloat(c.style.width) === 330)), 1);
  });
});

test('un clic lleva al centro, otro lo pone; el fondo actual no se vuelve a poner; un fallo avisa', async () => {
  await conFondos({ respuestas: { wall_apply: () => new Promise((r) => setTimeout(() => r(null), 200)) } }, async (page) => {
    const carta = (i) => page.evaluate((i) => $$('.wp-card')[i].click(), i);
    await carta(1);  // the current one
    await carta(3);
    await page.clock.runFor(300);
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'wall_apply'), []);
    await carta(3);
    await page.clock.runFor(20);
    assert.equal((await tira(page)).cartas[3].applying, true);
    await page.clock.runFor(250);
    let t = await tira(page);
    assert.deepEqual([t.cartas[3].applying, t.cartas[3].actual, t.cartas[1].actual], [false, true, false]);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'Fondo cambiado');
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'listo');
    await responder(page, 'wall_apply', { error: 'no existe /f/4.jpg' });
    await page.keyboard.press('ArrowRight');
    await page.clock.runFor(300);
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude cambiar el fondo.');
    t = await tira(page);
    assert.equal(t.cartas[4].actual, false);
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'wall_apply').map((l) => l.args.path), ['/f/3.jpg', '/f/4.jpg']);
  });
});

test('vacíos: recientes invita a la carpeta; una carpeta vacía muestra su ruta y sus dos botones', async () => {
  const respuestas = {
    wall_list: (a) => (a.source === 'folder'
      ? { source: 'folder', current: '', folder: '/home/ana/Fondos', folder_name: 'Fondos', items: [] }
      : { source: a.source, current: '', folder: '/home/ana/Fondos', folder_name: 'Fondos', items: [] }),
    wall_open_folder: null,
  };
  await conFondos({ respuestas }, async (page) => {
    const vacio = () => page.evaluate(() => ({
      texto: [...$('.wp-empty').children].map((c) => c.textContent), chips: $$('.wp-head .qchip.on').map((c) => c.textContent),
      abrir: !!$('.wp-head .qround[title="Abrir la carpeta"]'), cuenta: $('.wp-count').textContent,
    }));
    assert.deepEqual(await vacio(), {
      texto: ['Aún no hay fondos recientes', 'Elige uno de tu carpeta y aparecerá aquí.', 'Ver mi carpeta'], chips: ['Recientes'], abrir: false, cuenta: '',
    });
    await page.evaluate(() => $('.wp-empty .qbtn').click());
    await page.clock.runFor(20);
    assert.deepEqual(await vacio(), {
      texto: ['No hay imágenes en esta carpeta', '/home/ana/Fondos', 'Elegir carpetaAbrir carpeta'], chips: ['Mi carpeta'], abrir: true, cuenta: '',
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('quick.wall')), 'folder');
    await page.evaluate(() => $$('.wp-empty .qbtn')[1].click());
    await page.clock.runFor(300);
    assert.ok((await llamadas(page)).some((l) => l.comando === 'wall_open_folder'));
    assert.equal(await page.evaluate(() => I.panel), null);
  });
});

test('la imagen del día en recientes recarga y centra el nuevo fondo; la carpeta elegida cambia a "Mi carpeta"', async () => {
  const respuestas = {
    wall_list: (a) => (window.__bing__
      ? { source: a.source, current: '/datos/fondos/hoy.jpg', folder: '/c', folder_name: 'c', items: ['/datos/fondos/hoy.jpg', '/f/0.jpg', '/f/1.jpg'] }
      : { source: a.source, current: '/f/1.jpg', folder: '/c', folder_name: 'c', items: ['/f/0.jpg', '/f/1.jpg'] }),
    wall_bing: () => { window.__bing__ = true; return null; },
    wall_pick_folder: '/home/ana/Otra',
  };
  await conFondos({ respuestas }, async (page) => {
    await page.evaluate(() => $$('.wp-head .qchip')[2].click());
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'Fondo del día puesto');
    const t = await tira(page);
    assert.equal(t.cuenta, '3 imágenes');
    assert.equal(await page.evaluate(() => $$('.wp-card').findIndex((c) => parseFloat(c.style.width) === 330)), 0);
    assert.equal(t.cartas[0].actual, true);
    await page.evaluate(() => $('.wp-head .qround[title="Elegir otra carpeta"]').click());
    await page.clock.runFor(50);
    const ll = (await llamadas(page)).map((l) => l.comando);
    assert.ok(ll.indexOf('isla_foco', ll.indexOf('wall_pick_folder')) > 0);
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'wall_list').map((l) => l.args.source), ['recent', 'recent', 'folder']);
    assert.equal(await page.evaluate(() => $('.wp-head .qchip.on').textContent), 'Mi carpeta');
  });
});

test('fallos: la lista avisa, el día avisa, el selector avisa; un escenario sin ancho pinta alrededor de 502', async () => {
  await conFondos({
    respuestas: { wall_list: { error: 'x' }, wall_bing: { error: 'Bing no devolvió imagen' }, wall_pick_folder: { error: 'y' } },
  }, async (page) => {
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude cargar los fondos.');
    await page.evaluate(() => $$('.wp-head .qchip')[2].click());
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude descargar la imagen del día.');
    await page.evaluate(() => $('.wp-head .qround').click());
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude abrir la carpeta.');
    assert.equal(await page.evaluate(() => I.sostener), false);
    // A stage that has no width yet.
    await responder(page, 'wall_list', { source: 'recent', current: '', folder: '/c', folder_name: 'c', items: ['/a.jpg', '/b.jpg'] });
    await page.evaluate(() => { $('.wp-stage').style.display = 'none'; $$('.wp-head .qchip')[0].click(); $$('.wp-head .qchip')[1].click(); $$('.wp-head .qchip')[0].click(); });
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $$('.wp-card')[0].style.left), '337px');
  });
});
