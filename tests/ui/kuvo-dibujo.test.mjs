// The character's drawing: frames drawn only when needed, the hit test, the eyes held on the sphere,
// the grey-out without canvas filters, colour changes, and pictures for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { guardarCaptura } from './arnes.mjs';
import { abrirMotor, crear, limpiar, inspeccion, paso, pasos, conPiezas } from './fixtures/kuvo/ayuda.mjs';

let page, contexto, errores, cerrar;
before(async () => {
  ({ page, contexto, errores, cerrar } = await abrirMotor());
});
after(async () => {
  assert.deepEqual(errores, []);
  await cerrar();
});

// The pixels of an instance's canvas.
function pixeles(p, nombre = 'k') {
  return p.evaluate((n) => {
    const c = document.querySelector(`canvas[data-nombre="${n}"]`);
    return { w: c.width, h: c.height, d: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) };
  }, nombre);
}

test('el personaje solo dibuja los cuadros que hacen falta', async () => {
  await limpiar(page);
  // Count the image calls of each frame of a resting character: images drawn, and eye rings made.
  await page.evaluate(() => {
    window.imagenes = 0;
    window.anillos = 0;
    const P = CanvasRenderingContext2D.prototype;
    const dibujar = P.drawImage, poner = P.putImageData;
    P.drawImage = function (...a) { window.imagenes++; return dibujar.apply(this, a); };
    P.putImageData = function (...a) { window.anillos++; return poner.apply(this, a); };
  });
  await crear(page, { semilla: 12, ocio: false });
  await conPiezas(page);
  await page.evaluate(() => {
    const c = document.querySelector('canvas[data-nombre="k"]').getContext('2d');
    const borrar = c.clearRect;
    window.cuadros = [];
    c.clearRect = function (...a) {
      const { paso, pose } = window.k.inspeccion;
      window.cuadros.push({ paso, imagenes: window.imagenes, anillos: window.anillos, cierre: pose.cierre });
      return borrar.apply(this, a);
    };
  });
  await page.clock.runFor(10_000);
  const cuadros = await page.evaluate(() => window.cuadros);
  assert.ok(cuadros.length >= 299 && cuadros.length <= 301, `${cuadros.length} cuadros en 10 s`);
  // While the lids stay put the eyes are not painted again: a frame is the twelve pieces plus the two
  // finished eyes, each one image with its ring. A lid position seen before is drawn from the eye's
  // kept picture; only a new one paints the eyes and makes their rings, once.
  let quietos = 0, parpadeos = 0, rehechos = 0;
  const vistos = new Set([cuadros[0].cierre, cuadros[1].cierre]);
  for (let j = 2; j < cuadros.length - 1; j++) {
    const llamadas = cuadros[j + 1].imagenes - cuadros[j].imagenes;
    const anillos = cuadros[j + 1].anillos - cuadros[j].anillos;
    if (cuadros[j].cierre !== cuadros[j - 1].cierre) {
      parpadeos++;
      const nuevo = !vistos.has(cuadros[j].cierre);
      vistos.add(cuadros[j].cierre);
      if (!nuevo) rehechos += anillos;
      assert.equal(anillos, nuevo ? 2 : 0, `paso ${cuadros[j].paso}: párpados en ${cuadros[j].cierre}`);
    } else {
      quietos++;
      assert.equal(anillos, 0, `paso ${cuadros[j].paso}: ojos rehechos con los párpados quietos`);
      assert.ok(llamadas <= 14, `paso ${cuadros[j].paso}: ${llamadas} imágenes con los párpados quietos`);
    }
  }
  assert.ok(quietos > 60 && parpadeos >= 4, `${quietos} cuadros quietos, ${parpadeos} con parpadeo`);
  assert.ok(parpadeos > vistos.size && rehechos === 0, `un parpadeo repetido no vuelve a pintar los ojos: ${parpadeos} cuadros de parpadeo, ${vistos.size} posiciones`);

  // Paused: nothing drawn at all.
  await page.evaluate(() => { window.k.pausar(); window.cuadros = []; });
  await page.clock.runFor(2000);
  assert.equal(await page.evaluate(() => window.cuadros.length), 0);
  // Changing the layers of a paused character redraws it once.
  await page.evaluate(() => window.k.capas({ manchas: false }));
  assert.equal(await page.evaluate(() => window.cuadros.length), 1);

  // Without pieces there is nothing to show: the canvas is cleared once, not at every tick.
  await crear(page, { ruta: '/sin-arte/' }, { nombre: 'vacio' });
  await page.evaluate(() => {
    const c = document.querySelector('canvas[data-nombre="vacio"]').getContext('2d');
    const borrar = c.clearRect;
    window.borrados = 0;
    c.clearRect = function (...a) { window.borrados++; return borrar.apply(this, a); };
  });
  await page.clock.runFor(2000);
  assert.equal(await page.evaluate(() => window.borrados), 0);
  assert.ok((await paso(page, 'vacio')) > 50);
  await limpiar(page);
});

test('contiene responde sobre el cuerpo dibujado, también bajo una escala CSS', async () => {
  await limpiar(page);
  await crear(page, { ruta: '/sin-arte/' }, { nombre: 'vacio' });
  const sinDibujo = await page.evaluate(() => {
    const r = document.querySelector('canvas[data-nombre="vacio"]').getBoundingClientRect();
    return window.vacio.contiene(r.left + r.width / 2, r.top + r.height / 2);
  });
  assert.equal(sinDibujo, false, 'sin cuadro dibujado no hay cuerpo');

  // Drawn at full layout size, shrunk by the page, and made at the size the page shows it.
  for (const [estilo, mostrada] of [['', 1], ['transform: scale(0.5); transform-origin: 0 0', 1], ['transform: scale(0.7); transform-origin: 0 0', 0.7]]) {
    await crear(page, { semilla: 3, ocio: false, sombra: false, escalaMostrada: mostrada }, { ancho: 300, alto: 300, estilo });
    await conPiezas(page);
    await pasos(page, 2);
    const r = await page.evaluate(() => {
      const c = document.querySelector('canvas[data-nombre="k"]');
      const caja = c.getBoundingClientRect();
      const { golpe, escala, origen } = window.k.inspeccion;
      // The hit circle's centre and a point just inside and just outside its rim, in client pixels.
      const cliente = (x, y) => [caja.left + ((x - origen[0]) * escala * caja.width) / c.width, caja.top + ((y - origen[1]) * escala * caja.height) / c.height];
      const en = (x, y) => window.k.contiene(...cliente(x, y));
      return {
        centro: en(golpe.x, golpe.y),
        dentro: en(golpe.x + golpe.r * 0.97, golpe.y),
        fuera: en(golpe.x + golpe.r * 1.03, golpe.y),
        arriba: en(golpe.x, golpe.y - golpe.r * 1.03),
        esquina: window.k.contiene(caja.left + 1, caja.top + 1),
        escalaVisible: caja.width / c.width,
        ancho: c.width,
      };
    });
    assert.deepEqual([r.centro, r.dentro, r.fuera, r.arriba, r.esquina], [true, true, false, false, false], `estilo «${estilo}»`);
    // The bitmap is the layout size times the shown share: 1:1 on screen when the share is the
    // page's scale, kept whole (and shrunk on screen) otherwise.
    assert.equal(r.escalaVisible, mostrada === 0.7 ? 1 : estilo ? 0.5 : 1);
    assert.equal(r.ancho, Math.round(300 * mostrada));
    await limpiar(page);
  }

  // A jump lifts the body, and the hit circle with it.
  await crear(page, { semilla: 3, ocio: false }, { ancho: 300, alto: 300 });
  await conPiezas(page);
  await pasos(page, 2);
  const antes = (await inspeccion(page)).golpe;
  await page.evaluate(() => { window.k.gesto('saludar'); });
  await pasos(page, 11);
  const arriba = (await inspeccion(page)).golpe;
  assert.ok(arriba.y < antes.y - 0.15 * antes.r, `el círculo sube de ${antes.y} a ${arriba.y}`);
  await limpiar(page);
});

test('borrar solo lo que pintó el cuadro anterior deja el mismo dibujo que borrarlo entero', async () => {
  await limpiar(page);
  // Two characters alike, step for step; the second one's canvas is always cleared whole.
  for (const nombre of ['k', 'entero']) {
    await crear(page, { semilla: 21, ocio: false, sombra: false, escalaMostrada: 0.7 }, { ancho: 156, alto: 84, nombre });
  }
  await conPiezas(page, 'k');
  await conPiezas(page, 'entero');
  await page.evaluate(() => {
    const lienzo = (n) => document.querySelector(`canvas[data-nombre="${n}"]`);
    const k = lienzo('k').getContext('2d'), entero = lienzo('entero').getContext('2d');
    const borrarK = k.clearRect, borrarEntero = entero.clearRect;
    window.borrados = [];
    k.clearRect = function (x, y, w, h) {
      window.borrados.push({ area: (w * h) / (this.canvas.width * this.canvas.height), efectos: window.k.inspeccion.efectos.length });
      return borrarK.call(this, x, y, w, h);
    };
    entero.clearRect = function () { return borrarEntero.call(this, 0, 0, this.canvas.width, this.canvas.height); };
    window.distintos = () => {
      const a = k.getImageData(0, 0, k.canvas.width, k.canvas.height).data;
      const b = entero.getImageData(0, 0, k.canvas.width, k.canvas.height).data;
      let n = a.length === b.length ? 0 : Infinity;
      for (let i = 0; i < a.length && n < Infinity; i++) if (a[i] !== b[i]) n++;
      return n;
    };
  });
  // Jumps, squash and turns, trembling, blush, tears and greying, effects in both layers, and a
  // change of colour: after every third step both canvases hold the same pixels.
  const guion = [
    ['gesto', 'celebrar', 70], ['gesto', 'mareo', 80], ['gesto', 'frio', 70], ['gesto', 'amor', 80],
    ['estado', 'triste', 60], ['gesto', 'llanto', 90], ['estado', 'reposo', 30], ['gesto', 'estornudo', 80],
    ['color', 'oro', 30], ['mirar', [0.9, -0.6], 40], ['gesto', 'rebotar', 60],
  ];
  for (const [que, valor, n] of guion) {
    await page.evaluate(([q, v]) => {
      for (const inst of [window.k, window.entero]) {
        if (q === 'gesto') inst.gesto(v).catch(() => {});
        else if (q === 'mirar') inst.mirar(...v);
        else inst[q](v);
      }
    }, [que, valor]);
    if (que === 'color') await page.waitForFunction(() => window.k.inspeccion.color === 'oro' && window.k.inspeccion.piezas);
    for (let i = 0; i < n; i += 3) {
      await pasos(page, 3, 'k');
      assert.equal(await page.evaluate(() => window.distintos()), 0, `${que} ${valor}, ${i + 3} pasos`);
    }
  }
  // At rest, with no effect on screen, a frame clears only the body's square, not the whole canvas.
  const borrados = await page.evaluate(() => window.borrados);
  const quietos = borrados.filter((b) => b.efectos === 0).map((b) => b.area);
  assert.ok(quietos.length > 100, `${quietos.length} cuadros sin efectos`);
  assert.ok(Math.max(...quietos.slice(-20)) < 0.5, `en reposo borra ${Math.max(...quietos.slice(-20))} del lienzo`);
  await limpiar(page);
});

test('los ojos siguen la mirada sin salirse nunca de la esfera', async () => {
  await limpiar(page);
  const soloOjos = { esfera: false, manchas: false, reflejo: false, brillos: false, efectos: false };
  const mirada = async (x, y, gesto, cuadro) => {
    await crear(page, { semilla: 4, ocio: false, sombra: false, capas: soloOjos, estado: 'feliz' }, { ancho: 240, alto: 240 });
    await conPiezas(page);
    await page.evaluate(([gx, gy]) => window.k.mirar(gx, gy), [x, y]);
    if (gesto) await page.evaluate((g) => { window.k.gesto(g); }, gesto);
    await pasos(page, cuadro ?? 20);
    const { golpe, escala, origen } = await inspeccion(page);
    const { w, h, d } = await pixeles(page);
    // Every painted pixel lies inside the body's circle (one pixel of antialiasing allowed).
    const cx = (golpe.x - origen[0]) * escala, cy = (golpe.y - origen[1]) * escala, r = golpe.r * escala;
    let fuera = 0, suma = 0, n = 0;
    for (let j = 0; j < h; j++) {
      for (let i = 0; i < w; i++) {
        const a = d[(j * w + i) * 4 + 3];
        if (!a) continue;
        if (Math.hypot(i + 0.5 - cx, j + 0.5 - cy) > r + 1) fuera++;
        suma += a * i;
        n += a;
      }
    }
    await limpiar(page);
    return { fuera, x: suma / n, pintados: n };
  };
  const derecha = await mirada(1, -1);
  const izquierda = await mirada(-1, 1);
  const aplastado = await mirada(1, 0, 'celebrar', 27);
  for (const m of [derecha, izquierda, aplastado]) {
    assert.equal(m.fuera, 0);
    assert.ok(m.pintados > 0);
  }
  assert.ok(derecha.x > izquierda.x + 10, `los ojos van a la derecha (${derecha.x}) y a la izquierda (${izquierda.x})`);
});

test('sin filtros de lienzo el gris sale igual que con ellos', async () => {
  const cuadro = async (p, estado) => {
    await crear(p, { semilla: 6, ocio: false, estado }, { ancho: 200, alto: 200 });
    await conPiezas(p);
    await pasos(p, 40 - (await paso(p)));
    const r = await pixeles(p);
    await limpiar(p);
    return r;
  };
  const otra = await abrirMotor({}, 'kuvo/sin-filtro.html');
  try {
    assert.equal(await otra.page.evaluate(() => 'filter' in document.createElement('canvas').getContext('2d')), false);
    assert.equal(await page.evaluate(() => 'filter' in document.createElement('canvas').getContext('2d')), true);
    const viveza = {};
    for (const estado of ['desconectado', 'triste', 'reposo']) {
      const a = await cuadro(page, estado);
      const b = await cuadro(otra.page, estado);
      // How colourful the opaque pixels are, to see that the grey does show.
      let color = 0, opacos = 0;
      for (let i = 0; i < b.d.length; i += 4) {
        if (b.d[i + 3] < 255) continue;
        color += Math.max(b.d[i], b.d[i + 1], b.d[i + 2]) - Math.min(b.d[i], b.d[i + 1], b.d[i + 2]);
        opacos++;
      }
      viveza[estado] = color / opacos;
      assert.equal(a.d.length, b.d.length);
      let distintos = 0, maximo = 0, suma = 0;
      for (let i = 0; i < a.d.length; i++) {
        const dif = Math.abs(a.d[i] - b.d[i]);
        suma += dif;
        maximo = Math.max(maximo, dif);
        if (dif > 3) distintos++;
      }
      assert.ok(distintos <= a.d.length * 0.002, `${estado}: ${distintos} valores distintos, máximo ${maximo}`);
      assert.ok(suma / a.d.length < 0.3, `${estado}: diferencia media ${suma / a.d.length}`);
    }
    // And the grey does show without filters: desconectado has lost most of its colour, triste some.
    assert.ok(viveza.desconectado < 0.5 * viveza.reposo, `viveza ${JSON.stringify(viveza)}`);
    assert.ok(viveza.triste < viveza.reposo && viveza.triste > viveza.desconectado, `viveza ${JSON.stringify(viveza)}`);
    assert.deepEqual(otra.errores, []);
  } finally {
    await otra.cerrar();
  }
});

test('cada efecto aparece y se apaga como debe', async () => {
  // Each effect drawn alone on a clear canvas, in sphere coordinates (60 pixels a radius), at a few
  // ages: how many pixels it paints, its strongest alpha and the sides it paints on.
  const r = await page.evaluate(() => {
    const E = KuvoPartes.efectos;
    const pal = Object.assign({}, KuvoPartes.coloresEfectos, KUVO_DATOS.colores.original, { crema: KUVO_DATOS.colores.original.brillo });
    const c = document.createElement('canvas');
    c.width = c.height = 300;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    const ver = (tipo, e, k) => {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, 300, 300);
      ctx.save();
      ctx.translate(150, 150);
      ctx.scale(60, 60);
      E[tipo].dibujar(ctx, { x: 0.3, y: 0.2, vx: 0.4, vy: -0.5, color: '#ff0000', ...e }, k, 7, pal);
      ctx.restore();
      const d = ctx.getImageData(0, 0, 300, 300).data;
      let n = 0, max = 0, izq = 0, der = 0, fuera = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (!d[i + 3]) continue;
        n++;
        max = Math.max(max, d[i + 3]);
        const x = ((i / 4) % 300) - 150, y = Math.floor(i / 4 / 300) - 150;
        if (x < 0) izq++; else der++;
        if (Math.hypot(x + 0.5, y + 0.5) > 0.995 * 60 + 1) fuera++;
      }
      return { n, max, izq, der, fuera };
    };
    const dibujados = Object.keys(E).filter((t) => E[t].dibujar);
    const res = { tipos: dibujados, grupos: Object.keys(E).filter((t) => E[t].grupo), inicio: {}, medio: {} };
    for (const t of dibujados) {
      res.inicio[t] = ver(t, {}, 0);
      res.medio[t] = ver(t, {}, 0.5);
    }
    res.chispaFinal = ver('chispa', {}, 0.95);
    res.puntos = [ver('puntos', { x: -0.9 }, 0.6), ver('puntos', { x: 0.9, dir: -1 }, 0.6)];
    res.llanto = ver('llanto', { x: 0.2, y: 0.1, tam: 3 }, 0.6);
    return res;
  });
  assert.deepEqual(r.tipos, ['gota', 'lagrima', 'llanto', 'zeta', 'interrogacion', 'exclamacion', 'chispa', 'centelleo', 'corazon',
    'vena', 'vapor', 'nota', 'puntos', 'rayas', 'estrellas', 'melancolia', 'tiritar', 'papelito', 'burbuja', 'nube', 'gotita']);
  assert.deepEqual(r.grupos, ['chispas', 'corazones', 'confeti', 'gotitas']);
  for (const t of r.tipos) assert.ok(r.medio[t].n > 0, `${t} se ve a media vida`);
  // Everything that fades in, and the shapes that grow from nothing, are invisible on their first frame.
  for (const t of r.tipos.filter((x) => x !== 'vapor' && x !== 'nube')) assert.equal(r.inicio[t].n, 0, `${t} invisible al nacer`);
  // Steam and the sneeze cloud start at their strongest: 0.8 and 0.85.
  assert.ok(Math.abs(r.inicio.vapor.max - 0.8 * 255) <= 2, `vapor ${r.inicio.vapor.max}`);
  assert.ok(Math.abs(r.inicio.nube.max - 0.85 * 255) <= 2, `nube ${r.inicio.nube.max}`);
  assert.equal(r.chispaFinal.n, 0, 'la chispa ya no se ve al final');
  // The thought dots stand at their own place, mirrored by dir, whatever x says.
  assert.ok(r.puntos[0].der > 0 && r.puntos[0].izq === 0);
  assert.ok(r.puntos[1].izq > 0 && r.puntos[1].der === 0);
  // A stream of tears is cut at the sphere's outline.
  assert.ok(r.llanto.n > 0);
  assert.equal(r.llanto.fuera, 0);
});

test('al cambiar de color solo cambian los colores, y el viejo se queda hasta que llega el nuevo', async () => {
  await limpiar(page);
  // Same seed, same step, five colours: the same coverage pixel for pixel.
  const alfas = [];
  for (const color of ['original', 'oro', 'azul-claro', 'morado-claro', 'verde-claro']) {
    await crear(page, { semilla: 9, ocio: false, color }, { ancho: 160, alto: 160 });
    await conPiezas(page);
    await pasos(page, 30 - (await paso(page)));
    const { d } = await pixeles(page);
    alfas.push(d.filter((_, i) => i % 4 === 3));
    await limpiar(page);
  }
  for (const a of alfas.slice(1)) assert.deepEqual(a, alfas[0]);

  // A colour whose atlas is slow to come: the old pieces stay on screen meanwhile.
  let soltar;
  const espera = new Promise((r) => { soltar = r; });
  const lenta = (url) => url.pathname === '/kuvo/capas//kuvo-oro.png';
  await contexto.route(lenta, async (ruta) => { await espera; await ruta.fallback(); });
  // (The atlas folder under another address, so that no image this page already has serves it.)
  await crear(page, { semilla: 9, ocio: false, sombra: false, ruta: '/kuvo/capas//' }, { ancho: 200, alto: 200 });
  await conPiezas(page);
  await pasos(page, 2);
  // The mean colour of a patch in the body's lower middle, away from eyes, spots and highlights.
  const mancha = async () => {
    const { w, d } = await pixeles(page);
    const m = [0, 0, 0];
    for (let j = 140; j < 150; j++) for (let i = 95; i < 105; i++) for (let c = 0; c < 3; c++) m[c] += d[(j * w + i) * 4 + c] / 100;
    return m;
  };
  const distancia = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  const antes = await mancha();
  await page.evaluate(() => window.k.color('oro'));
  await pasos(page, 5);
  assert.equal((await inspeccion(page)).color, 'oro');
  assert.ok(distancia(await mancha(), antes) < 12, 'sigue el atlas viejo');
  soltar();
  await page.waitForFunction(() => {
    const c = document.querySelector('canvas[data-nombre="k"]');
    const d = c.getContext('2d').getImageData(100, 145, 1, 1).data;
    return d[0] > d[2] + 40;
  }, null, { timeout: 10_000, polling: 50 });
  assert.ok(distancia(await mancha(), antes) > 40, 'llegó el nuevo');
  // The same colour again changes nothing and asks for nothing.
  const pedidas = [];
  page.on('request', (r) => pedidas.push(r.url()));
  await page.evaluate(() => window.k.color('oro'));
  await pasos(page, 3);
  assert.deepEqual(pedidas, []);
  await contexto.unroute(lenta);
  await limpiar(page);

  // The atlas is let go once cut: a colour at a size not cut yet loads it again and draws. (Counted
  // as the page's image loads: the browser may serve the file from its own cache without a request.)
  await page.evaluate(() => {
    window.__cargas__ = 0;
    const Imagen = window.Image;
    window.__Imagen__ = Imagen;
    window.Image = function (...a) { window.__cargas__++; return new Imagen(...a); };
  });
  await crear(page, { semilla: 9, ocio: false, color: 'oro', ruta: '/kuvo/capas//' }, { ancho: 120, alto: 120 });
  await conPiezas(page);
  await pasos(page, 2);
  assert.equal(await page.evaluate(() => window.__cargas__), 1);
  assert.ok((await pixeles(page)).d.some((v, i) => i % 4 === 3 && v > 0), 'dibuja');
  await page.evaluate(() => { window.Image = window.__Imagen__; });
  await limpiar(page);
});

test('capturas del personaje en cada color, estado y algunos gestos', async () => {
  await limpiar(page);
  await page.setViewportSize({ width: 1000, height: 720 });
  const lleno = async (n) => (await pixeles(page, n)).d.some((v, i) => i % 4 === 3 && v > 0);

  for (const [i, color] of ['original', 'oro', 'azul-claro', 'morado-claro', 'verde-claro'].entries()) {
    await crear(page, { semilla: 20 + i, ocio: false, color }, { ancho: 180, alto: 180, nombre: `c${i}`, titulo: color });
    await conPiezas(page, `c${i}`);
  }
  await pasos(page, 12, 'c0');
  for (let i = 0; i < 5; i++) assert.ok(await lleno(`c${i}`));
  await guardarCaptura(page, 'kuvo-colores');
  await limpiar(page);

  const estados = ['reposo', 'escuchando', 'pensando', 'hablando', 'trabajando', 'dictando', 'esperando', 'musica', 'feliz', 'triste', 'adormilado', 'durmiendo', 'desconectado'];
  for (const [i, estado] of estados.entries()) {
    await crear(page, { semilla: 40 + i, ocio: false, estado }, { ancho: 140, alto: 140, nombre: `e${i}`, titulo: estado });
    await conPiezas(page, `e${i}`);
  }
  await page.evaluate(() => window.e1.nivel(0.7));
  await pasos(page, 30, 'e0');
  await guardarCaptura(page, 'kuvo-estados');
  await limpiar(page);

  // Each gesture stopped at a telling frame: made one after another, paused when it gets there.
  const gestos = [['saludar', 11], ['celebrar', 26], ['amor', 26], ['llanto', 30], ['enojo', 24], ['mareo', 30], ['error', 10],
    ['susto', 14], ['idea', 9], ['guino', 12], ['sacudirse', 12], ['tristeza', 40], ['frio', 24], ['curiosidad', 24], ['emocion', 20]];
  for (const [i, [gesto, cuadro]] of gestos.entries()) {
    const n = `g${i}`;
    await crear(page, { semilla: 60 + i, ocio: false }, { ancho: 140, alto: 140, nombre: n, titulo: gesto });
    await conPiezas(page, n);
    await page.evaluate(([x, g]) => { window[x].gesto(g); }, [n, gesto]);
    await pasos(page, cuadro + 1, n);
    await page.evaluate((x) => window[x].pausar(), n);
    assert.ok(await lleno(n));
  }
  await guardarCaptura(page, 'kuvo-gestos');
  await limpiar(page);

  // At the island's size and framing, shown at 0.7 like the island does.
  const isla = { sombra: false, encuadre: { ancho: 5.03, arriba: 1.63, abajo: 1.08 }, ocio: false };
  for (const [i, estado] of ['reposo', 'escuchando', 'hablando', 'pensando', 'durmiendo'].entries()) {
    await crear(page, { ...isla, semilla: 80 + i, estado }, { ancho: 156, alto: 84, nombre: `i${i}`, titulo: estado, estilo: 'transform: scale(0.7); transform-origin: 50% 0; background: #000; border-radius: 0 0 18px 18px' });
    await conPiezas(page, `i${i}`);
  }
  await pasos(page, 30, 'i0');
  const centro = await page.evaluate(() => {
    const { escala, origen } = window.i0.inspeccion;
    return (KUVO_DATOS.esfera.centro[1] - origen[1]) * escala;
  });
  assert.ok(Math.abs(centro - 50.5) < 0.3, `el centro de la esfera a ${centro} px del borde de arriba`);
  await guardarCaptura(page, 'kuvo-isla', { clip: { x: 0, y: 0, width: 900, height: 120 } });
  await limpiar(page);
});
