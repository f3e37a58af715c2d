// The resources panel in Chromium over the fake bridge and the fake clock: the number formats as
// drawn, the rings at their ends, the red marks, the battery and the time since start-up, the short
// names, the details and their Escape, one request at a time, and the last minute kept across a
// quick reopening; with captures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPanelSolo, cerrarPanelYEsperar, conPanel, teclas } from './fixtures/paneles-listas.mjs';
import { guardarCaptura, llamadas, responder } from './arnes.mjs';

const GiB = 1024 ** 3;

function muestra(cambios = {}) {
  return {
    cpu: { nombre: 'Intel(R) Core(TM) Ultra 9 285H', uso: 37.4, ghz: 3.84, hilos: 4, nucleos: [10, 55.55, 90, 0] },
    ram: { total: 32 * GiB, usada: 12.5 * GiB, uso: 39 },
    gpus: [{ nombre: 'NVIDIA GeForce RTX 5070 Ti Laptop GPU', uso: 12, memoria_usada: 2 * GiB, memoria_total: 12 * GiB, dedicada: true }],
    red: { nombre: 'Casa <b>5G</b>', bajada: 1_250_000, subida: 40_000 },
    disco: { activo: 7.6, lectura: 3 * 1024 ** 2, escritura: 512 * 1024, unidades: [{ letra: '/', total: 500 * GiB, libre: 40 * GiB }] },
    bateria: { porcentaje: 64, enchufado: false, cargando: false, minutos: 185 },
    encendido: 3 * 3600 + 1800,
    ...cambios,
  };
}

// Shows one snapshot: answered at the next second's request.
async function mostrar(page, s) {
  await responder(page, 'resources_now', s);
  await page.clock.runFor(1000);
}

const vista = (page) => page.evaluate(() => {
  const t = (s) => $(s)?.textContent ?? null;
  return {
    cpu: $$('.rc-fila')[0].textContent, gpu: $$('.rc-fila')[1].textContent, ram: $$('.rc-fila')[2].textContent,
    red: $$('.rc-mini')[0].textContent, disco: $$('.rc-mini')[1].textContent,
    bat: [t('.rc-bat .rc-cab'), t('.rc-num'), t('.rc-pie'), $('.rc-bat').classList.contains('peligro')],
  };
});

test('lo que se ve con una muestra: leyenda, red, disco y batería', async () => {
  await conPanel('resources', { resources_now: muestra() }, async (page) => {
    await page.clock.runFor(100);
    assert.deepEqual(await vista(page), {
      cpu: 'CPU37%Core Ultra 9 285H a 3,8 GHz',
      gpu: 'GPU12%RTX 5070 Ti, 2,0 de 12,0 GB',
      ram: 'Memoria39%12,5 de 32,0 GB',
      red: 'RedCasa <b>5G</b>10,0Mbps320Kbps',
      disco: 'Disco8 % activo/40,0 GB libres',
      bat: ['BateríaQuedan 3 h 5 min', '64%', 'Encendido hace 3 h 30 min', false],
    });
    assert.equal(await page.evaluate(() => $('.rc-nota').children.length), 0);
    await guardarCaptura(page, 'recursos-bateria', { clip: { x: 0, y: 0, width: 1120, height: 420 } });
  });
});

test('formatos, anillos, rojo y batería: tabla de casos', async () => {
  await conPanel('resources', { resources_now: muestra() }, async (page) => {
    const casos = [
      // [cambios, what to read, expected]
      [{ red: { nombre: '', bajada: 12_500_000, subida: 125_000_000 } }, () => $$('.rc-mini')[0].textContent, 'RedSin conexión100Mbps1,0Gbps'],
      [{ red: { nombre: 'x', bajada: 999, subida: 0 } }, () => $$('.rc-linea')[0].textContent, '8Kbps'],
      [{ bateria: null, encendido: 3 * 3600 + 1800 }, () => [$('.rc-bat .rc-cab').textContent, $('.rc-num').textContent, $('.rc-pie').textContent], ['Encendido', '3,5h', 'Encendido hace 3 h 30 min']],
      [{ bateria: null, encendido: 12 * 3600 }, () => $('.rc-num').textContent, '12h'],
      [{ bateria: null, encendido: 3599 }, () => $('.rc-pie').textContent, 'Encendido hace 1 h 0 min'],
      [{ bateria: null, encendido: 90_000 }, () => $('.rc-pie').textContent, 'Encendido hace 1 d 1 h'],
      [{ bateria: { porcentaje: 15, enchufado: false, cargando: false, minutos: null } }, () => [$('.rc-bat .rc-cab').textContent, $('.rc-bat').classList.contains('peligro')], ['BateríaCon batería', true]],
      [{ bateria: { porcentaje: 16, enchufado: false, cargando: false, minutos: 30 } }, () => $('.rc-bat').classList.contains('peligro'), false],
      [{ bateria: { porcentaje: 5, enchufado: true, cargando: false, minutos: null } }, () => [$('.rc-bat .rc-cab').textContent, $('.rc-bat').classList.contains('peligro')], ['BateríaEnchufado', false]],
      [{ bateria: { porcentaje: 5, enchufado: true, cargando: true, minutos: null } }, () => $('.rc-bat .rc-cab').textContent, 'BateríaCargando'],
      [{ cpu: { nombre: 'AMD Ryzen 7 7840U w/ Radeon 780M Graphics', uso: 0, ghz: null, nucleos: [] } }, () => $$('.rc-fila-det')[0].textContent, 'Ryzen 7 7840U w/ Radeon 780M'],
      [{ cpu: { nombre: 'Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz', uso: 0, ghz: null, nucleos: [] } }, () => $$('.rc-fila-det')[0].textContent, 'Core i7-8650U'],
      [{ cpu: { nombre: 'AMD Radeon(TM) Graphics with 8 cores', uso: 0, ghz: null, nucleos: [] } }, () => $$('.rc-fila-det')[0].textContent, 'Radeon'],
      [{ cpu: { nombre: 'GPU', uso: 0, ghz: null, nucleos: [] } }, () => $$('.rc-fila-det')[0].textContent, 'GPU'],
      [{ gpus: [] }, () => $$('.rc-fila')[1].textContent, 'GPU0%Sin datos'],
      [{ gpus: [{ nombre: 'A (8 GB)', uso: 50, memoria_usada: 0, memoria_total: 0, dedicada: true }, { nombre: 'B', uso: 50, memoria_usada: 0, memoria_total: 0, dedicada: false }] },
        () => $$('.rc-fila')[1].textContent, 'GPU50%A 50 %, B 50 %'],
      // The rings: a use of 0 is still a dot, 100 or more a full circle.
      [{ cpu: { nombre: 'x', uso: 0, ghz: null, nucleos: [] }, gpus: [], ram: { total: GiB, usada: GiB, uso: 130 } },
        () => $$('.rc-arco').map((a) => a.getAttribute('stroke-dasharray')), ['4.52 376.99', '3.39 282.74', '188.50 188.50']],
      [{ cpu: { nombre: 'x', uso: 89.4, ghz: null, nucleos: [] }, ram: { total: GiB, usada: GiB, uso: 90 } },
        () => $$('.rc-fila').map((f) => f.classList.contains('alto')), [false, false, true]],
      [{ disco: { activo: 0, lectura: 0, escritura: 0, unidades: [{ letra: 'a', total: 100, libre: 10 }, { letra: 'b', total: 0, libre: 0 }, { letra: 'c', total: 1, libre: 1 }] } },
        () => $$('.rc-unidad').map((u) => `${u.textContent}/${u.classList.contains('lleno')}`), ['a0,0 GB libres/true', 'b0,0 GB libres/false']],
    ];
    for (const [cambios, leer, esperado] of casos) {
      await mostrar(page, muestra(cambios));
      assert.deepEqual(await page.evaluate(leer), esperado, JSON.stringify(cambios));
    }
    await guardarCaptura(page, 'recursos-lleno', { clip: { x: 0, y: 0, width: 1120, height: 420 } });
    await mostrar(page, muestra({ bateria: null }));
    await guardarCaptura(page, 'recursos-sin-bateria', { clip: { x: 0, y: 0, width: 1120, height: 420 } });
    await mostrar(page, muestra({ bateria: { porcentaje: 9, enchufado: false, cargando: false, minutos: 12 } }));
    await guardarCaptura(page, 'recursos-bateria-roja', { clip: { x: 0, y: 0, width: 1120, height: 420 } });
    for (const uso of [0, 50, 100]) {
      await mostrar(page, muestra({ cpu: { nombre: 'x', uso, ghz: null, nucleos: [] }, ram: { total: GiB, usada: 0, uso }, gpus: [{ nombre: 'g', uso, memoria_usada: 0, memoria_total: 0, dedicada: true }] }));
      await page.clock.runFor(700);
      await guardarCaptura(page, `recursos-anillos-${uso}`, { clip: { x: 0, y: 0, width: 1120, height: 420 } });
    }
  });
});

test('los detalles: CPU bajo los anillos, la red abajo, otra vez la red lo esconde, Escape cierra solo el detalle', async () => {
  const tres = { activo: 40, lectura: 2 * GiB, escritura: 1500, unidades: [
    { letra: 'C', total: 100 * GiB, libre: 5 * GiB }, { letra: 'D', total: 200 * GiB, libre: 150 * GiB }, { letra: 'E', total: 10 * GiB, libre: 9 * GiB }] };
  await conPanel('resources', { resources_now: muestra({ disco: tres }) }, async (page) => {
    await page.clock.runFor(3000);
    const zonas = () => page.evaluate(() => ({
      arriba: $('.rc-zona').hidden ? null : $('.rc-zona .rc-det-lab')?.textContent,
      abajo: $('.rc-fondo').hidden ? null : $('.rc-fondo').textContent,
      abiertas: $$('.abierta').map((e) => e.title),
    }));
    await page.click('.rc-fila >> nth=0');
    assert.deepEqual(await zonas(page), { arriba: 'Cada hilo (4)', abajo: null, abiertas: ['Ver el detalle de cpu'] });
    assert.deepEqual(await page.evaluate(() => $$('.rc-hilos i').map((i) => [i.style.getPropertyValue('--p'), i.title])),
      [['10.0%', '10 %'], ['55.5%', '56 %'], ['90.0%', '90 %'], ['0.0%', '0 %']]);
    assert.equal(await page.evaluate(() => $$('.rc-det-lab')[1].textContent), 'Último minuto, máximo 37 %');
    // One sample a second: the newest at the right edge, a minute across the width (100 / 59 apart).
    assert.match(await page.evaluate(() => $('.rc-traza').getAttribute('d')),
      /^M(?:\d+\.\d\d,25\.28L)*93\.22,25\.28L94\.92,25\.28L96\.61,25\.28L98\.31,25\.28L100\.00,25\.28$/);
    await page.clock.runFor(700);
    await guardarCaptura(page, 'recursos-detalle-cpu', { clip: { x: 0, y: 0, width: 1120, height: 560 } });

    await page.click('.rc-mini >> nth=0');
    let z = await zonas(page);
    assert.equal(z.arriba, null);
    assert.equal(z.abajo, 'Bajada, máximo del minuto10,0 MbpsSubida, máximo del minuto320 KbpsConexiónCasa <b>5G</b>Último minuto');
    assert.deepEqual(z.abiertas, ['Ver lo del último minuto']);
    await page.clock.runFor(700);
    await guardarCaptura(page, 'recursos-detalle-red', { clip: { x: 0, y: 0, width: 1120, height: 600 } });
    await page.click('.rc-mini >> nth=0');
    assert.deepEqual(await zonas(page), { arriba: null, abajo: null, abiertas: [] });

    await page.click('.rc-mini >> nth=1');
    // The tile shows two drives; the detail all three.
    assert.equal(await page.evaluate(() => $$('.rc-unidad').length), 2);
    assert.deepEqual(await page.evaluate(() => $$('.rc-fondo .rc-gpu').map((f) => `${f.textContent}/${f.classList.contains('lleno')}`)), [
      'C95 %95,0 de 100 GB usados/true', 'D25 %50,0 de 200 GB usados/false', 'E10 %1,0 de 10,0 GB usados/false']);
    assert.equal(await page.evaluate(() => $('.rc-fondo .rc-det-lab').textContent), 'Lee 2,0 GB/s, escribe 1 KB/s');
    await page.clock.runFor(700);
    await guardarCaptura(page, 'recursos-detalle-disco', { clip: { x: 0, y: 0, width: 1120, height: 640 } });

    for (const [n, nombre] of [[1, 'gpu'], [2, 'ram']]) {
      await page.click(`.rc-fila >> nth=${n}`);
      await page.clock.runFor(700);
      await guardarCaptura(page, `recursos-detalle-${nombre}`, { clip: { x: 0, y: 0, width: 1120, height: 560 } });
    }
    assert.equal(await page.evaluate(() => $$('.rc-puntos i.on').length), Math.round(0.39 * 160));
    assert.deepEqual(await page.evaluate(() => $$('.rc-cifra').map((c) => c.textContent)), ['En uso12,5 GB', 'Libre19,5 GB', 'Total32,0 GB']);
    await teclas(page, 'Escape');
    assert.deepEqual(await zonas(page), { arriba: null, abajo: null, abiertas: [] });
    assert.equal(await page.evaluate(() => I.panel), 'resources');
    await teclas(page, 'Escape');
    assert.equal(await page.evaluate(() => I.cerrando), true);
  });
});

test('una petición a la vez; un fallo no cambia nada; lo que llega tras cerrar se descarta; el último minuto sigue si se reabre pronto', async () => {
  await conPanel('resources', { resources_now: muestra() }, async (page) => {
    const cuenta = async () => (await llamadas(page)).filter((l) => l.comando === 'resources_now').length;
    const primero = await cuenta();
    await page.clock.runFor(3000);
    assert.equal(await cuenta(), primero + 3);
    // A slow answer: the seconds in between ask nothing.
    await page.evaluate(() => { window.__pruebas__.respuestas.resources_now = () => new Promise((r) => { window.__soltar__ = r; }); });
    await page.clock.runFor(1000);
    const antes = await cuenta();
    await page.clock.runFor(3000);
    assert.equal(await cuenta(), antes);
    await page.evaluate(() => window.__soltar__(null));
    await page.clock.runFor(1000);
    assert.ok(await cuenta() > antes);
    await responder(page, 'resources_now', { error: 'sin /proc' });
    const texto = await page.evaluate(() => $('.rc-uso').textContent);
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => $('.rc-uso').textContent), texto);

    // Closed with a request on its way: its answer is dropped.
    await page.evaluate(() => { window.__pruebas__.respuestas.resources_now = () => new Promise((r) => { window.__soltar__ = r; }); });
    await page.clock.runFor(1000);
    await cerrarPanelYEsperar(page);
    await page.evaluate((s) => window.__soltar__(s), muestra({ cpu: { nombre: 'tarde', uso: 99, ghz: null, nucleos: [] } }));
    await page.clock.runFor(100);

    await responder(page, 'resources_now', muestra());
    await abrirPanelSolo(page, 'resources');
    await page.click('.rc-fila >> nth=0');
    const puntos = await page.evaluate(() => $('.rc-traza').getAttribute('d').split('L').length);
    assert.ok(puntos >= 4, String(puntos));
    await cerrarPanelYEsperar(page);
    await page.clock.runFor(11_000);
    await abrirPanelSolo(page, 'resources');
    await page.click('.rc-fila >> nth=0');
    assert.equal(await page.evaluate(() => $('.rc-traza').getAttribute('d').split('L').length), 2);
  });
});
