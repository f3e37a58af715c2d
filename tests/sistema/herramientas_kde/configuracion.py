'''The KConfig files the fake KDE tools read and write: INI files in $XDG_CONFIG_HOME.'''

import configparser
import os


def ruta(archivo):
    return os.path.join(os.environ['XDG_CONFIG_HOME'], archivo)


def abrir(archivo):
    c = configparser.ConfigParser(delimiters=('=',), interpolation=None)
    c.optionxform = str
    c.read(ruta(archivo))
    return c


def guardar(archivo, c):
    os.makedirs(os.environ['XDG_CONFIG_HOME'], exist_ok=True)
    with open(ruta(archivo), 'w', encoding='utf-8') as f:
        c.write(f, space_around_delimiters=False)


def opciones(argv):
    '''--file F --group G --key K [--type T] [--default D] [--] [value]'''
    o, resto, i = {}, [], 0
    while i < len(argv):
        a = argv[i]
        if a == '--':
            resto += argv[i + 1:]
            break
        if a.startswith('--'):
            o[a[2:]] = argv[i + 1]
            i += 2
        else:
            resto.append(a)
            i += 1
    return o, resto
