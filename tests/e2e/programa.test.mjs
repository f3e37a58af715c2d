// The real program, driven from outside: every command answers through the real bridge of the
// island page as the table says, bad arguments get the dispatcher's own rejection, and the page
// stays ours.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancar } from './conductor.mjs';
import { COMANDOS, ESPERAN_AL_USUARIO, TIPOS, WAV_CORTO, argumentosBuenos, parametros } from './comandos.mjs';
import { wav16k } from './live.mjs';
import { servidorQueGraba } from './red.mjs';


// Loopback stand-ins for the place search and the web search, recording what reached them.
function servicios() {
  return servidorQueGraba((pet, res) => {
    res.setHeader('Content-Type', 'application/json');
    if (pet.url.startsWith('/v1/search')) {
      res.end(JSON.stringify({ results: [{ name: 'Madrid', latitude: 40.4168, longitude: -3.7038, admin1: 'Madrid', country: 'España' }] }));
    } else if (pet.url === '/search') {
      res.end(JSON.stringify({ results: [] }));
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
}

describe('el programa en marcha', () => {
  let kuvo;
  let isla;
  let red;
  let ajustes;

  before(async () => {
    await writeFile(WAV_CORTO, wav16k(16000));
    red = await servicios();
    // A settings program of the test's own, so that opening a settings page has somewhere to go.
    ajustes = await mkdtemp(path.join(tmpdir(), 'kuvo-ajustes-'));
    await writeFile(path.join(ajustes, 'gnome-control-center'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    kuvo = await arrancar({
      entorno: {
        KUVO_GEOCODIFICACION: red.base, KUVO_TAVILY: red.base, KUVO_IPAPI: red.base, KUVO_METEO: red.base,
        KUVO_BING: red.base, PATH: `${ajustes}:${process.env.PATH}`,
      },
    });
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await kuvo?.cerrar();
    red?.servidor.close();
    if (ajustes) await rm(ajustes, { recursive: true, force: true });
  });

  test('cada orden del catálogo contesta como dice la tabla', async () => {
    // Deleting everything goes last: it empties the data folder the others write into.
    const nombres = Object.keys(COMANDOS)
      .filter((n) => n !== 'ajustes_borrar_todo' && !ESPERAN_AL_USUARIO.has(n))
      .concat('ajustes_borrar_todo');
    const fallos = [];
    for (const nombre of nombres) {
      const [, cuerpo] = COMANDOS[nombre];
      const r = await isla.invocar(nombre, argumentosBuenos(nombre));
      if (typeof cuerpo === 'object' ? r.ok || r.error !== cuerpo.rechazo : !r.ok || !cuerpo(r.valor)) {
        fallos.push(`${nombre}: respuesta inesperada ${JSON.stringify(r)}`);
      }
    }
    assert.deepEqual(fallos, []);
    assert.ok(red.recibido.some((p) => p.url.startsWith('/v1/search?name=Madrid')), 'la búsqueda de lugares no salió');
    const tavily = red.recibido.find((p) => p.url === '/search');
    assert.equal(tavily?.cabeceras.authorization, 'Bearer tvly-prueba');
  });

  test('un argumento de otro tipo recibe el rechazo del despachador, nunca una caída', async () => {
    const fallos = [];
    for (const nombre of Object.keys(COMANDOS)) {
      const ps = parametros(nombre);
      if (ps.length === 0) continue;
      const { clave, tipo } = ps[0];
      const args = { ...argumentosBuenos(nombre), [clave]: TIPOS[tipo].malo };
      const r = await isla.invocar(nombre, args);
      const esperado = `invalid args \`${clave}\` for command \`${nombre}\`: `;
      if (r.ok || !String(r.error).startsWith(esperado)) fallos.push(`${nombre}: ${JSON.stringify(r)}`);
    }
    assert.deepEqual(fallos, []);
    // A name outside the catalogue, and arguments that are not an object.
    assert.deepEqual(await isla.invocar('Isla_foco'), { ok: false, error: 'Command Isla_foco not found' });
    const r = await isla.evaluar(`window.__KUVO__.invoke('isla_zona', [1, 2]).then(() => 'ok', (e) => String(e))`);
    assert.notEqual(r, 'ok');
    // Still alive and answering.
    assert.deepEqual(await isla.invocar('modelos_cancelar'), { ok: true, valor: null });
  });

  test('las órdenes de ajustes avisan a las páginas', async () => {
    const aviso = isla.escuchar('ajustes-cambio');
    assert.deepEqual(await isla.invocar('ajustes_color', { color: 'oro' }), { ok: true, valor: null });
    const carga = await aviso;
    assert.equal(carga?.color ?? carga?.ajustes?.color, 'oro');
    assert.deepEqual(await isla.invocar('ajustes_color', { color: 'fucsia' }), { ok: false, error: 'no hay un color «fucsia»' });
    const leidos = await isla.invocar('ajustes_leer');
    assert.equal(leidos.valor.ajustes.color, 'oro');
  });

  test('la página se queda en lo nuestro: ni navegación ni ventanas nuevas', async () => {
    await isla.evaluar(`(location.href = 'https://ejemplo.invalid/', true)`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await isla.evaluar('location.href'), 'kuvo://app/isla.html');
    assert.equal(await isla.evaluar(`window.open('kuvo://app/rodear.html') === null`), true);
    assert.deepEqual(await isla.invocar('isla_panel_abierto', { abierto: false }), { ok: true, valor: null });
  });

  test('el rodeo tiene su página y la isla se deja capturar', async () => {
    const rodear = await kuvo.pagina('rodear');
    // Its page shares the island's web process and still has a bridge of its own.
    assert.deepEqual(await rodear.invocar('isla_panel_abierto', { abierto: false }), { ok: true, valor: null });
    assert.equal(await rodear.evaluar('location.href'), 'kuvo://app/rodear.html');
    const ruta = await isla.capturar('isla-programa');
    assert.ok((await stat(ruta)).size > 0);
    assert.equal(path.basename(ruta), 'isla-programa.png');
  });

  test('una orden sin lado nativo se contesta desde una tabla dentro de la página', async () => {
    await isla.responderCon({ isla_musica: 'musica', media_now: { error: 'no suena nada' } });
    assert.deepEqual(await isla.invocar('isla_musica'), { ok: true, valor: 'musica' });
    assert.deepEqual(await isla.invocar('media_now'), { ok: false, error: 'no suena nada' });
    // The rest still reaches the program.
    assert.deepEqual(await isla.invocar('isla_panel_abierto', { abierto: false }), { ok: true, valor: null });
  });

  // After the table, which ends by deleting everything, the store is empty.
  test('una tarea añadida desde el panel de hoy vuelve en sus datos y se puede marcar', async () => {
    const vacio = await isla.invocar('today_data');
    assert.deepEqual(vacio, { ok: true, valor: { todos: [], events: [], reminders: [] } });
    const nueva = await isla.invocar('tarea_anadir', { texto: '  pan ' });
    assert.equal(nueva.ok, true, JSON.stringify(nueva));
    let hoy = await isla.invocar('today_data');
    assert.deepEqual(hoy.valor.todos, [{ id: nueva.valor, text: 'pan', done: false }]);
    assert.deepEqual(await isla.invocar('tarea_marcar', { id: nueva.valor, hecha: true }), { ok: true, valor: null });
    hoy = await isla.invocar('today_data');
    assert.deepEqual(hoy.valor.todos, [{ id: nueva.valor, text: 'pan', done: true }]);
    // An entry that does not exist is no error for the panel.
    assert.deepEqual(await isla.invocar('cita_marcar', { id: 424242, hecha: true }), { ok: true, valor: null });
  });

  test('sin pregunta abierta, responder sí o no no emite nada', async () => {
    await isla.evaluar(`(window.__confirmar__ = [], window.__KUVO__.listen('isla-confirmar', (e) =>
      window.__confirmar__.push(e.payload)), true)`);
    assert.deepEqual(await isla.invocar('confirmar_responder', { si: true }), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('confirmar_responder', { si: false }), { ok: true, valor: null });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await isla.evaluar('window.__confirmar__'), []);
  });

  test('borrar todo vacía también lo que guardan las páginas', async () => {
    await isla.evaluar(`(localStorage.setItem('kuvo-prueba', 'algo'), true)`);
    assert.deepEqual(await isla.invocar('ajustes_borrar_todo'), { ok: true, valor: null });
    await isla.mandar('Page.reload', {});
    let guardado = 'algo';
    for (let i = 0; i < 100 && guardado !== null; i++) {
      await new Promise((r) => setTimeout(r, 50));
      guardado = await isla.evaluar(`localStorage.getItem('kuvo-prueba')`).catch(() => 'algo');
    }
    assert.equal(guardado, null);
  });

  test('un evento entregado en la página llega a sus oyentes', async () => {
    const llegada = isla.escuchar('isla-prueba');
    await isla.entregar('isla-prueba', { hola: 1 });
    assert.deepEqual(await llegada, { hola: 1 });
  });
});
