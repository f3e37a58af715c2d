// Shared by every page, loaded before any other script: the bridge to the native side, three small
// document helpers, and the web view's own browser behaviour switched off so that the pages act like
// parts of a desktop program rather than a browser tab.
'use strict';

// Taken once: the shell installs its bridge before the first page script runs.
const { invoke, listen } = window.__KUVO__;

const $ = (selector, raiz = document) => raiz.querySelector(selector);
const $$ = (selector, raiz = document) => Array.from(raiz.querySelectorAll(selector));

// Element builder. Only the `html` key turns a string into markup; every other value ends up as text,
// an attribute value or a listener, so outside text can go anywhere else safely.
function h(etiqueta, atributos = {}, ...hijos) {
  const el = document.createElement(etiqueta);
  for (const [clave, valor] of Object.entries(atributos ?? {})) {
    if (clave === 'class') el.className = valor;
    else if (clave === 'text') el.textContent = valor;
    else if (clave === 'html') el.innerHTML = valor;
    else if (clave.startsWith('on')) el.addEventListener(clave.slice(2), valor);
    else if (valor === undefined || valor === null || valor === false) continue;
    else el.setAttribute(clave, valor === true ? '' : String(valor));
  }
  for (const hijo of hijos.flat()) {
    if (hijo === undefined || hijo === null || hijo === false) continue;
    el.append(hijo instanceof Node ? hijo : String(hijo));
  }
  return el;
}

{
  // The web view's shortcuts for reload, find, print, view source, downloads, save, open, history,
  // zoom, caret browsing, developer tools and history navigation. Matched on the lower-cased key name,
  // so Ctrl+Shift+R counts as Ctrl+R.
  const siempre = new Set(['f5', 'f3', 'f7', 'f12', 'browserback', 'browserforward']);
  const conCtrl = new Set(['r', 'p', 'f', 'g', 'u', 'j', 's', 'o', 'h', '+', '-', '=', '0']);
  const conAlt = new Set(['arrowleft', 'arrowright']);

  document.addEventListener('contextmenu', (e) => e.preventDefault(), true);

  // Capture phase, registered before any page script: the default goes, the event still reaches the page.
  document.addEventListener('keydown', (e) => {
    const tecla = String(e.key ?? '').toLowerCase();
    if (siempre.has(tecla) || (e.ctrlKey && conCtrl.has(tecla)) || (e.altKey && conAlt.has(tecla))) {
      e.preventDefault();
    }
  }, true);

  // Ctrl+wheel is also what a touchpad pinch sends; not passive, or it could not be prevented.
  document.addEventListener('wheel', (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });

  // A dragged picture, link or text selection would hand the page's content to other programs.
  document.addEventListener('dragstart', (e) => {
    const origen = e.target;
    if (!(origen instanceof Element) || !origen.closest('[draggable="true"]')) e.preventDefault();
  }, true);
}
