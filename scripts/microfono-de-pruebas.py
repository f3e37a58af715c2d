#!/usr/bin/env python3
"""The microphone of the private sound server: feeds a pipe source with a tone in real time.

A real microphone delivers its samples as they are captured and, while nobody records, keeps only
the newest ones in its buffer. The server's sine source instead hands out two seconds at a time, so
it cannot stand in for a microphone wherever timing matters. This writer puts the samples due by
now into the pipe, and while nothing reads the pipe it drops the oldest ones beyond --reserva ms.

Tests change the tone through the control pipe, one line per change:
    <instant> <hz> [<ms> <hz> ...]
from <instant> (CLOCK_MONOTONIC in nanoseconds, or "ya" for the moment the line is read) it plays
<hz> for <ms>, then the next tone, and so on; the last tone lasts until the next line. 0 Hz is
silence. "ya 440" puts the usual tone back. Samples already written stay as they are, so an order
that comes after its instant was written takes effect later.

Tests that judge the server's timing ask how the microphone kept time:
    informe <fifo> <desde> <hasta>
writes one line "<cambio> <retraso>" into <fifo> (made, and opened for reading, by the asker): the
instant the last change took effect, and the longest the pipe's newest sample was behind the clock
at any moment from <desde> to <hasta> (all in CLOCK_MONOTONIC nanoseconds). The server takes the
newest sample in the pipe for one captured the moment it reads it, so it dates the audio that much
late: about one write interval, more when this process is not scheduled in time.

    microfono-de-pruebas.py AUDIO CONTROL [--frecuencia 48000] [--reserva 200] [--tono 440]
"""

import argparse
import array
import collections
import errno
import fcntl
import math
import os
import select
import signal
import stat
import sys
import termios
import time

AMPLITUD = 0.25
PAUSA = 0.01  # seconds between writes when no order comes: a device period


def argumentos():
    p = argparse.ArgumentParser()
    p.add_argument("audio")
    p.add_argument("control")
    p.add_argument("--frecuencia", type=int, default=48000)
    p.add_argument("--reserva", type=int, default=200, help="ms kept in the pipe while nobody reads")
    p.add_argument("--tono", type=int, default=440)
    return p.parse_args()


class Senal:
    """The tone of every sample, by its absolute index: a list of (first sample, hz) changes."""

    def __init__(self, frecuencia, tono):
        self.frecuencia = frecuencia
        self.cambios = [(0, tono)]
        self.tablas = {}

    def tabla(self, hz):
        # One whole number of periods, so that sample i is always tabla[i % len]: the phase of a
        # tone never depends on when it started.
        if hz not in self.tablas:
            n = self.frecuencia // math.gcd(self.frecuencia, hz) if hz > 0 else 1
            t = array.array("f", (AMPLITUD * math.sin(2 * math.pi * hz * i / self.frecuencia) for i in range(n)))
            # Twice over, so that any stretch up to one period is a single slice.
            self.tablas[hz] = (n, (t * 2).tobytes())
        return self.tablas[hz]

    def desde(self, muestra, tramos):
        """Tones from absolute sample `muestra` on: [hz, ms, hz, ms, ..., hz]."""
        self.cambios = [c for c in self.cambios if c[0] < muestra]
        for i in range(0, len(tramos), 2):
            self.cambios.append((muestra, tramos[i]))
            if i + 1 < len(tramos):
                muestra += int(round(tramos[i + 1] * self.frecuencia / 1000))

    def muestras(self, inicio, fin):
        """Samples inicio..fin as 32-bit floats."""
        salida = bytearray()
        i = inicio
        while i < fin:
            hz = 0
            siguiente = fin
            for desde, f in self.cambios:
                if desde <= i:
                    hz = f
                elif desde < siguiente:
                    siguiente = desde
            n, t = self.tabla(hz)
            while i < siguiente:
                a = i % n
                k = min(n, siguiente - i)
                salida += t[4 * a : 4 * (a + k)]
                i += k
        # Old changes are no longer needed once the next one has begun.
        while len(self.cambios) > 1 and self.cambios[1][0] <= fin:
            self.cambios.pop(0)
        return salida


class Diario:
    """When each write put its samples in the pipe, for the last few seconds."""

    GUARDA = 10 * 1_000_000_000

    def __init__(self):
        self.escrituras = collections.deque()  # (written at, instant the newest sample was due)

    def anotar(self, escrita, debida):
        self.escrituras.append((escrita, debida))
        # The one before the kept stretch stays: it says how stale the pipe was at its start.
        while len(self.escrituras) > 2 and self.escrituras[1][0] < escrita - self.GUARDA:
            self.escrituras.popleft()

    def retraso(self, desde, hasta):
        """The longest the pipe's newest sample was behind the clock at any moment in desde..hasta."""
        mayor = 0
        previa = None
        for escrita, debida in [*self.escrituras, (None, None)]:
            # From the previous write until this one, the pipe's newest sample was the previous one's.
            if previa is not None and previa[0] <= hasta and (escrita is None or escrita > desde):
                fin = hasta if escrita is None else min(escrita, hasta)
                mayor = max(mayor, fin - previa[1])
            previa = (escrita, debida)
        return mayor


def responder(ruta, linea):
    """One line into the asker's FIFO; never waits for it."""
    try:
        if not stat.S_ISFIFO(os.stat(ruta).st_mode):
            raise OSError(errno.EINVAL, "no es una tubería")
        fd = os.open(ruta, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            os.write(fd, linea.encode())
        finally:
            os.close(fd)
    except OSError as e:
        print(f"micrófono de pruebas: no se puede responder en {ruta}: {e.strerror}", file=sys.stderr)


def pendiente(fd):
    b = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
    return int.from_bytes(b, sys.byteorder)


def escribir(audio, datos, reserva):
    """Puts samples into the pipe; the bytes at the end that did not go in, or None if none did."""
    # Nobody reading: keep only the newest samples, as a device's buffer does.
    if len(datos) > reserva:
        datos = datos[-reserva:]
    en_tubo = pendiente(audio)
    sobra = min(en_tubo, en_tubo + len(datos) - reserva)
    sobra -= sobra % 4
    while sobra > 0:
        try:
            sobra -= len(os.read(audio, sobra))
        except BlockingIOError:
            break
    try:
        return len(datos) - os.write(audio, datos)
    except BlockingIOError:
        return None  # a full pipe drops them, as a device drops what nobody took


def main():
    a = argumentos()
    # Read-write: opening never waits for the server, and the oldest samples can be drained.
    audio = os.open(a.audio, os.O_RDWR | os.O_NONBLOCK)
    control = os.open(a.control, os.O_RDWR | os.O_NONBLOCK)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    senal = Senal(a.frecuencia, a.tono)
    diario = Diario()
    reserva = a.reserva * a.frecuencia // 1000 * 4
    origen = time.monotonic_ns()

    def instante_de(muestra):
        return origen + -(-muestra * 1_000_000_000 // a.frecuencia)

    escritas = 0
    cambio = origen
    resto = b""
    listo = False
    while True:
        listos, _, _ = select.select([control], [], [], PAUSA)
        ahora = time.monotonic_ns()
        informes = []
        if listos:
            try:
                resto += os.read(control, 4096)
            except OSError as e:
                if e.errno != errno.EAGAIN:
                    raise
            *lineas, resto = resto.split(b"\n")
            for linea in lineas:
                partes = linea.decode(errors="replace").split()
                if not partes:
                    continue
                try:
                    if partes[0] == "informe":
                        if len(partes) != 4:
                            raise ValueError
                        # Answered once this round's samples are in the pipe.
                        informes.append((partes[1], int(partes[2]), int(partes[3])))
                        continue
                    instante = ahora if partes[0] == "ya" else int(partes[0])
                    tramos = [int(x) for x in partes[1:]]
                except ValueError:
                    print(f"micrófono de pruebas: orden no válida: {linea!r}", file=sys.stderr)
                    continue
                if not tramos:
                    continue
                # A change never rewrites what was already written.
                muestra = max(escritas, (instante - origen) * a.frecuencia // 1_000_000_000)
                senal.desde(muestra, tramos)
                cambio = instante_de(muestra)
        debidas = (ahora - origen) * a.frecuencia // 1_000_000_000
        if debidas > escritas:
            fuera = escribir(audio, senal.muestras(escritas, debidas), reserva)
            escritas = debidas
            if fuera is not None:
                diario.anotar(time.monotonic_ns(), instante_de(debidas - (fuera + 3) // 4))
            if not listo:
                print("listo", flush=True)
                listo = True
        for ruta, desde, hasta in informes:
            responder(ruta, f"{cambio} {diario.retraso(desde, hasta)}\n")


if __name__ == "__main__":
    main()
