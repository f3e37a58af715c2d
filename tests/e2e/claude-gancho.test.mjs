// The coding agent's hook end to end: the real program writes its hook entries into Claude's
// settings, the commands written there are run as Claude Code runs them (through the shell, the
// event on standard input, from its desktop app), the island shows what they bring, and the answer
// given on the island's card comes back out of the hook.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile, realpath, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { arrancar, CONSTRUCCION, entornoDe, hasta } from './conductor.mjs';

const EVENTOS = ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PermissionRequest', 'Notification', 'Stop', 'SessionEnd'];
const PLAZO_GANCHO = 30_000;

// Runs a hook command of the settings file as Claude Code does; resolves with its exit and output.
function correrOrden(orden, datos, entorno) {
  return new Promise((resolve, reject) => {
    const hijo = spawn('/bin/sh', ['-c', orden], { env: entorno, stdio: ['pipe', 'pipe', 'pipe'] });
    let salida = '';
    let errores = '';
    hijo.stdout.on('data', (d) => { salida += d; });
    hijo.stderr.on('data', (d) => { errores += d; });
    const limite = setTimeout(() => { hijo.kill('SIGKILL'); reject(new Error(`el gancho no terminó: ${orden}`)); }, PLAZO_GANCHO);
    hijo.once('error', reject);
    hijo.once('close', (codigo) => { clearTimeout(limite); resolve({ codigo, salida, errores }); });
    // A hook that leaves without reading its input (the gate) closes the pipe under the writer.
    hijo.stdin.on('error', () => {});
    hijo.stdin.end(JSON.stringify(datos));
  });
}

describe('el gancho de Claude Code', () => {
  let kuvo;
  let isla;
  let ajustes;
  let entornoGancho;
  let gancho;

  before(async () => {
    // No key of any kind: the spoken notice of a request then always becomes the keys notice.
    kuvo = await arrancar({ entorno: { KUVO_GEMINI_KEY: null, GEMINI_API_KEY: null, GOOGLE_API_KEY: null } });
    isla = await kuvo.pagina('isla');
    const propio = await entornoDe(kuvo.pid);
    ajustes = path.join(propio.HOME, '.claude', 'settings.json');
    entornoGancho = {
      PATH: process.env.PATH, HOME: propio.HOME, USER: propio.USER ?? '', LOGNAME: propio.LOGNAME ?? '',
      XDG_RUNTIME_DIR: propio.XDG_RUNTIME_DIR, CLAUDE_CODE_ENTRYPOINT: 'claude-desktop',
    };
    gancho = await realpath(path.join(CONSTRUCCION, 'kuvo-gancho'));
  });

  after(async () => {
    await kuvo?.cerrar();
  });

  test('instala kuvo-gancho y sustituye las entradas de antes', async () => {
    // An entry written by an earlier version (the whole program as the hook), beside another program's.
    await mkdir(path.dirname(ajustes), { recursive: true });
    await writeFile(ajustes, JSON.stringify({
      model: 'opus',
      hooks: { Stop: [
        { hooks: [{ type: 'command', command: '"/opt/vieja/kuvo" --claude-hook Stop', timeout: 10 }] },
        { hooks: [{ type: 'command', command: 'ajeno --fin' }] },
      ] },
    }, null, 2));

    const antes = await isla.invocar('claude_conexion');
    assert.equal(antes.ok, true, JSON.stringify(antes));
    assert.equal(antes.valor.conectado, true);
    assert.equal(antes.valor.estaCopia, false);
    assert.equal(antes.valor.orden, `"${gancho}" --claude-hook <evento>`);

    const r = await isla.invocar('claude_conectar');
    assert.equal(r.ok, true, JSON.stringify(r));
    const escrito = JSON.parse(await readFile(ajustes, 'utf8'));
    assert.deepEqual(Object.keys(escrito.hooks), ['Stop', ...EVENTOS.filter((e) => e !== 'Stop')]);
    for (const evento of EVENTOS) {
      const nuestros = escrito.hooks[evento].filter((g) => g.hooks.some((h) => h.command.includes('--claude-hook')));
      assert.deepEqual(nuestros, [{ hooks: [{
        type: 'command', command: `"${gancho}" --claude-hook ${evento}`, timeout: evento === 'PermissionRequest' ? 120 : 10,
      }] }], evento);
    }
    assert.deepEqual(escrito.hooks.Stop[0], { hooks: [{ type: 'command', command: 'ajeno --fin' }] });
    assert.equal((await isla.invocar('claude_conexion')).valor.estaCopia, true);
  });

  test('un PreToolUse por kuvo-gancho llega a la isla y la respuesta de la tarjeta vuelve al gancho', async () => {
    const escrito = JSON.parse(await readFile(ajustes, 'utf8'));
    const orden = (evento) => escrito.hooks[evento].at(-1).hooks[0].command;
    const sesion = { session_id: 'e2e-gancho', cwd: '/home/ana/web', transcript_path: '/home/ana/.claude/e2e.jsonl' };

    const pre = await correrOrden(orden('PreToolUse'), {
      ...sesion, hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_input: { command: 'npm test' },
    }, entornoGancho);
    assert.deepEqual(pre, { codigo: 0, salida: '', errores: '' });
    // The island's pill names the session's project and what it is doing.
    await hasta(isla, `document.querySelector('#claude').title === 'Claude: web, ejecutando un comando' &&
      document.querySelector('#claude .txt').textContent === 'web'`);

    const { llegada: permiso } = await isla.suscribir('claude-permiso');
    // Without a key here, the spoken notice of the request turns into the keys notice, whose panel
    // covers the card until it is closed.
    const { llegada: aviso } = await isla.suscribir('isla-aviso', PLAZO_GANCHO);
    const respuesta = correrOrden(orden('PermissionRequest'), {
      ...sesion, hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'rm -rf build' },
    }, entornoGancho);
    const carga = await permiso;
    assert.equal(carga.titulo, 'Claude quiere ejecutar un comando');
    assert.equal(carga.detalle, 'rm -rf build');
    assert.deepEqual(await aviso, { tipo: 'clave' });
    await hasta(isla, 'I.panel === "clave"');
    await isla.evaluar('(cerrarPanel(), true)');
    // The card, as the user sees it, answered with its own button.
    await hasta(isla, `I.panel === null && !document.querySelector('#permiso').inert &&
      document.querySelector('#permiso code').textContent === 'rm -rf build'`);
    await isla.evaluar(`(document.querySelector('#permiso button.si').click(), true)`);
    assert.deepEqual(await respuesta, {
      codigo: 0, errores: '',
      salida: '{"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}',
    });
  });

  test('fuera de la app de escritorio, o sin Kuvo, el gancho sale con 0 sin decir nada', async () => {
    const orden = JSON.parse(await readFile(ajustes, 'utf8')).hooks.PermissionRequest.at(-1).hooks[0].command;
    const datos = { session_id: 'e2e-gancho', tool_name: 'Bash', tool_input: { command: 'ls' } };
    const nada = { codigo: 0, salida: '', errores: '' };
    assert.deepEqual(await correrOrden(orden, datos, { ...entornoGancho, CLAUDE_CODE_ENTRYPOINT: 'cli' }), nada);
    // Another user name: no socket of that name, so nothing waits 110 s and nothing is printed.
    assert.deepEqual(await correrOrden(orden, datos, { ...entornoGancho, USER: 'nadie', LOGNAME: 'nadie' }), nada);
  });

  // Deleting everything runs the same removal when the data folder is the default one; here KUVO_HOME
  // names it, so the command itself is called.
  test('desconectar quita nuestras entradas y deja las ajenas', async () => {
    const r = await isla.invocar('claude_desconectar');
    assert.equal(r.ok, true, JSON.stringify(r));
    const escrito = JSON.parse(await readFile(ajustes, 'utf8'));
    assert.deepEqual(escrito, { model: 'opus', hooks: { Stop: [{ hooks: [{ type: 'command', command: 'ajeno --fin' }] }] } });
  });
});
