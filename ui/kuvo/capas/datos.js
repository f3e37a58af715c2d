// Written by scripts/arte-kuvo.py with the art in this folder; do not edit by hand.
'use strict';
var KUVO_DATOS = {
  "aureola": 9.0,
  "colores": {
    "azul-claro": {
      "atlas": "kuvo-azul-claro.png",
      "aureola": "#a9e6f6",
      "brillo": "#e7fcff",
      "cara": "#aae8f6",
      "medio": "#87c7f8",
      "ojo": "#142336",
      "reflejo": "#d4e9f8",
      "sombra": "#70a0d3"
    },
    "morado-claro": {
      "atlas": "kuvo-morado-claro.png",
      "aureola": "#f0cdf5",
      "brillo": "#fff3fe",
      "cara": "#f1cef6",
      "medio": "#c7b2f5",
      "ojo": "#241e34",
      "reflejo": "#e9e1f7",
      "sombra": "#9c92d1"
    },
    "original": {
      "atlas": "kuvo-original.png",
      "aureola": "#bddeb5",
      "brillo": "#fbf8d5",
      "cara": "#c0dfb5",
      "medio": "#67c6b2",
      "ojo": "#0f2531",
      "reflejo": "#cce7de",
      "sombra": "#349994"
    },
    "oro": {
      "atlas": "kuvo-oro.png",
      "aureola": "#dfd591",
      "brillo": "#f9faca",
      "cara": "#dfd792",
      "medio": "#dea747",
      "ojo": "#311d0e",
      "reflejo": "#eedec1",
      "sombra": "#b6791f"
    },
    "verde-claro": {
      "atlas": "kuvo-verde-claro.png",
      "aureola": "#d5e1a3",
      "brillo": "#fafbcf",
      "cara": "#d7e2a4",
      "medio": "#8cd18c",
      "ojo": "#072921",
      "reflejo": "#d7ebd3",
      "sombra": "#5bad76"
    }
  },
  "dibujo": [736, 736],
  "esfera": {
    "centro": [368.53, 369.38],
    "radio": 246.94
  },
  "ojos": [
    {
      "alto": 117,
      "ancho": 76,
      "centro": [319.23, 355.93],
      "pieza": "ojo-izq"
    },
    {
      "alto": 108,
      "ancho": 62,
      "centro": [520.65, 338.73],
      "pieza": "ojo-der"
    }
  ],
  "orden": ["original", "oro", "azul-claro", "morado-claro", "verde-claro"],
  "piezas": {
    "brillo": {
      "atlas": [681, 6, 148, 90],
      "pos": [318, 146]
    },
    "destello": {
      "atlas": [336, 513, 42, 41],
      "pos": [463, 214]
    },
    "esfera": {
      "atlas": [6, 6, 500, 501],
      "pos": [118, 117]
    },
    "mancha-1": {
      "atlas": [440, 513, 44, 38],
      "pos": [478, 170]
    },
    "mancha-2": {
      "atlas": [384, 513, 50, 40],
      "pos": [193, 198]
    },
    "mancha-3": {
      "atlas": [272, 513, 58, 69],
      "pos": [171, 239]
    },
    "mancha-4": {
      "atlas": [557, 513, 18, 18],
      "pos": [225, 385]
    },
    "mancha-5": {
      "atlas": [490, 513, 35, 38],
      "pos": [260, 447]
    },
    "mancha-6": {
      "atlas": [531, 513, 20, 24],
      "pos": [524, 420]
    },
    "ojo-der": {
      "atlas": [604, 6, 71, 118],
      "pos": [486, 279]
    },
    "ojo-izq": {
      "atlas": [512, 6, 86, 125],
      "pos": [276, 294]
    },
    "reflejo": {
      "atlas": [6, 513, 260, 85],
      "pos": [238, 526]
    }
  }
};
