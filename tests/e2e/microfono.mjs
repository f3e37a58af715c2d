// The spoken road seen from outside the program: Win+Alt held through XTest while the private sound
// server's microphone changes its tone at the press, the turn the loopback live service received,
// and which tone each 10 ms of it holds.
import { x11 } from './conductor.mjs';

export const SUPER = 0xffeb;
export const ALT = 0xffe9;
// The program reports the press 150 ms after both keys are down (a watcher cycle of 5 ms later at
// most): the tone changes there, so any earlier audio in the turn is 440 Hz.
export const ESPERA_DE_PULSACION = 150;

// Holds Win+Alt for `ms` after the press; from the press the microphone plays `tramos` (100 ms at
// 1000 Hz, then 700 Hz), before it its usual 440 Hz. Then puts the usual tone back.
export async function mantenerConTono(kuvo, ms, tramos = '1000 100 700') {
  await x11(kuvo, [
    ['tecla', SUPER, 1], ['pausa', 15], ['tecla', ALT, 1],
    ['microfono', ESPERA_DE_PULSACION, tramos],
    ['pausa', ESPERA_DE_PULSACION + ms],
    ['tecla', ALT, 0], ['tecla', SUPER, 0],
    ['microfono', 0, '440'],
  ]);
}

// The 16 kHz samples of a spoken turn's frame.
export function muestrasDelTurno(marco) {
  const b = Buffer.from(marco.clientContent.turns[0].parts[1].inlineData.data, 'base64');
  return new Int16Array(b.buffer, b.byteOffset, b.length / 2);
}

// The tone of each 10 ms: the strongest of `tonos` (Goertzel), or 0 when quiet.
export function tonoCada10ms(muestras, tonos = [440, 1000, 700]) {
  const r = [];
  for (let i = 0; i + 160 <= muestras.length; i += 160) {
    let energia = 0;
    for (let j = i; j < i + 160; j++) energia += muestras[j] * muestras[j];
    let mejor = 0;
    let mayor = 0;
    for (const hz of tonos) {
      const c = 2 * Math.cos((2 * Math.PI * hz) / 16000);
      let s1 = 0;
      let s2 = 0;
      for (let j = i; j < i + 160; j++) {
        const s = muestras[j] + c * s1 - s2;
        s2 = s1;
        s1 = s;
      }
      const p = s1 * s1 + s2 * s2 - c * s1 * s2;
      if (p > mayor) [mayor, mejor] = [p, hz];
    }
    r.push(energia / 160 < 120 * 120 ? 0 : mejor);
  }
  return r;
}

// Milliseconds of each tone in a list of 10 ms tones.
export function msDe(tonos, hz) {
  return tonos.filter((t) => t === hz).length * 10;
}
