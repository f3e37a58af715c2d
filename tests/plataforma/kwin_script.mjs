// Runs Kuvo's KWin script (the file named first) against stand-ins of KWin 6's and KWin 5's
// scripting objects, and checks what it asks, answers and does. Exit code 0 when it all holds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const script = readFileSync(process.argv[2], 'utf8');

function ventana(id, extra = {}) {
    return {
        internalId: id, caption: `Ventana ${id}`, resourceClass: 'Editor', pid: 40, windowId: 0, minimized: false,
        normalWindow: true, skipTaskbar: false, frameGeometry: { width: 300, height: 200 }, hechos: [],
        closeWindow() { this.hechos.push('cerrar'); },
        setMaximize(v, h) { this.hechos.push(`maximizar ${v} ${h}`); },
        ...extra,
    };
}

// One run of the script for one request: what it answered and which D-Bus calls it made.
function correr(workspace, pedido) {
    const llamadas = [];
    let respuesta;
    const contexto = {
        workspace, KWin: { MaximizeArea: 2 },
        callDBus(servicio, ruta, interfaz, metodo, arg) {
            llamadas.push([servicio, ruta, interfaz, metodo].join(' '));
            if (metodo === 'Pedido') arg(typeof pedido === 'string' ? pedido : JSON.stringify(pedido));
            else respuesta = JSON.parse(arg);
        },
    };
    vm.runInNewContext(script, contexto);
    return { respuesta, llamadas };
}

const area = () => ({ width: 300, height: 200 });

// KWin 6: windowList, activeWindow, showingDesktop.
{
    const a = ventana('{a}', { windowId: 0x600003 }), b = ventana('{b}', { frameGeometry: { width: 10, height: 10 } });
    const panel = ventana('{p}', { normalWindow: false });
    const oculta = ventana('{o}', { skipTaskbar: true });
    const ws = { windowList: () => [a, b, panel, oculta], stackingOrder: [panel, b, oculta, a], activeWindow: a,
                 clientArea: area, showingDesktop: false };
    const { respuesta, llamadas } = correr(ws, { n: 7, accion: 'listar' });
    assert.deepEqual(llamadas, ['dev.kuvo.app.Ventanas /dev/kuvo/app/Ventanas dev.kuvo.app.Ventanas Pedido',
                                'dev.kuvo.app.Ventanas /dev/kuvo/app/Ventanas dev.kuvo.app.Ventanas Respuesta']);
    assert.equal(respuesta.n, 7);
    assert.equal(respuesta.ok, true);
    assert.deepEqual(respuesta.ventanas.map((v) => v.id), ['{a}', '{b}']);  // top first, normal ones only
    assert.deepEqual(respuesta.ventanas[0], { id: '{a}', titulo: 'Ventana {a}', clase: 'editor', pid: 40,
                                              x11: 0x600003, activa: true, minimizada: false, maximizada: true });
    assert.equal(respuesta.ventanas[1].maximizada, false);

    b.minimized = true;
    assert.equal(correr(ws, { n: 8, accion: 'activar', id: '{b}' }).respuesta.ok, true);
    assert.equal(ws.activeWindow, b);
    assert.equal(b.minimized, false);
    correr(ws, { n: 9, accion: 'cerrar', id: '{a}' });
    correr(ws, { n: 10, accion: 'restaurar', id: '{a}' });
    assert.deepEqual(a.hechos, ['cerrar', 'maximizar false false']);
    correr(ws, { n: 11, accion: 'escritorio' });
    assert.equal(ws.showingDesktop, true);
    assert.deepEqual(correr(ws, { n: 12, accion: 'cerrar', id: '{x}' }).respuesta, { n: 12, ok: false, error: 'no existe' });
    // A request that is not a JSON object is dropped without an answer.
    for (const mal of ['}', '5', 'null']) assert.equal(correr(ws, mal).respuesta, undefined);
}

// KWin 5: clientList, activeClient, slotToggleShowDesktop.
{
    const a = ventana('{a}');
    let escritorio = 0;
    const ws = { clientList: () => [a], stackingOrder: [a], activeClient: null, clientArea: area,
                 slotToggleShowDesktop() { escritorio += 1; } };
    assert.equal(correr(ws, { n: 1, accion: 'listar' }).respuesta.ventanas[0].activa, false);
    correr(ws, { n: 2, accion: 'activar', id: '{a}' });
    assert.equal(ws.activeClient, a);
    correr(ws, { n: 3, accion: 'minimizar', id: '{a}' });
    assert.equal(a.minimized, true);
    correr(ws, { n: 4, accion: 'escritorio' });
    assert.equal(escritorio, 1);
}
