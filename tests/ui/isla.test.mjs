// The island controller in Chromium under a fake clock: modes and their priority, the notch's sizes
// and hit zones, the spring, the pointer's delays, touches, the voice's activity, moods, colour and
// what plays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, paginasDePrueba, leer, zonas, cuenta, emitir, hastaLlamada } from './fixtures/isla/ayuda.mjs';
import { responder, llamadas } from './arnes.mjs';
import { conIsla } from './ayudas.mjs';

test('al arrancar la muesca sale de la franja y manda su zona una vez; oculta, la franja y el motor parado', async () => {
  const { page, errores, cerrar } = await abrirIsla();
  try {
    // abrirIsla already ran 450 ms; the first zone went out once, for the plain notch.
    assert.deepEqual(await zonas(page), [{ x: 488, y: 0, w: 144, h: 74 }]);
    assert.equal((await leer(page)).modo, 'kuvo');
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => [Muelle.w, Muelle.h, $('#muesca').getBoundingClientRect().width,
      $('#muesca').getBoundingClientRect().height]), [116, 60, 116, 60]);
    // Nothing changed: no second zone.
    await page.evaluate(() => { aplicar(); aplicar(); });
    assert.equal((await zonas(page)).length, 1);
    // Hidden: the strip and its wider zone; the engine stops 300 ms later.
    await emitir(page, 'isla-alternar');
    assert.deepEqual((await zonas(page)).at(-1), { x: 486, y: 0, w: 148, h: 23 });
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => Isla.kuvo.inspeccion.paso > 0 && $('#isla').className), 'modo-oculta');
    const paso = await page.evaluate(() => Isla.kuvo.inspeccion.paso);
    await page.clock.runFor(1200);
    assert.ok(await page.evaluate((p) => Isla.kuvo.inspeccion.paso - p <= 10, paso), 'el motor sigue dibujando oculto');
    assert.deepEqual(await page.evaluate(() => [Muelle.w, Muelle.h, Muelle.raf]), [80, 7, 0]);
    assert.deepEqual(errores.map(String), []);
  } finally {
    await cerrar();
  }
});

test('cada combinación da el modo de más prioridad', async () => {
  const casos = [
    [{}, 'kuvo'],
    [{ oculta: true }, 'oculta'],
    [{ oculta: true, raton: true }, 'kuvo'],
    [{ oculta: true, esperarHasta: 1e12 }, 'kuvo'],
    [{ oculta: true, actividad: 'escuchando' }, 'activa'],
    [{ oculta: true, enviando: true }, 'activa'],
    [{ actividad: 'hablando', aviso: { tipo: 'clave' } }, 'aviso'],
    [{ aviso: { tipo: 'clave' }, confirmar: true }, 'confirmar'],
    [{ confirmar: true, escribiendo: true }, 'escribir'],
    [{ escribiendo: true, permisos: [{ id: 1 }] }, 'permiso'],
    [{ permisos: [{ id: 1 }], panel: 'controls' }, 'panel'],
    [{ oculta: true, llamada: { desde: 0 } }, 'llamada'],
    [{ oculta: true, claude: { texto: 'x' } }, 'oculta'],
    [{ oculta: true, claude: { texto: 'x' }, raton: true }, 'claude'],
    [{ llamada: { desde: 0 }, claude: { texto: 'x' } }, 'llamada'],
  ];
  await conIsla({}, async (page) => {
    const r = await page.evaluate((casos) => casos.map(([campos]) => {
      const copia = { ...I };
      Object.assign(I, campos);
      const m = modo();
      Object.assign(I, copia);
      return m;
    }), casos);
    assert.deepEqual(r, casos.map(([, m]) => m));
  });
});

test('tamaño, zona y sitio del personaje en cada modo (movimiento reducido: todo al instante)', async () => {
  // [fields, mode, notch w × h, zone, sphere centre from the notch's top-left]
  const casos = [
    [{}, 'kuvo', [116, 60], { x: 488, y: 0, w: 144, h: 74 }, [58, 30]],
    [{ oculta: true }, 'oculta', [80, 7], { x: 486, y: 0, w: 148, h: 23 }, null],
    [{ confirmar: true }, 'confirmar', [116, 90], { x: 488, y: 0, w: 144, h: 104 }, [58, 30]],
    [{ llamada: { desde: 0 } }, 'llamada', [176, 60], { x: 458, y: 0, w: 204, h: 74 }, [56, 30]],
    [{ escribiendo: true }, 'escribir', [440, 60], { x: 326, y: 0, w: 468, h: 74 }, [34, 30.25]],
    [{ aviso: { tipo: 'clave' } }, 'aviso', [220, 104], { x: 436, y: 0, w: 248, h: 118 }, [110, 30]],
    [{ actividad: 'hablando' }, 'activa', [116, 60], { x: 488, y: 0, w: 144, h: 74 }, [58, 30]],
  ];
  await conIsla({ movimiento: 'reduce' }, async (page) => {
    for (const [campos, m, tam, zona, centro] of casos) {
      const r = await page.evaluate((campos) => {
        const copia = { ...I };
        Object.assign(I, campos);
        aplicar();
        const n = $('#muesca').getBoundingClientRect();
        const c = $('#kuvo').getBoundingClientRect();
        const fuera = getComputedStyle($('#kuvo'));
        const res = {
          clase: $('#isla').className, w: parseFloat($('#muesca').style.width), h: parseFloat($('#muesca').style.height),
          centro: [c.left + c.width / 2 - n.left, c.top + (c.height * 50.5) / 84 - n.top], opacidad: fuera.opacity,
          radio: getComputedStyle($('#muesca')).borderBottomLeftRadius,
          hombro: getComputedStyle($('.hombro.izq')).width,
          sombra: getComputedStyle($('#muesca')).boxShadow,
        };
        Object.assign(I, copia);
        return res;
      }, campos);
      assert.equal(r.clase, 'modo-' + m);
      assert.deepEqual([r.w, r.h], tam, m);
      assert.deepEqual((await zonas(page)).at(-1), zona, m);
      if (centro) {
        assert.ok(Math.abs(r.centro[0] - centro[0]) < 0.6 && Math.abs(r.centro[1] - centro[1]) < 0.6,
          `${m}: centro ${r.centro} en vez de ${centro}`);
      } else {
        assert.equal(r.opacidad, '0');
        assert.deepEqual([r.radio, r.hombro, r.sombra], ['6px', '5px', 'none']);
      }
    }
  });
});

test('en tiempo real: saluda al salir, y sin movimiento reducido el cambio de modo se anima', async () => {
  await conIsla({ reloj: false }, async (page) => {
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'saludar');
    const radio = await page.evaluate(() => {
      I.oculta = true;
      aplicar();
      return getComputedStyle($('#muesca')).borderBottomLeftRadius;
    });
    assert.notEqual(radio, '6px');
    assert.notEqual(await page.evaluate(() => Muelle.raf), 0);
  });
});

test('el muelle: rebota una vez al crecer, nunca al encoger, y un objetivo nuevo sigue sin salto', async () => {
  await conIsla({}, async (page) => {
    await page.clock.runFor(1000);
    const serie = async (ms) => {
      const xs = [];
      for (let t = 0; t < ms; t += 16) {
        await page.clock.runFor(16);
        xs.push(await page.evaluate(() => [Muelle.w, Muelle.h, Muelle.raf]));
      }
      return xs;
    };
    await page.evaluate(() => Muelle.objetivo(640, 300));
    const crece = await serie(1200);
    const maximo = Math.max(...crece.map(([w]) => w));
    const rebote = (maximo - 640) / (640 - 116);
    assert.ok(rebote > 0.01 && rebote < 0.03, `rebote ${rebote}`);
    const quieto = crece.findIndex(([w, h, raf]) => w === 640 && h === 300 && raf === 0);
    assert.ok(quieto > 0 && quieto * 16 < 900, `asentado a los ${quieto * 16} ms`);
    // Settled: no more frames.
    assert.deepEqual(crece.at(-1), [640, 300, 0]);

    await page.evaluate(() => { Muelle.w = 740; Muelle.h = 420; Muelle.objetivo(116, 60); });
    const encoge = await serie(1200);
    assert.ok(Math.min(...encoge.map(([w]) => w)) >= 116 && Math.min(...encoge.map(([, h]) => h)) >= 60);
    assert.deepEqual(encoge.at(-1), [116, 60, 0]);

    await page.evaluate(() => Muelle.objetivo(640, 300));
    const previos = await serie(112);
    const antes = await page.evaluate(() => [Muelle.w, Muelle.vw]);
    await page.evaluate(() => Muelle.objetivo(800, 300));
    const tras = await page.evaluate(() => [Muelle.w, Muelle.vw]);
    assert.deepEqual(tras, antes);
    const siguiente = await serie(16);
    const paso = Math.abs(previos.at(-1)[0] - previos.at(-2)[0]);
    assert.ok(Math.abs(siguiente[0][0] - antes[0]) <= paso * 1.5 + 1, 'el ancho saltó');
    // A frame five seconds late is not flung past the target: dt is capped at 50 ms.
    await page.evaluate(() => { Muelle.t -= 5000; });
    const tarde = await serie(16);
    assert.ok(tarde[0][0] < 800 * 1.03, `tras la pausa ${tarde[0][0]}`);
  });
});

test('el puntero: 140 ms para asomar la isla oculta, 420 ms para plegarla, 300 ms mostrada', async () => {
  await conIsla({}, async (page) => {
    await emitir(page, 'isla-alternar');
    // A quick pass leaves it folded.
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(100);
    await emitir(page, 'isla-raton', false);
    await page.clock.runFor(1000);
    assert.equal((await leer(page)).modo, 'oculta');
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(139);
    assert.equal((await leer(page)).modo, 'oculta');
    await page.clock.runFor(2);
    assert.equal((await leer(page)).modo, 'kuvo');
    await emitir(page, 'isla-raton', false);
    await page.clock.runFor(419);
    assert.equal((await leer(page)).modo, 'kuvo');
    await page.clock.runFor(2);
    assert.equal((await leer(page)).modo, 'oculta');
    // Shown: in at once, out after 300 ms.
    await emitir(page, 'isla-alternar');
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => I.raton), true);
    await emitir(page, 'isla-raton', false);
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => I.raton), true);
    await page.clock.runFor(2);
    assert.equal(await page.evaluate(() => I.raton), false);
    // Long unseen: the character greets the pointer.
    await page.clock.runFor(3000);
    await page.evaluate(() => { I.visto = -Infinity; });
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'saludar');
  });
});

test('toques: cariño, cariño, cosquillas; fuera de la esfera nada; dormido se despierta', async () => {
  await conIsla({}, async (page) => {
    for (let i = 0; i < 100 && !(await page.evaluate(() => !!Isla.kuvo.inspeccion.golpe)); i++) {
      await page.clock.runFor(100);
      await page.waitForTimeout(20);
    }
    await page.clock.runFor(2500);
    const c = await page.evaluate(() => {
      const r = $('#kuvo').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + (r.height * 50.5) / 84, esquina: [r.left + 3, r.top + 3] };
    });
    const gestos = () => page.evaluate(() => Isla.kuvo.inspeccion.gestos.length);
    const antes = await gestos();
    await page.mouse.click(...c.esquina);
    assert.equal(await gestos(), antes);
    const vistos = [];
    for (let i = 0; i < 4; i++) {
      await page.mouse.click(c.x, c.y);
      vistos.push(await page.evaluate(() => Isla.kuvo.gestoActual));
      await page.clock.runFor(300);
    }
    assert.deepEqual(vistos, ['carino', 'carino', 'cosquillas', 'cosquillas']);
    await page.clock.runFor(3000);
    await page.evaluate(() => Isla.kuvo.estado('durmiendo'));
    await page.mouse.click(c.x, c.y);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'despertar');
  });
});

test('la voz: escuchar cierra el panel, hablar lo deja; un panel pedido mientras habla abre 250 ms después', async () => {
  await conIsla({}, async (page) => {
    await paginasDePrueba(page);
    await emitir(page, 'isla-panel', { panel: 'controls', solo: true });
    await emitir(page, 'isla-actividad', { actividad: 'hablando' });
    assert.equal((await leer(page)).modo, 'panel');
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'hablando');
    await emitir(page, 'isla-actividad', { actividad: 'escuchando' });
    await page.clock.runFor(200);
    assert.equal((await leer(page)).modo, 'activa');
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'escuchando');
    await emitir(page, 'isla-actividad', { actividad: 'rodeando' });
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'esperando');
    // A word outside the five changes nothing.
    await emitir(page, 'isla-actividad', { actividad: 'bailando' });
    assert.equal(await page.evaluate(() => I.actividad), 'rodeando');

    await emitir(page, 'isla-actividad', { actividad: 'hablando' });
    await emitir(page, 'isla-panel', { panel: 'today', solo: true });
    await emitir(page, 'isla-panel', { panel: 'power', solo: true });
    assert.equal((await leer(page)).panel, null);
    await emitir(page, 'isla-actividad', { actividad: null });
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'reposo');
    await page.clock.runFor(249);
    assert.equal((await leer(page)).panel, null);
    await page.clock.runFor(2);
    assert.deepEqual([(await leer(page)).panel, (await leer(page)).solo], ['power', true]);
  });
});

test('el ánimo del equipo: estado, gesto, periodo, y una lectura rechazada no cambia nada', async () => {
  await conIsla({ respuestas: { equipo_animo: () => window.__animo__ ?? { error: 'sin datos' } } }, async (page) => {
    await page.clock.runFor(2000);
    const ver = () => page.evaluate(() => [Isla.kuvo.estadoActual, Isla.kuvo.gestoActual, $('#kuvo').title]);
    const animo = (a) => page.evaluate((a) => { window.__animo__ = a; }, a);
    assert.equal((await ver())[2], 'Mantén Win+Alt para hablar');

    await animo({ animo: 'cpu_alta', motivo: 'El procesador va al 97 %', enchufado: false });
    await hastaLlamada(page, 'equipo_animo');
    assert.deepEqual(await ver(), ['trabajando', 'calor', 'El procesador va al 97 %']);
    await hastaLlamada(page, 'equipo_animo');
    assert.equal((await ver())[1], null);
    await page.evaluate(() => { Animo.gestoEn -= 60000; });
    await hastaLlamada(page, 'equipo_animo');
    assert.equal((await ver())[1], 'calor');

    await animo({ error: 'no' });
    await hastaLlamada(page, 'equipo_animo');
    assert.deepEqual([...(await ver()).filter((_, i) => i !== 1), await page.evaluate(() => Animo.actual)],
      ['trabajando', 'El procesador va al 97 %', 'cpu_alta']);

    await page.clock.runFor(3000);
    await animo({ animo: 'bateria_critica', motivo: '', enchufado: false });
    await hastaLlamada(page, 'equipo_animo');
    assert.equal((await ver())[1], 'dormirse');
    await page.clock.runFor(4000);
    await hastaLlamada(page, 'equipo_animo');
    assert.deepEqual(await ver(), ['durmiendo', null, 'Mantén Win+Alt para hablar']);
    // Plugged in: it wakes up.
    await animo({ animo: 'bateria_critica', motivo: '', enchufado: true });
    await hastaLlamada(page, 'equipo_animo');
    assert.equal((await ver())[1], 'despertar');
  });
});

test('oculta, el ánimo no se lee ni deja reloj en marcha; al volver se lee al compás de antes', async () => {
  await conIsla({}, async (page) => {
    await hastaLlamada(page, 'equipo_animo'); // just past a beat
    await emitir(page, 'isla-alternar');
    const antes = await cuenta(page, 'equipo_animo');
    await page.clock.runFor(21_000);
    assert.equal(await cuenta(page, 'equipo_animo'), antes);
    assert.equal(await page.evaluate(() => Equipo.t), 0, 'un reloj del ánimo sigue en marcha con la isla oculta');
    // Shown a second after a beat: the next reading comes at the next beat, four seconds on.
    await emitir(page, 'isla-alternar');
    const t = await hastaLlamada(page, 'equipo_animo');
    assert.ok(t > 3900 && t <= 4020, `leyó a los ${t} ms`);
    assert.ok((await hastaLlamada(page, 'equipo_animo')) > 4900);
  });
});

test('color de los ajustes y lo que suena; respuestas rechazadas o raras no cambian nada', async () => {
  await conIsla({ respuestas: { ajustes_leer: { ajustes: { color: 'oro' }, voces: [] }, isla_musica: 'musica' } }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [Isla.kuvo.inspeccion.color, I.sonido, Isla.kuvo.estadoActual]),
      ['oro', 'musica', 'musica']);
    await emitir(page, 'ajustes-cambio', { color: 'fucsia', voz: 'x', lugar: null });
    await emitir(page, 'isla-musica', 'ruido');
    assert.deepEqual(await page.evaluate(() => [Isla.kuvo.inspeccion.color, I.sonido]), ['oro', 'musica']);
    await emitir(page, 'ajustes-cambio', { color: 'azul-claro', voz: 'x', lugar: null });
    await emitir(page, 'isla-musica', 'video');
    assert.deepEqual(await page.evaluate(() => [Isla.kuvo.inspeccion.color, I.sonido, Isla.kuvo.estadoActual]),
      ['azul-claro', 'video', 'reposo']);
  });
  await conIsla({ respuestas: { ajustes_leer: { error: 'no' }, isla_musica: { error: 'no' } } }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [Isla.kuvo.inspeccion.color, I.sonido]), ['original', 'nada']);
  });
});

const SESION = { app: 'Reproductor', title: 'Canción <b>uno</b>', artist: 'Alguien', playing: true, position: 30, duration: 200, cover: null };

test('la cápsula: con música y el puntero cerca se lee y crece a 404; pausar la sostiene; al irse se deja de leer', async () => {
  await conIsla({ respuestas: { isla_musica: 'musica', media_now: () => window.__sesion__ } }, async (page) => {
    await page.evaluate((s) => { window.__sesion__ = s; }, SESION);
    assert.equal(await cuenta(page, 'media_now'), 0);
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(20);
    assert.equal(await cuenta(page, 'media_now'), 1);
    const r = await leer(page);
    assert.equal(r.modo, 'musica');
    assert.equal(await page.evaluate(() => Muelle.tw), 404);
    assert.equal(await page.evaluate(() => $('#musica .mc-title').textContent), 'Canción <b>uno</b>');
    assert.equal(await page.evaluate(() => $('#musica b')), null);
    assert.equal(await page.evaluate(() => Muelle.th), await page.evaluate(() => Math.ceil(tarjeta.el.getBoundingClientRect().height) + 20));
    // Pause from the capsule: the reading still says playing for a moment and is not shown.
    await page.evaluate(() => $('#musica .mc-play').click());
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'media_cmd').map((l) => l.args), [{ cmd: 'play_pause' }]);
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => [tarjeta.info.playing, $('#musica .mc-big .cap-lab').textContent]), [false, 'En pausa']);
    await page.evaluate(() => { window.__sesion__ = { ...window.__sesion__, playing: false }; });
    await page.clock.runFor(1500);
    assert.equal((await leer(page)).modo, 'musica');
    await emitir(page, 'isla-raton', false);
    await page.clock.runFor(299);
    assert.equal((await leer(page)).modo, 'musica');
    await page.clock.runFor(2);
    assert.equal((await leer(page)).modo, 'kuvo');
    const n = await cuenta(page, 'media_now');
    await page.clock.runFor(3000);
    assert.equal(await cuenta(page, 'media_now'), n);
    assert.equal(await page.evaluate(() => I.tMusica), 0);
    // Paused and the pointer back: read, but the capsule does not show.
    await emitir(page, 'isla-raton', true);
    await page.clock.runFor(20);
    assert.equal((await leer(page)).modo, 'kuvo');
    await responder(page, 'media_now', { error: 'x' });
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => tarjeta.info), null);
  });
});
