#!/usr/bin/python3
"""Paints the character's art: the five colour atlases, the 128-pixel icon and the layer data.

Run it from anywhere: `scripts/arte-kuvo.py`. It writes ui/kuvo/capas/kuvo-*.png, ui/kuvo/capas/datos.js
and ui/kuvo/icono.png. The output is committed; the script is seeded, so a second run writes the same bytes.
Needs Debian's python3-numpy and python3-pil.

Every piece is painted once as an alpha mask plus a set of weights over the palette's roles (shade, mid
tone, face, reflection, highlight, eye ink, white, black). Each colour atlas is the same weights mixed
with that colour's palette, so the five atlases share their alpha channel pixel for pixel.
"""
import json
import math
import pathlib
import sys

import numpy as np
from PIL import Image

RAIZ = pathlib.Path(__file__).resolve().parent.parent
CAPAS = RAIZ / 'ui' / 'kuvo' / 'capas'
ICONO = RAIZ / 'ui' / 'kuvo' / 'icono.png'
SEMILLA = 7310

DIBUJO = [736, 736]
ATLAS = (835, 604)
AUREOLA = 9.0
ESFERA = {'centro': [368.53, 369.38], 'radio': 246.94}
OJOS = [
    {'alto': 117, 'ancho': 76, 'centro': [319.23, 355.93], 'pieza': 'ojo-izq'},
    {'alto': 108, 'ancho': 62, 'centro': [520.65, 338.73], 'pieza': 'ojo-der'},
]
PIEZAS = {
    'brillo': {'atlas': [681, 6, 148, 90], 'pos': [318, 146]},
    'destello': {'atlas': [336, 513, 42, 41], 'pos': [463, 214]},
    'esfera': {'atlas': [6, 6, 500, 501], 'pos': [118, 117]},
    'mancha-1': {'atlas': [440, 513, 44, 38], 'pos': [478, 170]},
    'mancha-2': {'atlas': [384, 513, 50, 40], 'pos': [193, 198]},
    'mancha-3': {'atlas': [272, 513, 58, 69], 'pos': [171, 239]},
    'mancha-4': {'atlas': [557, 513, 18, 18], 'pos': [225, 385]},
    'mancha-5': {'atlas': [490, 513, 35, 38], 'pos': [260, 447]},
    'mancha-6': {'atlas': [531, 513, 20, 24], 'pos': [524, 420]},
    'ojo-der': {'atlas': [604, 6, 71, 118], 'pos': [486, 279]},
    'ojo-izq': {'atlas': [512, 6, 86, 125], 'pos': [276, 294]},
    'reflejo': {'atlas': [6, 513, 260, 85], 'pos': [238, 526]},
}
ORDEN = ['original', 'oro', 'azul-claro', 'morado-claro', 'verde-claro']
TONOS = ['aureola', 'brillo', 'cara', 'medio', 'ojo', 'reflejo', 'sombra']
PALETAS = {
    'original': ['#bddeb5', '#fbf8d5', '#c0dfb5', '#67c6b2', '#0f2531', '#cce7de', '#349994'],
    'oro': ['#dfd591', '#f9faca', '#dfd792', '#dea747', '#311d0e', '#eedec1', '#b6791f'],
    'azul-claro': ['#a9e6f6', '#e7fcff', '#aae8f6', '#87c7f8', '#142336', '#d4e9f8', '#70a0d3'],
    'morado-claro': ['#f0cdf5', '#fff3fe', '#f1cef6', '#c7b2f5', '#241e34', '#e9e1f7', '#9c92d1'],
    'verde-claro': ['#d5e1a3', '#fafbcf', '#d7e2a4', '#8cd18c', '#072921', '#d7ebd3', '#5bad76'],
}
COLORES = {
    nombre: dict(atlas=f'kuvo-{nombre}.png', **dict(zip(TONOS, valores)))
    for nombre, valores in PALETAS.items()
}
# The roles a piece's weights are spread over; 'blanco' and 'negro' are fixed, the rest come from the palette.
PAPELES = ['sombra', 'medio', 'cara', 'reflejo', 'brillo', 'ojo', 'blanco', 'negro']
BORDE = {'esfera': 3}  # transparent margin inside each cell; 2 for every other piece


# ---------- noise and shapes ----------

def ruido(rng, alto, ancho, celda):
    """Smooth value noise in about [-1, 1]: a random grid upsampled bicubically."""
    gh, gw = int(alto / celda) + 4, int(ancho / celda) + 4
    rejilla = rng.uniform(-1.0, 1.0, (gh, gw)).astype(np.float32)
    grande = Image.fromarray(rejilla, mode='F').resize((int(gw * celda), int(gh * celda)), Image.BICUBIC)
    oy, ox = int(rng.integers(0, int(celda) + 1)), int(rng.integers(0, int(celda) + 1))
    return np.asarray(grande, dtype=np.float64)[oy:oy + alto, ox:ox + ancho]


def fbm(rng, alto, ancho, celda, octavas=3):
    total, peso, suma = np.zeros((alto, ancho)), 1.0, 0.0
    for _ in range(octavas):
        total += peso * ruido(rng, alto, ancho, max(1.5, celda))
        suma += peso
        peso *= 0.5
        celda /= 2.0
    return total / suma


def suave(a, b, x):
    t = np.clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def rejilla(alto, ancho):
    ys, xs = np.mgrid[0:alto, 0:ancho].astype(np.float64)
    return xs + 0.5, ys + 0.5  # pixel centres


def distancia_mancha(rng, alto, ancho, cx, cy, rx, ry, giro=0.0, forma=0.06, armonicos=5):
    """Signed distance in pixels (negative inside) to a wobbly ellipse around (cx, cy)."""
    xs, ys = rejilla(alto, ancho)
    c, s = math.cos(giro), math.sin(giro)
    dx, dy = xs - cx, ys - cy
    u, v = (c * dx + s * dy) / rx, (-s * dx + c * dy) / ry
    rho = np.sqrt(u * u + v * v) + 1e-9
    theta = np.arctan2(v, u)
    borde = np.ones_like(rho)
    for i in range(2, 2 + armonicos):
        borde += forma / (i - 1) * rng.uniform(0.4, 1.0) * np.sin(i * theta + rng.uniform(0, 2 * math.pi))
    largo = np.sqrt(dx * dx + dy * dy)
    return largo - borde * largo / rho


def alfa_de(distancia, rng, blando=2.4, rasgado=0.7):
    """Soft, slightly ragged coverage: 0.5 exactly on the outline, fibres of noise along the edge."""
    alto, ancho = distancia.shape
    d = distancia + rasgado * (0.7 * ruido(rng, alto, ancho, 4.0) + 0.3 * ruido(rng, alto, ancho, 1.6))
    return np.clip(0.5 - d / blando, 0.0, 1.0)


def margen(alfa, borde):
    """Keeps the cell's transparent border, fading the art into it instead of cutting it."""
    alto, ancho = alfa.shape
    xs, ys = rejilla(alto, ancho)
    dentro = np.minimum(np.minimum(xs, ancho - xs), np.minimum(ys, alto - ys))
    return alfa * suave(borde, borde + 0.9, dentro)


class Lienzo:
    """A piece's weights over the palette roles, mixed like washes laid one over another."""

    def __init__(self, alto, ancho, base):
        self.w = np.zeros((len(PAPELES), alto, ancho))
        self.w[PAPELES.index(base)] = 1.0

    def lavar(self, papel, cantidad):
        cantidad = np.clip(cantidad, 0.0, 1.0)
        self.w *= 1.0 - cantidad
        self.w[PAPELES.index(papel)] += cantidad


# ---------- the pieces ----------

def pintar_esfera(rng):
    _, _, ancho, alto = PIEZAS['esfera']['atlas']
    px, py = PIEZAS['esfera']['pos']
    cx, cy = ESFERA['centro'][0] - px, ESFERA['centro'][1] - py
    r = ESFERA['radio']
    xs, ys = rejilla(alto, ancho)
    nx, ny = (xs - cx) / r, (ys - cy) / r
    rho = np.sqrt(nx * nx + ny * ny)

    d = distancia_mancha(rng, alto, ancho, cx, cy, r, r, forma=0.0025, armonicos=6)
    alfa = margen(alfa_de(d, rng, blando=2.2, rasgado=0.9), BORDE['esfera'])

    lienzo = Lienzo(alto, ancho, 'medio')
    # Shade toward the sides and the bottom, lighter at the top, in an uneven wash.
    mancha = fbm(rng, alto, ancho, 80.0)
    lados = suave(0.50, 1.0, rho * (0.80 + 0.30 * np.abs(nx)) + 0.08 * mancha - 0.10 * np.clip(-ny, 0, 1))
    lienzo.lavar('sombra', 0.95 * lados)
    # A few loose washes of shade and mid tone, each with a faint tide line where it dried.
    for _ in range(6):
        ang, dist = rng.uniform(0, 2 * math.pi), rng.uniform(0.3, 0.75)
        mx, my = cx + r * dist * math.cos(ang), cy + r * dist * math.sin(ang)
        dm = distancia_mancha(rng, alto, ancho, mx, my, rng.uniform(55, 105), rng.uniform(45, 85),
                              giro=rng.uniform(0, math.pi), forma=0.14)
        dm += 7.0 * ruido(rng, alto, ancho, 30.0)
        dentro = suave(10.0, -12.0, dm)
        marea = np.exp(-((dm + 2.0) / 4.0) ** 2)
        lienzo.lavar('sombra' if rng.uniform() < 0.6 else 'cara', 0.13 * dentro)
        lienzo.lavar('sombra', 0.07 * marea)
    # The large pale face patch in the upper middle, its pigment gathered at the edge.
    dc = distancia_mancha(rng, alto, ancho, cx - 0.03 * r, cy - 0.30 * r, 0.55 * r, 0.42 * r,
                          giro=-0.12, forma=0.08)
    dc += 6.0 * ruido(rng, alto, ancho, 34.0) + 1.5 * ruido(rng, alto, ancho, 10.0)
    cara = suave(16.0, -26.0, dc)
    lienzo.lavar('cara', 0.92 * cara * (0.9 + 0.1 * fbm(rng, alto, ancho, 50.0)))
    lienzo.lavar('medio', 0.10 * np.exp(-((dc - 2.0) / 6.0) ** 2))
    # Pale streaks along the lower rim, following its curve.
    ang = np.arctan2(ny, nx)
    abajo = suave(0.10, 0.55, ny)
    for radio, grueso, fuerza in ((0.915, 0.018, 0.80), (0.87, 0.012, 0.55), (0.955, 0.010, 0.45)):
        tramo = suave(-0.1, 0.45, ruido(rng, alto, ancho, 90.0) + 0.35)
        ondula = radio + 0.012 * ruido(rng, alto, ancho, 60.0)
        veta = np.exp(-((rho - ondula) / grueso) ** 2)
        lienzo.lavar('reflejo', fuerza * veta * tramo * abajo)
    # Granulation: the wash sits a little unevenly on the paper.
    grano = ruido(rng, alto, ancho, 9.0)
    lienzo.lavar('sombra', np.clip(0.035 * grano, 0, 1))
    return alfa, lienzo.w


def pintar_ojo(rng, indice):
    ojo = OJOS[indice]
    _, _, ancho, alto = PIEZAS[ojo['pieza']]['atlas']
    px, py = PIEZAS[ojo['pieza']]['pos']
    cx, cy = ojo['centro'][0] - px, ojo['centro'][1] - py
    forma = [(rng.uniform(0, 2 * math.pi), rng.uniform(0.4, 1.0)) for _ in range(4)]
    fino = (ruido(rng, alto, ancho, 4.0), ruido(rng, alto, ancho, 1.6))

    def cubrir(rx, ry):
        xs, ys = rejilla(alto, ancho)
        dx, dy = xs - cx, ys - cy
        u, v = dx / rx, dy / ry
        rho = np.sqrt(u * u + v * v) + 1e-9
        theta = np.arctan2(v, u)
        # A slightly egg-shaped oval: fuller below, a touch of wobble.
        borde = 1.0 + 0.008 * np.sin(theta)
        for i, (fase, peso) in enumerate(forma):
            borde += 0.006 * peso * np.sin((i + 3) * theta + fase)
        largo = np.sqrt(dx * dx + dy * dy)
        d = largo - borde * largo / rho + 0.45 * (0.7 * fino[0] + 0.3 * fino[1])
        return margen(np.clip(0.5 - d / 1.9, 0.0, 1.0), 2)

    # Fit the outline so that its at least half-opaque part measures exactly the eye's size.
    rx, ry = ojo['ancho'] / 2.0, ojo['alto'] / 2.0
    for i in range(60):
        alfa = cubrir(rx, ry)
        mw, mh = medida(alfa)
        if (mw, mh) == (ojo['ancho'], ojo['alto']):
            break
        paso = 0.3 * 0.85 ** i
        rx += paso * (ojo['ancho'] - mw)
        ry += paso * (ojo['alto'] - mh)
    lienzo = Lienzo(alto, ancho, 'ojo')
    xs, ys = rejilla(alto, ancho)
    u, v = (xs - cx) / (0.62 * rx), (ys - cy - 0.06 * ry) / (0.70 * ry)
    interior = suave(1.05, 0.85, np.sqrt(u * u + v * v) + 0.05 * ruido(rng, alto, ancho, 12.0))
    lienzo.lavar('negro', 0.16 * interior)
    lienzo.lavar('negro', np.clip(0.06 * ruido(rng, alto, ancho, 8.0), 0, 1))
    return alfa, lienzo.w


def medida(alfa):
    """Width and height of the part that is at least half opaque (alpha byte 128 or more)."""
    opaco = np.round(alfa * 255.0) >= 128
    columnas, filas = np.where(opaco.any(axis=0))[0], np.where(opaco.any(axis=1))[0]
    return int(columnas[-1] - columnas[0] + 1), int(filas[-1] - filas[0] + 1)


def pintar_brillo(rng):
    _, _, ancho, alto = PIEZAS['brillo']['atlas']
    d = distancia_mancha(rng, alto, ancho, ancho / 2 + 2, alto / 2 + 1, ancho / 2 - 6, alto / 2 - 7,
                         giro=-0.10, forma=0.07)
    d += 2.5 * ruido(rng, alto, ancho, 14.0)
    alfa = margen(alfa_de(d, rng, blando=2.6, rasgado=0.8), 2)
    lienzo = Lienzo(alto, ancho, 'brillo')
    lienzo.lavar('cara', 0.30 * suave(-4.0, -16.0, d) * (0.8 + 0.2 * fbm(rng, alto, ancho, 18.0)))
    lienzo.lavar('blanco', 0.10 * suave(-6.0, -22.0, d))
    lienzo.lavar('brillo', 0.9 * np.exp(-((d + 3.0) / 3.0) ** 2))
    return alfa, lienzo.w


def pintar_destello(rng):
    _, _, ancho, alto = PIEZAS['destello']['atlas']
    d = distancia_mancha(rng, alto, ancho, ancho / 2, alto / 2, ancho / 2 - 4.5, alto / 2 - 4.5, forma=0.05)
    alfa = margen(alfa_de(d, rng, blando=2.2, rasgado=0.5), 2)
    xs, ys = rejilla(alto, ancho)
    centro = np.sqrt((xs - ancho / 2 + 1.5) ** 2 + (ys - alto / 2 + 1.5) ** 2)
    lienzo = Lienzo(alto, ancho, 'cara')
    lienzo.lavar('brillo', 0.75)
    lienzo.lavar('blanco', 0.85 * suave(9.0, 1.5, centro))
    return alfa, lienzo.w


def pintar_mancha(rng, nombre):
    _, _, ancho, alto = PIEZAS[nombre]['atlas']
    dentro = min(5.5, 3.2 + 0.05 * min(ancho, alto))
    d = distancia_mancha(rng, alto, ancho, ancho / 2, alto / 2, ancho / 2 - dentro, alto / 2 - dentro,
                         giro=rng.uniform(0, math.pi), forma=0.11)
    d += 1.5 * ruido(rng, alto, ancho, max(4.0, min(ancho, alto) / 4)) * min(1.0, min(ancho, alto) / 36)
    alfa = margen(alfa_de(d, rng, blando=1.8, rasgado=0.6), 2)
    lienzo = Lienzo(alto, ancho, 'cara')
    lienzo.lavar('brillo', 0.45 + 0.2 * fbm(rng, alto, ancho, max(5.0, ancho / 3)))
    lienzo.lavar('cara', 0.35 * np.exp(-((d + 2.5) / 2.5) ** 2))
    return alfa, lienzo.w


def pintar_reflejo(rng):
    _, _, ancho, alto = PIEZAS['reflejo']['atlas']
    px, py = PIEZAS['reflejo']['pos']
    cx, cy = ESFERA['centro'][0] - px, ESFERA['centro'][1] - py
    xs, ys = rejilla(alto, ancho)
    # A crescent: inside a circle just within the sphere's rim, outside a larger one set higher.
    fuera = np.sqrt((xs - cx) ** 2 + (ys - cy) ** 2) - 226.0
    dentro = 268.0 - np.sqrt((xs - cx) ** 2 + (ys - cy + 66.0) ** 2)
    d = np.maximum(fuera, dentro) + 2.2 * ruido(rng, alto, ancho, 16.0)
    alfa = margen(alfa_de(d, rng, blando=2.6, rasgado=0.8), 2)
    lienzo = Lienzo(alto, ancho, 'reflejo')
    rho = np.sqrt((xs - cx) ** 2 + (ys - cy) ** 2)
    veta = np.exp(-((rho - 214.0 - 3.0 * ruido(rng, alto, ancho, 50.0)) / 3.5) ** 2)
    lienzo.lavar('brillo', 0.45 * veta * suave(-0.2, 0.5, ruido(rng, alto, ancho, 70.0) + 0.3))
    lienzo.lavar('cara', np.clip(0.14 * fbm(rng, alto, ancho, 30.0), 0, 1))
    lienzo.lavar('medio', 0.12 * np.exp(-((d + 2.0) / 2.5) ** 2))
    return alfa, lienzo.w


# ---------- atlases, icon, data ----------

def hex_rgb(texto):
    return np.array([int(texto[i:i + 2], 16) for i in (1, 3, 5)], dtype=np.float64)


def tonos(paleta):
    fijos = {'blanco': np.array([255.0, 255.0, 255.0]), 'negro': np.array([0.0, 0.0, 0.0])}
    return np.stack([fijos[p] if p in fijos else hex_rgb(paleta[p]) for p in PAPELES])


def pintar_todo():
    rng = np.random.default_rng(SEMILLA)
    piezas = {'esfera': pintar_esfera(rng)}
    piezas['ojo-izq'] = pintar_ojo(rng, 0)
    piezas['ojo-der'] = pintar_ojo(rng, 1)
    piezas['brillo'] = pintar_brillo(rng)
    piezas['destello'] = pintar_destello(rng)
    for i in range(1, 7):
        piezas[f'mancha-{i}'] = pintar_mancha(rng, f'mancha-{i}')
    piezas['reflejo'] = pintar_reflejo(rng)
    return piezas


def componer_atlas(piezas, paleta):
    ancho, alto = ATLAS
    rgba = np.zeros((alto, ancho, 4), dtype=np.uint8)
    t = tonos(paleta)
    for nombre, (alfa, w) in piezas.items():
        x, y, cw, ch = PIEZAS[nombre]['atlas']
        color = np.tensordot(w, t, axes=([0], [0]))  # (alto, ancho, 3)
        a8 = np.round(alfa * 255.0).astype(np.uint8)
        c8 = np.clip(np.round(color), 0, 255).astype(np.uint8)
        c8[a8 == 0] = 0
        rgba[y:y + ch, x:x + cw, :3] = c8
        rgba[y:y + ch, x:x + cw, 3] = a8
    return rgba


def sobre(fondo, capa, x, y, recorte=None):
    """Source-over of a float RGBA layer onto a float RGBA picture at (x, y), optionally masked."""
    h, w = capa.shape[:2]
    zona = fondo[y:y + h, x:x + w]
    a = capa[..., 3:4] * (1.0 if recorte is None else recorte[y:y + h, x:x + w, None])
    fa = zona[..., 3:4]
    sal = a + fa * (1 - a)
    rgb = np.where(sal > 0, (capa[..., :3] * a + zona[..., :3] * fa * (1 - a)) / np.maximum(sal, 1e-9), 0)
    zona[..., :3], zona[..., 3:4] = rgb, sal


def pintar_icono(atlas_original):
    """The whole character in its first colour, as the engine composes it at rest, filling 128 pixels."""
    lado = DIBUJO[0]
    img = np.zeros((lado, lado, 4))
    fuente = atlas_original.astype(np.float64) / 255.0

    def pieza(nombre):
        x, y, w, h = PIEZAS[nombre]['atlas']
        return fuente[y:y + h, x:x + w].copy()

    cx, cy, r = ESFERA['centro'][0], ESFERA['centro'][1], ESFERA['radio']
    xs, ys = rejilla(lado, lado)
    circulo = np.clip(r - 1.0 - np.sqrt((xs - cx) ** 2 + (ys - cy) ** 2) + 0.5, 0.0, 1.0)
    sobre(img, pieza('esfera'), *PIEZAS['esfera']['pos'])
    for i in range(1, 7):
        sobre(img, pieza(f'mancha-{i}'), *PIEZAS[f'mancha-{i}']['pos'], recorte=circulo)
    sobre(img, pieza('reflejo'), *PIEZAS['reflejo']['pos'], recorte=circulo)
    aureola = hex_rgb(COLORES['original']['aureola']) / 255.0
    radio = 0.85 * AUREOLA
    for ojo in OJOS:
        ink = pieza(ojo['pieza'])
        h, w = ink.shape[:2]
        m = int(math.ceil(radio)) + 1
        anillo = np.zeros((h + 2 * m, w + 2 * m))
        desplazamientos = [(math.cos(i * math.pi / 8), math.sin(i * math.pi / 8)) for i in range(16)]
        desplazamientos += [(0.5 * math.cos(i * math.pi / 4), 0.5 * math.sin(i * math.pi / 4)) for i in range(8)]
        for dx, dy in desplazamientos:
            ox, oy = m + dx * radio, m + dy * radio
            ix, iy = int(math.floor(ox)), int(math.floor(oy))
            fx, fy = ox - ix, oy - iy
            for ax, ay, peso in ((ix, iy, (1 - fx) * (1 - fy)), (ix + 1, iy, fx * (1 - fy)),
                                 (ix, iy + 1, (1 - fx) * fy), (ix + 1, iy + 1, fx * fy)):
                trozo = anillo[ay:ay + h, ax:ax + w]
                np.maximum(trozo, ink[..., 3] * peso, out=trozo)
        capa = np.zeros((h + 2 * m, w + 2 * m, 4))
        capa[..., :3] = aureola
        capa[..., 3] = np.clip(anillo * 1.6, 0, 1)
        px, py = PIEZAS[ojo['pieza']]['pos']
        sobre(img, capa, px - m, py - m, recorte=circulo)
        sobre(img, ink, px, py, recorte=circulo)
    sobre(img, pieza('brillo'), *PIEZAS['brillo']['pos'])
    sobre(img, pieza('destello'), *PIEZAS['destello']['pos'])

    margen_icono = 5.0
    x0, y0 = cx - r - margen_icono, cy - r - margen_icono
    tam = 2 * (r + margen_icono)
    premult = img.copy()
    premult[..., :3] *= premult[..., 3:4]
    canales = [Image.fromarray(premult[..., i].astype(np.float32), mode='F')
               .resize((128, 128), Image.LANCZOS, box=(x0, y0, x0 + tam, y0 + tam)) for i in range(4)]
    fin = np.stack([np.asarray(c, dtype=np.float64) for c in canales], axis=-1)
    fin = np.clip(fin, 0.0, 1.0)
    a = fin[..., 3:4]
    fin[..., :3] = np.where(a > 1e-6, fin[..., :3] / np.maximum(a, 1e-6), 0.0)
    out = np.clip(np.round(fin * 255.0), 0, 255).astype(np.uint8)
    out[out[..., 3] == 0, :3] = 0
    return out


def guardar_png(rgba, ruta):
    Image.fromarray(rgba, mode='RGBA').save(ruta, format='PNG', optimize=True)


def como_js(valor, sangria=''):
    """JSON with keys in alphabetical order at every level and short lists on one line."""
    dentro = sangria + '  '
    if isinstance(valor, dict):
        filas = [f'{dentro}{json.dumps(k)}: {como_js(valor[k], dentro)}' for k in sorted(valor)]
        return '{\n' + ',\n'.join(filas) + '\n' + sangria + '}'
    if isinstance(valor, list) and any(isinstance(v, (dict, list)) for v in valor):
        return '[\n' + ',\n'.join(dentro + como_js(v, dentro) for v in valor) + '\n' + sangria + ']'
    if isinstance(valor, list):
        return '[' + ', '.join(json.dumps(v, ensure_ascii=False) for v in valor) + ']'
    return json.dumps(valor, ensure_ascii=False)


def escribir_datos():
    datos = {
        'aureola': AUREOLA,
        'colores': COLORES,
        'dibujo': DIBUJO,
        'esfera': ESFERA,
        'ojos': OJOS,
        'orden': ORDEN,
        'piezas': PIEZAS,
    }
    cuerpo = como_js(datos)
    texto = ('// Written by scripts/arte-kuvo.py with the art in this folder; do not edit by hand.\n'
             "'use strict';\n"
             f'var KUVO_DATOS = {cuerpo};\n')
    (CAPAS / 'datos.js').write_text(texto, encoding='utf-8')


def comprobar(piezas):
    """The data must describe the art: eye sizes and centres, the sphere's outline."""
    for ojo in OJOS:
        alfa = piezas[ojo['pieza']][0]
        if medida(alfa) != (ojo['ancho'], ojo['alto']):
            sys.exit(f'arte-kuvo: {ojo["pieza"]} mide {medida(alfa)}')
        ys, xs = np.mgrid[0:alfa.shape[0], 0:alfa.shape[1]] + 0.5
        px, py = PIEZAS[ojo['pieza']]['pos']
        mx, my = (alfa * xs).sum() / alfa.sum() + px, (alfa * ys).sum() / alfa.sum() + py
        if abs(mx - ojo['centro'][0]) > 1.0 or abs(my - ojo['centro'][1]) > 1.0:
            sys.exit(f'arte-kuvo: el centro de {ojo["pieza"]} queda en {mx:.2f}, {my:.2f}')
    alfa = piezas['esfera'][0]
    radio = math.sqrt(alfa.sum() / math.pi)
    if abs(radio - ESFERA['radio']) > 1.0:
        sys.exit(f'arte-kuvo: la esfera mide {radio:.2f} de radio')


def main():
    CAPAS.mkdir(parents=True, exist_ok=True)
    piezas = pintar_todo()
    comprobar(piezas)
    atlas = {}
    for nombre in ORDEN:
        atlas[nombre] = componer_atlas(piezas, COLORES[nombre])
        guardar_png(atlas[nombre], CAPAS / COLORES[nombre]['atlas'])
    guardar_png(pintar_icono(atlas['original']), ICONO)
    escribir_datos()


if __name__ == '__main__':
    main()
