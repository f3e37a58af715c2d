// The yes/no prompt in the real program: a click on N or Y with no question open answers nothing
// and shows nothing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar } from './conductor.mjs';

let kuvo;
let isla;

before(async () => {
  kuvo = await arrancar();
  isla = await kuvo.pagina('isla');
});

after(async () => {
  await kuvo?.cerrar();
});

test('confirmar_responder sin pregunta abierta no emite nada', async () => {
  await isla.evaluar(`(window.__confirmar__ = [], window.__KUVO__.listen('isla-confirmar', (e) =>
    window.__confirmar__.push(e.payload)), true)`);
  assert.deepEqual(await isla.invocar('confirmar_responder', { si: true }), { ok: true, valor: null });
  assert.deepEqual(await isla.invocar('confirmar_responder', { si: false }), { ok: true, valor: null });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await isla.evaluar('window.__confirmar__'), []);
});
