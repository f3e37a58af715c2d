// The real program in a Wayland session: a headless weston with XWayland (scripts/con-wayland).
// The start-up line says what the session offers, the island is an X11 window that the compositor
// shows, and a typed turn goes up and is answered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { entornoDe } from './conductor.mjs';
import { arrancarConModelo, hastaQue } from './live.mjs';

const falta = ['weston', 'Xwayland', 'weston-debug'].find((p) => spawnSync('sh', ['-c', `command -v ${p}`]).status !== 0);

// weston's own view of its windows: title → {x, y, ancho, alto} of each top-level window.
function vistasDeWeston(entorno) {
  const r = spawnSync('weston-debug', ['scene-graph'], {
    env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: entorno.XDG_RUNTIME_DIR, WAYLAND_DISPLAY: entorno.WAYLAND_DISPLAY },
    timeout: 10_000, encoding: 'utf8',
  });
  const vistas = {};
  for (const m of r.stdout.matchAll(/top-level window '([^']*)'.*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g))
    vistas[m[1]] = { x: Number(m[2]), y: Number(m[3]), ancho: m[4] - m[2], alto: m[5] - m[3] };
  return vistas;
}

describe('el programa en una sesión Wayland (weston con XWayland)', { skip: falta && `falta ${falta}` }, () => {
  let programa;
  let kuvo;
  let isla;

  before(async () => {
    programa = await arrancarConModelo({ escritorio: 'con-wayland' });
    ({ kuvo } = programa);
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await programa?.cerrar();
  });

  test('la línea de arranque dice qué ofrece la sesión y avisa de los atajos', async () => {
    await hastaQue(async () => (await kuvo.registro()).includes('sesión: '));
    const registro = await kuvo.registro();
    assert.match(registro, /^\S+ sesión: Wayland con XWayland, escritorio weston; portales: ninguno$/m);
    assert.match(registro, /teclado: En esta sesión Wayland los atajos de Kuvo solo funcionan mientras hay una ventana X11 delante\./);
  });

  test('la isla es una ventana X11 que el compositor muestra', async () => {
    const entorno = await entornoDe(kuvo.pid);
    assert.equal(entorno.XDG_SESSION_TYPE, 'wayland');
    assert.match(entorno.DISPLAY, /^:\d+$/);
    let vistas = {};
    await hastaQue(() => {
      vistas = vistasDeWeston(entorno);
      return 'Kuvo' in vistas;
    });
    // weston frames an X11 window with a 32-pixel margin on every side.
    assert.deepEqual([vistas.Kuvo.ancho, vistas.Kuvo.alto], [1120 + 64, 700 + 64]);
    // The page asked for the top centre of its monitor; weston 10 places X11 windows itself.
    const monitor = await isla.evaluar('({ ancho: screen.width, alto: screen.height })');
    assert.deepEqual(monitor, { ancho: 1920, alto: 1080 });
    console.log(`weston colocó la isla en ${vistas.Kuvo.x + 32},${vistas.Kuvo.y + 32}; el centro de arriba es ${(1920 - 1120) / 2},0`);
  });

  test('un turno escrito sube y recibe respuesta', async () => {
    const { live } = programa;
    assert.deepEqual(await isla.invocar('voz_escribir', { texto: '¿qué hora es en Lima?' }), { ok: true, valor: null });
    await hastaQue(() => live.marcos.some((m) => m.clientContent?.turnComplete));
    const turno = live.marcos.find((m) => m.clientContent?.turnComplete);
    assert.match(turno.clientContent.turns[0].parts[0].text, /\n\n¿qué hora es en Lima\?$/);
    live.enviar({ serverContent: { outputTranscription: { text: 'En Lima son las diez.' } } });
    live.enviar({ serverContent: { turnComplete: true } });
    await hastaQue(async () => (await kuvo.registro()).split('\n').some((l) => / En Lima son las diez\.$/.test(l)));
  });
});
