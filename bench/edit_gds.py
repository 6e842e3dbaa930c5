#!/usr/bin/env python3
# Writes a copy of a stream file with a few elements changed, record by record, every other
# byte as it was; prints what it changed, one line per change: "STRUCTURE KIND".
#
#   bench/edit_gds.py IN OUT --chip          one standard cell's boundary moved, one block's
#                                            first SREF removed, one layer added to the top
#   bench/edit_gds.py IN OUT --kind KIND     the first element of KIND changed: boundary, path,
#                                            text, sref (its angle), aref (its columns), property
import struct
import sys

BGNSTR, STRNAME, ENDSTR = 0x0502, 0x0606, 0x0700
BOUNDARY, PATH, SREF, AREF, TEXT, NODE, BOX = 0x0800, 0x0900, 0x0A00, 0x0B00, 0x0C00, 0x1500, 0x2D00
ENDEL, XY, WIDTH, STRING, COLROW, ANGLE, PROPVALUE = 0x1100, 0x1003, 0x0F03, 0x1906, 0x1302, 0x1C05, 0x2C06
OPENERS = {BOUNDARY, PATH, SREF, AREF, TEXT, NODE, BOX}


def records(data):
    at = 0
    while at + 4 <= len(data):
        length, code = struct.unpack_from(">HH", data, at)
        if length < 4:
            break
        yield at, length, code
        at += length


def record(code, payload=b""):
    return struct.pack(">HH", 4 + len(payload), code) + payload


def real8(value):
    # 90 and 180 degrees only: exact in the stream's reals.
    return {90.0: bytes.fromhex("425A000000000000"), 180.0: bytes.fromhex("42B4000000000000")}[value]


def structures(data):
    """Each structure's name, first and last record offsets, and its elements (opener offset,
    kind code, ENDEL end)."""
    found = []
    current = None
    element = None
    for at, length, code in records(data):
        if code == BGNSTR:
            current = {"name": None, "start": at, "elements": []}
        elif code == STRNAME and current is not None:
            current["name"] = data[at + 4:at + length].rstrip(b"\0").decode("latin-1")
        elif code in OPENERS and current is not None:
            element = [at, code, None]
        elif code == ENDEL and element is not None:
            element[2] = at + length
            current["elements"].append(tuple(element))
            element = None
        elif code == ENDSTR and current is not None:
            current["end"] = at
            found.append(current)
            current = None
    return found


def edit_element(data, begin, end, change):
    """The element's records from `begin` to `end`, with `change(code, payload)` applied; it
    returns the new records of one record (b"" drops it) or None to keep it."""
    out = []
    for at, length, code in records(data[begin:end]):
        new = change(code, data[begin + at + 4:begin + at + length])
        out.append(data[begin + at:begin + at + length] if new is None else new)
    return b"".join(out)


def moved_xy(code, payload):
    if code != XY:
        return None
    values = list(struct.unpack(">%di" % (len(payload) // 4), payload))
    values[0::2] = [v + 100 for v in values[0::2]]
    return record(XY, struct.pack(">%di" % len(values), *values))


def main():
    source, target, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(source, "rb").read()
    found = structures(data)
    edits = []  # (begin, end, replacement, description)

    def first_of(kind, structure_filter=lambda s: True):
        for s in found:
            if not structure_filter(s):
                continue
            for element in s["elements"]:
                if element[1] == kind:
                    return s, element
        return None, None

    if mode == "--chip":
        leaf = lambda s: all(e[1] not in (SREF, AREF) for e in s["elements"])
        s, e = first_of(BOUNDARY, leaf)
        edits.append((e[0], e[2], edit_element(data, e[0], e[2], moved_xy), s["name"] + " boundary"))
        top = found[-1]
        s, e = first_of(SREF, lambda s: s is not top)
        edits.append((e[0], e[2], b"", s["name"] + " sref"))
        added = (record(BOUNDARY) + record(0x0D02, struct.pack(">h", 999)) +
                 record(0x0E02, struct.pack(">h", 0)) +
                 record(XY, struct.pack(">10i", 0, 0, 1000, 0, 1000, 1000, 0, 1000, 0, 0)) +
                 record(ENDEL))
        edits.append((top["end"], top["end"], added, top["name"] + " boundary"))
    else:
        kind = sys.argv[4]
        opener = {"boundary": BOUNDARY, "path": PATH, "text": TEXT, "sref": SREF,
                  "aref": AREF}.get(kind)
        if kind == "property":
            for s in found:
                for e in s["elements"]:
                    segment = data[e[0]:e[2]]
                    if any(code == PROPVALUE for _, _, code in records(segment)):
                        def change(code, payload):
                            if code != PROPVALUE:
                                return None
                            return record(PROPVALUE, (b"X" + payload[1:]) if payload[:1] != b"X"
                                          else (b"Y" + payload[1:]))
                        names = {BOUNDARY: "boundary", PATH: "path", SREF: "sref", AREF: "aref",
                                 TEXT: "text", NODE: "node", BOX: "box"}
                        edits.append((e[0], e[2], edit_element(data, e[0], e[2], change),
                                      s["name"] + " " + names[e[1]]))
                        break
                if edits:
                    break
        else:
            s, e = first_of(opener)
            if e is not None:
                def change(code, payload):
                    if kind in ("boundary", "path") and code == XY:
                        return moved_xy(code, payload)
                    if kind == "text" and code == STRING:
                        text = payload.rstrip(b"\0") + b"_changed"
                        return record(STRING, text + (b"\0" if len(text) % 2 else b""))
                    if kind == "aref" and code == COLROW:
                        columns, rows = struct.unpack(">hh", payload)
                        return record(COLROW, struct.pack(">hh", columns + 1, rows))
                    if kind == "sref" and code == ANGLE:
                        turned = real8(90.0) if payload != real8(90.0) else real8(180.0)
                        return record(ANGLE, turned)
                    if kind == "sref" and code == XY and not has_angle:
                        return record(0x1A01, b"\0\0") + record(ANGLE, real8(90.0)) + \
                            record(XY, payload) if not has_strans else \
                            record(ANGLE, real8(90.0)) + record(XY, payload)
                    return None
                codes = [code for _, _, code in records(data[e[0]:e[2]])]
                has_angle = ANGLE in codes
                has_strans = 0x1A01 in codes
                edits.append((e[0], e[2], edit_element(data, e[0], e[2], change),
                              s["name"] + " " + kind))
    if not edits:
        print("none", file=sys.stderr)
        sys.exit(1)
    edits.sort()
    with open(target, "wb") as out:
        at = 0
        for begin, end, replacement, _ in edits:
            out.write(data[at:begin])
            out.write(replacement)
            at = end
        out.write(data[at:])
    for edit in sorted(edits, key=lambda edit: edit[0]):
        print(edit[3])


main()
