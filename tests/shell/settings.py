#!/usr/bin/env python3
"""Reads and writes the program's settings file (UserDefault.dat): a header
line, then one line per setting, Base64 of the stored key and of the stored
value, and the program stores both Base64-encoded once more.
  settings.py get FILE KEY
  settings.py set FILE KEY VALUE [KEY VALUE ...]
  settings.py dump FILE        every key and value, "KEY<TAB>VALUE" per line"""
import base64
import os
import sys

HEADER = "orvexa-userdefault 1"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def unb64(text):
    return base64.b64decode(text).decode()


def load(path):
    values = {}
    if os.path.exists(path):
        lines = open(path, encoding="utf-8").read().splitlines()
        for line in lines[1:]:
            key, value = line.split("\t", 1)
            values[unb64(unb64(key))] = unb64(unb64(value))
    return values


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "get":
        print(load(path).get(sys.argv[3], ""))
    elif command == "dump":
        for key, value in sorted(load(path).items()):
            print("%s\t%s" % (key, value))
    elif command == "set":
        values = load(path)
        pairs = sys.argv[3:]
        for i in range(0, len(pairs), 2):
            values[pairs[i]] = pairs[i + 1]
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEADER + "\n")
            for key, value in values.items():
                f.write(b64(b64(key)) + "\t" + b64(b64(value)) + "\n")


if __name__ == "__main__":
    main()
