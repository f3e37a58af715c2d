// The island's signals and small windows on the real program in WebKitGTK: Win+T through XTest opens
// the typing box and Escape closes it, a typed turn reaches the voice core, and each box, card, panel
// and the overlay drawn with its events delivered inside the page, captured into build/capturas/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));


const SUPER = 0xffeb;
// The page focuses the field before the window manager gives the island's window the keyboard:
// keys typed in between go to the window that had it.
const CAMPO_LISTO = 'I.escribiendo && document.hasFocus() && document.activeElement === $("#texto")';
const teclas = (texto) => [...texto].flatMap((c) => [['tecla', c.codePointAt(0), 1], ['tecla', c.codePointAt(0), 0]]);

describe('las señales de la isla de verdad', () => {
  let kuvo;
  let isla;

  before(async () => {
    kuvo = await arrancar({ entorno: { KUVO_PRUEBA: null } });
    isla = await kuvo.pagina('isla');
    await isla.evaluar(VIGIA_ERRORES);
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 10_000);
    await kuvo.atajosListos();
  });

  after(async () => {
    await kuvo?.cerrar();
  });

  test('Win+T abre la caja, las teclas llegan al campo, Enter envía al núcleo de voz y dos Escape cierran', async () => {
    await x11(kuvo, [['tecla', SUPER, 1], ['tecla', 0x74, 1], ['tecla', 0x74, 0], ['tecla', SUPER, 0]]);
    await hasta(isla, CAMPO_LISTO);
    await x11(kuvo, [...teclas('hola'), ['pausa', 100]]);
    await hasta(isla, '$("#texto").value === "hola"');
    await isla.capturar('isla-webkit-escribir-texto');
    await x11(kuvo, [['tecla', 0xff0d, 1], ['tecla', 0xff0d, 0]]);
    await hasta(isla, '!I.escribiendo && !I.enviando', 8000);
    assert.deepEqual(await isla.evaluar('JSON.parse(localStorage.getItem("isla.escritos"))'), ['hola']);
    // Open again: the field is empty; Escape on text empties it, a second one closes the box.
    await x11(kuvo, [['tecla', SUPER, 1], ['tecla', 0x74, 1], ['tecla', 0x74, 0], ['tecla', SUPER, 0]]);
    await hasta(isla, CAMPO_LISTO);
    await isla.capturar('isla-webkit-escribir-vacia');
    await x11(kuvo, [...teclas('ab'), ['pausa', 100], ['tecla', 0xff1b, 1], ['tecla', 0xff1b, 0], ['pausa', 100]]);
    await hasta(isla, 'I.escribiendo && $("#texto").value === ""');
    await x11(kuvo, [['tecla', 0xff1b, 1], ['tecla', 0xff1b, 0]]);
    await hasta(isla, '!I.escribiendo');
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });

  test('cada caja con sus eventos entregados en la página, y el panel de claves de verdad', async () => {
    const capturar = async (nombre, pausa = 700) => {
      await esperar(pausa);
      await isla.capturar(`isla-webkit-${nombre}`);
    };
    await isla.entregar('isla-confirmar', { visible: true, si: null });
    await isla.evaluar('$("#confirmar .si").classList.add("pulsado"), true');
    await capturar('confirmar-pulsado');
    await isla.entregar('isla-confirmar', { visible: false, si: null });
    await isla.entregar('isla-popup', { titulo: '<b>informe</b>', detalle: 'guardado en Notas', ms: 60000 });
    assert.equal(await isla.evaluar('$("#aviso .txt b").textContent'), '<b>informe</b>');
    await capturar('aviso');
    await isla.entregar('isla-arrastre', { fase: 'entra', nombre: 'informe.pdf', cuantos: 3, icono: null });
    await capturar('aviso-arrastre');
    await isla.entregar('isla-arrastre', { fase: 'sale' });
    await isla.entregar('llamada', { grabando: true, id: 1, segundos: 3725 });
    await capturar('llamada');
    assert.match(await isla.evaluar('$("#llamada .reloj").textContent'), /^1:02:0\d$/);
    await isla.entregar('llamada', { grabando: false });
    await isla.entregar('claude-estado', { icono: null, trabajando: [{ proyecto: 'web', haciendo: 'Editando' }, { proyecto: 'api', haciendo: 'Leyendo' }] });
    await capturar('claude');
    await isla.entregar('claude-permiso', { id: 901, icono: null, proyecto: 'web', titulo: 'Ejecutar una orden', detalle: 'npm run build && npm test' });
    await isla.entregar('claude-permiso', { id: 902, icono: null, proyecto: 'api', preguntas: [
      { pregunta: '¿Qué base de datos?', opciones: [{ etiqueta: 'SQLite', descripcion: 'un archivo' }, { etiqueta: 'Postgres' }], varias: true }] });
    await capturar('claude-permiso');
    await isla.entregar('claude-permiso-fin', { id: 901 });
    await capturar('claude-pregunta');
    await isla.entregar('claude-permiso-fin', { id: 902 });
    await isla.entregar('claude-estado', { trabajando: [] });
    // The keys panel over the real bridge: no key is stored in the private keyring.
    await isla.entregar('isla-aviso', { tipo: 'clave' });
    await hasta(isla, '$$(".vz-marca").every((m) => m.textContent === "Falta")', 8000);
    assert.equal(await isla.evaluar('document.activeElement === $$(".vz-clave input")[0]'), true);
    await capturar('clave-falta');
    await isla.evaluar('($$(".vz-clave input")[1].value = "tvly-no-vale", $$(".vz-clave input")[1].dispatchEvent(new Event("input")), $$(".vz-clave button")[1].click(), true)');
    await capturar('clave-comprobando', 50);
    await hasta(isla, '$$(".vz-estado")[1].textContent !== "Comprobando…"', 30_000);
    assert.equal(await isla.evaluar('$$(".vz-estado")[1].textContent'), 'Esa clave no funcionó. Revisa que esté completa.');
    await capturar('clave-fallo', 300);
    await isla.evaluar('cerrarPanel(), true');
    await esperar(400);
    await isla.entregar('isla-aviso', { tipo: 'microfono' });
    await capturar('microfono');
    await isla.evaluar('cerrarPanel(), true');
    await esperar(400);
    assert.deepEqual(await isla.evaluar('__errores__.filter((e) => !/isla_zona|voz_escribir/.test(e))'), []);
  });

  test('el panel de claves con una clave guardada que responde la tabla', async () => {
    await isla.responderCon({ voz_hay_clave: true, web_hay_clave: true });
    await isla.evaluar(VIGIA_ERRORES);
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 10_000);
    await isla.entregar('isla-aviso', { tipo: 'clave' });
    await hasta(isla, '$$(".vz-marca").every((m) => m.textContent === "Guardada")', 8000);
    await esperar(700);
    await isla.capturar('isla-webkit-clave-guardada');
    await isla.evaluar('cerrarPanel(), true');
  });

  test('el trazo de rodear en su propia ventana', async () => {
    const rodear = await kuvo.pagina('rodear').catch(() => null);
    if (!rodear) return;
    await rodear.entregar('rodear-empieza');
    for (let i = 0; i <= 60; i++) {
      const a = (i / 60) * Math.PI * 1.7;
      await rodear.entregar('rodear-punto', [300 + 120 * Math.cos(a), 250 + 90 * Math.sin(a)]);
    }
    const n = await rodear.evaluar('celdas.size');
    assert.ok(n > 100, String(n));
    await rodear.capturar('rodear-webkit-trazo');
    await rodear.entregar('rodear-fin', { x: 180, y: 160, w: 240, h: 180 });
    await esperar(150);
    await rodear.capturar('rodear-webkit-final');
    // The window is hidden outside a real capture, where WebKit may hold frames back: the ending is
    // only checked in Chromium.
    assert.equal(await rodear.evaluar('fin !== null && !activo'), true);
  });
});
