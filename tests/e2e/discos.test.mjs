// The file index and the app lists in the real program: the loops start at set-up, and the first
// index build runs on its own thread once the island is up, never on the start-up path.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar } from './conductor.mjs';

const LINEA = /^discos: (\d+) entradas en \d+(\.\d+)?(s|ms|µs|ns)$/m;

let kuvo;

before(async () => {
  kuvo = await arrancar();
});

after(async () => {
  await kuvo?.cerrar();
});

test('el primer índice se construye después de mostrar la isla', async () => {
  await kuvo.pagina('isla');
  const fin = Date.now() + 20_000;
  while (!LINEA.test(kuvo.salida) && Date.now() < fin) await new Promise((r) => setTimeout(r, 50));
  const m = kuvo.salida.match(LINEA);
  assert.ok(m, `no llegó la línea del índice:\n${kuvo.salida}`);
  assert.equal(kuvo.salida.match(new RegExp(LINEA.source, 'gm')).length, 1, 'una sola construcción al arrancar');
  // Set-up writes the island's start-up lines right after showing it, before it starts the loops.
  const isla = kuvo.salida.search(/^isla: /m);
  if (isla >= 0) assert.ok(isla < m.index, `el índice se hizo antes de mostrar la isla:\n${kuvo.salida}`);
  assert.doesNotMatch(kuvo.salida, /sin hilos de paneles/);
  // The loops live on: the program still answers through its bridge.
  const pagina = await kuvo.pagina('isla');
  assert.deepEqual(await pagina.invocar('modelos_cancelar'), { ok: true, valor: null });
});
