// The today panel's commands in the real program: a task added from the panel comes back in the
// panel's data, trimmed, and ticking it shows at the next load.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar } from './conductor.mjs';

describe('el panel de hoy', () => {
  let kuvo;
  let isla;

  before(async () => {
    kuvo = await arrancar();
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await kuvo?.cerrar();
  });

  test('una tarea añadida vuelve en los datos de hoy y se puede marcar', async () => {
    const vacio = await isla.invocar('today_data');
    assert.deepEqual(vacio, { ok: true, valor: { todos: [], events: [], reminders: [] } });

    const nueva = await isla.invocar('tarea_anadir', { texto: '  pan ' });
    assert.equal(nueva.ok, true, JSON.stringify(nueva));
    assert.ok(Number.isInteger(nueva.valor));

    let hoy = await isla.invocar('today_data');
    assert.deepEqual(hoy.valor.todos, [{ id: nueva.valor, text: 'pan', done: false }]);

    assert.deepEqual(await isla.invocar('tarea_marcar', { id: nueva.valor, hecha: true }), { ok: true, valor: null });
    hoy = await isla.invocar('today_data');
    assert.deepEqual(hoy.valor.todos, [{ id: nueva.valor, text: 'pan', done: true }]);

    // An entry that does not exist is no error for the panel.
    assert.deepEqual(await isla.invocar('cita_marcar', { id: 424242, hecha: true }), { ok: true, valor: null });
  });
});
