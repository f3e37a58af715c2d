// The controls, resources and power panels in the real program, in WebKitGTK on the private desktop:
// Win+C and Win+X sent through XTest open their panels, the resources panel opens from its title in
// the wheel's row (wheel and click through XTest), Tab and Enter press a tile, the arrows move along
// the power buttons, Escape closes a list, a bubble, a detail and then the panel; a capture of each
// state in build/capturas/. Restart and shut-down are never confirmed; suspending is tried only
// beside a private system bus without logind, where it fails.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';
import { parar, simulacro } from './dbusmock.mjs';
import { ESCAPE, atajo, boton, islaConPaneles, ruedaSobreLaIsla, tecla } from './paneles.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const TAB = tecla(0xff09);
const ENTER = tecla(0xff0d);
const DERECHA = tecla(0xff53);

// The commands the panel calls on opening and from its lists.
const COMANDOS_DEL_PANEL = ['controls_state', 'brightness_get', 'night_strength', 'wifi_list', 'bt_list', 'bt_scan', 'audio_list'];

// NetworkManager with a Wi-Fi device and three networks, and BlueZ with an adapter and a paired
// device, from python3-dbusmock's templates. Only beside the private system bus of
// scripts/con-bus-de-sistema: never next to the machine's own services.
const BUS_PRIVADO = /kuvo-bus-sistema/.test(process.env.DBUS_SYSTEM_BUS_ADDRESS ?? '');
function gdbus(...args) {
  const r = spawnSync('gdbus', ['call', '--system', ...args], { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`gdbus ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}
async function simulacros() {
  const procesos = await Promise.all([simulacro(['--template', 'networkmanager'], 'org.freedesktop.NetworkManager'),
    simulacro(['--template', 'bluez5'], 'org.bluez')]);
  const nm = ['--dest', 'org.freedesktop.NetworkManager', '--object-path', '/org/freedesktop', '--method'];
  gdbus(...nm, 'org.freedesktop.DBus.Mock.AddWiFiDevice', 'wlan0', 'wlan0', '30');
  for (const [id, ssid, senal, seguridad] of [['ap1', 'Casa', '78', '0x100'], ['ap2', 'Vecinos <b>5G</b>', '35', '0x100'], ['ap3', 'Biblioteca', '52', '0']]) {
    gdbus(...nm, 'org.freedesktop.DBus.Mock.AddAccessPoint', '/org/freedesktop/NetworkManager/Devices/wlan0', id, ssid, '00:11:22:33:44:55', '2', '2437', '54000', senal, seguridad);
  }
  const bz = ['--dest', 'org.bluez', '--object-path', '/', '--method'];
  gdbus(...bz, 'org.bluez.Mock.AddAdapter', 'hci0', 'kuvo');
  gdbus(...bz, 'org.bluez.Mock.AddDevice', 'hci0', '11:22:33:44:55:66', 'Cascos de Ana');
  gdbus(...bz, 'org.bluez.Mock.PairDevice', 'hci0', '11:22:33:44:55:66', '0');
  return procesos;
}

describe('los paneles de controles, recursos y energía en el programa', () => {
  let kuvo;
  let isla;
  let izq;
  let servicios = [];

  const cerrado = () => hasta(isla, 'I.panel === null', 5000);

  before(async () => {
    if (BUS_PRIVADO) servicios = await simulacros();
    else console.log('sin bus de sistema privado: las listas no tendrán redes ni dispositivos simulados');
    // Outside test mode: only then does the island take the keyboard focus that XTest keys need.
    // GNOME's settings are the desktop's own only on GNOME.
    kuvo = await arrancar({ entorno: { KUVO_PRUEBA: null, GSETTINGS_BACKEND: 'keyfile', XDG_CURRENT_DESKTOP: 'GNOME' } });
    ({ isla, izq } = await islaConPaneles(kuvo, 'controls'));
    // Every one answers from the program's own body.
    for (const comando of COMANDOS_DEL_PANEL) {
      const args = comando === 'wifi_list' ? { scan: false } : comando === 'bt_scan' ? { on: false } : {};
      const prueba = await isla.invocar(comando, args);
      assert.ok(prueba.ok || !String(prueba.error).includes('no tiene cuerpo'), `${comando}: ${prueba.error}`);
    }
    await isla.evaluar(VIGIA_ERRORES);
  });

  after(async () => {
    await kuvo?.cerrar();
    await Promise.all(servicios.map(parar));
  });

  test('Win+C abre los controles; Tab y Enter pulsan un mosaico; una lista se abre y Escape la cierra y luego el panel', async () => {
    await x11(kuvo, atajo('c'));
    await hasta(isla, 'I.panel === "controls" && I.solo && Muelle.raf === 0 && $$(".ct-tile").length === 5');
    await hasta(isla, '$(".ct-tile[data-key=audio] .ct-val").textContent !== "…"', 5000);
    await esperar(400);
    await isla.capturar('controles-webkit');

    // Tab through the tiles' buttons to the dark-mode tile, then Enter: the tile shows the change at once.
    await isla.evaluar(`(() => {
      window.__oscuro__ = [];
      const t = $('.ct-tile[data-key=dark]');
      window.__oscuro__.push(t.classList.contains('on'));
      new MutationObserver(() => window.__oscuro__.push(t.classList.contains('on'))).observe(t, { attributes: true });
      return true;
    })()`);
    for (let i = 0; i < 9; i++) await x11(kuvo, TAB);
    await hasta(isla, 'document.activeElement === $(".ct-tile[data-key=dark] .ct-main")', 3000);
    assert.equal(await isla.evaluar('getComputedStyle(document.activeElement).outlineStyle'), 'solid');
    await isla.capturar('controles-webkit-foco');
    await x11(kuvo, ENTER);
    await hasta(isla, 'window.__oscuro__.length > 1', 3000);
    const oscuro = await isla.evaluar('window.__oscuro__');
    assert.equal(oscuro[1], !oscuro[0], JSON.stringify(oscuro));
    await esperar(600);

    await isla.evaluar('($(".ct-tile[data-key=wifi] .ct-chev").click(), true)');
    // Loaded once the second line is no longer the waiting one.
    await hasta(isla, '!!$(".ct-drop .ct-dsub") && $(".ct-drop .ct-dsub").textContent !== "Buscando…"', 8000);
    await hasta(isla, 'Muelle.raf === 0', 3000);
    await esperar(400);
    await isla.capturar('controles-webkit-wifi');
    if (BUS_PRIVADO) {
      // NetworkManager's networks through the real commands, strongest first, names as text.
      await hasta(isla, '$$(".ct-drop .ct-t").length === 3', 8000);
      assert.deepEqual(await isla.evaluar('$$(".ct-drop .ct-t").map((e) => e.textContent).sort()'), ['Biblioteca', 'Casa', 'Vecinos <b>5G</b>']);
      assert.equal(await isla.evaluar('$(".ct-drop .ct-dsub").textContent'), '3 disponibles');
      await isla.capturar('controles-webkit-wifi');
    }
    await x11(kuvo, ESCAPE);
    await hasta(isla, '!$(".ct-drop") && I.panel === "controls"', 3000);

    if (BUS_PRIVADO) {
      await isla.evaluar('($(".ct-tile[data-key=bluetooth] .ct-chev").click(), true)');
      await hasta(isla, '$$(".ct-drop .ct-t").map((e) => e.textContent).includes("Cascos de Ana")', 8000);
      await hasta(isla, 'Muelle.raf === 0', 3000);
      await esperar(300);
      await isla.capturar('controles-webkit-bluetooth');
      await x11(kuvo, ESCAPE);
      await hasta(isla, '!$(".ct-drop") && I.panel === "controls"', 3000);
    }
    await x11(kuvo, ESCAPE);
    await cerrado();
  });

  test('Win+X abre energía; las flechas recorren los botones; la burbuja de apagar se cierra con Escape sin apagar; suspender sin logind solo hace el gesto de error', async () => {
    await x11(kuvo, atajo('x'));
    await hasta(isla, 'I.panel === "power" && Muelle.raf === 0 && $$(".pw-btn").length === 4', 10_000);
    await esperar(300);
    await isla.capturar('energia-webkit');
    await x11(kuvo, DERECHA);
    await hasta(isla, 'document.activeElement?.dataset.key === "sleep"', 3000);
    assert.ok((await isla.evaluar('getComputedStyle(document.activeElement).boxShadow')).includes('255, 255, 255, 0.8'));
    await isla.capturar('energia-webkit-foco');
    await isla.evaluar('($(".pw-btn[data-key=shutdown]").click(), true)');
    await hasta(isla, 'document.activeElement?.classList.contains("pw-si")', 3000);
    assert.equal(await isla.evaluar('$(".qburbuja b").textContent'), '¿Apagar el equipo?');
    await hasta(isla, 'Muelle.raf === 0', 3000);
    await esperar(300);
    await isla.capturar('energia-webkit-burbuja');
    await x11(kuvo, ESCAPE);
    await hasta(isla, '!Q.hayBurbuja() && I.panel === "power"', 3000);
    await x11(kuvo, ESCAPE);
    await cerrado();

    // Beside the private system bus, where no logind runs, suspending fails: the panel has closed
    // and only the character shows it. Never tried next to the machine's own logind.
    if (!BUS_PRIVADO) return;
    await x11(kuvo, atajo('x'));
    await hasta(isla, 'I.panel === "power" && Muelle.raf === 0', 10_000);
    await x11(kuvo, DERECHA);
    await hasta(isla, 'document.activeElement?.dataset.key === "sleep"', 3000);
    await x11(kuvo, ENTER);
    await cerrado();
    await hasta(isla, 'Isla.kuvo.gestoActual === "error"', 10_000);
    assert.equal(await isla.evaluar('!!$(".qtoast")'), false);
  });

  test('recursos desde su título en la fila de la rueda, con la instantánea del programa y el detalle de la CPU', async () => {
    await ruedaSobreLaIsla(kuvo, izq);
    await hasta(isla, 'I.panel !== null && !I.solo && Muelle.raf === 0 && !!$(".qtitles button[data-id=resources]")', 8000);
    const r = await isla.evaluar('(() => { const b = $(".qtitles button[data-id=resources]").getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; })()');
    await x11(kuvo, [['mover', Math.round(izq + r.x), Math.round(r.y)], ['pausa', 200], ...boton(1)]);
    await hasta(isla, 'I.panel === "resources" && !!$(".rc-pie")?.textContent', 10_000);
    await hasta(isla, 'Muelle.raf === 0', 3000);
    assert.match(await isla.evaluar('$(".rc-pie").textContent'), /^Encendido hace \d+ (d|h|min)/);
    await esperar(1200);
    await isla.capturar('recursos-webkit');
    await isla.evaluar('($$(".rc-fila")[0].click(), true)');
    await hasta(isla, '$$(".rc-hilos i").length > 0 && Muelle.raf === 0', 5000);
    await esperar(1500);
    await isla.capturar('recursos-webkit-cpu');
    await x11(kuvo, ESCAPE);
    await hasta(isla, '$(".rc-zona").hidden && I.panel === "resources"', 3000);
    await x11(kuvo, ESCAPE);
    await cerrado();
    assert.deepEqual(await isla.evaluar('window.__errores__'), []);
  });
});
