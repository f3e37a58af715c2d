// The spoken road of the real program, with the microphone's tone changing at the press: a second
// held after the press goes up as a second of audio, from the press on, and nothing from before it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { arrancarConModelo, hastaQue } from './live.mjs';
import { mantenerConTono, msDe, muestrasDelTurno, tonoCada10ms } from './microfono.mjs';

describe('la grabación de pulsar para hablar', () => {
  let programa;

  before(async () => {
    programa = await arrancarConModelo();
    // The island's page is up: the shortcuts are registered by then.
    await programa.kuvo.pagina('isla');
  });

  after(async () => {
    await programa?.cerrar();
  });

  test('un segundo sostenido sube como un segundo desde la pulsación', async () => {
    const { kuvo, live } = programa;
    const turnos = () => live.marcos.filter((m) => m.clientContent?.turns?.[0]?.parts?.[1]?.inlineData);
    await mantenerConTono(kuvo, 1000);
    await hastaQue(() => turnos().length === 1, 30_000);
    const muestras = muestrasDelTurno(turnos()[0]);
    const tonos = tonoCada10ms(muestras);
    const todo = tonos.join(' ');
    // Before the press the microphone played 440 Hz, and kept it in its buffer. It posts its samples
    // every 10 ms, so the server may date the first ones that much late: only the first 10 ms may
    // hold what came just before the press.
    const antes = tonos.findIndex((t) => t !== 440);
    assert.ok(antes <= 1 && msDe(tonos, 440) === antes * 10, `audio de antes de la pulsación: ${todo}`);
    assert.equal(tonos[antes], 1000, todo);
    // The first 100 ms after the press (less the watcher's cycle that may come after the change).
    assert.ok(msDe(tonos, 1000) >= 80 && msDe(tonos, 1000) <= 110, todo);
    assert.ok(msDe(tonos, 700) >= tonos.length * 10 - msDe(tonos, 1000) - 10, todo);
    const ms = muestras.length / 16;
    assert.ok(Math.abs(ms - 1000) <= 50, `${ms} ms enviados por 1000 ms sostenidos`);
  });
});
