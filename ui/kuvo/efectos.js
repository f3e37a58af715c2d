// The character's effects: the small drawings that show on the sphere or around it for a moment.
// Every effect draws in sphere coordinates (origin at the centre, 1 = the radius, y down) from its age
// fraction k, the character's frame f and its own parameters alone, so it keeps no state between frames.
'use strict';
(function () {
  const P = (window.KuvoPartes = window.KuvoPartes || {});
  const TAU = Math.PI * 2;

  const coloresEfectos = {
    agua: '#a6defa',
    aguaBorde: '#5aa7d8',
    rosa: '#f4658f',
    ira: '#ff5a5a',
    oro: '#ffd45e',
    tristeza: '#5459c9',
    confeti: ['#ffd45e', '#ff8fab', '#7ee0c3', '#8fd3f7', '#c3a6ff'],
  };
  const VAPOR = '#f4f6f8';

  const sal = (t) => 1 - (1 - t) ** 3;
  const ent = (t) => t ** 3;
  const rebote = (t) => 1 + 2.70158 * (t - 1) ** 3 + 1.70158 * (t - 1) ** 2;
  const alfa = (k, a = 0.12, b = 0.3) => Math.max(0, Math.min(1, k / a, (1 - k) / b));
  const pop = (k, a = 0.18) => (k < a ? Math.max(0, rebote(k / a)) : 1);

  // Outlines only, in units of about -1 to 1; they add to the current path of a context or a Path2D.
  const formas = {
    corazon(c) {
      c.moveTo(0, 0.42);
      c.bezierCurveTo(-0.8, -0.08, -0.47, -0.86, 0, -0.38);
      c.bezierCurveTo(0.47, -0.86, 0.8, -0.08, 0, 0.42);
      c.closePath();
    },
    estrella(c, puntas = 5, interior = 0.46) {
      for (let i = 0; i < 2 * puntas; i++) {
        const a = -Math.PI / 2 + (i * Math.PI) / puntas;
        const r = i % 2 === 0 ? 1 : interior;
        if (i === 0) c.moveTo(r * Math.cos(a), r * Math.sin(a));
        else c.lineTo(r * Math.cos(a), r * Math.sin(a));
      }
      c.closePath();
    },
    chispa(c) {
      c.moveTo(0, -1);
      c.quadraticCurveTo(0.14, -0.14, 1, 0);
      c.quadraticCurveTo(0.14, 0.14, 0, 1);
      c.quadraticCurveTo(-0.14, 0.14, -1, 0);
      c.quadraticCurveTo(-0.14, -0.14, 0, -1);
      c.closePath();
    },
    gota(c) {
      c.moveTo(0, -1.75);
      c.quadraticCurveTo(1.05, -0.55, 1, 0);
      c.arc(0, 0, 1, 0, Math.PI);
      c.quadraticCurveTo(-1.05, -0.55, 0, -1.75);
      c.closePath();
    },
  };

  // Built once: the shapes never change, only the transform they are drawn through.
  const RUTAS = {};
  for (const nombre of ['corazon', 'estrella', 'chispa', 'gota']) {
    const r = new Path2D();
    formas[nombre](r);
    RUTAS[nombre] = r;
  }

  function gota(c, x, y, r, giro, relleno = coloresEfectos.agua, borde = coloresEfectos.aguaBorde) {
    c.save();
    c.translate(x, y);
    c.rotate(giro);
    c.scale(r, r);
    c.fillStyle = relleno;
    c.fill(RUTAS.gota);
    trazo(c, borde, 0.16);
    c.stroke(RUTAS.gota);
    c.globalAlpha *= 0.85;
    c.fillStyle = '#ffffff';
    c.beginPath();
    c.ellipse(-0.36, -0.12, 0.24, 0.34, 0.3, 0, TAU);
    c.fill();
    c.restore();
  }

  function trazo(c, color, ancho) {
    c.strokeStyle = color;
    c.lineWidth = ancho;
    c.lineCap = 'round';
    c.lineJoin = 'round';
  }

  function nube(c, x, y, r, color) {
    c.beginPath();
    for (const [ox, oy, or] of [[0, 0, 1], [-0.9, 0.25, 0.72], [0.9, 0.22, 0.75], [-0.4, -0.55, 0.7], [0.45, -0.5, 0.66]]) {
      c.moveTo(x + ox * r + or * r, y + oy * r);
      c.arc(x + ox * r, y + oy * r, or * r, 0, TAU);
    }
    c.fillStyle = color;
    c.fill();
  }

  function circuloEsfera(c) {
    c.beginPath();
    c.arc(0, 0, 0.995, 0, TAU);
    c.clip();
  }

  const tam = (e) => e.tam ?? 1;

  const efectos = {
    gota: {
      dur: 50, capa: 'cuerpo',
      dibujar(c, e, k) {
        c.globalAlpha = alfa(k, 0.06, 0.25);
        const r = 0.072 * tam(e) * (0.4 + 0.6 * sal(Math.min(1, 5 * k)));
        gota(c, e.x ?? 0.72, (e.y ?? -0.5) + 0.16 * sal(k), r, 0);
      },
    },
    lagrima: {
      dur: 36, capa: 'cuerpo',
      dibujar(c, e, k) {
        c.globalAlpha = alfa(k, 0.1, 0.2);
        gota(c, e.x, e.y + 0.5 * ent(k), 0.045 * tam(e), 0);
      },
    },
    llanto: {
      dur: 80, capa: 'cuerpo',
      dibujar(c, e, k, f) {
        circuloEsfera(c);
        c.globalAlpha = 0.88 * alfa(k, 0.04, 0.15);
        const L = Math.min(1, 5 * k) * (1.05 - e.y);
        const w = 0.075 * tam(e);
        c.beginPath();
        for (let i = 0; i <= 14; i++) {
          const s = i / 14;
          c.lineTo(e.x + 0.022 * Math.sin(9 * s - 0.45 * f) - (w / 2) * (0.5 + 0.5 * s), e.y + s * L);
        }
        for (let i = 14; i >= 0; i--) {
          const s = i / 14;
          c.lineTo(e.x + 0.022 * Math.sin(9 * s - 0.45 * f) + (w / 2) * (0.5 + 0.5 * s), e.y + s * L);
        }
        c.closePath();
        c.fillStyle = coloresEfectos.agua;
        c.fill();
        trazo(c, coloresEfectos.aguaBorde, 0.012);
        c.stroke();
      },
    },
    zeta: {
      dur: 64, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.15, 0.35);
        c.translate((e.x ?? 0.5) + 0.4 * k + 0.05 * Math.sin(7 * k), (e.y ?? -0.8) - 0.66 * k);
        c.rotate(-0.22);
        const s = 0.07 + 0.09 * k;
        c.scale(s, s);
        c.beginPath();
        c.moveTo(-0.75, -0.8);
        c.lineTo(0.75, -0.8);
        c.lineTo(-0.75, 0.8);
        c.lineTo(0.75, 0.8);
        trazo(c, pal.crema, 0.36);
        c.stroke();
      },
    },
    interrogacion: {
      dur: 56, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.04, 0.2);
        c.translate(e.x ?? 0.74, e.y ?? -1.0);
        c.rotate(0.22 * Math.sin(0.3 * f) * (1 - k));
        const s = 0.34 * tam(e) * pop(k);
        if (s <= 0) return;
        c.scale(s, s);
        c.beginPath();
        c.arc(0, -0.2, 0.24, 1.05 * Math.PI, 2.5 * Math.PI);
        c.lineTo(0, 0.17);
        trazo(c, pal.crema, 0.15);
        c.stroke();
        c.beginPath();
        c.arc(0, 0.38, 0.085, 0, TAU);
        c.fillStyle = pal.crema;
        c.fill();
      },
    },
    exclamacion: {
      dur: 46, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.04, 0.25);
        c.translate(e.x ?? 0.72, e.y ?? -1.02);
        c.rotate(0.12 * (e.dir ?? 1));
        const s = 0.34 * tam(e) * pop(k, 0.14);
        if (s <= 0) return;
        c.scale(s, s);
        c.beginPath();
        c.moveTo(-0.1, -0.46);
        c.lineTo(0.1, -0.46);
        c.lineTo(0.045, 0.16);
        c.lineTo(-0.045, 0.16);
        c.closePath();
        c.fillStyle = pal.crema;
        c.fill();
        trazo(c, pal.crema, 0.08);
        c.stroke();
        c.beginPath();
        c.arc(0, 0.37, 0.09, 0, TAU);
        c.fill();
      },
    },
    chispa: {
      dur: 26, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        const s = 0.11 * tam(e) * Math.sin(Math.PI * Math.min(1, 1.1 * k));
        if (s <= 1e-6) return;
        c.translate(e.x, e.y);
        c.rotate(0.9 * k + (e.giro ?? 0));
        c.scale(s, s);
        c.fillStyle = e.color ?? pal.crema;
        c.fill(RUTAS.chispa);
      },
    },
    chispas: {
      grupo(e, azar) {
        const n = e.n ?? 3;
        const hijos = [];
        for (let i = 0; i < n; i++) {
          const a = -Math.PI / 2 + (azar() - 0.5) * 2.4;
          const d = 1.12 + 0.32 * azar();
          hijos.push({ tipo: 'chispa', x: d * Math.cos(a), y: d * Math.sin(a), retardo: 4 * i, tam: 0.7 + 0.7 * azar() });
        }
        return hijos;
      },
    },
    centelleo: {
      dur: 24, capa: 'cuerpo',
      dibujar(c, e, k) {
        const s = 0.2 * Math.sin(Math.PI * k);
        if (s <= 1e-6) return;
        c.translate(e.x, e.y);
        c.rotate(0.7 * k);
        c.scale(s, s);
        c.fillStyle = '#ffffff';
        c.fill(RUTAS.chispa);
      },
    },
    corazon: {
      dur: 62, capa: 'aire',
      dibujar(c, e, k) {
        c.globalAlpha = alfa(k, 0.08, 0.3);
        c.translate((e.x ?? 0.7) + 0.07 * Math.sin(8 * k + (e.semilla ?? 0)), (e.y ?? -0.9) - 0.5 * k);
        c.rotate(0.2 * Math.sin(6 * k));
        const s = 0.13 * tam(e) * pop(k, 0.2);
        if (s <= 0) return;
        c.scale(s, s);
        c.fillStyle = coloresEfectos.rosa;
        c.fill(RUTAS.corazon);
        c.globalAlpha *= 0.75;
        c.fillStyle = '#ffffff';
        c.beginPath();
        c.ellipse(-0.3, -0.36, 0.13, 0.08, -0.6, 0, TAU);
        c.fill();
      },
    },
    corazones: {
      grupo(e, azar) {
        const n = e.n ?? 4;
        const hijos = [];
        for (let i = 0; i < n; i++) {
          const lado = i % 2 === 0 ? 1 : -1;
          const x = lado * (0.55 + 0.4 * azar());
          const y = -0.7 - 0.4 * azar();
          hijos.push({ tipo: 'corazon', x, y, retardo: 8 * i, tam: 0.75 + 0.5 * azar(), semilla: 10 * azar() });
        }
        return hijos;
      },
    },
    vena: {
      dur: 60, capa: 'aire',
      dibujar(c, e, k, f) {
        c.globalAlpha = alfa(k, 0.04, 0.2);
        c.translate(e.x ?? 0.62, e.y ?? -0.8);
        const s = 0.16 * pop(k, 0.15) * (1 + 0.14 * Math.abs(Math.sin(0.45 * f)));
        if (s <= 0) return;
        c.scale(s, s);
        trazo(c, coloresEfectos.ira, 0.2);
        for (let i = 0; i < 4; i++) {
          c.beginPath();
          c.moveTo(0.16, 0.62);
          c.quadraticCurveTo(0.16, 0.16, 0.62, 0.16);
          c.stroke();
          c.rotate(Math.PI / 2);
        }
      },
    },
    vapor: {
      dur: 36, capa: 'aire',
      dibujar(c, e, k) {
        c.globalAlpha = 0.8 * (1 - k) ** 1.3;
        const x = (e.x ?? 0.7) + (e.dx ?? 0.25) * sal(k);
        const y = (e.y ?? -0.8) + (e.dy ?? -0.3) * sal(k);
        nube(c, x, y, 0.07 * tam(e) * (0.6 + sal(k)), VAPOR);
      },
    },
    nota: {
      dur: 54, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.1, 0.3);
        c.translate((e.x ?? 0.8) + 0.08 * Math.sin(6 * k + (e.semilla ?? 0)), (e.y ?? -0.6) - 0.6 * k);
        c.rotate(0.18 * Math.sin(5 * k));
        const s = 0.19 * pop(k);
        if (s <= 0) return;
        c.scale(s, s);
        c.beginPath();
        c.ellipse(-0.08, 0.32, 0.24, 0.17, -0.4, 0, TAU);
        c.fillStyle = pal.crema;
        c.fill();
        c.beginPath();
        c.moveTo(0.13, 0.3);
        c.lineTo(0.13, -0.5);
        c.quadraticCurveTo(0.5, -0.32, 0.44, -0.02);
        trazo(c, pal.crema, 0.11);
        c.stroke();
      },
    },
    puntos: {
      dur: 54, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        const dir = e.dir ?? 1;
        c.fillStyle = pal.crema;
        for (const [px, py, r, desde] of [[0.5, -0.98, 0.035, 0.06], [0.66, -1.1, 0.05, 0.24], [0.84, -1.24, 0.066, 0.42]]) {
          if (k < desde) continue;
          const x = px * dir;
          const radio = r * pop((k - desde) / 0.5, 0.3);
          if (radio <= 0) continue;
          c.globalAlpha = Math.max(0, Math.min(1, (k - desde) / 0.08, (1 - k) / 0.14));
          c.beginPath();
          c.arc(x, py + 0.015 * Math.sin(0.25 * f + 9 * x), radio, 0, TAU);
          c.fill();
        }
      },
    },
    rayas: {
      dur: 22, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.05, 0.4);
        const desde = 1.1 + 0.12 * k;
        const L = 0.22 * sal(Math.min(1, 3 * k)) * (1 - 0.4 * k);
        trazo(c, pal.crema, 0.04);
        c.beginPath();
        for (const g of e.angulos ?? [-152, -128, -52, -28]) {
          const a = (g * Math.PI) / 180;
          const cx = Math.cos(a), sy = Math.sin(a);
          c.moveTo(desde * cx, desde * sy);
          c.lineTo((desde + L) * cx, (desde + L) * sy);
        }
        c.stroke();
      },
    },
    estrellas: {
      dur: 80, capa: 'aire',
      dibujar(c, e, k, f) {
        const base = alfa(k, 0.08, 0.15);
        c.fillStyle = coloresEfectos.oro;
        for (let i = 0; i < 3; i++) {
          const a = 0.16 * f + (i * TAU) / 3;
          const d = Math.sin(a);
          const s = 0.075 * (0.75 + 0.3 * d);
          c.save();
          c.globalAlpha = base * (0.55 + (0.45 * (d + 1)) / 2);
          c.translate(0.52 * Math.cos(a), -1.02 + 0.12 * d);
          c.rotate(0.1 * f);
          c.scale(s, s);
          c.fill(RUTAS.estrella);
          c.restore();
        }
      },
    },
    melancolia: {
      dur: 84, capa: 'cuerpo',
      dibujar(c, e, k) {
        circuloEsfera(c);
        c.globalAlpha = 0.26 * alfa(k, 0.1, 0.25);
        const L = 0.55 * sal(Math.min(1, 2 * k));
        trazo(c, coloresEfectos.tristeza, 0.032);
        c.beginPath();
        for (let i = 0; i < 6; i++) {
          const x = -0.5 + 0.2 * i;
          for (let j = 0; j <= 5; j++) {
            const s = j / 5;
            const px = x + 0.015 * Math.sin(8 * s + i), py = -0.88 + s * L;
            if (j === 0) c.moveTo(px, py);
            else c.lineTo(px, py);
          }
        }
        c.stroke();
      },
    },
    tiritar: {
      dur: 54, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = 0.9 * alfa(k, 0.1, 0.2);
        const v = Math.floor(f / 2) % 2 === 1 ? 0.02 : -0.02;
        trazo(c, pal.crema, 0.032);
        for (const s of [-1, 1]) {
          for (let i = 0; i < 2; i++) {
            const x = s * (1.1 + 0.1 * i + v);
            const desde = s > 0 ? -0.5 : Math.PI - 0.5;
            c.beginPath();
            c.arc(x - 0.3 * s, -0.1, 0.3, desde, desde + 1);
            c.stroke();
          }
        }
      },
    },
    confeti: {
      grupo(e, azar) {
        const n = e.n ?? 24;
        const hijos = [];
        for (let i = 0; i < n; i++) {
          const retardo = Math.floor(12 * azar());
          const dur = 56 + Math.floor(24 * azar());
          const x = 2.8 * (azar() - 0.5);
          const y = -1.5 - 0.3 * azar();
          const color = coloresEfectos.confeti[Math.floor(5 * azar())];
          hijos.push({ tipo: 'papelito', retardo, dur, x, y, color, semilla: 10 * azar() });
        }
        return hijos;
      },
    },
    papelito: {
      dur: 64, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        const semilla = e.semilla ?? 0;
        c.globalAlpha = alfa(k, 0.02, 0.2);
        c.translate(e.x + 0.12 * Math.sin(10 * k + semilla), e.y + 0.3 * k + 2.3 * k * k);
        c.rotate(semilla + 12 * k);
        c.scale(Math.cos(14 * k + semilla), 1);
        c.fillStyle = e.color ?? pal.crema;
        c.fillRect(-0.035, -0.018, 0.07, 0.036);
      },
    },
    burbuja: {
      dur: 42, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        const x = e.x ?? 0.2, y = (e.y ?? -1.05) - 0.3 * k;
        if (k < 0.8) {
          const r = 0.07 * pop(k, 0.2);
          if (r <= 0) return;
          c.beginPath();
          c.arc(x, y, r, 0, TAU);
          c.globalAlpha = 0.55;
          c.fillStyle = pal.reflejo;
          c.fill();
          c.globalAlpha = 1;
          trazo(c, pal.crema, 0.014);
          c.stroke();
          c.beginPath();
          c.arc(x - 0.35 * r, y - 0.35 * r, 0.22 * r, 0, TAU);
          c.fillStyle = '#ffffff';
          c.fill();
        } else {
          c.globalAlpha = 1 - (k - 0.8) / 0.2;
          trazo(c, pal.crema, 0.02);
          c.beginPath();
          for (let i = 0; i < 6; i++) {
            const a = (i * Math.PI) / 3;
            c.moveTo(x + 0.06 * Math.cos(a), y + 0.06 * Math.sin(a));
            c.lineTo(x + 0.11 * Math.cos(a), y + 0.11 * Math.sin(a));
          }
          c.stroke();
        }
      },
    },
    nube: {
      dur: 32, capa: 'aire',
      dibujar(c, e, k) {
        c.globalAlpha = 0.85 * (1 - k) ** 1.2;
        nube(c, e.x ?? 0, (e.y ?? 0.5) + 0.1 * k, 0.14 * (0.5 + 1.3 * sal(k)), VAPOR);
      },
    },
    gotitas: {
      grupo(e, azar) {
        const n = e.n ?? 3;
        const alrededor = !!e.alrededor;
        const hijos = [];
        for (let i = 0; i < n; i++) {
          let a, retardo;
          if (alrededor) {
            a = (TAU * i) / n + 0.4 * azar();
            retardo = Math.floor(6 * azar());
          } else {
            const lado = i % 2 === 0 ? 1 : -1;
            a = -Math.PI / 2 + lado * (0.7 + 0.4 * azar());
            retardo = 3 * i;
          }
          const vx = Math.cos(a) * (0.5 + 0.4 * azar());
          const vy = Math.sin(a) * (0.5 + 0.4 * azar()) - 0.3;
          hijos.push({
            tipo: 'gotita', retardo, x: 0.95 * Math.cos(a), y: 0.95 * Math.sin(a), vx, vy,
            tam: 0.6 + 0.6 * azar(), propia: alrededor,
          });
        }
        return hijos;
      },
    },
    gotita: {
      dur: 26, capa: 'aire',
      dibujar(c, e, k, f, pal) {
        c.globalAlpha = alfa(k, 0.05, 0.3);
        const x = e.x + e.vx * k, y = e.y + e.vy * k + 0.9 * k * k;
        const giro = Math.atan2(e.vy + 1.8 * k, e.vx) - Math.PI / 2;
        if (e.propia) gota(c, x, y, 0.035 * tam(e), giro, pal.reflejo, pal.medio);
        else gota(c, x, y, 0.035 * tam(e), giro);
      },
    },
  };

  P.efectos = efectos;
  P.formas = formas;
  P.coloresEfectos = coloresEfectos;
})();
