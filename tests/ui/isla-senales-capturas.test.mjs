// Screenshots of every small window of the island and of the overlay, in Chromium with the real
// clock, into build/capturas/ for people to look at; each also checks that it drew without errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, emitir } from './fixtures/isla/ayuda.mjs';
import { abrirPagina, guardarCaptura } from './arnes.mjs';

const CORTE = { clip: { x: 160, y: 0, width: 800, height: 440 } };

test('capturas de la caja, el sí/no, los avisos, la llamada, Claude y los paneles de voz', async () => {
  const { page, errores, cerrar } = await abrirIsla({
    reloj: false, respuestas: { voz_hay_clave: true, web_hay_clave: false, web_guardar_clave: () => new Promise(() => {}), claude_estado: null },
  });
  try {
    const foto = async (nombre, fn, espera = 600) => {
      await fn();
      await page.waitForTimeout(espera);
      await guardarCaptura(page, `isla-chromium-${nombre}`, CORTE);
    };
    await foto('escribir-vacia', () => emitir(page, 'isla-escribir'));
    await foto('escribir-texto', () => page.keyboard.type('¿Qué tiempo hace mañana?'), 300);
    await page.evaluate(() => cerrarEscribir());
    await foto('confirmar-pulsado', async () => {
      await emitir(page, 'isla-confirmar', { visible: true });
      await page.evaluate(() => $('#confirmar .si').classList.add('pulsado'));
    });
    await emitir(page, 'isla-confirmar', { visible: false, si: null });
    await foto('aviso-abriendo', () => emitir(page, 'isla-abriendo', { icono: null, nombre: 'Firefox' }));
    await foto('aviso-popup', () => emitir(page, 'isla-popup', { titulo: '<i>Nota</i> guardada', detalle: 'en Notas', ms: 60000 }));
    await foto('aviso-arrastre', () => emitir(page, 'isla-arrastre', { fase: 'entra', nombre: 'informe.pdf', cuantos: 3 }));
    await foto('aviso-soltado', () => emitir(page, 'isla-arrastre', { fase: 'suelta', nombre: 'informe.pdf', cuantos: 3 }));
    await emitir(page, 'isla-arrastre', { fase: 'sale' });
    await foto('llamada', () => emitir(page, 'llamada', { grabando: true, id: 1, segundos: 3725 }));
    await emitir(page, 'llamada', { grabando: false });
    await foto('claude', () => emitir(page, 'claude-estado', { trabajando: [{ proyecto: 'web', haciendo: 'Editando' }, { proyecto: 'api', haciendo: 'Leyendo' }] }));
    await foto('claude-permiso', async () => {
      await emitir(page, 'claude-permiso', { id: 1, proyecto: 'web', titulo: 'Ejecutar una orden', detalle: 'npm run build && npm test -- --watch=false' });
      await emitir(page, 'claude-permiso', { id: 2, proyecto: 'api', preguntas: [
        { pregunta: '¿Qué base de datos?', opciones: [{ etiqueta: 'SQLite', descripcion: 'un archivo' }, { etiqueta: 'Postgres', descripcion: 'un servidor' }], varias: true },
        { pregunta: '¿Con migraciones?', opciones: [{ etiqueta: 'Sí' }, { etiqueta: 'No' }] }] });
    });
    await foto('claude-pregunta', async () => {
      await emitir(page, 'claude-permiso-fin', { id: 1 });
      await page.evaluate(() => $('#permiso .op').click());
    });
    await emitir(page, 'claude-permiso-fin', { id: 2 });
    await emitir(page, 'claude-estado', { trabajando: [] });
    await foto('clave-falta', () => emitir(page, 'isla-aviso', { tipo: 'clave' }), 900);
    await foto('clave-comprobando', async () => {
      await page.keyboard.type('tvly-1234');
      await page.keyboard.press('Enter');
    }, 200);
    await page.evaluate(() => cerrarPanel());
    await page.waitForTimeout(400);
    await foto('microfono', () => emitir(page, 'isla-aviso', { tipo: 'microfono' }), 900);
    assert.deepEqual(errores.map(String), []);
  } finally {
    await cerrar();
  }
});

test('capturas del trazo de rodear a mitad y en su final', async () => {
  const { page, errores, cerrar } = await abrirPagina('rodear.html', { ancho: 640, alto: 480 });
  try {
    await page.waitForFunction(() => typeof celdas === 'object');
    // A dark desktop behind the transparent window, for the picture only.
    await page.evaluate(() => { document.documentElement.style.background = '#2b2d31'; });
    await emitir(page, 'rodear-empieza');
    for (let i = 0; i <= 50; i++) {
      const a = (i / 50) * Math.PI * 1.6;
      await emitir(page, 'rodear-punto', [320 + 160 * Math.cos(a), 240 + 110 * Math.sin(a)]);
    }
    await page.waitForTimeout(100);
    await guardarCaptura(page, 'rodear-chromium-trazo');
    await emitir(page, 'rodear-fin', { x: 160, y: 130, w: 320, h: 220 });
    await page.waitForTimeout(170);
    await guardarCaptura(page, 'rodear-chromium-final');
    assert.deepEqual(errores.map(String), []);
  } finally {
    await cerrar();
  }
});
