// What the character does: looping states, one-off gestures and the gestures it plays by itself.
// Data and pure functions only; the engine evaluates them. A track is a list of keys
// [frame, value, curve?]; an eye-shape track is a list of [frame, shape or null].
'use strict';
(function () {
  const P = (window.KuvoPartes = window.KuvoPartes || {});
  const { sin, abs, floor, PI } = Math;
  const redondo = (v) => floor(v + 0.5);

  function respira(t, periodo, amplitud) {
    const s = sin((2 * PI * t) / periodo);
    return { sq: amplitud * s, y: -0.4 * amplitud * s };
  }

  // A jump: crouch, take off stretched, fall, squash on touching down.
  function salto(f, alto = 0.25, aire = 12) {
    const d = f + 4, p = d + redondo(0.45 * aire), l = d + aire;
    return {
      y: [[f, 0], [d, 0.025, 'sal'], [p, -alto, 'sal'], [l, 0, 'ent'], [l + 3, 0.02, 'sal'], [l + 8, 0]],
      sq: [[f, 0], [d, 0.16, 'sal'], [d + 2, -0.16, 'sal'], [p, -0.03], [l - 1, -0.1, 'ent'], [l + 1, 0.2, 'sal'],
        [l + 5, -0.05], [l + 10, 0]],
    };
  }

  // n small bounces, one every `cada` frames.
  function rebotes(f, n, cada, alto) {
    cada = Math.max(8, cada);
    const y = [[f, 0]], sq = [[f, 0]];
    for (let i = 0; i < n; i++) {
      const b = f + i * cada, m = b + redondo(cada / 2);
      y.push([b + 1, 0.01], [m, -alto, 'sal'], [b + cada, 0, 'ent']);
      sq.push([b + 1, 0.1], [b + 3, -0.08], [m, -0.02], [b + cada - 1, -0.04], [b + cada, 0.12]);
    }
    const e = f + n * cada;
    y.push([e + 4, 0]);
    sq.push([e + 4, -0.03], [e + 8, 0]);
    return { y, sq };
  }

  // A swing to alternate sides, shrinking by `decae` at each key.
  function vaiven(f, n, cada, amplitud, decae = 1) {
    const pista = [[f, 0]];
    let a = amplitud;
    for (let i = 0; i < n; i++) {
      pista.push([f + (i + 1) * cada, i % 2 === 0 ? -a : a]);
      a *= decae;
    }
    pista.push([f + (n + 1) * cada, 0]);
    return pista;
  }

  // Merges sets of tracks channel by channel; keys on one frame keep the order they were given in.
  function unir(...conjuntos) {
    const r = {};
    for (const c of conjuntos) for (const canal in c) r[canal] = (r[canal] || []).concat(c[canal]);
    for (const canal in r) r[canal] = r[canal].map((k, i) => [k, i]).sort((a, b) => a[0][0] - b[0][0] || a[1] - b[1]).map((x) => x[0]);
    return r;
  }

  // A track written key by key: [frame, value, curve?] pairs, starting at 0:0 unless frame 0 is given.
  function p(...claves) {
    return claves[0][0] === 0 ? claves : [[0, 0], ...claves];
  }
  const ojos = (forma, desde, hasta) => [[desde, forma], [hasta, null]];

  const estados = {
    reposo: {
      etiqueta: 'Reposo',
      uso: 'Sin nada que hacer: respira, parpadea, mira alrededor y de vez en cuando hace algo',
      miradas: true,
      ocio: true,
      pose: (t) => respira(t, 3.6, 0.014),
    },
    escuchando: {
      etiqueta: 'Escuchando',
      uso: 'Mientras le hablas',
      miradas: true,
      pose(t, o) {
        const r = respira(t, 3, 0.012), n = o.nivel;
        return { sq: r.sq - 0.07 * n, y: r.y - 0.025 * n, esc: 0.02 + 0.02 * n, ojoEsc: 1.07, brillo: 0.55, gy: -0.1 };
      },
    },
    pensando: {
      etiqueta: 'Pensando',
      uso: 'Mientras prepara la respuesta',
      fx: [{ cada: 60, tipo: 'puntos', dur: 56 }],
      pose(t) {
        const r = respira(t, 3.2, 0.012);
        return { ...r, gx: floor(t / 2.6) % 2 === 0 ? 0.5 : -0.5, gy: -0.6, cierre: 0.06, rot: 4 * sin(1.2 * t) };
      },
    },
    hablando: {
      etiqueta: 'Hablando',
      uso: 'Mientras habla: late con su voz',
      pose(t, o) {
        let v = o.nivel;
        if (!o.hayVoz) {
          v = Math.max(0, 0.5 * sin(11.3 * t) + 0.35 * sin(7.1 * t + 1) + 0.25 * sin(17.9 * t));
          v *= sin(1.3 * t) > -0.6 ? 1 : 0.2;
        }
        const r = respira(t, 2.8, 0.01);
        return { sq: r.sq - 0.07 * v, y: r.y - 0.03 * v, esc: 0.015 * v, inferior: 0.12 + 0.1 * v, brillo: 0.3 };
      },
    },
    trabajando: {
      etiqueta: 'Trabajando',
      uso: 'Usando herramientas: lee de un lado a otro, concentrado',
      pose(t) {
        const linea = floor(t / 1.4);
        const k = floor((4 * (t - linea * 1.4)) / 1.4);
        return { ...respira(t, 3, 0.01), gx: -0.5 + Math.min(3, k) / 3, gy: 0.12 + 0.12 * (linea % 3), cierre: 0.12, inferior: 0.14 };
      },
    },
    dictando: {
      etiqueta: 'Dictando',
      uso: 'Mientras dictas en otra app',
      pose(t, o) {
        const r = respira(t, 3, 0.012);
        return { sq: r.sq - 0.05 * o.nivel, y: r.y, gx: -0.1, gy: 0.45, cierre: 0.1, ojoEsc: 1.03 };
      },
    },
    esperando: {
      etiqueta: 'Esperando',
      uso: 'Espera tu respuesta o tu permiso',
      miradas: true,
      pose: (t) => ({ ...respira(t, 3.2, 0.012), rot: 3 * sin(1.6 * t), gy: -0.08, brillo: 0.45 }),
    },
    musica: {
      etiqueta: 'Música',
      uso: 'Mientras suena música: se mueve al ritmo',
      ojos: (t) => (floor((t * 100) / 60 / 4) % 2 === 0 ? 'feliz' : 'abierto'),
      fx: [{ cada: 26, tipo: 'nota', alterna: true }],
      pose(t) {
        const b = (t * 100) / 60;
        const bote = abs(sin(PI * b));
        return { y: -0.06 * bote, sq: 0.08 * (1 - bote) ** 4 - 0.03 * bote, rot: 6 * sin((PI * b) / 2) };
      },
    },
    feliz: {
      etiqueta: 'Feliz',
      uso: 'De buen humor',
      miradas: true,
      pose: (t) => ({ sq: respira(t, 2.4, 0.016).sq, y: -0.012 * abs(sin(2.6 * t)), inferior: 0.3, brillo: 0.5, rubor: 0.15 }),
    },
    triste: {
      etiqueta: 'Triste',
      uso: 'Algo salió mal',
      pose(t) {
        const r = respira(t, 5, 0.01);
        return { sq: r.sq + 0.03, y: r.y + 0.04, ceja: 0.55, cierre: 0.3, gy: 0.45, gx: -0.1, gris: 0.15 };
      },
    },
    adormilado: {
      etiqueta: 'Adormilado',
      uso: 'Mucho rato sin uso: se le cierran los ojos',
      parpadeo: 'lento',
      pose(t) {
        const fase = (t % 5.5) / 5.5;
        const cabeceo = fase > 0.7 && fase < 0.86 ? sin((PI * (fase - 0.7)) / 0.16) : 0;
        const respingo = fase >= 0.86 && fase < 0.95 ? 1 - (fase - 0.86) / 0.09 : 0;
        const r = respira(t, 4.4, 0.012);
        return {
          sq: r.sq, y: r.y + 0.04 * cabeceo, rot: -4 * cabeceo,
          cierre: 0.55 + 0.4 * cabeceo - 0.2 * respingo, ojoEsc: 1 + 0.06 * respingo, gy: 0.2,
        };
      },
    },
    durmiendo: {
      etiqueta: 'Durmiendo',
      uso: 'Isla escondida o equipo inactivo',
      ojos: 'cerrado',
      parpadeo: false,
      fx: [{ cada: 44, tipo: 'zeta' }],
      pose(t) {
        const s = sin((2 * PI * t) / 4.2);
        return { sq: 0.035 * s, y: 0.05 + 0.012 * s, rot: -3 };
      },
    },
    desconectado: {
      etiqueta: 'Sin conexión',
      uso: 'Sin internet o sin clave',
      parpadeo: 'lento',
      pose(t) {
        const r = respira(t, 4.6, 0.01);
        return { sq: r.sq + 0.02, y: r.y + 0.03, gris: 0.75, cierre: 0.42, gy: 0.15 };
      },
    },
  };

  const A = 'Alegría', R = 'Respuestas', S = 'Sorpresa y miedo', T = 'Tristeza y enojo', C = 'Cariño', K = 'Cuerpo';

  const gestos = {
    saludar: {
      etiqueta: 'Saludar', grupo: A, dur: 66,
      c: { ...salto(0, 0.3, 12), rot: p([22, 0], [28, -9], [36, 9], [44, -6], [52, 4], [60, 0]), brillo: p([8, 0.6]) },
      ojos: ojos('feliz', 7, 56),
      fx: [[8, 'chispas', { n: 3 }]],
    },
    alegria: {
      etiqueta: 'Alegría', grupo: A, dur: 60,
      c: { ...unir(salto(0, 0.2, 11), salto(25, 0.13, 9)), rubor: p([8, 0.4]), brillo: [[0, 0.5]] },
      ojos: ojos('feliz', 5, 54),
      fx: [[6, 'chispas', { n: 2 }], [28, 'chispas', { n: 2 }]],
    },
    risa: {
      etiqueta: 'Risa', grupo: A, dur: 76,
      c: { ...rebotes(0, 7, 8, 0.05), rot: vaiven(0, 7, 8, 3), rubor: p([10, 0.45]) },
      ojos: ojos('feliz', 3, 66),
      fx: [[52, 'lagrima', { en: 'ojoI', tam: 0.8 }], [54, 'lagrima', { en: 'ojoD', tam: 0.8 }]],
    },
    emocion: {
      etiqueta: 'Emoción', grupo: A, dur: 68,
      c: { ...rebotes(2, 6, 9, 0.07), rubor: p([8, 0.45]) },
      ojos: ojos('estrella', 3, 60),
      fx: [[6, 'chispas', { n: 3 }], [32, 'chispas', { n: 3 }]],
    },
    celebrar: {
      etiqueta: 'Celebrar', grupo: A, dur: 84,
      c: {
        ...salto(4, 0.42, 18), rot: p([34, 0], [40, -8], [48, 8], [56, -6], [64, 4], [72, 0]),
        brillo: p([8, 0.8]), rubor: p([10, 0.35]),
      },
      ojos: ojos('feliz', 6, 76),
      fx: [[10, 'confeti', { n: 26 }], [14, 'chispas', { n: 3 }]],
    },
    orgullo: {
      etiqueta: 'Orgullo', grupo: A, dur: 66,
      c: {
        sq: p([10, -0.12], [52, -0.12], [64, 0]), y: p([10, -0.04], [52, -0.04], [64, 0]),
        rot: p([10, -6], [52, -6], [64, 0]), gy: p([10, -0.3]),
      },
      ojos: ojos('feliz', 8, 56),
      fx: [[12, 'centelleo', {}], [14, 'chispas', { n: 2 }]],
    },

    listo: {
      etiqueta: '¡Listo!', grupo: R, dur: 46,
      c: { ...salto(0, 0.1, 9), brillo: p([6, 0.8]) },
      ojoI: ojos('feliz', 9, 34),
      fx: [[8, 'centelleo', {}], [10, 'chispa', { x: -0.5, y: -0.62, tam: 1.1 }]],
    },
    guino: {
      etiqueta: 'Guiño', grupo: R, dur: 44,
      c: {
        rot: p([6, 7], [30, 7], [40, 0]), y: p([4, -0.04, 'sal'], [12, 0]), sq: p([3, 0.08], [7, -0.06], [13, 0]),
        brillo: p([4, 0.8]),
      },
      ojoI: ojos('feliz', 4, 32),
      fx: [[5, 'chispa', { x: -0.52, y: -0.62, tam: 1.2 }]],
    },
    asentir: {
      etiqueta: 'Asentir', grupo: R, dur: 38,
      c: {
        y: p([6, 0.05], [12, -0.01], [18, 0.05], [24, -0.01], [30, 0]),
        gy: p([6, 0.5], [12, -0.05], [18, 0.5], [24, -0.05], [30, 0]),
        sq: p([6, 0.06], [12, -0.02], [18, 0.06], [24, -0.02], [30, 0]),
      },
    },
    negar: {
      etiqueta: 'Negar', grupo: R, dur: 44,
      c: { gx: vaiven(0, 4, 6, 0.75), x: vaiven(0, 4, 6, 0.03), rot: vaiven(0, 4, 6, 4), cierre: p([6, 0.15]) },
    },
    pensar: {
      etiqueta: 'Pensar', grupo: R, dur: 58,
      c: { gx: p([8, 0.5]), gy: p([8, -0.6]), cierre: p([8, 0.2]), rot: p([10, 5], [46, 5], [56, 0]) },
      fx: [[6, 'puntos', { dur: 48 }]],
    },
    idea: {
      etiqueta: 'Idea', grupo: R, dur: 54,
      c: {
        ...salto(4, 0.1, 9), ojoEsc: [[0, 1], [4, 1.2, 'rebote'], [40, 1.15], [52, 1]], brillo: p([4, 1]),
        gy: p([4, -0.3]),
      },
      fx: [
        [3, 'rayas', { angulos: [-160, -135, -110, -70, -45, -20] }],
        [4, 'exclamacion', { x: -0.72, y: -1.04, dir: -1 }],
        [10, 'chispas', { n: 2 }],
      ],
    },
    curiosidad: {
      etiqueta: 'Curiosidad', grupo: R, dur: 66,
      c: {
        rot: p([10, 10], [52, 10], [64, 0]), esc: p([10, 0.06], [52, 0.06], [64, 0]), ojoEsc: [[0, 1], [10, 1.12]],
        brillo: p([10, 0.85]), gx: p([10, 0.3]), gy: p([10, -0.1]),
      },
      fx: [[14, 'interrogacion', { tam: 0.7, x: 0.8, y: -0.95 }]],
    },
    confusion: {
      etiqueta: 'Confusión', grupo: R, dur: 72,
      c: {
        rot: p([10, -12, 'sal'], [56, -12], [68, 0]), gx: p([10, 0.4]), gy: p([10, -0.45]),
        cierreI: p([10, 0.4], [58, 0.4], [68, 0]),
      },
      fx: [[8, 'interrogacion', {}]],
    },
    determinacion: {
      etiqueta: 'Determinación', grupo: R, dur: 58,
      c: {
        ceja: p([6, -0.45]), cierre: p([6, 0.32]), sq: p([5, 0.1], [11, -0.08], [46, -0.05], [56, 0]),
        esc: p([8, 0.03], [46, 0.03], [56, 0]), brillo: p([8, 0.7]),
      },
      fx: [[8, 'rayas', { angulos: [-160, -140, -40, -20] }]],
    },
    desconfianza: {
      etiqueta: 'Desconfianza', grupo: R, dur: 74,
      c: {
        cierre: p([8, 0.45]), inferior: p([8, 0.32]), gx: p([12, -0.6], [30, -0.6], [42, 0.6], [60, 0.6], [70, 0]),
        rot: p([10, -4], [64, -4], [72, 0]),
      },
    },
    ups: {
      etiqueta: '¡Ups!', grupo: R, dur: 62,
      c: {
        sq: p([3, 0.14], [9, -0.04], [14, 0]), esc: p([6, -0.04], [52, -0.04], [60, 0]),
        gx: p([16, 0], [22, -0.5], [50, -0.5], [58, 0]), gy: p([22, 0.2]), inferior: p([18, 0], [22, 0.28]),
        rubor: p([20, 0.35]),
      },
      ojos: ojos('apretado', 1, 16),
      fx: [[18, 'gota', { x: 0.74, y: -0.52 }]],
    },
    error: {
      etiqueta: 'Error', grupo: R, dur: 60,
      c: {
        temblor: [[0, 0.016], [12, 0.016], [16, 0]], sq: p([2, 0.12], [8, -0.04], [14, 0]),
        gris: [[0, 0.45], [34, 0.45], [52, 0]],
      },
      ojos: ojos('x', 1, 32),
      fx: [[3, 'vapor', { x: 0.1, y: -1.0, dx: 0.05, dy: -0.3, tam: 0.8 }], [36, 'gota', {}]],
    },

    sorpresa: {
      etiqueta: 'Sorpresa', grupo: S, dur: 50,
      c: {
        y: p([3, 0.03], [8, -0.13, 'sal'], [18, -0.08], [28, 0, 'ent'], [31, 0.015], [36, 0]),
        sq: p([3, 0.12, 'sal'], [7, -0.14, 'sal'], [16, -0.06], [27, -0.03], [29, 0.1], [34, -0.02], [40, 0]),
        ojoEsc: [[0, 1], [6, 1.28, 'rebote'], [36, 1.24], [48, 1]], brillo: p([6, 0.5]), gy: p([6, -0.15]),
      },
      fx: [[6, 'exclamacion', {}], [6, 'rayas', {}]],
    },
    susto: {
      etiqueta: 'Susto', grupo: S, dur: 66,
      c: {
        y: p([3, -0.14, 'sal'], [10, 0.02, 'ent'], [14, 0]), sq: p([2, -0.22], [9, 0.16], [14, 0]),
        esc: p([8, -0.07], [54, -0.07], [64, 0]), temblor: p([10, 0], [12, 0.012], [50, 0.012], [56, 0]),
        azul: p([8, 0.55], [52, 0.55], [64, 0]), gy: p([4, -0.1]),
      },
      ojos: ojos('punto', 2, 54),
      fx: [[4, 'gotitas', { n: 3 }], [12, 'tiritar', {}]],
    },
    hipo: {
      etiqueta: 'Hipo', grupo: S, dur: 46,
      c: {
        y: p([4, 0], [6, -0.08, 'sal'], [14, 0, 'ent']), sq: p([4, 0.04], [6, -0.14], [13, 0.08], [18, 0]),
        ojoEsc: [[0, 1], [5, 1], [6, 1.22], [20, 1]],
      },
      fx: [[6, 'burbuja', {}]],
    },
    despertar: {
      etiqueta: 'Despertar', grupo: S, dur: 52, siguiente: 'reposo',
      c: {
        sq: [[0, 0.05], [6, -0.22, 'sal'], [14, 0.08], [22, 0]], y: [[0, 0.05], [6, -0.1, 'sal'], [16, 0, 'ent']],
        ojoEsc: [[0, 1], [6, 1.3, 'rebote'], [18, 1]],
      },
      ojos: ojos('cerrado', 0, 6),
      fx: [[6, 'exclamacion', { tam: 0.8 }]],
    },

    tristeza: {
      etiqueta: 'Tristeza', grupo: T, dur: 86,
      c: {
        ceja: p([12, 0.7]), cierre: p([12, 0.3]), gy: p([14, 0.55]), gx: p([14, -0.15]),
        y: p([16, 0.05], [72, 0.05], [84, 0]), sq: p([16, 0.05], [72, 0.05], [84, 0]), gris: p([16, 0.25]),
        lagrimas: p([20, 0.7]),
      },
      fx: [[6, 'melancolia', {}], [34, 'lagrima', { en: 'ojoI' }]],
    },
    llanto: {
      etiqueta: 'Llanto', grupo: T, dur: 100,
      c: { ...rebotes(10, 6, 12, 0.03), ceja: p([6, 0.8]), azul: p([10, 0.25]) },
      ojos: ojos('apretado', 4, 90),
      fx: [[6, 'llanto', { en: 'ojoI', dur: 86 }], [6, 'llanto', { en: 'ojoD', dur: 86 }]],
    },
    enojo: {
      etiqueta: 'Enojo', grupo: T, dur: 78,
      c: {
        ceja: p([6, -0.85]), cierre: p([6, 0.28]), rojo: p([12, 0.55], [62, 0.55], [76, 0]),
        temblor: p([8, 0], [10, 0.007], [58, 0.007], [62, 0]), sq: p([5, 0.12, 'sal'], [12, 0.06], [62, 0.06], [72, 0]),
        esc: p([6, 0.05], [62, 0.05], [74, 0]), gy: p([6, 0.1]),
      },
      fx: [
        [8, 'vena', {}],
        [16, 'vapor', { x: -0.75, y: -0.75, dx: -0.25, dy: -0.3 }],
        [30, 'vapor', { x: 0.78, y: -0.72, dx: 0.25, dy: -0.3 }],
        [46, 'vapor', { x: -0.75, y: -0.75, dx: -0.25, dy: -0.3 }],
      ],
    },
    aburrimiento: {
      etiqueta: 'Aburrimiento', grupo: T, dur: 78,
      c: {
        cierre: p([12, 0.52]), gy: p([12, -0.4]), gx: p([12, 0.2]),
        sq: p([30, -0.04], [40, 0.09, 'sal'], [66, 0.08], [76, 0]), y: p([40, 0.03], [66, 0.03], [76, 0]),
      },
      fx: [[40, 'vapor', { x: 0.1, y: 0.35, dx: 0, dy: 0.2, tam: 0.55 }]],
    },

    amor: {
      etiqueta: 'Amor', grupo: C, dur: 80,
      c: {
        rubor: p([10, 0.95]), rot: p([15, 6], [35, -6], [55, 6], [72, 0]),
        esc: p([8, 0.05], [12, 0], [16, 0.05], [20, 0], [40, 0], [44, 0.05], [48, 0], [52, 0.05], [56, 0]),
      },
      ojos: ojos('corazon', 4, 72),
      fx: [[8, 'corazones', { n: 4 }]],
    },
    carino: {
      etiqueta: 'Cariño', grupo: C, dur: 72,
      c: { sq: p([6, 0.12], [20, 0.06], [60, 0.05], [70, 0]), rubor: p([8, 0.85]), rot: p([14, 5], [30, -5], [46, 5], [62, 0]) },
      ojos: ojos('feliz', 3, 64),
      fx: [[10, 'corazon', { x: 0.62, y: -0.95 }]],
    },
    timidez: {
      etiqueta: 'Timidez', grupo: C, dur: 80,
      c: {
        rubor: p([12, 1]), gx: p([10, -0.55]), gy: p([10, 0.45]), cierre: p([10, 0.22]), inferior: p([10, 0.3]),
        esc: p([12, -0.05], [66, -0.05], [78, 0]), rot: p([12, -7], [66, -7], [78, 0]),
        x: p([20, -0.02], [40, 0.02], [60, -0.02], [74, 0]),
      },
    },
    cosquillas: {
      etiqueta: 'Cosquillas', grupo: C, dur: 64,
      c: { x: vaiven(0, 12, 4, 0.025), rot: vaiven(0, 12, 4, 5), sq: vaiven(0, 12, 4, 0.06), rubor: p([8, 0.5]) },
      ojos: [[2, 'apretado'], [30, 'feliz'], [58, null]],
    },

    rebotar: {
      etiqueta: 'Rebotar', grupo: K, dur: 70,
      c: unir(salto(0, 0.15, 10), salto(24, 0.11, 9), salto(47, 0.07, 7)),
    },
    sacudirse: {
      etiqueta: 'Sacudirse', grupo: K, dur: 60,
      c: {
        x: vaiven(0, 10, 3, 0.05, 0.85), rot: vaiven(0, 10, 3, 6, 0.85),
        sq: p([3, 0.06], [33, 0.04], [38, -0.06], [44, 0.04], [50, 0]),
      },
      ojos: ojos('apretado', 1, 36),
      fx: [[6, 'gotitas', { n: 10, alrededor: true }]],
    },
    mirar: {
      etiqueta: 'Mirar alrededor', grupo: K, dur: 72,
      c: {
        gx: p([6, -0.8], [22, -0.8], [28, 0.8], [44, 0.8], [50, 0.1], [66, 0.1], [70, 0]),
        gy: p([44, 0], [50, -0.6], [64, -0.6], [70, 0]), rot: p([6, -3], [22, -3], [28, 3], [44, 3], [52, 0]),
      },
    },
    bostezo: {
      etiqueta: 'Bostezo', grupo: K, dur: 86,
      c: {
        sq: p([24, -0.17], [46, -0.17], [56, 0.08, 'sal'], [66, 0]), y: p([24, -0.04], [46, -0.04], [56, 0.02], [66, 0]),
        rot: p([24, -4], [46, 4], [60, 0]),
      },
      ojos: [[10, 'apretado'], [46, 'cerrado'], [72, null]],
      fx: [[50, 'lagrima', { en: 'ojoI', tam: 0.8 }]],
    },
    estornudo: {
      etiqueta: 'Estornudo', grupo: K, dur: 84,
      c: {
        sq: p([12, -0.08], [17, -0.02], [28, -0.13], [35, -0.14], [37, 0.24, 'sal'], [44, -0.04], [52, 0]),
        y: p([28, -0.03], [35, -0.035], [37, 0.03], [44, 0]), x: p([36, 0], [38, -0.03], [46, 0]),
        cierre: p([12, 0.4], [17, 0.15], [30, 0.6]),
      },
      ojos: ojos('apretado', 34, 48),
      fx: [[37, 'nube', {}]],
    },
    mareo: {
      etiqueta: 'Mareo', grupo: K, dur: 92,
      c: {
        rot: p([10, 8], [22, -8], [34, 8], [46, -8], [58, 6], [70, -4], [84, 0]),
        x: p([10, 0.03], [22, -0.03], [34, 0.03], [46, -0.03], [58, 0.02], [70, -0.01], [84, 0]),
        sq: p([16, 0.04], [28, -0.03], [40, 0.04], [52, -0.02], [64, 0]),
      },
      ojos: ojos('espiral', 4, 82),
      fx: [[4, 'estrellas', { dur: 82 }]],
    },
    frio: {
      etiqueta: 'Frío', grupo: K, dur: 86,
      c: {
        temblor: p([6, 0.009], [74, 0.009], [82, 0]), azul: p([12, 0.55], [70, 0.55], [84, 0]),
        esc: p([10, -0.05], [72, -0.05], [84, 0]), sq: p([10, 0.05], [72, 0.05], [84, 0]), cierre: p([8, 0.45]),
        ceja: p([8, 0.35]),
      },
      fx: [[6, 'tiritar', { dur: 70 }], [34, 'vapor', { x: 0.05, y: 0.3, dx: 0.1, dy: 0.15, tam: 0.6 }]],
    },
    calor: {
      etiqueta: 'Calor', grupo: K, dur: 86,
      c: {
        rojo: p([14, 0.3]), cierre: p([14, 0.45]), sq: p([20, 0.1], [70, 0.1], [84, 0]), y: p([20, 0.05], [70, 0.05], [84, 0]),
        gy: p([14, 0.2]),
      },
      fx: [[10, 'gota', {}], [40, 'gota', { x: -0.74, y: -0.45 }]],
    },
    dormirse: {
      etiqueta: 'Dormirse', grupo: K, dur: 96, siguiente: 'durmiendo', parpadeo: false,
      c: {
        cierre: p([20, 0.6], [26, 0.2], [50, 0.85], [56, 0.5], [84, 1]),
        y: p([20, 0.02], [26, -0.01], [50, 0.035], [56, 0.01], [84, 0.05], [96, 0.05]),
        gy: p([20, 0.3], [26, 0], [50, 0.35], [56, 0.1], [84, 0.3]), rot: p([50, -3], [84, -3]),
      },
      ojos: [[84, 'cerrado']],
    },
  };

  P.estados = estados;
  P.gestos = gestos;
  P.ocio = ['mirar', 'guino', 'rebotar', 'curiosidad', 'sacudirse'];
})();
